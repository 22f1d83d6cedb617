// The library's waits handed to its caller: a program whose camera answers at once (the
// emulator) counts the settling waits instead of sleeping them.
#include "kly4qzt/host.h"
#include "platform/delegating_platform.h"

namespace kly {
namespace {

class HandedWaits final : public DelegatingPlatform {
 public:
  HandedWaits() : DelegatingPlatform(DefaultPlatform()) {}
  void Sleep(std::uint32_t milliseconds) override { wait(milliseconds, context); }
  void (*wait)(uint32_t, void*) = nullptr;
  void* context = nullptr;
};

HandedWaits& Handed() {
  static HandedWaits handed;
  return handed;
}

}  // namespace
}  // namespace kly

extern "C" KLY_API void KLY_HostSetWait(void (*wait)(uint32_t milliseconds, void* context),
                                        void* context) KLY_NOEXCEPT {
  kly::HandedWaits& handed = kly::Handed();
  handed.wait = wait;
  handed.context = context;
  kly::SetPlatform(wait != nullptr ? &handed : nullptr);
}
