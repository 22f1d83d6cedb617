// Until clip frames can be decoded, a clip has no thumbnail: the call fails cleanly.
// Weak, so that the real one takes its place as soon as it is linked in.
#include "kly4qzt/kly4qzt.h"
#include "thumbs/clip_thumbnail.h"

namespace kly {

#if defined(__GNUC__)
__attribute__((weak))
#endif
std::int32_t
MakeClipThumbnail(std::int32_t, const FileEntry&, MemHandle) {
  return KLY_ERR_FAIL;
}

}  // namespace kly
