// The bit reader of the fast paths, chosen for the target's register width: both give
// exactly the bits and the end-of-data verdicts of BitReader, and neither reads past the
// max(4, dataSize + 5) bytes the caller provides.
#pragma once

#include <cstdint>

#include "decoder/fast_bit_reader_32.h"
#include "decoder/fast_bit_reader_64.h"

namespace kly::decoder {

#if UINTPTR_MAX > 0xFFFFFFFFu
using FastBitReader = FastBitReader64;
#else
using FastBitReader = FastBitReader32;
#endif

}  // namespace kly::decoder
