/*
 * Answers the platform's device calls from a host::DeviceBus. An interface is known by its
 * enumeration index, carried inside DeviceInterfaceData; a device path is the bus's own path
 * behind prefix_; a handle is the bus's connection number, tagged when oddHandles_ is set. Bulk
 * reads are settled when they begin: the outcome is parked in the caller's PendingRead, and
 * WaitBulkRead merely reports it. Calls that need the bus fail or do nothing while bus_ is null.
 */
#include "platform/device_bus_adapter.h"

#include <cstring>

#include "device/register_request.h"

namespace kly {
namespace {

// What a pending read will deliver when it is waited for.
struct PendingState {
  // Set when the bus says the read will not complete; the wait then ends in a time-out.
  bool never;
  std::uint32_t got;
};
// The state is copied into the caller's PendingRead as raw bytes, so it has to fit there.
static_assert(sizeof(PendingState) <= sizeof(PendingRead));

// Takes back the index that EnumDeviceInterface stored; memcpy avoids relying on the alignment of
// the byte array.
std::uint32_t InterfaceIndex(const DeviceInterfaceData& data) {
  std::uint32_t index;
  std::memcpy(&index, data.bytes, sizeof index);
  return index;
}

}  // namespace

bool DeviceBusAdapter::OwnsPath(const char* path) const {
  return path != nullptr && std::strncmp(path, prefix_.c_str(), prefix_.size()) == 0;
}

// Undoes the tagging in OpenDevice: with odd handles, 7 becomes connection 3.
int DeviceBusAdapter::Connection(OsHandle handle) const {
  return static_cast<int>(oddHandles_ ? handle >> 1 : handle);
}

EnumResult DeviceBusAdapter::EnumDeviceInterface(OsHandle set, std::uint32_t index,
                                                 DeviceInterfaceData* data) {
  // Reported as the end of the set, not as an error, so that a walk stops at once instead of
  // counting failures.
  if (set != kDeviceSet || bus_ == nullptr) return EnumResult::kNoMoreItems;
  std::string path;
  switch (bus_->Interface(index, &path)) {
    case host::DeviceBus::Enumerated::kFound:
      std::memset(data->bytes, 0, sizeof data->bytes);
      std::memcpy(data->bytes, &index, sizeof index);
      return EnumResult::kFound;
    case host::DeviceBus::Enumerated::kNoMoreItems:
      return EnumResult::kNoMoreItems;
    case host::DeviceBus::Enumerated::kError:
      break;
  }
  return EnumResult::kOtherError;
}

bool DeviceBusAdapter::GetInterfaceDetail(OsHandle set, const DeviceInterfaceData& data,
                                          void* record, std::uint32_t size,
                                          std::uint32_t* required) {
  if (set != kDeviceSet || bus_ == nullptr) return false;
  std::string path;
  // The path is asked for again by index, so an interface that has gone since the enumeration
  // fails here.
  if (bus_->Interface(InterfaceIndex(data), &path) != host::DeviceBus::Enumerated::kFound)
    return false;
  path.insert(0, prefix_);
  const std::uint32_t need = static_cast<std::uint32_t>(kDetailRecordPathOffset + path.size() + 1);
  // Stored before the size test: a sizing call with a null record returns false yet still learns
  // the size.
  if (required != nullptr) *required = need;
  if (record == nullptr || size < need) return false;
  // Writes the path part alone; the header stays as the caller filled it.
  std::memcpy(static_cast<char*>(record) + kDetailRecordPathOffset, path.c_str(), path.size() + 1);
  return true;
}

OsHandle DeviceBusAdapter::OpenDevice(const char* path) {
  if (bus_ == nullptr || !OwnsPath(path)) return kInvalidHandle;
  // The bus gets the path without the prefix, but with whatever the caller appended, such as a
  // pipe name.
  const int connection = bus_->Open(path + prefix_.size());
  if (connection < 0) return kInvalidHandle;
  // The shift frees the low bit for the tag: connection 0 becomes handle 1, connection 3 becomes
  // 7.
  return oddHandles_ ? (static_cast<OsHandle>(connection) << 1) | 1
                     : static_cast<OsHandle>(connection);
}

void DeviceBusAdapter::CloseDevice(OsHandle handle) {
  if (bus_ != nullptr && OwnsHandle(handle)) bus_->Close(Connection(handle));
}

bool DeviceBusAdapter::DeviceControl(OsHandle handle, void* request, std::uint32_t size) {
  // The size is compared before the cast, since the fields read next exist only in a full
  // RegisterRequest.
  if (bus_ == nullptr || !OwnsHandle(handle) || size != sizeof(RegisterRequest)) return false;
  auto* r = static_cast<RegisterRequest*>(request);
  const std::uint32_t length = r->length != nullptr ? *r->length : 0;
  if (length > sizeof(std::uint32_t)) return false;  // the library's data stages are a word
  // `data` points into this process, so the bus works on the caller's word directly. RegisterRead
  // passes length 1 and a zeroed word; RegisterWrite passes length 0.
  return bus_->Control(Connection(handle), r->request, r->value, r->index, r->direction,
                       reinterpret_cast<std::uint8_t*>(r->data), length);
}

ReadStart DeviceBusAdapter::BeginBulkRead(OsHandle handle, std::uint8_t* buffer,
                                          std::uint32_t length, std::uint32_t* got,
                                          PendingRead* pending) {
  PendingState state{false, 0};
  // Stored before any early return, so `pending` holds a defined state on each path.
  std::memcpy(pending->bytes, &state, sizeof state);
  if (bus_ == nullptr || !OwnsHandle(handle)) return ReadStart::kFailed;
  std::uint32_t bytes = 0;
  switch (bus_->Read(Connection(handle), buffer, length, &bytes)) {
    case host::DeviceBus::ReadOutcome::kCompleted:
      *got = bytes;
      return ReadStart::kCompleted;
    case host::DeviceBus::ReadOutcome::kPending:
      // The count is held back for WaitBulkRead; *got is not touched on this path.
      state.got = bytes;
      break;
    case host::DeviceBus::ReadOutcome::kNever:
      state.never = true;
      break;
    case host::DeviceBus::ReadOutcome::kFailed:
      return ReadStart::kFailed;
  }
  // Replaces the default stored above with the outcome just chosen.
  std::memcpy(pending->bytes, &state, sizeof state);
  return ReadStart::kPending;
}

WaitResult DeviceBusAdapter::WaitBulkRead(PendingRead* pending, std::uint32_t timeoutMs,
                                          std::uint32_t* got) {
  PendingState state;
  std::memcpy(&state, pending->bytes, sizeof state);
  if (state.never) {
    // The whole time-out passes; through Os() so that a test's clock sees the wait.
    Os().Sleep(timeoutMs);
    // *got is left as it was, so a caller must not read a count after a time-out.
    return WaitResult::kTimedOut;
  }
  *got = state.got;
  return WaitResult::kSignalled;
}

void DeviceBusAdapter::PlanBulkReads(OsHandle handle, std::uint32_t units, std::uint32_t unitBytes,
                                     std::uint32_t tail) {
  if (bus_ != nullptr && OwnsHandle(handle))
    bus_->PlanReads(Connection(handle), units, unitBytes, tail);
}

}  // namespace kly
