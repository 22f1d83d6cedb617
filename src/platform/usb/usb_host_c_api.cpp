// The USB bus for callers in C: the C++ host functions behind plain strings.
#include <cstring>
#include <string>

#include "kly4qzt/host.h"

namespace {

// The text is cut to fit and always terminated: with capacity 8, at most 7 bytes and the null are
// written.
void Tell(const std::string& text, char* message, size_t capacity) {
  if (message == nullptr || capacity == 0) return;
  // Capacity is at least 1 here, so the subtraction cannot wrap around.
  const size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
  std::memcpy(message, text.data(), n);
  message[n] = '\0';
}

}  // namespace

extern "C" KLY_API int32_t KLY_HostAttachUsb(const char* ids, const char* port, char* message,
                                             size_t capacity) KLY_NOEXCEPT {
  try {
    std::string why;
    if (!kly::host::AttachUsbBus(ids != nullptr ? ids : "", &why)) {
      Tell(why, message, capacity);
      return KLY_ERR_FAIL;
    }
    kly::host::SelectUsbCamera(port != nullptr ? port : "");
    // Success empties the caller's buffer, so no earlier text is left in it.
    Tell("", message, capacity);
    return KLY_OK;
  } catch (...) {
    // Building the port string can throw after the bus is attached, so a failed call detaches it
    // again.
    kly::host::DetachUsbBus();
    Tell("out of memory", message, capacity);
    return KLY_ERR_FAIL;
  }
}

extern "C" KLY_API void KLY_HostDetachUsb(void) KLY_NOEXCEPT { kly::host::DetachUsbBus(); }
