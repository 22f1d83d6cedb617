/*
 * Turns an interface class into an open pipe handle. OpenPipe tries two classes in turn through
 * OpenPipeOf, which has FindDeviceInterface walk the present interfaces until OpenDeviceInterface
 * opens one. That probe handle is closed again, the pipe name is appended to the path it left in
 * devicePath_, and the longer path is opened for the caller, who then owns the handle. devicePath_
 * is the state these steps share, and after a success it holds the full pipe path.
 */
#include "device/device_link.h"

#include <cstring>

#include "device/interface_enumeration.h"

namespace kly {
namespace {

// Copies a zero-terminated string into a field of `capacity` characters; false when it
// does not fit with its terminator.
bool CopyInto(char* field, std::size_t capacity, const char* text) {
  const std::size_t n = std::strlen(text);
  // A 255-character text just fits a field of 256; a longer one leaves the field untouched.
  if (n + 1 > capacity) return false;
  std::memcpy(field, text, n + 1);
  return true;
}

}  // namespace

DeviceLink::DeviceLink() {
  static const char* const names[4] = {"PIPE00", "PIPE00", "PIPE01", "PIPE02"};
  for (std::size_t i = 0; i < 4; ++i) CopyInto(pipeNames_[i], kPipeNameChars, names[i]);
  devicePath_[0] = '\0';
}

DeviceLink::~DeviceLink() = default;

OsHandle DeviceLink::OpenDeviceInterface(OsHandle set, const DeviceInterfaceData& data,
                                         char* path) {
  Platform& os = Os();
  std::uint32_t required = 0;
  // Sizing call without a buffer. Its result is ignored because `required` tells enough: it stays
  // 0 when no size was given.
  os.GetInterfaceDetail(set, data, nullptr, 0, &required);
  // Past this test the record has at least one path byte, so the terminator forced in below cannot
  // land in the header.
  if (required <= kDetailRecordPathOffset) return kInvalidHandle;

  auto* record = static_cast<unsigned char*>(os.HeapAlloc(required));
  if (record == nullptr) return kInvalidHandle;
  std::memset(record, 0, required);
  // The system expects the size of the record's fixed part here, not the allocated size.
  std::memcpy(record, &kDetailRecordFixedSize, sizeof kDetailRecordFixedSize);
  if (!os.GetInterfaceDetail(set, data, record, required, nullptr)) {
    os.HeapFree(record);
    return kInvalidHandle;
  }
  record[required - 1] = '\0';  // whatever the system wrote, the path ends in the record
  const char* found = reinterpret_cast<const char*>(record + kDetailRecordPathOffset);
  // A path that cannot be held cannot be opened as the camera either.
  OsHandle handle = kInvalidHandle;
  if (CopyInto(path, kDevicePathChars, found)) handle = os.OpenDevice(path);
  os.HeapFree(record);
  return handle;
}

OsHandle DeviceLink::FindDeviceInterface(const InterfaceClass& cls, char* path) {
  Platform& os = Os();
  const OsHandle set = os.GetClassDevices(cls);
  if (set == kInvalidHandle) return kInvalidHandle;
  OsHandle handle = kInvalidHandle;
  std::uint32_t failuresInARow = 0;
  for (std::uint32_t i = 0;; ++i) {
    DeviceInterfaceData data{};
    const EnumResult r = os.EnumDeviceInterface(set, cls, i, &data);
    // Must see every result before the skip below, because it also keeps the failure count.
    if (EnumerationEnds(r, &failuresInARow)) break;
    if (r == EnumResult::kOtherError) continue;
    handle = OpenDeviceInterface(set, data, path);
    if (handle != kInvalidHandle) break;
  }
  os.DestroyDeviceInfoList(set);
  return handle;
}

OsHandle DeviceLink::OpenPipe(const char* pipeName) {
  const OsHandle pipe = OpenPipeOf(kCameraInterfaceGuid, pipeName);
  if (pipe != kInvalidHandle) return pipe;
  return OpenPipeOf(kUsbCameraClass, pipeName);
}

OsHandle DeviceLink::OpenPipeOf(const InterfaceClass& cls, const char* pipeName) {
  Platform& os = Os();
  const OsHandle probe = FindDeviceInterface(cls, devicePath_);
  if (probe == kInvalidHandle) return kInvalidHandle;
  os.CloseDevice(probe);  // opened only to prove that it can be

  const std::size_t used = std::strlen(devicePath_);
  const std::size_t extra = 1 + std::strlen(pipeName);
  // `extra` already counts the terminator, and the added 1 is the backslash: with "PIPE00", 248 +
  // 7 + 1 = 256 fits and a path of 249 does not.
  if (used + extra + 1 > kDevicePathChars) return kInvalidHandle;
  devicePath_[used] = '\\';
  std::memcpy(devicePath_ + used + 1, pipeName, extra);  // with the terminator
  return os.OpenDevice(devicePath_);
}

}  // namespace kly
