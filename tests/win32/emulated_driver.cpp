/*
 * Answers a DLL's Win32 device calls from a simulated camera, while checking and recording them.
 * Free hook functions pass each redirected call to the one active EmulatedDriver, which keeps maps
 * of device sets, open devices and pending reads, keyed by real event handles, under one mutex.
 * Handles it does not know go on to the system. Install has to come first, and enumeration has to
 * come before opening, because only paths that were enumerated are recognised as the camera's. A
 * pending read is staged from the bus in Read, marked by Wait, Result or Cancel, and then finished
 * by the worker thread, which signals the caller's event.
 */
#include "emulated_driver.h"

#include <chrono>
#include <cstring>

#include "byte_order.h"
#include "iat_patch.h"

namespace wt {
namespace {

constexpr GUID kCameraClass = {
    0xCB519FA1, 0xE908, 0x11D2, {0xAA, 0xDD, 0x00, 0x60, 0x67, 0x34, 0x87, 0xB7}};
constexpr GUID kUsbDeviceClass = {
    0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};
constexpr DWORD kIoctlCameraRequest = 0x22000C;
// Request record as Control takes it apart: request at byte 0, value at 2, index at 4, data
// address at 8, address of the length at 12, direction at 16. The two addresses have four bytes
// each, so the layout is that of a 32-bit process.
constexpr std::uint32_t kRequestBytes = 20;
// These go into OVERLAPPED.Internal, where the system's GetOverlappedResult looks to tell a
// finished read from a pending or cancelled one.
constexpr ULONG_PTR kStatusSuccess = 0;
constexpr ULONG_PTR kStatusPending = 0x103;
constexpr ULONG_PTR kStatusCancelled = 0xC0000120;

}  // namespace

// The hooks are plain functions without a context argument, so they find their driver here. They
// do not test it for null: hooked code may run only between Install and the destructor.
EmulatedDriver* active = nullptr;

namespace {

HDEVINFO WINAPI HookClassDevs(const GUID* cls, PCSTR enumerator, HWND parent, DWORD flags) {
  return active->ClassDevs(cls, enumerator, parent, flags);
}
BOOL WINAPI HookEnum(HDEVINFO set, PSP_DEVINFO_DATA info, const GUID* cls, DWORD index,
                     PSP_DEVICE_INTERFACE_DATA data) {
  return active->EnumInterfaces(set, info, cls, index, data);
}
BOOL WINAPI HookDetail(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA data,
                       PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD size, PDWORD required,
                       PSP_DEVINFO_DATA info) {
  return active->InterfaceDetail(set, data, detail, size, required, info);
}
BOOL WINAPI HookDestroy(HDEVINFO set) { return active->DestroySet(set); }
HANDLE WINAPI HookCreateFile(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa,
                             DWORD disposition, DWORD flags, HANDLE tmpl) {
  return active->Open(path, access, share, sa, disposition, flags, tmpl);
}
BOOL WINAPI HookCloseHandle(HANDLE h) { return active->Close(h); }
BOOL WINAPI HookIoControl(HANDLE h, DWORD code, LPVOID in, DWORD inSize, LPVOID out,
                          DWORD outSize, LPDWORD returned, LPOVERLAPPED overlapped) {
  return active->Control(h, code, in, inSize, out, outSize, returned, overlapped);
}
BOOL WINAPI HookReadFile(HANDLE h, LPVOID buffer, DWORD length, LPDWORD got,
                         LPOVERLAPPED overlapped) {
  return active->Read(h, buffer, length, got, overlapped);
}
BOOL WINAPI HookCancelIo(HANDLE h) { return active->Cancel(h); }
BOOL WINAPI HookResult(HANDLE h, LPOVERLAPPED overlapped, LPDWORD got, BOOL wait) {
  return active->Result(h, overlapped, got, wait);
}
DWORD WINAPI HookWait(HANDLE h, DWORD ms) { return active->Wait(h, ms); }
void WINAPI HookSleep(DWORD ms) { active->Sleep(ms); }

HMODULE WINAPI HookLoadLibraryExA(LPCSTR name, HANDLE file, DWORD flags) {
  return active->LoadLibraryExA(name, file, flags);
}
HMODULE WINAPI HookLoadLibraryA(LPCSTR name) {
  // A null name is recorded as an empty string, since std::string cannot be built from null; the
  // system still gets the null.
  active->LibraryRequest(name != nullptr ? name : "", false);
  return ::LoadLibraryA(name);
}
HMODULE WINAPI HookLoadLibraryW(LPCWSTR name) {
  std::string narrow;
  // Cutting each character to its low byte keeps ASCII names intact and is for the record only.
  // The system gets the wide name unchanged.
  for (const wchar_t* p = name; p != nullptr && *p != 0; ++p)
    narrow.push_back(static_cast<char>(*p));
  active->LibraryRequest(narrow, false);
  return ::LoadLibraryW(name);
}
HMODULE WINAPI HookLoadLibraryExW(LPCWSTR name, HANDLE file, DWORD flags) {
  std::string narrow;
  for (const wchar_t* p = name; p != nullptr && *p != 0; ++p)
    narrow.push_back(static_cast<char>(*p));
  // True only for exactly this flag; combined with any other flag it counts as not limited to the
  // system folder.
  active->LibraryRequest(narrow, flags == LOAD_LIBRARY_SEARCH_SYSTEM32);
  return ::LoadLibraryExW(name, file, flags);
}
FARPROC WINAPI HookGetProcAddress(HMODULE module, LPCSTR name) {
  return active->GetProcAddress(module, name);
}

// A real, unsignalled event serves as the handle of a set or device. Its value cannot clash with
// another open handle of the process, and the system's CloseHandle accepts it.
HANDLE NewObject() { return CreateEventA(nullptr, TRUE, FALSE, nullptr); }

}  // namespace

EmulatedDriver::EmulatedDriver(kly::host::DeviceBus* bus) : bus_(bus) {
  // Started in the body, when the members that the worker uses have been constructed.
  worker_ = std::thread([this] { Worker(); });
}

EmulatedDriver::~EmulatedDriver() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex so that the worker cannot miss it between testing the flag and going to
    // sleep. The lock must be released before the join, because the worker needs it to leave its
    // loop.
    stopping_ = true;
  }
  cv_.notify_all();
  worker_.join();
  // With the worker gone, the maps need no lock. Handles the DLL left open are closed here; the
  // events in reads_ are the DLL's own and are left to it.
  for (auto& [h, set] : sets_) CloseHandle(h);
  for (auto& [h, dev] : devices_) CloseHandle(h);
  // Another driver may have been installed since; its registration must stay.
  if (active == this) active = nullptr;
}

std::vector<std::string> EmulatedDriver::Install(HMODULE module) {
  // Set before the imports change, so that a hook entered at once already finds its driver.
  active = this;
  winusb_.libraryPresent = false;  // a system of the camera's driver's time
  std::vector<std::string> missing = PatchImports(
      module, {
                  {"SetupDiGetClassDevsA", reinterpret_cast<void*>(&HookClassDevs)},
                  {"SetupDiEnumDeviceInterfaces", reinterpret_cast<void*>(&HookEnum)},
                  {"SetupDiGetDeviceInterfaceDetailA", reinterpret_cast<void*>(&HookDetail)},
                  {"SetupDiDestroyDeviceInfoList", reinterpret_cast<void*>(&HookDestroy)},
                  {"CreateFileA", reinterpret_cast<void*>(&HookCreateFile)},
                  {"CloseHandle", reinterpret_cast<void*>(&HookCloseHandle)},
                  {"DeviceIoControl", reinterpret_cast<void*>(&HookIoControl)},
                  {"ReadFile", reinterpret_cast<void*>(&HookReadFile)},
                  {"CancelIo", reinterpret_cast<void*>(&HookCancelIo)},
                  {"GetOverlappedResult", reinterpret_cast<void*>(&HookResult)},
                  {"WaitForSingleObject", reinterpret_cast<void*>(&HookWait)},
                  {"Sleep", reinterpret_cast<void*>(&HookSleep)},
                  {"LoadLibraryExA", reinterpret_cast<void*>(&HookLoadLibraryExA)},
                  {"GetProcAddress", reinterpret_cast<void*>(&HookGetProcAddress)},
              });
  // Watched where the DLL imports them: none of them may ask for winusb.dll.
  PatchImports(module, {
                           {"LoadLibraryA", reinterpret_cast<void*>(&HookLoadLibraryA)},
                           {"LoadLibraryW", reinterpret_cast<void*>(&HookLoadLibraryW)},
                           {"LoadLibraryExW", reinterpret_cast<void*>(&HookLoadLibraryExW)},
                       });
  // Only the first list counts towards the result. The three loader functions are merely watched,
  // and a DLL that does not import them is in order.
  return missing;
}

std::vector<std::string> EmulatedDriver::InstallSleepOnly(HMODULE module) {
  active = this;
  return PatchImports(module, {{"Sleep", reinterpret_cast<void*>(&HookSleep)}});
}

std::vector<std::string> EmulatedDriver::Calls() {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}
std::vector<std::string> EmulatedDriver::Violations() {
  std::lock_guard<std::mutex> lock(mutex_);
  return violations_;
}
std::vector<std::uint32_t> EmulatedDriver::Sleeps() {
  std::lock_guard<std::mutex> lock(mutex_);
  return sleeps_;
}
std::uint64_t EmulatedDriver::ClockMs() {
  std::lock_guard<std::mutex> lock(mutex_);
  return clockMs_;
}
// Only these three records are emptied. The virtual clock runs on, so a caller that measures time
// after this has to take a difference of two ClockMs values.
void EmulatedDriver::ClearRecords() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.clear();
  sleeps_.clear();
  violations_.clear();
}
int EmulatedDriver::OpenDevices() {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(devices_.size());
}
int EmulatedDriver::OpenSets() {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(sets_.size());
}
int EmulatedDriver::LiveReads() {
  std::lock_guard<std::mutex> lock(mutex_);
  // A finished read still counts here until Close sees its event, so a leaked event shows up even
  // when its data has arrived.
  return static_cast<int>(reads_.size());
}
void EmulatedDriver::SetPendAllReads(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Looked at when a read starts; reads already pending keep waiting for the worker.
  pendAll_ = on;
}
void EmulatedDriver::SetOnSleep(std::function<void(std::uint32_t)> onSleep) {
  std::lock_guard<std::mutex> lock(mutex_);
  onSleep_ = std::move(onSleep);
}

// Only notes the breach; whether the call then fails or carries on is up to the caller. It must
// not lock, because the caller already holds the mutex, which is not recursive.
void EmulatedDriver::Violation(const std::string& what) { violations_.push_back(what); }

bool EmulatedDriver::IsCameraPath(const std::string& path) {
  for (const std::string& known : knownPaths_) {
    if (path == known) return true;
    // Accepts something below a known path as well. With "abc" known, "abc\p" matches, "abc\" does
    // not because nothing follows the backslash, and "abcd\p" fails on the character after the
    // prefix. The comparison is case-sensitive.
    if (path.size() > known.size() + 1 && path.compare(0, known.size(), known) == 0 &&
        path[known.size()] == '\\') {
      return true;
    }
  }
  return false;
}

HDEVINFO EmulatedDriver::ClassDevs(const GUID* cls, PCSTR enumerator, HWND parent, DWORD flags) {
  std::lock_guard<std::mutex> lock(mutex_);
  const bool camera = cls != nullptr && std::memcmp(cls, &kCameraClass, sizeof kCameraClass) == 0;
  const bool usb =
      cls != nullptr && std::memcmp(cls, &kUsbDeviceClass, sizeof kUsbDeviceClass) == 0;
  calls_.push_back(usb ? "classdevs usb" : "classdevs");
  if (!camera && !usb) Violation("classdevs: neither the camera's nor the USB device class");
  if (enumerator != nullptr || parent != nullptr) Violation("classdevs: enumerator or window");
  if (flags != (DIGCF_PRESENT | DIGCF_DEVICEINTERFACE)) {
    Violation("classdevs: flags " + std::to_string(flags));
  }
  // A set is handed out even after a violation, so that the run goes on and later calls are
  // checked too.
  HANDLE set = NewObject();
  Set made;
  using Found = WinUsbSetup::Found;
  // Bound to WinUSB, the camera has no interface of its driver's any more; every USB
  // device has one of the USB device class, the camera behind another device.
  if (usb) {
    // The other device comes first, so a camera found this way is at index 1, and a search that
    // takes the first entry gets the wrong device.
    made.fixed = true;
    made.paths.push_back(kOtherUsbDevicePath);
    if (winusb_.found == Found::kByUsbDevice) made.paths.push_back(winusb_.path);
  } else if (winusb_.found != Found::kNone) {
    // Fixed even if the list stays empty: with kByUsbDevice, the first enumeration in the camera's
    // class then ends with ERROR_NO_MORE_ITEMS instead of asking the bus.
    made.fixed = true;
    if (winusb_.found == Found::kByCameraClass) made.paths.push_back(winusb_.path);
  }
  sets_[set] = made;
  return static_cast<HDEVINFO>(set);
}

BOOL EmulatedDriver::EnumInterfaces(HDEVINFO set, PSP_DEVINFO_DATA info, const GUID* cls,
                                    DWORD index, PSP_DEVICE_INTERFACE_DATA data) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back("enum " + std::to_string(index));
  auto it = sets_.find(static_cast<HANDLE>(set));
  if (it == sets_.end()) {
    Violation("enum: unknown set");
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (info != nullptr) Violation("enum: device info element given");
  if (cls == nullptr || (std::memcmp(cls, &kCameraClass, sizeof kCameraClass) != 0 &&
                         std::memcmp(cls, &kUsbDeviceClass, sizeof kUsbDeviceClass) != 0)) {
    Violation("enum: not the class of the set");
  }
  if (data == nullptr || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
    Violation("enum: interface record size");
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  if (it->second.fixed) {
    if (index >= it->second.paths.size()) {
      SetLastError(ERROR_NO_MORE_ITEMS);
      return FALSE;
    }
    // From here on Open recognises the path. The entry outlives the set, so the DLL may destroy
    // the set before it opens the device. Enumerating twice adds a harmless duplicate.
    knownPaths_.push_back(it->second.paths[index]);
    data->InterfaceClassGuid = *cls;
    data->Flags = SPINT_ACTIVE;
    // Carries the member's position to InterfaceDetail, offset by one so that a zeroed record is
    // told apart from the first member: index 0 is stored as 1 and read back as paths[0].
    data->Reserved = index + 1;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  }
  std::string path;
  // Without a bus the list is empty, which is an ordinary end of the enumeration and not an error.
  const auto r = bus_ != nullptr ? bus_->Interface(index, &path)
                                 : kly::host::DeviceBus::Enumerated::kNoMoreItems;
  if (r == kly::host::DeviceBus::Enumerated::kNoMoreItems) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
  }
  if (r == kly::host::DeviceBus::Enumerated::kError) {
    SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
  }
  Set& s = it->second;
  // The bus is asked for one index at a time, in whatever order the DLL chooses. Starting at index
  // 2 makes three entries, the first two empty until they are enumerated.
  if (s.paths.size() <= index) s.paths.resize(index + 1);
  s.paths[index] = path;
  knownPaths_.push_back(path);
  data->InterfaceClassGuid = kCameraClass;
  data->Flags = SPINT_ACTIVE;
  data->Reserved = index + 1;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL EmulatedDriver::InterfaceDetail(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA data,
                                     PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD size,
                                     PDWORD required, PSP_DEVINFO_DATA info) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back(detail == nullptr ? "detail-size" : "detail");
  auto it = sets_.find(static_cast<HANDLE>(set));
  if (it == sets_.end() || data == nullptr || data->Reserved == 0 ||
      data->Reserved > it->second.paths.size()) {
    Violation("detail: unknown set or interface");
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (info != nullptr) Violation("detail: device info element asked for");
  const std::string& path = it->second.paths[data->Reserved - 1];
  // Header, characters and terminating zero: with DevicePath at offset 4, a path of 40 characters
  // needs 45 bytes.
  const DWORD needed = static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) +
                                          path.size() + 1);
  if (required != nullptr) *required = needed;
  // First half of the usual two-step query: no record and size 0 give the needed size, and
  // ERROR_INSUFFICIENT_BUFFER is the expected answer. The second call brings a buffer of that
  // size.
  if (detail == nullptr) {
    if (size != 0) Violation("detail: size without a record");
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  // The field holds the size of the fixed structure, not of the whole buffer with its path; the
  // buffer's size comes in the size argument.
  if (detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) {
    Violation("detail: record size field " + std::to_string(detail->cbSize));
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  if (size < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(detail->DevicePath, path.c_str(), path.size() + 1);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL EmulatedDriver::DestroySet(HDEVINFO set) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back("destroy");
  auto it = sets_.find(static_cast<HANDLE>(set));
  if (it == sets_.end()) {
    Violation("destroy: unknown set");
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The handle is the map's key, so it has to be used before the entry is erased.
  CloseHandle(it->first);
  sets_.erase(it);
  return TRUE;
}

HANDLE EmulatedDriver::Open(LPCSTR path, DWORD access, DWORD share,
                            LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                            HANDLE tmpl) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (path == nullptr || !IsCameraPath(path)) {
    // Released first, so that a slow open by the system does not hold up the worker or other
    // threads.
    lock.unlock();
    return CreateFileA(path, access, share, security, disposition, flags, tmpl);
  }
  calls_.push_back(std::string("open ") + path);
  // Wrong arguments are noted but do not stop the open.
  if (access != (GENERIC_READ | GENERIC_WRITE)) Violation("open: access");
  if (share != (FILE_SHARE_READ | FILE_SHARE_WRITE)) Violation("open: share mode");
  if (security != nullptr) Violation("open: security attributes");
  if (disposition != OPEN_EXISTING) Violation("open: disposition");
  if (flags != FILE_FLAG_OVERLAPPED) Violation("open: flags " + std::to_string(flags));
  if (tmpl != nullptr) Violation("open: template");
  if (path == std::string(kOtherUsbDevicePath))
    Violation("open: a USB device that is not the camera");
  if (winusb_.found != WinUsbSetup::Found::kNone && path == winusb_.path) {
    // The device itself opens; WinUSB's handle of it comes from WinUsb_Initialize.
    if (winusb_.openError != 0) {
      SetLastError(winusb_.openError);
      return INVALID_HANDLE_VALUE;
    }
    HANDLE h = NewObject();
    // Connection -1 says that this handle has no connection on the bus, so Close will not try to
    // end one.
    devices_[h] = Device{-1, path, true};
    SetLastError(ERROR_SUCCESS);
    return h;
  }
  const int connection = bus_->Open(path);
  if (connection < 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE h = NewObject();
  devices_[h] = Device{connection, path};
  SetLastError(ERROR_SUCCESS);
  return h;
}

// Tries the handle as a device, then as a set, then as the event of a read; anything else simply
// goes to the system.
BOOL EmulatedDriver::Close(HANDLE h) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (auto it = devices_.find(h); it != devices_.end()) {
    calls_.push_back("close " + it->second.path);
    for (auto& [event, io] : reads_) {
      if (io->device == h && !io->done) Violation("close: device closed with a read in flight");
    }
    for (const auto& [usb, i] : interfaces_) {
      if (i.file == h) Violation("close: device closed before WinUsb_Free");
    }
    if (it->second.connection >= 0) bus_->Close(it->second.connection);
    // Forgotten before the system's close, after which the same handle value may be given to a new
    // object.
    devices_.erase(it);
    return CloseHandle(h);
  }
  if (sets_.count(h) != 0) {
    Violation("close: CloseHandle on a device information set");
    // The set stays open, since only DestroySet ends it, and so it still shows in OpenSets.
    return FALSE;
  }
  if (auto it = reads_.find(h); it != reads_.end()) {
    // The event of a read: the DLL may let it go only when the read has finished.
    if (!it->second->done) Violation("close: read event closed while the read is in flight");
    // Drops the staged data together with the pointers to the caller's buffer and OVERLAPPED, so
    // the worker cannot write to them after the event is gone.
    reads_.erase(it);
  }
  lock.unlock();
  return CloseHandle(h);
}

BOOL EmulatedDriver::Control(HANDLE h, DWORD code, LPVOID in, DWORD inSize, LPVOID out,
                             DWORD outSize, LPDWORD returned, LPOVERLAPPED overlapped) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto it = devices_.find(h);
  if (it == devices_.end()) {
    lock.unlock();
    return DeviceIoControl(h, code, in, inSize, out, outSize, returned, overlapped);
  }
  if (code != kIoctlCameraRequest) Violation("ioctl: control code " + std::to_string(code));
  // One buffer serves as input and output, so both addresses and both sizes must agree. Unlike a
  // wrong control code, a mismatch ends the call, because the fields could not be read.
  if (in == nullptr || in != out || inSize != kRequestBytes || outSize != kRequestBytes) {
    Violation("ioctl: request buffers");
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (overlapped != nullptr) Violation("ioctl: overlapped request");
  if (returned == nullptr) Violation("ioctl: no bytes-returned variable");
  auto* r = static_cast<std::uint8_t*>(in);
  const std::uint8_t request = r[0];
  const auto value = static_cast<std::uint16_t>(kly::LoadLe16(r + 2));
  const auto index = static_cast<std::uint16_t>(kly::LoadLe16(r + 4));
  std::uint8_t* data = nullptr;
  std::uint32_t* lengthWord = nullptr;
  // The record holds addresses in the caller's memory; they are copied out bytewise, so the record
  // needs no particular alignment.
  std::memcpy(&data, r + 8, sizeof data);
  std::memcpy(&lengthWord, r + 12, sizeof lengthWord);
  const std::uint8_t direction = r[16];
  if (r[1] != 0 || r[6] != 0 || r[7] != 0 || r[17] != 0 || r[18] != 0 || r[19] != 0) {
    Violation("ioctl: gaps not zero");
  }
  if (data == nullptr || lengthWord == nullptr) {
    Violation("ioctl: data or length address missing");
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::uint32_t length = *lengthWord;
  calls_.push_back("ioctl " + std::to_string(request) + " " + std::to_string(value) + " " +
                   std::to_string(index) + " " + std::to_string(direction) + " " +
                   std::to_string(length));
  // The bus is called with the mutex held, so it must not call back into a method that locks, such
  // as Calls.
  const bool ok =
      bus_->Control(it->second.connection, request, value, index, direction, data, length);
  // Reports the size of the request record, not the number of data bytes moved.
  if (returned != nullptr) *returned = ok ? kRequestBytes : 0;
  SetLastError(ok ? ERROR_SUCCESS : ERROR_GEN_FAILURE);
  return ok ? TRUE : FALSE;
}

BOOL EmulatedDriver::Read(HANDLE h, LPVOID buffer, DWORD length, LPDWORD got,
                          LPOVERLAPPED overlapped) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto it = devices_.find(h);
  if (it == devices_.end()) {
    lock.unlock();
    return ReadFile(h, buffer, length, got, overlapped);
  }
  calls_.push_back("read " + std::to_string(length));
  if (overlapped == nullptr || overlapped->hEvent == nullptr) {
    Violation("read: not overlapped with an event");
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  for (auto& [event, io] : reads_) {
    if (io->device == h && !io->done) Violation("read: a second read while one is in flight");
  }
  // The map is keyed by event, so if this read pends it replaces the earlier entry, which then
  // never completes.
  if (reads_.count(overlapped->hEvent) != 0) Violation("read: event reused");
  auto io = std::make_unique<PendingIo>();
  io->device = h;
  io->overlapped = overlapped;
  io->buffer = static_cast<std::uint8_t*>(buffer);
  io->staged.resize(length);
  // The bus delivers at once, but into the staging buffer. The caller's buffer stays untouched
  // until completion, so a DLL that looks too early does not find its data there.
  const auto outcome = bus_->Read(it->second.connection, io->staged.data(), length, &io->got);
  using Outcome = kly::host::DeviceBus::ReadOutcome;
  if (outcome == Outcome::kFailed) {
    SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
  }
  // Keeps the copy within both buffers: if the bus reports 100 for a read of 64, 64 bytes count.
  if (io->got > length) io->got = length;
  if (outcome == Outcome::kCompleted && !pendAll_) {
    std::memcpy(buffer, io->staged.data(), io->got);
    if (got != nullptr) *got = io->got;
    // Status and count are in place before the event is signalled, as a thread it wakes may read
    // them immediately.
    overlapped->Internal = kStatusSuccess;
    overlapped->InternalHigh = io->got;
    SetEvent(overlapped->hEvent);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  }
  io->never = outcome == Outcome::kNever;
  overlapped->Internal = kStatusPending;
  overlapped->InternalHigh = 0;
  // The entry becomes visible to the worker only when the lock is released, after the OVERLAPPED
  // has been marked pending.
  reads_[overlapped->hEvent] = std::move(io);
  lock.unlock();
  cv_.notify_all();
  // Set last, because unlocking and notifying could change the thread's last error, which the DLL
  // reads next.
  SetLastError(ERROR_IO_PENDING);
  return FALSE;
}

BOOL EmulatedDriver::Cancel(HANDLE h) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (devices_.count(h) == 0) {
    lock.unlock();
    return CancelIo(h);
  }
  calls_.push_back("cancel");
  for (auto& [event, io] : reads_) {
    // Only a request: the worker finishes the read with the cancelled status. The buffer and
    // OVERLAPPED must stay valid until the event is signalled, even though Cancel has already
    // returned.
    if (io->device == h && !io->done) io->cancelled = true;
  }
  lock.unlock();
  cv_.notify_all();
  return TRUE;
}

BOOL EmulatedDriver::Result(HANDLE h, LPOVERLAPPED overlapped, LPDWORD got, BOOL wait) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (devices_.count(h) != 0) {
      calls_.push_back(wait ? "result wait" : "result");
      if (overlapped != nullptr) {
        if (auto it = reads_.find(overlapped->hEvent); it != reads_.end()) {
          // A poll without waiting counts as well, so a DLL that asks repeatedly sees its read
          // finish.
          it->second->waiterArrived = true;
          // The system's wait would block forever here, so the call fails and the test run can go
          // on.
          if (wait && it->second->never && !it->second->cancelled) {
            Violation("result: waits for a read that never finishes");
            SetLastError(ERROR_IO_INCOMPLETE);
            return FALSE;
          }
        }
      }
    }
  }
  // The lock is released by now. The call below may block until the worker signals the event, and
  // the worker needs the mutex for that.
  cv_.notify_all();
  // The system's own wait on the OVERLAPPED's event; it never touches the handle.
  return GetOverlappedResult(h, overlapped, got, wait);
}

DWORD EmulatedDriver::Wait(HANDLE h, DWORD ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto it = reads_.find(h);
  if (it == reads_.end() || it->second->done) {
    lock.unlock();
    return WaitForSingleObject(h, ms);
  }
  // Valid only while the lock is held, since Close on another thread can erase the entry; it is
  // not used after the unlock.
  PendingIo& io = *it->second;
  calls_.push_back("wait " + std::to_string(ms));
  io.waiterArrived = true;
  if (io.never && !io.cancelled) {
    if (ms == INFINITE) {
      Violation("wait: no time-out on a read that never finishes");
      return WAIT_FAILED;
    }
    // The time-out runs on the virtual clock; the event really is not signalled.
    clockMs_ += ms;
    lock.unlock();
    // A wait of 0 gives the real WAIT_TIMEOUT without spending time: Wait(h, 500) at clock 1000
    // returns at once and leaves the clock at 1500.
    return WaitForSingleObject(h, 0);
  }
  lock.unlock();
  cv_.notify_all();
  return WaitForSingleObject(h, ms);
}

void EmulatedDriver::Sleep(DWORD ms) {
  std::function<void(std::uint32_t)> hook;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back("sleep " + std::to_string(ms));
    sleeps_.push_back(ms);
    clockMs_ += ms;
    // Copied so that it can run after the lock is released; it may then use the driver's public
    // methods, even SetOnSleep, without a deadlock.
    hook = onSleep_;
  }
  if (hook) hook(ms);
}

// Holds the mutex except while waiting on cv_, and looks at the state afresh after each wake-up,
// so a spurious one does no harm. Reads still pending when stopping_ is set are left unfinished.
void EmulatedDriver::Worker() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    bool completed = false;
    for (auto& [event, io] : reads_) {
      if (io->done) continue;
      // A pending read finishes once the DLL waits for it (so that its wait really
      // waits); a read that never finishes does so only as cancelled.
      // WinUSB's reads complete as the camera's data arrives, waited for or not.
      const bool ready =
          io->cancelled || (!io->never && (io->waiterArrived || io->winusb != nullptr));
      if (!ready) continue;
      if (io->cancelled) {
        // The count is written before the status: once Internal is no longer pending, a polling
        // thread may take the count without waiting for the event.
        io->overlapped->InternalHigh = 0;
        io->overlapped->Internal = kStatusCancelled;
      } else {
        std::memcpy(io->buffer, io->staged.data(), io->got);
        io->overlapped->InternalHigh = io->got;
        io->overlapped->Internal = kStatusSuccess;
      }
      // Set before the event is signalled. A woken thread that closes the event at once has to
      // wait for the mutex in Close, and then finds the read done.
      io->done = true;
      SetEvent(event);
      completed = true;
    }
    if (!completed) {
      // A DLL that waits some other way still gets its read completed.
      if (cv_.wait_for(lock, std::chrono::milliseconds(50)) == std::cv_status::timeout) {
        // Reached after about 50 ms without a notification, as each one starts the wait again. The
        // next pass then completes the marked reads. Reads that never finish are passed over, so
        // only a cancel ends them.
        for (auto& [event, io] : reads_) {
          if (!io->never) io->waiterArrived = true;
        }
      }
    }
  }
}

}  // namespace wt
