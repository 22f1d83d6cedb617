// The emulated driver's WinUSB half (emulated_driver.h): winusb.dll as the DLL loads it and
// the WinUsb_* functions over the device bus. A WinUsb_ReadPipe really pends and completes
// from the driver's worker thread; WinUsb_AbortPipe completes what is out on the pipe as
// cancelled, again from there.
#include <cstring>

#include "emulated_driver.h"

namespace wt {

extern EmulatedDriver* active;

namespace {

constexpr UCHAR kBulkIn = 0x81;
constexpr USHORT kPacketBytes = 64;
constexpr ULONG_PTR kStatusPending = 0x103;
constexpr std::uint8_t kVendorToDevice = 0x40;
constexpr std::uint8_t kDirectionIn = 0x80;

// The module handle of the emulated winusb.dll: an address of ours that no real module has.
char moduleTag[16];
HMODULE EmulatedModule() { return reinterpret_cast<HMODULE>(moduleTag); }

BOOL WINAPI Initialize(HANDLE file, WINUSB_INTERFACE_HANDLE* out) {
  return active->WinUsbInitialize(file, out);
}
BOOL WINAPI Free(WINUSB_INTERFACE_HANDLE h) { return active->WinUsbFree(h); }
BOOL WINAPI QueryInterfaceSettings(WINUSB_INTERFACE_HANDLE h, UCHAR alternate,
                                   USB_INTERFACE_DESCRIPTOR* descriptor) {
  return active->WinUsbQueryInterfaceSettings(h, alternate, descriptor);
}
BOOL WINAPI QueryPipe(WINUSB_INTERFACE_HANDLE h, UCHAR alternate, UCHAR index,
                      WINUSB_PIPE_INFORMATION* pipe) {
  return active->WinUsbQueryPipe(h, alternate, index, pipe);
}
BOOL WINAPI SetPipePolicy(WINUSB_INTERFACE_HANDLE h, UCHAR pipe, ULONG type, ULONG length,
                          PVOID value) {
  return active->WinUsbSetPipePolicy(h, pipe, type, length, value);
}
BOOL WINAPI ControlTransfer(WINUSB_INTERFACE_HANDLE h, WINUSB_SETUP_PACKET setup, PUCHAR buffer,
                            ULONG length, PULONG transferred, LPOVERLAPPED overlapped) {
  return active->WinUsbControlTransfer(h, setup, buffer, length, transferred, overlapped);
}
BOOL WINAPI ReadPipe(WINUSB_INTERFACE_HANDLE h, UCHAR pipe, PUCHAR buffer, ULONG length, PULONG got,
                     LPOVERLAPPED overlapped) {
  return active->WinUsbReadPipe(h, pipe, buffer, length, got, overlapped);
}
BOOL WINAPI AbortPipe(WINUSB_INTERFACE_HANDLE h, UCHAR pipe) {
  return active->WinUsbAbortPipe(h, pipe);
}
BOOL WINAPI ResetPipe(WINUSB_INTERFACE_HANDLE h, UCHAR pipe) {
  return active->WinUsbResetPipe(h, pipe);
}
BOOL WINAPI GetOverlappedResult(WINUSB_INTERFACE_HANDLE h, LPOVERLAPPED overlapped, LPDWORD got,
                                BOOL wait) {
  return active->WinUsbGetOverlappedResult(h, overlapped, got, wait);
}

struct Export {
  const char* name;
  void* function;
};
const Export kExports[] = {
    {"WinUsb_Initialize", reinterpret_cast<void*>(&Initialize)},
    {"WinUsb_Free", reinterpret_cast<void*>(&Free)},
    {"WinUsb_QueryInterfaceSettings", reinterpret_cast<void*>(&QueryInterfaceSettings)},
    {"WinUsb_QueryPipe", reinterpret_cast<void*>(&QueryPipe)},
    {"WinUsb_SetPipePolicy", reinterpret_cast<void*>(&SetPipePolicy)},
    {"WinUsb_ControlTransfer", reinterpret_cast<void*>(&ControlTransfer)},
    {"WinUsb_ReadPipe", reinterpret_cast<void*>(&ReadPipe)},
    {"WinUsb_AbortPipe", reinterpret_cast<void*>(&AbortPipe)},
    {"WinUsb_ResetPipe", reinterpret_cast<void*>(&ResetPipe)},
    {"WinUsb_GetOverlappedResult", reinterpret_cast<void*>(&GetOverlappedResult)},
};

bool SameName(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
  }
  return true;
}

// "winusb.dll" however it is asked for: with or without a folder or the extension.
bool IsWinUsb(const std::string& name) {
  std::string base =
      name.substr(name.find_last_of("\\/") == std::string::npos ? 0 : name.find_last_of("\\/") + 1);
  return SameName(base, "winusb.dll") || SameName(base, "winusb");
}

}  // namespace

void EmulatedDriver::PresentWinUsb(const WinUsbSetup& setup) {
  std::lock_guard<std::mutex> lock(mutex_);
  winusb_ = setup;
}

void EmulatedDriver::SetLinkTiming(kly::sim::usb::LinkTiming timing) {
  std::lock_guard<std::mutex> lock(mutex_);
  link_.SetTiming(timing);
}

kly::sim::usb::LinkTimes EmulatedDriver::LinkTimes() {
  std::lock_guard<std::mutex> lock(mutex_);
  return link_.times();
}

void EmulatedDriver::SetOnWinUsbRead(std::function<void(std::uint32_t)> onRead) {
  std::lock_guard<std::mutex> lock(mutex_);
  onWinUsbRead_ = std::move(onRead);
}

std::vector<std::string> EmulatedDriver::LibraryRequests() {
  std::lock_guard<std::mutex> lock(mutex_);
  return libraryRequests_;
}
int EmulatedDriver::WinUsbHandles() {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(interfaces_.size());
}
int EmulatedDriver::WinUsbInitializes() {
  std::lock_guard<std::mutex> lock(mutex_);
  return initializes_;
}
std::size_t EmulatedDriver::MostReadsInFlight() {
  std::lock_guard<std::mutex> lock(mutex_);
  return mostReads_;
}

void EmulatedDriver::LibraryRequest(const std::string& name, bool systemFolderOnly) {
  std::lock_guard<std::mutex> lock(mutex_);
  libraryRequests_.push_back(name);
  if (IsWinUsb(name) && !systemFolderOnly)
    Violation("winusb.dll asked for without LOAD_LIBRARY_SEARCH_SYSTEM32: " + name);
}

HMODULE EmulatedDriver::LoadLibraryExA(LPCSTR name, HANDLE file, DWORD flags) {
  const std::string n = name != nullptr ? name : "";
  bool present = false, own = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    char hex[16];
    std::snprintf(hex, sizeof hex, "%lx", static_cast<unsigned long>(flags));
    libraryRequests_.push_back(n + " " + hex);
    if (IsWinUsb(n)) {
      calls_.push_back("load " + n);
      if (flags != LOAD_LIBRARY_SEARCH_SYSTEM32 || file != nullptr)
        Violation("winusb.dll asked for with flags " + std::string(hex));
      if (n != "winusb.dll") Violation("winusb.dll asked for as " + n);
      present = winusb_.libraryPresent;
      own = !winusb_.systemLoader;
    }
  }
  if (!IsWinUsb(n) || !own) return ::LoadLibraryExA(name, file, flags);
  if (!present) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return EmulatedModule();
}

FARPROC EmulatedDriver::GetProcAddress(HMODULE module, LPCSTR name) {
  if (module != EmulatedModule()) return ::GetProcAddress(module, name);
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string n = reinterpret_cast<std::uintptr_t>(name) > 0xFFFF ? name : "#ordinal";
  calls_.push_back("getproc " + n);
  if (n == winusb_.missingFunction) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  for (const Export& e : kExports) {
    if (n == e.name) return reinterpret_cast<FARPROC>(e.function);
  }
  Violation("getproc: not one of the functions the emulation has: " + n);
  SetLastError(ERROR_PROC_NOT_FOUND);
  return nullptr;
}

bool EmulatedDriver::WinUsbGone() {
  std::string path;
  return bus_ == nullptr || bus_->Interface(0, &path) != kly::host::DeviceBus::Enumerated::kFound;
}

std::size_t EmulatedDriver::WinUsbReadsOut() {
  std::size_t n = 0;
  // Out until the DLL has reaped it (closed its event), whether or not it has completed:
  // how many the DLL keeps in flight, whatever the worker's pace.
  for (auto& [event, io] : reads_) n += io->winusb != nullptr ? 1 : 0;
  return n;
}

BOOL EmulatedDriver::WinUsbInitialize(HANDLE file, WINUSB_INTERFACE_HANDLE* out) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back("winusb initialize");
  auto it = devices_.find(file);
  if (it == devices_.end()) {
    Violation("initialize: not a device the DLL opened");
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The camera's own driver does not speak WinUSB.
  if (!it->second.winusb) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
  }
  if (winusb_.initializeError != 0) {
    SetLastError(winusb_.initializeError);
    return FALSE;
  }
  std::string path;
  if (WinUsbGone() || bus_->Interface(0, &path) != kly::host::DeviceBus::Enumerated::kFound) {
    SetLastError(ERROR_DEVICE_NOT_CONNECTED);
    return FALSE;
  }
  const int connection = bus_->Open(path + "\\PIPE00");
  if (connection < 0) {
    SetLastError(ERROR_DEVICE_NOT_CONNECTED);
    return FALSE;
  }
  ++initializes_;
  auto* handle = reinterpret_cast<WINUSB_INTERFACE_HANDLE>(new char[1]);
  interfaces_[handle] = WinUsbInterface{file, connection};
  *out = handle;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL EmulatedDriver::WinUsbFree(WINUSB_INTERFACE_HANDLE h) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back("winusb free");
  auto it = interfaces_.find(h);
  if (it == interfaces_.end()) {
    Violation("free: unknown WinUSB handle");
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  for (auto& [event, io] : reads_) {
    if (io->winusb == h && !io->done) Violation("free: a read still in flight");
  }
  bus_->Close(it->second.connection);
  delete[] reinterpret_cast<char*>(h);
  interfaces_.erase(it);
  return TRUE;
}

BOOL EmulatedDriver::WinUsbQueryInterfaceSettings(WINUSB_INTERFACE_HANDLE h, UCHAR alternate,
                                                  USB_INTERFACE_DESCRIPTOR* descriptor) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (interfaces_.count(h) == 0) {
    Violation("query interface: unknown WinUSB handle");
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (alternate != 0) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
  }
  // The camera's one interface: vendor-specific, its bulk IN endpoint only.
  *descriptor = USB_INTERFACE_DESCRIPTOR{};
  descriptor->bLength = sizeof *descriptor;
  descriptor->bDescriptorType = 4;
  descriptor->bNumEndpoints = 1;
  descriptor->bInterfaceClass = 0xFF;
  return TRUE;
}

BOOL EmulatedDriver::WinUsbQueryPipe(WINUSB_INTERFACE_HANDLE h, UCHAR alternate, UCHAR index,
                                     WINUSB_PIPE_INFORMATION* pipe) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (interfaces_.count(h) == 0 || alternate != 0 || index != 0) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
  }
  pipe->PipeType = UsbdPipeTypeBulk;
  pipe->PipeId = kBulkIn;
  pipe->MaximumPacketSize = kPacketBytes;
  pipe->Interval = 0;
  return TRUE;
}

BOOL EmulatedDriver::WinUsbSetPipePolicy(WINUSB_INTERFACE_HANDLE h, UCHAR pipe, ULONG type,
                                         ULONG length, PVOID value) {
  std::lock_guard<std::mutex> lock(mutex_);
  ULONG v = 0;
  if (value != nullptr && length == sizeof v) std::memcpy(&v, value, sizeof v);
  calls_.push_back("policy " + std::to_string(pipe) + " " + std::to_string(type) + " " +
                   std::to_string(v));
  if (interfaces_.count(h) == 0) {
    Violation("policy: unknown WinUSB handle");
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (type == PIPE_TRANSFER_TIMEOUT && length != sizeof(ULONG)) Violation("policy: time-out size");
  return TRUE;
}

BOOL EmulatedDriver::WinUsbControlTransfer(WINUSB_INTERFACE_HANDLE h, WINUSB_SETUP_PACKET setup,
                                           PUCHAR buffer, ULONG length, PULONG transferred,
                                           LPOVERLAPPED overlapped) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back("control " + std::to_string(setup.RequestType) + " " +
                   std::to_string(setup.Request) + " " + std::to_string(setup.Value) + " " +
                   std::to_string(setup.Index) + " " + std::to_string(setup.Length));
  auto it = interfaces_.find(h);
  if (it == interfaces_.end()) {
    Violation("control: unknown WinUSB handle");
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (overlapped != nullptr) Violation("control: overlapped");
  if (setup.Length != length) Violation("control: buffer length differs from wLength");
  if ((setup.RequestType & ~kDirectionIn) != kVendorToDevice)
    Violation("control: not a vendor request to the device");
  const std::uint8_t direction = (setup.RequestType & kDirectionIn) != 0 ? 1 : 0;
  const bool ok = bus_->Control(it->second.connection, setup.Request, setup.Value, setup.Index,
                                direction, buffer, length);
  if (transferred != nullptr) *transferred = ok ? length : 0;
  // Synchronous: the caller has it back when the link completes it.
  if (link_.timing() != kly::sim::usb::LinkTiming::kOff) link_.Reaped(link_.Control());
  if (!ok) {
    // A stall, or a camera that is not there any more.
    SetLastError(WinUsbGone() ? ERROR_BAD_COMMAND : ERROR_GEN_FAILURE);
    return FALSE;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL EmulatedDriver::WinUsbReadPipe(WINUSB_INTERFACE_HANDLE h, UCHAR pipe, PUCHAR buffer,
                                    ULONG length, PULONG got, LPOVERLAPPED overlapped) {
  std::unique_lock<std::mutex> lock(mutex_);
  calls_.push_back("readpipe " + std::to_string(pipe) + " " + std::to_string(length));
  auto it = interfaces_.find(h);
  if (it == interfaces_.end()) {
    Violation("readpipe: unknown WinUSB handle");
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (pipe != kBulkIn) Violation("readpipe: not the bulk IN pipe");
  if (overlapped == nullptr || overlapped->hEvent == nullptr) {
    Violation("readpipe: not overlapped with an event");
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (reads_.count(overlapped->hEvent) != 0) Violation("readpipe: event reused");
  if (got != nullptr) *got = 0;
  const std::uint32_t count = ++winusbReads_;
  std::function<void(std::uint32_t)> hook = onWinUsbRead_;
  const BOOL r = StartWinUsbRead(lock, it->second, h, buffer, length, overlapped);
  const DWORD error = GetLastError();
  if (hook) hook(count);
  SetLastError(error);
  return r;
}

BOOL EmulatedDriver::StartWinUsbRead(std::unique_lock<std::mutex>& lock, const WinUsbInterface& usb,
                                     WINUSB_INTERFACE_HANDLE h, PUCHAR buffer, ULONG length,
                                     LPOVERLAPPED overlapped) {
  auto io = std::make_unique<PendingIo>();
  io->device = usb.file;
  io->winusb = h;
  io->overlapped = overlapped;
  io->buffer = buffer;
  io->staged.resize(length);
  const auto outcome = bus_->Read(usb.connection, io->staged.data(), length, &io->got);
  using Outcome = kly::host::DeviceBus::ReadOutcome;
  if (outcome == Outcome::kFailed) {
    lock.unlock();
    SetLastError(WinUsbGone() ? ERROR_BAD_COMMAND : ERROR_GEN_FAILURE);
    return FALSE;
  }
  if (io->got > length) io->got = length;
  io->never = outcome == Outcome::kNever;
  if (link_.timing() != kly::sim::usb::LinkTiming::kOff && !io->never)
    io->seen = link_.Bulk(kly::sim::usb::UsbLinkModel::BulkPackets(length, io->got));
  overlapped->Internal = kStatusPending;
  overlapped->InternalHigh = 0;
  reads_[overlapped->hEvent] = std::move(io);
  mostReads_ = std::max(mostReads_, WinUsbReadsOut());
  lock.unlock();
  cv_.notify_all();
  SetLastError(ERROR_IO_PENDING);
  return FALSE;
}

BOOL EmulatedDriver::WinUsbAbortPipe(WINUSB_INTERFACE_HANDLE h, UCHAR pipe) {
  std::unique_lock<std::mutex> lock(mutex_);
  calls_.push_back("abort " + std::to_string(pipe));
  if (interfaces_.count(h) == 0) {
    Violation("abort: unknown WinUSB handle");
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  for (auto& [event, io] : reads_) {
    if (io->winusb == h && !io->done) io->cancelled = true;
  }
  lock.unlock();
  cv_.notify_all();
  return TRUE;
}

BOOL EmulatedDriver::WinUsbResetPipe(WINUSB_INTERFACE_HANDLE h, UCHAR pipe) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back("reset " + std::to_string(pipe));
  return interfaces_.count(h) != 0;
}

BOOL EmulatedDriver::WinUsbGetOverlappedResult(WINUSB_INTERFACE_HANDLE h, LPOVERLAPPED overlapped,
                                               LPDWORD got, BOOL wait) {
  HANDLE event = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(wait ? "winusb result wait" : "winusb result");
    auto it = overlapped != nullptr ? reads_.find(overlapped->hEvent) : reads_.end();
    if (interfaces_.count(h) == 0 || it == reads_.end() || it->second->winusb != h) {
      Violation("result: not a read of this WinUSB handle");
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    if (wait && it->second->never && !it->second->cancelled) {
      Violation("result: waits for a read that never finishes");
      SetLastError(ERROR_IO_INCOMPLETE);
      return FALSE;
    }
    event = it->first;
  }
  if (wait) ::WaitForSingleObject(event, INFINITE);
  std::lock_guard<std::mutex> lock(mutex_);
  PendingIo& io = *reads_.at(event);
  if (!io.done) {
    SetLastError(ERROR_IO_INCOMPLETE);
    return FALSE;
  }
  if (io.cancelled) {
    if (got != nullptr) *got = 0;
    SetLastError(ERROR_OPERATION_ABORTED);
    return FALSE;
  }
  if (got != nullptr) *got = io.got;
  if (link_.timing() != kly::sim::usb::LinkTiming::kOff) link_.Reaped(io.seen);
  return TRUE;
}

}  // namespace wt

void* WinUsbStandInFunction(const char* name) {
  for (const wt::Export& e : wt::kExports) {
    if (std::strcmp(e.name, name) == 0) return e.function;
  }
  return nullptr;
}
