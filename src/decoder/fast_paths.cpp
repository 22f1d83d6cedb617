#include "decoder/fast_paths.h"

namespace kly::decoder {
namespace {

bool DetectAvx2() {
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

const bool g_available = DetectAvx2();
bool g_enabled = g_available;

}  // namespace

bool FastPathsAvailable() noexcept { return g_available; }
bool FastPathsEnabled() noexcept { return g_enabled; }
void EnableFastPaths(bool enable) noexcept { g_enabled = enable && g_available; }

}  // namespace kly::decoder
