/*
 * Chooses the platform behind Os(): the one set, otherwise the default.
 */
#include "platform/platform.h"

namespace kly {
namespace {
Platform* current = nullptr;
}

Platform& Os() { return current != nullptr ? *current : DefaultPlatform(); }

void SetPlatform(Platform* platform) { current = platform; }

}  // namespace kly
