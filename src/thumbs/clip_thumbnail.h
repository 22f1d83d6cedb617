// A clip's thumbnail: its first frame decoded, scaled to 80 x 60 and cached.
#pragma once

#include <cstdint>

#include "api/library_state.h"
#include "platform/platform.h"

namespace kly {

// With the clip's first directory record loaded as the current one: serves the
// thumbnail from the cache or makes it, writes the 14454-byte bitmap into the caller's
// block (at least that big) and caches it. KLY_OK or KLY_ERR_FAIL.
std::int32_t MakeClipThumbnail(std::int32_t fileNumber, const FileEntry& entry,
                               MemHandle callerBlock);

}  // namespace kly
