/*
 * Keeps the single camera connection in a function-local static and routes register traffic
 * through its handle. Opening creates a fresh DeviceLink, lets it find the device and open the
 * pipe, and sets the open flag last; closing undoes this.
 */
#include "device/device_connection.h"

#include <memory>
#include <new>

#include "device/device_link.h"
#include "device/register_request.h"
#include "kly4qzt/kly4qzt.h"

namespace kly {
namespace {

// The link lives in platform heap memory, so that a failed allocation can be tested.
struct LinkDeleter {
  // The object was built by placement new, so its destructor must run explicitly before the memory
  // is returned.
  void operator()(DeviceLink* link) const {
    link->~DeviceLink();
    Os().HeapFree(link);
  }
};

std::unique_ptr<DeviceLink, LinkDeleter> NewLink() {
  void* memory = Os().HeapAlloc(sizeof(DeviceLink));
  if (memory == nullptr) return nullptr;
  return std::unique_ptr<DeviceLink, LinkDeleter>(new (memory) DeviceLink());
}

struct DeviceConnection {
  OsHandle handle = kInvalidHandle;
  std::unique_ptr<DeviceLink, LinkDeleter> link;
  bool open = false;
};

DeviceConnection& Connection() {
  static DeviceConnection connection;
  return connection;
}

}  // namespace

std::int32_t OpenConnection() {
  DeviceConnection& c = Connection();
  if (c.open) return KLY_OK;
  if (c.handle != kInvalidHandle) {
    Os().CloseDevice(c.handle);
    c.handle = kInvalidHandle;
  }
  // The old link is released before its replacement is allocated, so a failed allocation leaves
  // the link null.
  c.link.reset();
  c.link = NewLink();
  if (!c.link) return KLY_ERR_FAIL;
  c.handle = c.link->OpenPipe(c.link->pipeName(1));
  // The new link is kept on this failure, so ConnectionLink can still return it.
  if (c.handle == kInvalidHandle) return KLY_ERR_FAIL;
  c.open = true;
  return KLY_OK;
}

std::int32_t CloseConnection() {
  DeviceConnection& c = Connection();
  if (!c.open) return KLY_OK;
  if (c.handle != kInvalidHandle) {
    Os().CloseDevice(c.handle);
    c.handle = kInvalidHandle;
  }
  // Pointers obtained earlier from ConnectionLink dangle from here on.
  c.link.reset();
  c.open = false;
  return KLY_OK;
}

bool ConnectionOpen() { return Connection().open; }
OsHandle ConnectionHandle() { return Connection().handle; }
const DeviceLink* ConnectionLink() { return Connection().link.get(); }

bool SendRequest(std::uint32_t request, std::uint32_t value, std::uint32_t index) {
  return RegisterWrite(Connection().handle, request, value, index);
}

bool ReadRegister(std::uint32_t reg, std::uint32_t* result) {
  return RegisterRead(Connection().handle, reg, result);
}

}  // namespace kly
