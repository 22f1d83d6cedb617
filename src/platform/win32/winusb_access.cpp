#include "platform/win32/winusb_access.h"

#include <cstring>
#include <memory>

#include "device/device_link.h"
#include "device/interface_enumeration.h"
#include "platform/win32/winusb_library.h"

namespace kly::win32 {
namespace {

using usb::UsbHandle;
using usb::UsbTransferHandle;

constexpr GUID kCameraClassGuid = {
    kCameraInterfaceGuid.data1,
    kCameraInterfaceGuid.data2,
    kCameraInterfaceGuid.data3,
    {kCameraInterfaceGuid.data4[0], kCameraInterfaceGuid.data4[1], kCameraInterfaceGuid.data4[2],
     kCameraInterfaceGuid.data4[3], kCameraInterfaceGuid.data4[4], kCameraInterfaceGuid.data4[5],
     kCameraInterfaceGuid.data4[6], kCameraInterfaceGuid.data4[7]}};
constexpr GUID kUsbDeviceGuid = {
    kUsbDeviceInterfaceData1, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

// How long an aborted read may take to come back before its buffer is given up for lost
// rather than freed under the driver.
constexpr DWORD kAbortWaitMs = 5000;

// An open device: the file, WinUSB's handle of its first interface, and the control
// pipe's time-out as last set.
struct Device {
  HANDLE file = INVALID_HANDLE_VALUE;
  WINUSB_INTERFACE_HANDLE usb = nullptr;
  std::uint8_t interfaceNumber = 0;
  std::uint32_t controlTimeoutMs = 0;
};

// A read in flight: the OVERLAPPED and the buffer stay where they are until WinUSB has
// finished with them.
struct Transfer {
  OVERLAPPED overlapped{};
  WINUSB_INTERFACE_HANDLE usb = nullptr;
  std::uint8_t endpoint = 0;
  std::vector<std::uint8_t> buffer;
  bool done = false;
  bool aborted = false;
  int status = 0;
  DWORD transferred = 0;
};

Device* AsDevice(UsbHandle h) { return reinterpret_cast<Device*>(h); }
Transfer* AsTransfer(UsbTransferHandle t) { return reinterpret_cast<Transfer*>(t); }

const WinUsbFunctions* Functions() {
  const WinUsbFunctions* f = nullptr;
  const char* missing = nullptr;
  return LoadWinUsb(&f, &missing) == WinUsbLoad::kLoaded ? f : nullptr;
}

// What WinUSB's and the system's errors mean to the bus.
int ResultOf(DWORD error) {
  switch (error) {
    case ERROR_ACCESS_DENIED:
      return usb::kUsbAccess;
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
      return usb::kUsbBusy;
    case ERROR_SEM_TIMEOUT:
      return usb::kUsbTimeout;
    case ERROR_GEN_FAILURE:  // a stalled pipe
      return usb::kUsbPipe;
    case ERROR_OPERATION_ABORTED:
      return usb::kUsbInterrupted;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_BAD_COMMAND:
      return usb::kUsbNoDevice;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return usb::kUsbNoMem;
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED:
      return usb::kUsbNotSupported;
    default:
      return usb::kUsbIo;
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four hexadecimal digits after `key` (in either case) somewhere in `path`.
bool FindHexField(const std::string& path, const char* key, std::uint16_t* value) {
  const std::size_t n = std::strlen(key);
  for (std::size_t at = 0; at + n + 4 <= path.size(); ++at) {
    bool match = true;
    for (std::size_t i = 0; i < n && match; ++i) match = (path[at + i] | 0x20) == (key[i] | 0x20);
    if (!match) continue;
    unsigned v = 0;
    for (std::size_t i = 0; i < 4 && match; ++i) {
      const int d = HexDigit(path[at + n + i]);
      match = d >= 0;
      v = v << 4 | static_cast<unsigned>(d);
    }
    if (!match) continue;
    *value = static_cast<std::uint16_t>(v);
    return true;
  }
  return false;
}

// The device paths of the present interfaces of one class, in enumeration order.
std::vector<std::string> InterfacePaths(const GUID& cls) {
  std::vector<std::string> paths;
  const HDEVINFO set =
      SetupDiGetClassDevsA(&cls, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return paths;
  std::uint32_t failuresInARow = 0;
  for (DWORD i = 0;; ++i) {
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    EnumResult r = EnumResult::kFound;
    if (!SetupDiEnumDeviceInterfaces(set, nullptr, &cls, i, &data))
      r = GetLastError() == ERROR_NO_MORE_ITEMS ? EnumResult::kNoMoreItems
                                                : EnumResult::kOtherError;
    if (EnumerationEnds(r, &failuresInARow)) break;  // device/interface_enumeration.h
    if (r != EnumResult::kFound) continue;
    DWORD required = 0;
    SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &required, nullptr);
    if (required <= offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath)) continue;
    std::vector<unsigned char> record(required, 0);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(record.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    if (!SetupDiGetDeviceInterfaceDetailA(set, &data, detail, required, nullptr, nullptr)) continue;
    record.back() = 0;  // whatever was written, the path ends in the record
    paths.emplace_back(detail->DevicePath);
  }
  SetupDiDestroyDeviceInfoList(set);
  return paths;
}

}  // namespace

bool IdsFromDevicePath(const std::string& path, std::uint16_t* vendor, std::uint16_t* product) {
  return FindHexField(path, "vid_", vendor) && FindHexField(path, "pid_", product);
}

int WinUsbAccess::ListDevices(std::vector<usb::UsbDeviceEntry>* devices) {
  devices->clear();
  paths_.clear();
  // Bound with the camera's class first: that binding was made for the camera.
  for (const GUID* cls : {&kCameraClassGuid, &kUsbDeviceGuid}) {
    const bool bound = cls == &kCameraClassGuid;
    for (const std::string& path : InterfacePaths(*cls)) {
      usb::UsbDeviceEntry e;
      // Only the path is read: a device is not opened before its ids say it is a camera.
      if (!IdsFromDevicePath(path, &e.vendor, &e.product) && !bound) continue;
      e.slot = paths_.size();
      e.path = path;
      e.boundAsCamera = bound;
      paths_.push_back(path);
      devices->push_back(std::move(e));
    }
  }
  return usb::kUsbSuccess;
}

int WinUsbAccess::Open(const usb::UsbDeviceEntry& device, UsbHandle* handle) {
  libraryProblem_.clear();
  if (device.slot >= paths_.size()) return usb::kUsbNoDevice;
  const WinUsbFunctions* f = nullptr;
  const char* missing = nullptr;
  switch (LoadWinUsb(&f, &missing)) {
    case WinUsbLoad::kLoaded:
      break;
    case WinUsbLoad::kNoLibrary:
      libraryProblem_ = std::string(kWinUsbLibrary) + " cannot be loaded from the system folder";
      return usb::kUsbNotSupported;
    case WinUsbLoad::kNoFunction:
      libraryProblem_ = std::string(kWinUsbLibrary) + " has no " + missing;
      return usb::kUsbNotSupported;
  }
  auto d = std::make_unique<Device>();
  d->file = CreateFileA(paths_[device.slot].c_str(), GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                        FILE_FLAG_OVERLAPPED, nullptr);
  if (d->file == INVALID_HANDLE_VALUE) return ResultOf(GetLastError());
  if (!f->Initialize(d->file, &d->usb)) {
    const DWORD e = GetLastError();
    CloseHandle(d->file);
    // A device bound to another driver: not one WinUSB can reach.
    return e == ERROR_INVALID_FUNCTION || e == ERROR_NOT_SUPPORTED ? usb::kUsbNotSupported
                                                                   : ResultOf(e);
  }
  USB_INTERFACE_DESCRIPTOR first{};
  if (f->QueryInterfaceSettings(d->usb, 0, &first)) d->interfaceNumber = first.bInterfaceNumber;
  *handle = reinterpret_cast<UsbHandle>(d.release());
  return usb::kUsbSuccess;
}

void WinUsbAccess::Close(UsbHandle handle) {
  std::unique_ptr<Device> d(AsDevice(handle));
  if (const WinUsbFunctions* f = Functions(); f != nullptr && d->usb != nullptr) f->Free(d->usb);
  CloseHandle(d->file);
}

int WinUsbAccess::ActiveInterfaces(UsbHandle handle,
                                   std::vector<usb::UsbInterfaceSetting>* interfaces) {
  interfaces->clear();
  const WinUsbFunctions* f = Functions();
  Device* d = AsDevice(handle);
  // The first interface's first setting: the one this handle reads from.
  USB_INTERFACE_DESCRIPTOR desc{};
  if (!f->QueryInterfaceSettings(d->usb, 0, &desc)) return ResultOf(GetLastError());
  usb::UsbInterfaceSetting s;
  s.number = desc.bInterfaceNumber;
  s.alternate = desc.bAlternateSetting;
  for (UCHAR i = 0; i < desc.bNumEndpoints; ++i) {
    WINUSB_PIPE_INFORMATION pipe{};
    if (!f->QueryPipe(d->usb, 0, i, &pipe)) return ResultOf(GetLastError());
    constexpr std::uint8_t kBulk = 2;
    const std::uint8_t type = pipe.PipeType == UsbdPipeTypeBulk          ? kBulk
                              : pipe.PipeType == UsbdPipeTypeInterrupt   ? 3
                              : pipe.PipeType == UsbdPipeTypeIsochronous ? 1
                                                                         : 0;
    s.endpoints.push_back({pipe.PipeId, type, pipe.MaximumPacketSize});
  }
  interfaces->push_back(std::move(s));
  return usb::kUsbSuccess;
}

int WinUsbAccess::ClaimInterface(UsbHandle handle, std::uint8_t number) {
  // WinUSB's handle is the claim: opening the device took it for this process.
  return number == AsDevice(handle)->interfaceNumber ? usb::kUsbSuccess : usb::kUsbNotFound;
}

int WinUsbAccess::ReleaseInterface(UsbHandle, std::uint8_t) { return usb::kUsbSuccess; }

int WinUsbAccess::Control(UsbHandle handle, const usb::UsbSetupPacket& setup, std::uint8_t* data,
                          std::uint32_t timeoutMs) {
  const WinUsbFunctions* f = Functions();
  Device* d = AsDevice(handle);
  if (d->controlTimeoutMs != timeoutMs) {
    ULONG ms = timeoutMs;
    if (!f->SetPipePolicy(d->usb, 0, PIPE_TRANSFER_TIMEOUT, sizeof ms, &ms))
      return ResultOf(GetLastError());
    d->controlTimeoutMs = timeoutMs;
  }
  WINUSB_SETUP_PACKET packet{};
  packet.RequestType = setup.requestType;
  packet.Request = setup.request;
  packet.Value = setup.value;
  packet.Index = setup.index;
  packet.Length = setup.length;
  ULONG transferred = 0;
  if (!f->ControlTransfer(d->usb, packet, data, setup.length, &transferred, nullptr))
    return ResultOf(GetLastError());
  return static_cast<int>(transferred);
}

int WinUsbAccess::Bulk(UsbHandle handle, std::uint8_t endpoint, std::uint8_t* data, int length,
                       int* transferred, std::uint32_t timeoutMs) {
  *transferred = 0;
  UsbTransferHandle t = 0;
  int r = SubmitBulk(handle, endpoint, static_cast<std::uint32_t>(length), &t);
  if (r != usb::kUsbSuccess) return r;
  int status = 0;
  int got = 0;
  r = AwaitBulk(t, timeoutMs, &status, &got);
  if (r == usb::kUsbSuccess && status == usb::kUsbSuccess) {
    std::memcpy(data, BulkData(t), static_cast<std::size_t>(got));
    *transferred = got;
  }
  EndBulk(t);  // a read not back in time is aborted and waited for here
  return r != usb::kUsbSuccess ? r : status;
}

int WinUsbAccess::ClearHalt(UsbHandle handle, std::uint8_t endpoint) {
  // Clears the stall on the device and WinUSB's own state of the pipe.
  if (!Functions()->ResetPipe(AsDevice(handle)->usb, endpoint)) return ResultOf(GetLastError());
  return usb::kUsbSuccess;
}

int WinUsbAccess::SubmitBulk(UsbHandle handle, std::uint8_t endpoint, std::uint32_t length,
                             UsbTransferHandle* transfer) {
  const WinUsbFunctions* f = Functions();
  auto t = std::make_unique<Transfer>();
  t->usb = AsDevice(handle)->usb;
  t->endpoint = endpoint;
  t->buffer.resize(length);
  t->overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (t->overlapped.hEvent == nullptr) return usb::kUsbNoMem;
  ULONG got = 0;
  if (f->ReadPipe(t->usb, endpoint, t->buffer.data(), length, &got, &t->overlapped)) {
    t->done = true;
    t->transferred = got;
  } else if (const DWORD e = GetLastError(); e != ERROR_IO_PENDING) {
    CloseHandle(t->overlapped.hEvent);
    return ResultOf(e);
  }
  *transfer = reinterpret_cast<UsbTransferHandle>(t.release());
  return usb::kUsbSuccess;
}

int WinUsbAccess::AwaitBulk(UsbTransferHandle transfer, std::uint32_t timeoutMs, int* status,
                            int* transferred) {
  Transfer* t = AsTransfer(transfer);
  if (!t->done) {
    switch (WaitForSingleObject(t->overlapped.hEvent, timeoutMs)) {
      case WAIT_OBJECT_0:
        break;
      case WAIT_TIMEOUT:
        return usb::kUsbTimeout;  // still in flight: EndBulk aborts it
      default:
        return ResultOf(GetLastError());
    }
    DWORD got = 0;
    t->done = true;
    if (Functions()->GetOverlappedResult(t->usb, &t->overlapped, &got, FALSE)) {
      t->transferred = got;
    } else {
      t->status = ResultOf(GetLastError());
    }
  }
  *status = t->status;
  *transferred = static_cast<int>(t->transferred);
  return usb::kUsbSuccess;
}

const std::uint8_t* WinUsbAccess::BulkData(UsbTransferHandle transfer) {
  return AsTransfer(transfer)->buffer.data();
}

void WinUsbAccess::CancelBulk(UsbTransferHandle transfer) {
  // AbortPipe ends every read out on the pipe; once is enough for all of them.
  Transfer* t = AsTransfer(transfer);
  if (t->done || t->aborted) return;
  Functions()->AbortPipe(t->usb, t->endpoint);
  t->aborted = true;
}

void WinUsbAccess::EndBulk(UsbTransferHandle transfer) {
  Transfer* t = AsTransfer(transfer);
  if (!t->done) {
    CancelBulk(transfer);
    // The driver may still write into the buffer until the aborted read has finished.
    if (WaitForSingleObject(t->overlapped.hEvent, kAbortWaitMs) != WAIT_OBJECT_0)
      return;  // still the driver's: its OVERLAPPED and buffer must stay
    DWORD got = 0;
    Functions()->GetOverlappedResult(t->usb, &t->overlapped, &got, FALSE);
  }
  CloseHandle(t->overlapped.hEvent);
  delete t;
}

}  // namespace kly::win32
