/*
 * Probes the processor once during static initialisation, keeps the best kernel it offers, and
 * holds a separate current choice that callers can change. The probe results stay constant; a
 * switch changes only the current choice, and SelectFastPath checks the request against them
 * first.
 */
#include "decoder/fast_paths.h"

#include "decoder/idct_avx2.h"
#include "decoder/idct_sse2.h"

namespace kly::decoder {
namespace {

struct Features {
  bool sse2 = false;
  bool avx2 = false;
};

// cpuid, through the compiler's processor check (which for AVX2 also asks whether the
// system saves the 256-bit registers).
Features Detect() {
  Features f;
#if KLY_DECODER_HAS_SSE2 || KLY_DECODER_HAS_AVX2
  // Detect runs from a static initialiser, possibly before the compiler's runtime has filled in
  // its processor data.
  __builtin_cpu_init();
#endif
#if KLY_DECODER_HAS_SSE2
#if defined(__x86_64__)
  f.sse2 = true;  // part of the architecture
#else
  f.sse2 = __builtin_cpu_supports("sse2");
#endif
#endif
#if KLY_DECODER_HAS_AVX2
  f.avx2 = __builtin_cpu_supports("avx2");
#endif
  return f;
}

// These three initialise in the order written, each from the one before, so they must not be
// reordered.
const Features g_features = Detect();
const FastPath g_best = PreferredFastPath(g_features.sse2, g_features.avx2);
FastPath g_selected = g_best;

}  // namespace

FastPath PreferredFastPath(bool hasSse2, bool hasAvx2) noexcept {
  if (hasAvx2) return FastPath::kAvx2;
  if (hasSse2) return FastPath::kSse2;
  return FastPath::kScalar;
}

bool FastPathAvailable(FastPath path) noexcept {
  switch (path) {
    case FastPath::kScalar:
      return true;
    case FastPath::kSse2:
      return g_features.sse2;
    case FastPath::kAvx2:
      return g_features.avx2;
  }
  return false;
}

FastPath SelectedFastPath() noexcept { return g_selected; }

bool SelectFastPath(FastPath path) noexcept {
  if (!FastPathAvailable(path)) return false;
  g_selected = path;
  return true;
}

bool FastPathsAvailable() noexcept { return g_best != FastPath::kScalar; }
bool FastPathsEnabled() noexcept { return g_selected != FastPath::kScalar; }
// Enabling goes back to g_best, so an earlier choice of SSE2 on an AVX2 machine is lost.
void EnableFastPaths(bool enable) noexcept { g_selected = enable ? g_best : FastPath::kScalar; }

}  // namespace kly::decoder
