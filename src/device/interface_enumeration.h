// Walking the members of a device information set (SetupDiEnumDeviceInterfaces and its
// kind). A member that fails for another reason than the end of the set is skipped,
// and the walk goes on with the next index. A set that fails at every index would be
// walked for ever, with the library's lock held, hanging every program that uses the
// camera: after this many failures in a row the walk ends as at the end of the set.
// A set of the camera's class holds a handful of members; failures are rare and stand
// alone, so a run this long means no member will come.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace kly {

inline constexpr std::uint32_t kEnumFailuresInARowToStop = 64;

// Whether the walk ends with the result `r` of the member at the current index;
// `failuresInARow` starts at 0 and is carried from one index to the next.
constexpr bool EnumerationEnds(EnumResult r, std::uint32_t* failuresInARow) {
  if (r == EnumResult::kNoMoreItems) return true;
  if (r != EnumResult::kOtherError) {
    *failuresInARow = 0;
    return false;
  }
  return ++*failuresInARow >= kEnumFailuresInARowToStop;
}

}  // namespace kly
