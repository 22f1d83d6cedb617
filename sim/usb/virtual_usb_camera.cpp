/*
 * Puts an emulated camera on a simulated USB bus. A umockdev testbed shows its device node and
 * sysfs entry, and the ioctls that programs send to the node go through OnIoctl to a UsbfsDevice,
 * which answers from the emulator. Create builds the device before the testbed announces it; an
 * unplug comes back through onUnplug to RemoveDevice, and Replug adds the same device under the
 * next address. The owner's calls share the device's state with umockdev's worker thread and take
 * its mutex, except Camera(), which leaves the locking to the caller. Programs see the testbed
 * when started with ChildEnvironment.
 */
#include "usb/virtual_usb_camera.h"

#include <sys/stat.h>
#include <umockdev.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "usb/usb_descriptors.h"
#include "usb/usbfs_device.h"

namespace kly::sim::usb {
namespace {

constexpr std::uint32_t kBusNumber = 1;
constexpr std::uint32_t kFirstDeviceNumber = 2;
constexpr char kSysfsPath[] = "/devices/pci0000:00/0000:00:14.0/usb1/1-1";
// Port 2 of bus 1, beside the first camera on port 1. The paths must differ, since AddDevice tells
// the two cameras apart by them.
constexpr char kTwinSysfsPath[] = "/devices/pci0000:00/0000:00:14.0/usb1/1-2";
constexpr char kFullSpeedMbps[] = "12";

gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer device) {
  return static_cast<UsbfsDevice*>(device)->HandleIoctl(client) ? TRUE : FALSE;
}

// Takes over a string that GLib allocated: it is copied, then freed. Null gives an empty string,
// and g_free accepts null.
std::string Take(gchar* s) {
  std::string v = s != nullptr ? s : "";
  g_free(s);
  return v;
}

// Uses up the error: `e` is freed here, so the caller must not touch it afterwards. With a null
// `e` the text is `what` alone.
std::string Message(const char* what, GError* e) {
  std::string m = what;
  if (e != nullptr) {
    m += ": ";
    m += e->message;
    g_error_free(e);
  }
  return m;
}

}  // namespace

// Owns the testbed and one reference to each attached handler, but not the devices that the
// handlers point to.
struct VirtualUsbCamera::Testbed {
  UMockdevTestbed* bed = nullptr;
  // One handler per device node the camera has had (a replugged camera gets a new
  // address); files still open on an old node keep being answered, with ENODEV.
  std::vector<std::pair<std::string, UMockdevIoctlBase*>> handlers;
  // The uevent and remove calls take the path with "/sys" in front, while the "P:" line of a
  // device description goes without it.
  std::string syspath = std::string("/sys") + kSysfsPath;
  // Whether the first camera is in the testbed: set by AddDevice, cleared by RemoveDevice, so that
  // a second removal does nothing. The twin does not change it.
  bool present = false;

  ~Testbed() {
    for (auto& [node, handler] : handlers) {
      // Detach while `bed` still exists; the null error pointer means that a failure here is
      // ignored.
      umockdev_testbed_detach_ioctl(bed, node.c_str(), nullptr);
      g_object_unref(handler);
    }
    if (bed != nullptr) g_object_unref(bed);  // removes the folder
  }

  bool AddDevice(UsbIds ids, std::uint32_t devnum, UsbfsDevice* device, std::string* node,
                 std::string* error, const char* sysfsPath = kSysfsPath);
  bool GiveAccess(const std::string& node, std::string* error) const;
  bool bulkIn = true;
  OtherUsers otherUsers = OtherUsers::kNone;
  std::string rootDir;
};

bool VirtualUsbCamera::Testbed::GiveAccess(const std::string& node, std::string* error) const {
  if (otherUsers == OtherUsers::kNone) return true;
  // Other users' programs put their event sockets into the testbed's folder, and
  // umockdev's preload connects to the node's ioctl socket on every open of the node,
  // even one the node's mode refuses, and gives up the program when it cannot. What
  // they may do is then the node's mode alone.
  const mode_t nodeMode = otherUsers == OtherUsers::kOpen ? 0666 : 0600;
  // The sticky bit in 01777 lets every user create files in the folder but not delete those of
  // others. The second path is the node's ioctl socket, for example
  // <root>/ioctl/dev/bus/usb/001/002.
  const std::pair<std::string, mode_t> modes[] = {
      {rootDir, 01777}, {rootDir + "/ioctl" + node, 0777}, {rootDir + node, nodeMode}};
  for (const auto& [path, mode] : modes) {
    if (::chmod(path.c_str(), mode) != 0) {
      *error = "cannot open the testbed to other users: " + path + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

bool VirtualUsbCamera::Testbed::AddDevice(UsbIds ids, std::uint32_t devnum, UsbfsDevice* device,
                                          std::string* node, std::string* error,
                                          const char* sysfsPath) {
  char busText[8], devText[8], nodeText[32];
  std::snprintf(busText, sizeof busText, "%03u", kBusNumber);
  std::snprintf(devText, sizeof devText, "%03u", devnum);
  // Bus 1 and device 2 give "/dev/bus/usb/001/002", the zero-padded form in which Linux names USB
  // nodes.
  std::snprintf(nodeText, sizeof nodeText, "/dev/bus/usb/%s/%s", busText, devText);
  *node = nodeText;

  // The handler must be on the node before the device appears, or the testbed makes
  // the node a plain file.
  UMockdevIoctlBase* handler = umockdev_ioctl_base_new();
  // The signal keeps the bare device pointer without owning it, so the device must outlive the
  // handler. That is why the destructor drops the testbed before the devices.
  g_signal_connect(handler, "handle-ioctl", G_CALLBACK(OnIoctl), device);
  GError* e = nullptr;
  if (!umockdev_testbed_attach_ioctl(bed, nodeText, handler, &e)) {
    g_object_unref(handler);
    *error = Message("cannot attach the usbfs handler", e);
    return false;
  }
  // From here the list holds our reference to the handler, and ~Testbed releases it, also when a
  // later step of this method fails.
  handlers.emplace_back(nodeText, handler);

  // The vendor is read from characters 0 to 3 and the product from 5 to 8, skipping the separator
  // at 4. A change to the text form of FormatUsbIds would break both.
  const std::string vendor = FormatUsbIds(ids).substr(0, 4);
  const std::string product = FormatUsbIds(ids).substr(5, 4);
  std::string d;
  d += std::string("P: ") + sysfsPath + "\n";
  // The "N:" line wants the node without "/dev/", so "/dev/bus/usb/001/002" becomes
  // "bus/usb/001/002", while DEVNAME below keeps the full path.
  d += std::string("N: ") + (nodeText + std::strlen("/dev/")) + "\n";
  d += "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n";
  d += std::string("E: DEVNAME=") + nodeText + "\n";
  d += std::string("E: BUSNUM=") + busText + "\nE: DEVNUM=" + devText + "\n";
  d += "E: PRODUCT=" + vendor + "/" + product + "/100\n";
  d += "A: busnum=" + std::to_string(kBusNumber) + "\nA: devnum=" + std::to_string(devnum) + "\n";
  d += std::string("A: speed=") + kFullSpeedMbps + "\n";
  d += "A: bConfigurationValue=1\nA: bNumConfigurations=1\n";
  d += "A: idVendor=" + vendor + "\nA: idProduct=" + product + "\n";
  // The descriptors come with the device, not after it: libusb reads them as soon as
  // its monitor thread hears of the device, and a device it could not read it drops
  // for good (a replugged camera then never appears).
  d += "H: descriptors=";
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Two hex digits for each byte, high half first: 0x1A gives '1' (0x1A >> 4 is 1) and then 'A'
  // (0x1A & 15 is 10).
  for (std::uint8_t b : CameraDescriptors(ids.vendor, ids.product, bulkIn)) {
    d += kHex[b >> 4];
    d += kHex[b & 15];
  }
  d += "\n";
  if (!umockdev_testbed_add_from_string(bed, d.c_str(), &e)) {
    *error = Message("cannot add the camera to the testbed", e);
    return false;
  }
  if (std::strcmp(sysfsPath, kSysfsPath) == 0) present = true;
  // Must come last, as chmod needs the socket and the node to exist. It runs for each added node,
  // because a replug brings new ones that do not inherit the old modes.
  return GiveAccess(*node, error);
}

std::unique_ptr<VirtualUsbCamera> VirtualUsbCamera::Create(CameraEmulator camera,
                                                           const VirtualUsbCameraOptions& options,
                                                           std::string* error) {
  std::unique_ptr<VirtualUsbCamera> v(new VirtualUsbCamera);
  v->ids_ = options.ids;
  v->devnum_ = kFirstDeviceNumber;
  v->device_ = std::make_unique<UsbfsDevice>(std::move(camera), options.requestForm, v->devnum_);
  v->testbed_ = std::make_unique<Testbed>();
  Testbed& t = *v->testbed_;
  t.bed = umockdev_testbed_new();
  if (t.bed == nullptr) {
    *error = "cannot create the umockdev testbed";
    return nullptr;
  }
  v->rootDir_ = Take(umockdev_testbed_get_root_dir(t.bed));
  v->syspath_ = t.syspath;
  t.rootDir = v->rootDir_;
  t.bulkIn = options.bulkIn;
  t.otherUsers = options.otherUsers;
  // These fields are set without the mutex, which is fine only before AddDevice: no handler is
  // attached yet, so no other thread knows the device.
  v->device_->hasBulkIn = options.bulkIn;
  v->device_->descriptors = CameraDescriptors(v->ids_.vendor, v->ids_.product, options.bulkIn);
  v->device_->kernelDriver = v->device_->kernelDriverBound = options.kernelDriver;
  v->device_->answersDisconnectClaim = options.disconnectClaim;
  if (!t.AddDevice(v->ids_, v->devnum_, v->device_.get(), &v->devnode_, error)) return nullptr;
  v->device_->socketFolder = v->rootDir_ + "/ioctl";
  VirtualUsbCamera* self = v.get();
  // The bare pointer stays valid when the caller moves the returned unique_ptr, since the object
  // itself stays in place on the heap.
  v->device_->onUnplug = [self] { self->RemoveDevice(); };
  return v;
}

// The twin copies the first camera's ids, request form and bulk IN setting, but has its own
// emulator, mutex and state. Its address 9 leaves 3 to 8 for replugs of the first camera, which
// starts at 2 and goes up by one each time.
bool VirtualUsbCamera::AddTwin(CameraEmulator camera, std::string* error) {
  if (twin_) return true;
  // The next address after the first camera's replugs to come: far enough up.
  constexpr std::uint32_t kTwinDeviceNumber = 9;
  twin_ =
      std::make_unique<UsbfsDevice>(std::move(camera), device_->requestForm(), kTwinDeviceNumber);
  twin_->hasBulkIn = testbed_->bulkIn;
  twin_->descriptors = CameraDescriptors(ids_.vendor, ids_.product, testbed_->bulkIn);
  if (!testbed_->AddDevice(ids_, kTwinDeviceNumber, twin_.get(), &twinDevnode_, error,
                           kTwinSysfsPath))
    return false;
  // The node is live once AddDevice returns, so the worker thread may already be in the twin's
  // handler.
  std::lock_guard lock(twin_->mutex());
  twin_->socketFolder = rootDir_ + "/ioctl";
  return true;
}

void VirtualUsbCamera::SetTwinClaimedElsewhere(bool claimed) {
  if (!twin_) return;
  std::lock_guard lock(twin_->mutex());
  twin_->claimedElsewhere = claimed;
}

bool VirtualUsbCamera::Replug(std::string* error) {
  // plugged() locks the mutex itself, so it must be called before the lock below is taken:
  // std::mutex is not recursive.
  if (plugged()) return true;
  // Not under the lock: the testbed may need its worker thread, which may be waiting
  // for the lock with an ioctl of an old file.
  if (!testbed_->AddDevice(ids_, devnum_ + 1, device_.get(), &devnode_, error)) return false;
  // Counted up only after the camera was added. The first replug turns 2 into 3, and with it the
  // node into /dev/bus/usb/001/003; the sysfs path stays the same.
  ++devnum_;
  std::lock_guard lock(Mutex());
  device_->Replug(devnum_);
  return true;
}

VirtualUsbCamera::~VirtualUsbCamera() {
  // The testbed first: no ioctl may reach the device while it goes.
  testbed_.reset();
  twin_.reset();
  device_.reset();
}

// Runs from the device's onUnplug with the mutex already held, so it must not lock it or call a
// method here that does.
void VirtualUsbCamera::RemoveDevice() {
  Testbed& t = *testbed_;
  if (!t.present) return;
  t.present = false;
  // The event goes out while the device is still in the testbed, because removing it sends none by
  // itself and leaves nothing to send one for.
  umockdev_testbed_uevent(t.bed, t.syspath.c_str(), "remove");
  umockdev_testbed_remove_device(t.bed, t.syspath.c_str());
}

std::mutex& VirtualUsbCamera::Mutex() { return device_->mutex(); }
// The caller holds Mutex() for as long as it uses the reference, and meanwhile must not call the
// methods here that lock it themselves, such as Traffic().
CameraEmulator& VirtualUsbCamera::Camera() { return device_->camera(); }

// Returns a copy made under the lock, so the caller can read it, and RenderedTraffic can render
// it, while the worker thread records more.
std::vector<UsbTransfer> VirtualUsbCamera::Traffic() {
  std::lock_guard lock(Mutex());
  return device_->traffic();
}

std::vector<std::string> VirtualUsbCamera::RenderedTraffic() { return Render(Traffic()); }

void VirtualUsbCamera::ClearTraffic() {
  std::lock_guard lock(Mutex());
  device_->ClearTraffic();
}

// An empty optional brings back the chip's own byte count.
void VirtualUsbCamera::SetRegisterReadBytes(std::optional<std::uint16_t> bytes) {
  std::lock_guard lock(Mutex());
  device_->registerReadBytes = bytes;
}

void VirtualUsbCamera::SetRecordTraffic(bool record) {
  std::lock_guard lock(Mutex());
  device_->recordTraffic = record;
}

void VirtualUsbCamera::UnplugAfterBytes(std::uint64_t bytes) {
  std::lock_guard lock(Mutex());
  device_->unplugAfterBytes = bytes;
}

void VirtualUsbCamera::Unplug() {
  std::lock_guard lock(Mutex());
  device_->Unplug();
}

bool VirtualUsbCamera::plugged() {
  std::lock_guard lock(Mutex());
  return device_->plugged();
}

void VirtualUsbCamera::SetClaimedElsewhere(bool claimed) {
  std::lock_guard lock(Mutex());
  device_->claimedElsewhere = claimed;
}

bool VirtualUsbCamera::kernelDriverBound() {
  std::lock_guard lock(Mutex());
  return device_->kernelDriverBound;
}

std::size_t VirtualUsbCamera::kernelDriverDetachedByClaims() {
  std::lock_guard lock(Mutex());
  return device_->disconnectClaims;
}

std::size_t VirtualUsbCamera::openFiles() {
  std::lock_guard lock(Mutex());
  return device_->clients();
}

// Returns the files still open: a result above `files` means that the limit ran out. The count
// comes before the clock, so a limit of zero still looks once.
std::size_t VirtualUsbCamera::WaitForOpenFiles(std::size_t files, std::chrono::milliseconds limit) {
  // Nothing signals a closed file, so look again every millisecond.
  constexpr std::chrono::milliseconds kLookAgain{1};
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::unique_lock lock(Mutex());
    const std::size_t open = device_->clients();
    if (open <= files || std::chrono::steady_clock::now() >= until) return open;
    // Let go of the mutex before sleeping, or the worker thread could not answer ioctls in the
    // meantime.
    lock.unlock();
    std::this_thread::sleep_for(kLookAgain);
  }
}

void VirtualUsbCamera::SetLinkTiming(LinkTiming timing) {
  std::lock_guard lock(Mutex());
  device_->link().SetTiming(timing);
}

LinkTimes VirtualUsbCamera::linkTimes() {
  std::lock_guard lock(Mutex());
  return device_->link().times();
}

std::size_t VirtualUsbCamera::mostBulkInFlight() {
  std::lock_guard lock(Mutex());
  return device_->mostBulkInFlight();
}

// The peak otherwise carries over from earlier transfers, so reset it before a run that is to be
// measured alone.
void VirtualUsbCamera::ResetMostBulkInFlight() {
  std::lock_guard lock(Mutex());
  device_->ResetMostBulkInFlight();
}

std::string VirtualUsbCamera::PreloadLibrary() { return KLY_UMOCKDEV_PRELOAD; }

std::vector<std::pair<std::string, std::string>> VirtualUsbCamera::ChildEnvironment() const {
  std::string preload = PreloadLibrary();
  if (const char* had = std::getenv("LD_PRELOAD"); had != nullptr && *had != '\0') {
    // A list that already names the library is kept as it is, so nested launches do not add it
    // twice. Otherwise ours goes first: with "a.so" set, the result is our path, a colon and
    // "a.so".
    if (std::string(had).find(preload) == std::string::npos)
      preload += std::string(":") + had;
    else
      preload = had;
  }
  // AddressSanitizer stops a program whose runtime is not first among the loaded libraries, which
  // a preloaded library causes. The option goes after inherited ones, as a later setting overrides
  // an earlier one.
  std::string asan = "verify_asan_link_order=0";
  if (const char* had = std::getenv("ASAN_OPTIONS"); had != nullptr && *had != '\0')
    asan = std::string(had) + ":" + asan;
  return {{"UMOCKDEV_DIR", rootDir_},
          {"LD_PRELOAD", preload},
          {"KLY4QZT_USB", idsText()},
          {"ASAN_OPTIONS", asan}};
}

}  // namespace kly::sim::usb
