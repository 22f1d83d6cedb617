// Device discovery and I/O against the attached device bus. The host has no camera
// driver; the bus (the emulator) stands where the driver's device interfaces would be.
#include <cstring>
#include <string>

#include "device/register_request.h"
#include "kly4qzt/host.h"
#include "platform/posix/posix_platform.h"

namespace kly {
namespace {

// Borrowed, not owned: nothing here deletes it, so the bus must stay alive while it is attached.
// Null means no camera is there.
host::DeviceBus* attachedBus = nullptr;

constexpr OsHandle kDeviceSet = 0x5E7;  // the one device information set handed out

// What a pending read will deliver when it is waited for.
struct PendingState {
  // Set when the read will not finish at all, so that waiting for it runs into the time-out.
  bool never;
  std::uint32_t got;
};
// The state is copied into the opaque bytes of PendingRead, so it has to fit in them.
static_assert(sizeof(PendingState) <= sizeof(PendingRead));

// Reads back the index that EnumDeviceInterface stored at the start of the record. memcpy avoids
// viewing the byte array as another type.
std::uint32_t InterfaceIndex(const DeviceInterfaceData& data) {
  std::uint32_t index;
  std::memcpy(&index, data.bytes, sizeof index);
  return index;
}

}  // namespace

namespace host {
void AttachDeviceBus(DeviceBus* bus) noexcept { attachedBus = bus; }
}  // namespace host

// Succeeds even without a bus; the missing camera shows up as kNoMoreItems in the enumeration. The
// class is ignored, as the bus is asked by index alone.
OsHandle SystemPlatform::GetClassDevices(const InterfaceClass&) { return kDeviceSet; }

EnumResult SystemPlatform::EnumDeviceInterface(OsHandle set, const InterfaceClass&,
                                               std::uint32_t index, DeviceInterfaceData* data) {
  if (set != kDeviceSet || attachedBus == nullptr) return EnumResult::kNoMoreItems;
  std::string path;
  switch (attachedBus->Interface(index, &path)) {
    case host::DeviceBus::Enumerated::kFound:
      // The index is all that identifies the interface later; the rest is zeroed so that no stale
      // bytes remain.
      std::memset(data->bytes, 0, sizeof data->bytes);
      std::memcpy(data->bytes, &index, sizeof index);
      return EnumResult::kFound;
    case host::DeviceBus::Enumerated::kNoMoreItems:
      return EnumResult::kNoMoreItems;
    case host::DeviceBus::Enumerated::kError:
      break;
  }
  // Reached on a bus error, which callers can tell apart from the end of the list.
  return EnumResult::kOtherError;
}

bool SystemPlatform::GetInterfaceDetail(OsHandle set, const DeviceInterfaceData& data, void* record,
                                        std::uint32_t size, std::uint32_t* required) {
  if (set != kDeviceSet || attachedBus == nullptr) return false;
  std::string path;
  // The path is not kept from the enumeration; the bus is asked for it again by index.
  if (attachedBus->Interface(InterfaceIndex(data), &path) != host::DeviceBus::Enumerated::kFound)
    return false;
  // The 4-byte size field, the path and its terminator: a path of 20 characters needs 25 bytes.
  const std::uint32_t need = static_cast<std::uint32_t>(kDetailRecordPathOffset + path.size() + 1);
  // Stored before the size check, so the query with a null record gets its answer although it
  // returns false.
  if (required != nullptr) *required = need;
  if (record == nullptr || size < need) return false;
  // Copies the terminator too, and leaves the record's leading size field as the caller set it.
  std::memcpy(static_cast<char*>(record) + kDetailRecordPathOffset, path.c_str(), path.size() + 1);
  return true;
}

void SystemPlatform::DestroyDeviceInfoList(OsHandle) {}

OsHandle SystemPlatform::OpenDevice(const char* path) {
  if (attachedBus == nullptr) return kInvalidHandle;
  const int connection = attachedBus->Open(path);
  // The bus reports failure as a negative number; zero is a valid connection and so a valid
  // handle.
  return connection < 0 ? kInvalidHandle : static_cast<OsHandle>(connection);
}

void SystemPlatform::CloseDevice(OsHandle handle) {
  if (attachedBus != nullptr && handle != kInvalidHandle)
    attachedBus->Close(static_cast<int>(handle));
}

bool SystemPlatform::DeviceControl(OsHandle handle, void* request, std::uint32_t size) {
  // The size check comes before the cast, so a buffer of another size is never read as a request.
  if (attachedBus == nullptr || handle == kInvalidHandle || size != sizeof(RegisterRequest))
    return false;
  auto* r = static_cast<RegisterRequest*>(request);
  // A null length pointer means a request without data stage.
  const std::uint32_t length = r->length != nullptr ? *r->length : 0;
  if (length > sizeof(std::uint32_t)) return false;  // the library's data stages are a word
  return attachedBus->Control(static_cast<int>(handle), r->request, r->value, r->index,
                              r->direction, reinterpret_cast<std::uint8_t*>(r->data), length);
}

ReadStart SystemPlatform::BeginBulkRead(OsHandle handle, std::uint8_t* buffer, std::uint32_t length,
                                        std::uint32_t* got, PendingRead* pending) {
  // Stored before anything can fail, so `pending` holds a defined state on each way out.
  PendingState state{false, 0};
  std::memcpy(pending->bytes, &state, sizeof state);
  if (attachedBus == nullptr || handle == kInvalidHandle) return ReadStart::kFailed;
  std::uint32_t bytes = 0;
  switch (attachedBus->Read(static_cast<int>(handle), buffer, length, &bytes)) {
    case host::DeviceBus::ReadOutcome::kCompleted:
      *got = bytes;
      return ReadStart::kCompleted;
    case host::DeviceBus::ReadOutcome::kPending:
      // The bus already gives the count, but it is held back until WaitBulkRead, as with a real
      // overlapped read.
      state.got = bytes;
      break;
    case host::DeviceBus::ReadOutcome::kNever:
      state.never = true;
      break;
    case host::DeviceBus::ReadOutcome::kFailed:
      return ReadStart::kFailed;
  }
  // Replaces the state stored at the top, now with the count or the never flag.
  std::memcpy(pending->bytes, &state, sizeof state);
  return ReadStart::kPending;
}

// The time-out matters only for a read that never finishes; any other pending read is signalled at
// once, without sleeping.
WaitResult SystemPlatform::WaitBulkRead(PendingRead* pending, std::uint32_t timeoutMs,
                                        std::uint32_t* got) {
  PendingState state;
  std::memcpy(&state, pending->bytes, sizeof state);
  if (state.never) {
    // The whole time-out passes; through Os() so that a test's clock sees the wait.
    Os().Sleep(timeoutMs);
    return WaitResult::kTimedOut;
  }
  *got = state.got;
  return WaitResult::kSignalled;
}

void SystemPlatform::PlanBulkReads(OsHandle handle, std::uint32_t units, std::uint32_t unitBytes,
                                   std::uint32_t tail) {
  // Passed on as a hint with no result; without a bus it is dropped.
  if (attachedBus != nullptr && handle != kInvalidHandle)
    attachedBus->PlanReads(static_cast<int>(handle), units, unitBytes, tail);
}

// BeginBulkRead creates no event and keeps its state in the caller's `pending`, so cancelling and
// ending have nothing to release.
void SystemPlatform::CancelBulkRead(OsHandle, PendingRead*) {}
void SystemPlatform::EndBulkRead(PendingRead*) {}

}  // namespace kly
