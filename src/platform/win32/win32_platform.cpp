#include "platform/win32/win32_platform.h"

namespace kly {
namespace {
// Stateless, so it needs no construction order: it is usable from DllMain on.
win32::Win32Platform backend;
}  // namespace

Platform& DefaultPlatform() { return backend; }

}  // namespace kly
