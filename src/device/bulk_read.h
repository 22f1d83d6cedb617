// Overlapped reads of the stream the camera sends after a memory transfer is started.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace kly {

inline constexpr std::uint32_t kDefaultBulkTimeoutMs = 5000;

// True when the read completed within the time-out (0 means 5000 ms); *got, when given,
// holds the bytes that arrived, possibly fewer than asked for. A read that times out is
// cancelled and what arrived of it is discarded.
bool BulkRead(OsHandle handle, std::uint8_t* buffer, std::uint32_t length, std::uint32_t* got,
              std::uint32_t timeoutMs);

// Tells the backend the reads of a memory transfer before the first of them: `units`
// reads of `unitBytes`, then a tail read when `tail` is not 0.
void PlanBulkReads(OsHandle handle, std::uint32_t units, std::uint32_t unitBytes,
                   std::uint32_t tail);

}  // namespace kly
