// Run-time choice between the plain scalar code and the SIMD fast paths, which give the
// same bytes. The choice is process-wide; tests switch it to compare them.
#pragma once

namespace kly::decoder {

// The kernels the decoder can run: the plain reference code, SSE2 (the baseline of the
// 32-bit Windows product, but not of every i686 processor), AVX2.
enum class FastPath { kScalar, kSse2, kAvx2 };

// The best of what a processor offers: AVX2, else SSE2, else the scalar code.
FastPath PreferredFastPath(bool hasSse2, bool hasAvx2) noexcept;

// Whether this build and processor can run `path` (the scalar code always).
bool FastPathAvailable(FastPath path) noexcept;

// The path the decoder uses; PreferredFastPath of this processor until changed.
FastPath SelectedFastPath() noexcept;

// Switches to `path` when it is available and returns true; else changes nothing and
// returns false.
bool SelectFastPath(FastPath path) noexcept;

// Shorthands: whether any SIMD path is available or selected; enabling selects the best
// available one, disabling the scalar code.
bool FastPathsAvailable() noexcept;
bool FastPathsEnabled() noexcept;
void EnableFastPaths(bool enable) noexcept;

}  // namespace kly::decoder
