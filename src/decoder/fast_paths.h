// Run-time choice between the plain scalar code and the SIMD fast paths, which give the
// same bytes. The choice is process-wide; tests switch it to compare the two.
#pragma once

namespace kly::decoder {

// True when this processor can run the fast paths (AVX2).
bool FastPathsAvailable() noexcept;

// Whether the decoder uses them; on by default where available.
bool FastPathsEnabled() noexcept;
void EnableFastPaths(bool enable) noexcept;

}  // namespace kly::decoder
