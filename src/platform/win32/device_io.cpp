// The camera's pipe: opening device paths, the control request and overlapped reads.
#include <cstddef>
#include <new>

#include "device/register_request.h"
#include "platform/system_platform.h"
#include "platform/win32/usb_route.h"
#include "platform/win32/windows_api.h"
// clang-format off: needs windows.h before it
#include <winioctl.h>
// clang-format on

namespace kly {
namespace {

static_assert(kIoctlCameraRequest == CTL_CODE(0x22, 3, METHOD_BUFFERED, FILE_ANY_ACCESS),
              "device type 0x22, function 3, buffered, any access");
#if !defined(_WIN64)
// The driver reads the request at these offsets, the addresses being this process's.
static_assert(sizeof(RegisterRequest) == 20, "the driver takes a 20-byte request");
static_assert(offsetof(RegisterRequest, request) == 0 && offsetof(RegisterRequest, value) == 2 &&
                  offsetof(RegisterRequest, index) == 4 && offsetof(RegisterRequest, data) == 8 &&
                  offsetof(RegisterRequest, length) == 12 &&
                  offsetof(RegisterRequest, direction) == 16,
              "field offsets of the driver's request on 32-bit Windows");
#endif

// What a read in flight needs: the OVERLAPPED the driver completes (it must stay where
// it is until the read has finished) and the handle the read was issued on.
struct ReadState {
  OVERLAPPED overlapped;
  HANDLE file;
};
static_assert(sizeof(ReadState) <= sizeof(PendingRead::bytes) &&
                  alignof(ReadState) <= alignof(PendingRead),
              "a read in flight fits the seam's opaque record");

ReadState* State(PendingRead* pending) {
  return std::launder(reinterpret_cast<ReadState*>(pending->bytes));
}

HANDLE ToHandle(OsHandle h) { return reinterpret_cast<HANDLE>(h); }

// The WinUSB route when `handle` is one of its connections (odd, unlike system handles).
DeviceBusAdapter* RouteOf(OsHandle handle) {
  DeviceBusAdapter* route = win32::UsbRoute();
  return route != nullptr && route->OwnsHandle(handle) ? route : nullptr;
}

}  // namespace

OsHandle SystemPlatform::OpenDevice(const char* path) {
  if (DeviceBusAdapter* route = win32::UsbRoute(); route != nullptr && route->OwnsPath(path))
    return route->OpenDevice(path);
  HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (h == INVALID_HANDLE_VALUE) return kInvalidHandle;
  return reinterpret_cast<OsHandle>(h);
}

void SystemPlatform::CloseDevice(OsHandle handle) {
  if (DeviceBusAdapter* route = RouteOf(handle)) return route->CloseDevice(handle);
  CloseHandle(ToHandle(handle));
}

bool SystemPlatform::DeviceControl(OsHandle handle, void* request, std::uint32_t size) {
  if (DeviceBusAdapter* route = RouteOf(handle)) return route->DeviceControl(handle, request, size);
  // Synchronous although the handle is overlapped: the driver completes the request
  // before it returns.
  DWORD returned = 0;
  return DeviceIoControl(ToHandle(handle), kIoctlCameraRequest, request, size, request, size,
                         &returned, nullptr) != FALSE;
}

ReadStart SystemPlatform::BeginBulkRead(OsHandle handle, std::uint8_t* buffer,
                                       std::uint32_t length, std::uint32_t* got,
                                       PendingRead* pending) {
  ReadState* s = new (pending->bytes) ReadState{};
  if (DeviceBusAdapter* route = RouteOf(handle)) {
    // The route's reads are over when the bus returns (it waits for them itself), so
    // nothing of them pends here and the record stays empty.
    PendingRead unused{};
    const ReadStart r = route->BeginBulkRead(handle, buffer, length, got, &unused);
    return r == ReadStart::kPending ? ReadStart::kFailed : r;
  }
  s->file = ToHandle(handle);
  s->overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (s->overlapped.hEvent == nullptr) return ReadStart::kFailed;
  DWORD bytes = 0;
  if (::ReadFile(s->file, buffer, length, &bytes, &s->overlapped)) {
    *got = bytes;
    return ReadStart::kCompleted;
  }
  return GetLastError() == ERROR_IO_PENDING ? ReadStart::kPending : ReadStart::kFailed;
}

WaitResult SystemPlatform::WaitBulkRead(PendingRead* pending, std::uint32_t timeoutMs,
                                       std::uint32_t* got) {
  ReadState* s = State(pending);
  switch (WaitForSingleObject(s->overlapped.hEvent, timeoutMs)) {
    case WAIT_OBJECT_0:
      // The count the driver recorded when it completed the read.
      *got = static_cast<std::uint32_t>(s->overlapped.InternalHigh);
      return WaitResult::kSignalled;
    case WAIT_TIMEOUT:
      return WaitResult::kTimedOut;
    default:
      return WaitResult::kFailed;
  }
}

void SystemPlatform::CancelBulkRead(OsHandle handle, PendingRead* pending) {
  if (RouteOf(handle) != nullptr) return;
  ReadState* s = State(pending);
  CancelIo(ToHandle(handle));
  // The driver may still write into the buffer until the cancelled read has finished.
  DWORD bytes = 0;
  GetOverlappedResult(ToHandle(handle), &s->overlapped, &bytes, TRUE);
}

void SystemPlatform::EndBulkRead(PendingRead* pending) {
  ReadState* s = State(pending);
  if (s->overlapped.hEvent != nullptr) CloseHandle(s->overlapped.hEvent);
  s->overlapped.hEvent = nullptr;
}

}  // namespace kly

namespace kly {

void SystemPlatform::PlanBulkReads(OsHandle handle, std::uint32_t units, std::uint32_t unitBytes,
                                   std::uint32_t tail) {
  // The camera's driver takes one read at a time; the route keeps several in flight.
  if (DeviceBusAdapter* route = RouteOf(handle))
    route->PlanBulkReads(handle, units, unitBytes, tail);
}

}  // namespace kly
