#include "usb/virtual_usb_camera.h"

#include <umockdev.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "usb/usb_descriptors.h"
#include "usb/usbfs_device.h"

namespace kly::sim::usb {
namespace {

constexpr std::uint32_t kBusNumber = 1;
constexpr std::uint32_t kDeviceNumber = 2;
constexpr char kSysfsPath[] = "/devices/pci0000:00/0000:00:14.0/usb1/1-1";
constexpr char kFullSpeedMbps[] = "12";

gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer device) {
  return static_cast<UsbfsDevice*>(device)->HandleIoctl(client) ? TRUE : FALSE;
}

std::string Take(gchar* s) {
  std::string v = s != nullptr ? s : "";
  g_free(s);
  return v;
}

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

struct VirtualUsbCamera::Testbed {
  UMockdevTestbed* bed = nullptr;
  UMockdevIoctlBase* handler = nullptr;
  std::string devnode;
  std::string syspath;  // as the testbed names it, "/sys/devices/..."
  bool attached = false;
  bool present = false;

  ~Testbed() {
    if (attached) umockdev_testbed_detach_ioctl(bed, devnode.c_str(), nullptr);
    if (handler != nullptr) g_object_unref(handler);
    if (bed != nullptr) g_object_unref(bed);  // removes the folder
  }
};

std::unique_ptr<VirtualUsbCamera> VirtualUsbCamera::Create(CameraEmulator camera,
                                                           const VirtualUsbCameraOptions& options,
                                                           std::string* error) {
  std::unique_ptr<VirtualUsbCamera> v(new VirtualUsbCamera);
  v->ids_ = options.ids;
  char node[32];
  std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u", kBusNumber, kDeviceNumber);
  v->devnode_ = node;
  v->device_ = std::make_unique<UsbfsDevice>(std::move(camera), options.requestForm, kDeviceNumber);
  v->testbed_ = std::make_unique<Testbed>();
  Testbed& t = *v->testbed_;
  t.devnode = node;

  t.bed = umockdev_testbed_new();
  if (t.bed == nullptr) {
    *error = "cannot create the umockdev testbed";
    return nullptr;
  }
  v->rootDir_ = Take(umockdev_testbed_get_root_dir(t.bed));

  // The handler must be on the node before the device appears, or the testbed makes
  // the node a plain file.
  t.handler = umockdev_ioctl_base_new();
  g_signal_connect(t.handler, "handle-ioctl", G_CALLBACK(OnIoctl), v->device_.get());
  GError* e = nullptr;
  if (!umockdev_testbed_attach_ioctl(t.bed, node, t.handler, &e)) {
    *error = Message("cannot attach the usbfs handler", e);
    return nullptr;
  }
  t.attached = true;

  const std::string vendor = FormatUsbIds(options.ids).substr(0, 4);
  const std::string product = FormatUsbIds(options.ids).substr(5, 4);
  char busnum[8], devnum[8];
  std::snprintf(busnum, sizeof busnum, "%03u", kBusNumber);
  std::snprintf(devnum, sizeof devnum, "%03u", kDeviceNumber);
  const std::string description =
      std::string("P: ") + kSysfsPath + "\n" + "N: " + std::string(node).substr(5) + "\n" +
      "E: SUBSYSTEM=usb\n"
      "E: DEVTYPE=usb_device\n"
      "E: DEVNAME=" +
      node + "\n" + "E: BUSNUM=" + busnum + "\n" + "E: DEVNUM=" + devnum + "\n" +
      "E: PRODUCT=" + vendor + "/" + product + "/100\n" +
      "A: busnum=" + std::to_string(kBusNumber) + "\n" +
      "A: devnum=" + std::to_string(kDeviceNumber) + "\n" + "A: speed=" + kFullSpeedMbps + "\n" +
      "A: bConfigurationValue=1\n"
      "A: bNumConfigurations=1\n"
      "A: idVendor=" +
      vendor + "\n" + "A: idProduct=" + product + "\n";
  if (!umockdev_testbed_add_from_string(t.bed, description.c_str(), &e)) {
    *error = Message("cannot add the camera to the testbed", e);
    return nullptr;
  }
  t.present = true;
  t.syspath = std::string("/sys") + kSysfsPath;
  v->syspath_ = t.syspath;
  std::vector<std::uint8_t> descriptors =
      CameraDescriptors(options.ids.vendor, options.ids.product);
  umockdev_testbed_set_attribute_binary(t.bed, t.syspath.c_str(), "descriptors", descriptors.data(),
                                        static_cast<gint>(descriptors.size()));

  VirtualUsbCamera* self = v.get();
  v->device_->onUnplug = [self] { self->RemoveDevice(); };
  return v;
}

VirtualUsbCamera::~VirtualUsbCamera() {
  // The testbed first: no ioctl may reach the device while it goes.
  testbed_.reset();
  device_.reset();
}

void VirtualUsbCamera::RemoveDevice() {
  Testbed& t = *testbed_;
  if (!t.present) return;
  t.present = false;
  umockdev_testbed_uevent(t.bed, t.syspath.c_str(), "remove");
  umockdev_testbed_remove_device(t.bed, t.syspath.c_str());
}

std::mutex& VirtualUsbCamera::Mutex() { return device_->mutex(); }
CameraEmulator& VirtualUsbCamera::Camera() { return device_->camera(); }

std::vector<UsbTransfer> VirtualUsbCamera::Traffic() {
  std::lock_guard lock(Mutex());
  return device_->traffic();
}

std::vector<std::string> VirtualUsbCamera::RenderedTraffic() { return Render(Traffic()); }

void VirtualUsbCamera::ClearTraffic() {
  std::lock_guard lock(Mutex());
  device_->traffic().clear();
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

std::size_t VirtualUsbCamera::openFiles() {
  std::lock_guard lock(Mutex());
  return device_->clients();
}

std::size_t VirtualUsbCamera::WaitForOpenFiles(std::size_t files, std::chrono::milliseconds limit) {
  // Nothing signals a closed file, so look again every millisecond.
  constexpr std::chrono::milliseconds kLookAgain{1};
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::unique_lock lock(Mutex());
    const std::size_t open = device_->clients();
    if (open <= files || std::chrono::steady_clock::now() >= until) return open;
    lock.unlock();
    std::this_thread::sleep_for(kLookAgain);
  }
}

std::string VirtualUsbCamera::PreloadLibrary() { return KLY_UMOCKDEV_PRELOAD; }

std::vector<std::pair<std::string, std::string>> VirtualUsbCamera::ChildEnvironment() const {
  std::string preload = PreloadLibrary();
  if (const char* had = std::getenv("LD_PRELOAD"); had != nullptr && *had != '\0') {
    if (std::string(had).find(preload) == std::string::npos)
      preload += std::string(":") + had;
    else
      preload = had;
  }
  std::string asan = "verify_asan_link_order=0";
  if (const char* had = std::getenv("ASAN_OPTIONS"); had != nullptr && *had != '\0')
    asan = std::string(had) + ":" + asan;
  return {{"UMOCKDEV_DIR", rootDir_},
          {"LD_PRELOAD", preload},
          {"KLY4QZT_USB", idsText()},
          {"ASAN_OPTIONS", asan}};
}

}  // namespace kly::sim::usb
