#include "platform/usb/usb_device_bus.h"

#include <algorithm>
#include <climits>
#include <cstdio>

namespace kly::usb {
namespace {

// The library appends "\\" and the pipe name to the device path to open its pipe.
constexpr char kPipeSuffix[] = "\\PIPE00";

constexpr std::uint8_t kEndpointDirectionIn = 0x80;
constexpr std::uint8_t kTransferTypeMask = 0x03;
constexpr std::uint8_t kTransferTypeBulk = 0x02;

const char* ErrorText(int code) {
  switch (code) {
    case kUsbIo:
      return "input/output error";
    case kUsbInvalidParam:
      return "invalid parameter";
    case kUsbAccess:
      return "permission denied";
    case kUsbNoDevice:
      return "no such device";
    case kUsbNotFound:
      return "not found";
    case kUsbBusy:
      return "busy";
    case kUsbTimeout:
      return "timed out";
    case kUsbOverflow:
      return "the device sent more than asked for";
    case kUsbPipe:
      return "stalled";
    case kUsbInterrupted:
      return "interrupted";
    case kUsbNoMem:
      return "out of memory";
    case kUsbNotSupported:
      return "not supported";
    default:
      return "USB error";
  }
}

bool EndsWith(const std::string& s, const char* suffix) {
  const std::size_t n = std::char_traits<char>::length(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

}  // namespace

std::string UsbDevicePath(std::uint8_t bus, std::uint8_t address) {
  char path[32];
  std::snprintf(path, sizeof path, "/dev/bus/usb/%03u/%03u", bus, address);
  return path;
}

UsbDeviceBus::UsbDeviceBus(UsbAccess& access, std::vector<UsbCameraId> cameras,
                           UsbBusTimeouts timeouts)
    : access_(access), cameras_(std::move(cameras)), timeouts_(timeouts) {}

bool UsbDeviceBus::SetCameras(std::vector<UsbCameraId> cameras) {
  // The connections point at the entries they were found by.
  if (!connections_.empty()) return false;
  found_.clear();
  cameras_ = std::move(cameras);
  return true;
}

UsbDeviceBus::~UsbDeviceBus() {
  while (!connections_.empty()) Close(connections_.begin()->first);
}

void UsbDeviceBus::Report(host::UsbProblem problem, std::string text) {
  problem_ = problem;
  problemText_ = std::move(text);
}

const UsbDeviceBus::CameraFacts& UsbDeviceBus::Latest() const {
  static const CameraFacts kNone;
  const auto it = latest_.empty() ? facts_.end() : facts_.find(latest_);
  return it == facts_.end() ? kNone : it->second;
}

void UsbDeviceBus::ClearProblem() {
  problem_ = host::UsbProblem::kNone;
  problemText_.clear();
}

void UsbDeviceBus::ReportFailure(const Found& device, const char* what, int code) {
  const std::string camera =
      "the camera " + FormatUsbId(device.entry.vendor, device.entry.product) + " at " + device.path;
  switch (code) {
    case kUsbAccess:
#if defined(_WIN32)
      // WinUSB lets one program have a device at a time.
      Report(host::UsbProblem::kNoAccess,
             "no access to " + device.path +
                 ": another program may have the camera open, or it is not bound to WinUSB");
      break;
#endif
      Report(host::UsbProblem::kNoAccess,
             "no permission to open " + device.path +
                 ": 'klycam udev-rule' prints a udev rule that gives access to the user at the "
                 "seat and to the group plugdev; with it installed, a user who is not at the "
                 "seat (ssh, no desktop) must be in plugdev");
      break;
    case kUsbBusy:
      Report(host::UsbProblem::kInUse, camera + " is in use by another program");
      break;
    case kUsbNoDevice:
      Report(host::UsbProblem::kGone, camera + " went away");
      break;
    case kUsbTimeout:
      Report(host::UsbProblem::kNotAnswering,
             camera + " is not answering (" + what + " timed out)");
      break;
    default:
      Report(host::UsbProblem::kRequestFailed,
             camera + ": " + what + " failed: " + ErrorText(code));
      break;
  }
}

bool UsbDeviceBus::Refresh() {
  found_.clear();
  std::vector<UsbDeviceEntry> devices;
  const int r = access_.ListDevices(&devices);
  if (r != kUsbSuccess) {
    Report(host::UsbProblem::kRequestFailed,
           std::string("cannot list the USB devices: ") + ErrorText(r));
    return false;
  }
  for (const UsbDeviceEntry& d : devices) {
    // A device of no configured id is never opened, only its descriptor's ids are read.
    const UsbCameraId* id = nullptr;
    for (const UsbCameraId& c : cameras_) {
      if (c.vendor == d.vendor && c.product == d.product) {
        id = &c;
        break;
      }
    }
    // A device the system binds as the camera needs no ids; named ones keep their options.
    if (id == nullptr && d.boundAsCamera) id = &boundCamera_;
    if (id != nullptr)
      found_.push_back({d, id, d.path.empty() ? UsbDevicePath(d.bus, d.address) : d.path});
  }
  std::stable_sort(found_.begin(), found_.end(), [](const Found& a, const Found& b) {
    return a.entry.bus != b.entry.bus ? a.entry.bus < b.entry.bus
                                      : a.entry.address < b.entry.address;
  });
  return true;
}

host::DeviceBus::Enumerated UsbDeviceBus::Interface(std::uint32_t index, std::string* path) {
  // The library counts from 0 for each discovery: the device list is taken anew then.
  if (index == 0) {
    ClearProblem();
    latest_.clear();
    if (!Refresh()) return Enumerated::kNoMoreItems;
  }
  std::uint32_t n = 0;
  for (const Found& f : found_) {
    if (!Chosen(f)) continue;
    if (n++ == index) {
      *path = f.path;
      return Enumerated::kFound;
    }
  }
  if (index == 0) ReportNoCamera(selected_);
  return Enumerated::kNoMoreItems;
}

bool UsbDeviceBus::Chosen(const Found& f) const {
  return selected_.empty() || f.path == selected_ || f.entry.port == selected_;
}

void UsbDeviceBus::ReportNoCamera(const std::string& at) {
  if (cameras_.empty()) {
    Report(host::UsbProblem::kNoCamera,
           "no USB camera is configured: give its ids in KLY4QZT_USB or kly4qzt/usb.conf");
  } else {
    Report(host::UsbProblem::kNoCamera, at.empty()
                                            ? "no configured USB camera is present"
                                            : "no configured USB camera is present at " + at);
  }
}

const UsbDeviceBus::Found* UsbDeviceBus::FindPath(const std::string& path) const {
  for (const Found& f : found_) {
    if (f.path == path) return &f;
  }
  return nullptr;
}

int UsbDeviceBus::Open(const std::string& path) {
  const bool pipe = EndsWith(path, kPipeSuffix);
  const std::string device = pipe ? path.substr(0, path.size() - (sizeof kPipeSuffix - 1)) : path;
  const Found* found = FindPath(device);
  if (found == nullptr) return -1;
  latest_ = device;
  UsbHandle handle = 0;
  const int r = access_.Open(found->entry, &handle);
  if (r != kUsbSuccess) {
    ReportFailure(*found, "opening", r);
    return -1;
  }
  Connection c{handle, *found, pipe, false, 0, false};
  // Opening a device does not claim it, so with several cameras of the same ids the
  // library would take one that another program uses and fail at its pipe. The
  // interface's claim is tried when it is opened, and one in use refuses: the search goes
  // on to the next camera.
  if (!pipe && !ClaimIsFree(*found, handle)) {
    access_.Close(handle);
    return -1;
  }
  if (pipe) {
    const int p = OpenPipe(*found, handle, &c);
    if (p != kUsbSuccess) {
      if (c.claimed) access_.ReleaseInterface(handle, found->id->interfaceNumber);
      access_.Close(handle);
      return -1;
    }
  }
  if (pipe) {
    ClearProblem();  // an earlier device that refused no longer matters
    facts_[device] = {};
  }
  const int id = nextConnection_++;
  if (nextConnection_ == INT_MAX) nextConnection_ = 1;
  connections_.emplace(id, c);
  return id;
}

bool UsbDeviceBus::ClaimIsFree(const Found& device, UsbHandle handle) {
  std::size_t matching = 0;
  for (const Found& f : found_) matching += Chosen(f) ? 1 : 0;
  // One camera alone is claimed by its pipe as always, and says there why it cannot be.
  if (matching < 2) return true;
  const std::uint8_t number = device.id->interfaceNumber;
  const int r = access_.ClaimInterface(handle, number);
  if (r == kUsbBusy) {
    ReportFailure(device, "claiming the interface", r);
    return false;
  }
  if (r == kUsbSuccess) access_.ReleaseInterface(handle, number);
  return true;  // any other failure is the pipe's to report
}

int UsbDeviceBus::OpenPipe(const Found& device, UsbHandle handle, Connection* c) {
  const std::uint8_t number = device.id->interfaceNumber;
  std::vector<UsbInterfaceSetting> interfaces;
  int r = access_.ActiveInterfaces(handle, &interfaces);
  if (r != kUsbSuccess) {
    ReportFailure(device, "reading the descriptors", r);
    return r;
  }
  // The stream comes from the interface's first alternate setting's bulk IN endpoint.
  bool haveInterface = false;
  for (const UsbInterfaceSetting& s : interfaces) {
    if (s.number != number || s.alternate != 0) continue;
    haveInterface = true;
    for (const UsbEndpoint& e : s.endpoints) {
      if ((e.address & kEndpointDirectionIn) != 0 &&
          (e.attributes & kTransferTypeMask) == kTransferTypeBulk) {
        c->endpoint = e.address;
        break;
      }
    }
    break;
  }
  if (c->endpoint == 0) {
    Report(host::UsbProblem::kNoBulkIn,
           "the device " + FormatUsbId(device.entry.vendor, device.entry.product) + " at " +
               device.path +
               (haveInterface ? " has no bulk IN endpoint on interface " : " has no interface ") +
               std::to_string(number) + " (see interface= in the USB id setting)");
    return kUsbNotFound;
  }
  r = access_.ClaimInterface(handle, number);
  if (r != kUsbSuccess) {
    ReportFailure(device, "claiming the interface", r);
    return r;
  }
  c->claimed = true;
  return kUsbSuccess;
}

void UsbDeviceBus::DropQueue() {
  queue_.Drop();
  queueConnection_ = 0;
}

void UsbDeviceBus::Close(int connection) {
  auto it = connections_.find(connection);
  if (it == connections_.end()) return;
  if (queueConnection_ == connection) DropQueue();
  Connection& c = it->second;
  if (c.claimed) access_.ReleaseInterface(c.handle, c.device.id->interfaceNumber);
  access_.Close(c.handle);
  connections_.erase(it);
}

UsbDeviceBus::Connection* UsbDeviceBus::Get(int connection) {
  auto it = connections_.find(connection);
  if (it == connections_.end() || it->second.gone) return nullptr;
  return &it->second;
}

void UsbDeviceBus::NoteFailure(Connection& c, int code) {
  CameraFacts& facts = facts_[c.device.path];
  // An unplugged camera fails everything on this connection until it is found again.
  if (code == kUsbNoDevice) c.gone = facts.wentAway = true;
  if (code == kUsbTimeout) c.notAnswering = facts.notAnswering = true;
}

void UsbDeviceBus::NoteShortRead(const Connection& c, std::uint32_t got, std::uint32_t length) {
  // The library fails a read that brought less than it asked for; the figure says why.
  Report(host::UsbProblem::kRequestFailed, "the camera at " + c.device.path + " sent " +
                                               std::to_string(got) + " of " +
                                               std::to_string(length) + " bytes");
}

bool UsbDeviceBus::Control(int connection, std::uint8_t request, std::uint16_t value,
                           std::uint16_t index, std::uint8_t direction, std::uint8_t* data,
                           std::uint32_t length) {
  // A request ends a memory transfer: nothing of it may still be on the bus.
  if (queue_.active()) DropQueue();
  Connection* c = Get(connection);
  if (c == nullptr || length > 0xFFFF || (length != 0 && data == nullptr)) return false;
  const UsbSetupPacket setup = MapRegisterRequest(
      request, value, index, direction, static_cast<std::uint16_t>(length), c->device.id->form);
  const int r = access_.Control(c->handle, setup, data,
                                c->notAnswering ? timeouts_.notAnsweringMs : timeouts_.controlMs);
  if (r < 0) {
    NoteFailure(*c, r);
    ReportFailure(c->device, "a control request", r);
    return false;
  }
  // A register read that brought back no byte read nothing.
  if (static_cast<std::uint32_t>(r) != length) {
    Report(host::UsbProblem::kRequestFailed, "the camera at " + c->device.path +
                                                 " answered a request with " + std::to_string(r) +
                                                 " of " + std::to_string(length) + " bytes");
    return false;
  }
  return true;
}

void UsbDeviceBus::PlanReads(int connection, std::uint32_t units, std::uint32_t unitBytes,
                             std::uint32_t tail) {
  DropQueue();
  Connection* c = Get(connection);
  // One read gains nothing from a queue.
  if (c == nullptr || !c->pipe || static_cast<std::uint64_t>(units) + (tail != 0) < 2) return;
  queue_.Plan(c->handle, c->endpoint, units, unitBytes, tail);
  queueConnection_ = connection;
}

void UsbDeviceBus::ReadFailed(Connection& c, int code) {
  NoteFailure(c, code);
  ReportFailure(c.device, "a bulk read", code);
  // A stalled endpoint stays halted until it is cleared; the next transfer must work.
  if (code == kUsbPipe) access_.ClearHalt(c.handle, c.endpoint);
}

host::DeviceBus::ReadOutcome UsbDeviceBus::Read(int connection, std::uint8_t* buffer,
                                                std::uint32_t length, std::uint32_t* got) {
  Connection* c = Get(connection);
  if (c == nullptr || !c->pipe || length > static_cast<std::uint32_t>(INT_MAX)) {
    DropQueue();
    return ReadOutcome::kFailed;
  }
  if (length == 0) {
    *got = 0;
    return ReadOutcome::kCompleted;
  }
  if (queueConnection_ == connection && queue_.Expects(c->handle, c->endpoint, length)) {
    int transferred = 0;
    const int r = queue_.Read(buffer, timeouts_.bulkMs, &transferred);
    if (r == kUsbSuccess) {
      *got = static_cast<std::uint32_t>(transferred);
      if (*got < length) NoteShortRead(*c, *got, length);
      return ReadOutcome::kCompleted;
    }
    // Without asynchronous transfers the units come one at a time below.
    if (r != kUsbNotSupported) {
      ReadFailed(*c, r);
      return ReadOutcome::kFailed;
    }
  }
  // Not the planned unit: the plan is over, and what is out of it goes first.
  DropQueue();
  // Synchronous: the read that has not finished within the time-out is cancelled by
  // libusb and fails, which is what the library makes of a read that times out.
  int transferred = 0;
  const int r = access_.Bulk(c->handle, c->endpoint, buffer, static_cast<int>(length), &transferred,
                             timeouts_.bulkMs);
  if (r != kUsbSuccess || transferred < 0 || static_cast<std::uint32_t>(transferred) > length) {
    ReadFailed(*c, r == kUsbSuccess ? kUsbOverflow : r);
    return ReadOutcome::kFailed;
  }
  *got = static_cast<std::uint32_t>(transferred);
  if (*got < length) NoteShortRead(*c, *got, length);
  return ReadOutcome::kCompleted;
}

std::vector<host::UsbCamera> UsbDeviceBus::Cameras() {
  std::vector<host::UsbCamera> cameras;
  // Listing anew would drop the entries an open connection was found by; those stay
  // valid in the connection itself, the list is only needed for the next discovery.
  ClearProblem();
  if (!Refresh()) return cameras;
  for (const Found& f : found_) {
    if (Chosen(f))
      cameras.push_back(
          {f.entry.bus, f.entry.address, f.entry.vendor, f.entry.product, f.path, f.entry.port});
  }
  if (cameras.empty()) ReportNoCamera(selected_);
  return cameras;
}

bool UsbDeviceBus::Current(host::UsbCamera* camera) const {
  for (const auto& [id, c] : connections_) {
    if (!c.pipe) continue;
    const Found& f = c.device;
    *camera = {f.entry.bus, f.entry.address, f.entry.vendor, f.entry.product, f.path, f.entry.port};
    return true;
  }
  return false;
}

}  // namespace kly::usb
