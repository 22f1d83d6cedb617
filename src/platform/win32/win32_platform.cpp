#include "platform/system_platform.h"

namespace kly {
namespace {
// Stateless, so it needs no construction order: it is usable from DllMain on.
SystemPlatform backend;
}  // namespace

Platform& DefaultPlatform() { return backend; }

}  // namespace kly
