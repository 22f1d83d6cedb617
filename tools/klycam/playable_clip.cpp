/*
 * Loads a whole AVI into memory, walks its chunk tree once for the header values and the place of
 * each stored frame, then measures each frame and converts it to a JPEG. The walk records offsets
 * into the buffer and copies no frame data, so the same buffer serves the conversion afterwards.
 * The header values are checked before the frame loop, because the scan and the conversion both
 * take the size.
 */
#include "playable_clip.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <vector>

#include "byte_order.h"
#include "frame_scan.h"

namespace klycam {
namespace {

// What the library's AVI says: the frame rate, the size and the stored frames.
struct LibraryAvi {
  std::uint32_t microSecPerFrame = 0, scale = 0, rate = 0, width = 0, height = 0;
  struct Frame {
    std::size_t data;  // file offset of the stored bytes, behind the 14-byte prefix
    std::size_t stored;
    std::uint8_t quantIndex;
  };
  std::vector<Frame> frames;
};

// The library's frame chunks open with a 14-byte prefix whose byte 6 is the
// quantisation index.
constexpr std::size_t kPrefixBytes = 14;
constexpr std::size_t kPrefixQuantByte = 6;

bool Is(const std::vector<std::uint8_t>& b, std::size_t at, const char (&code)[5]) {
  // The length test comes first, so a code too near the end compares as false and nothing is read
  // past the buffer.
  return at + 4 <= b.size() && std::equal(code, code + 4, b.begin() + static_cast<long>(at));
}

// Walks the chunks in [begin, end); false when a chunk does not fit.
bool WalkChunks(const std::vector<std::uint8_t>& b, std::size_t begin, std::size_t end,
                LibraryAvi* avi) {
  std::size_t at = begin;
  while (at + 8 <= end) {
    const std::size_t size = kly::LoadLe32(b.data() + at + 4);
    const std::size_t data = at + 8;
    // Tested by subtraction: data is at most end here, so the difference cannot wrap, while data +
    // size could where size_t has 32 bits.
    if (size > end - data) return false;
    if (Is(b, at, "LIST")) {
      // A LIST body opens with a 4-byte type, so its inner chunks start at data + 4.
      if (size < 4 || !WalkChunks(b, data + 4, data + size, avi)) return false;
    } else if (Is(b, at, "avih") && size >= 40) {
      avi->microSecPerFrame = kly::LoadLe32(b.data() + data);
      avi->width = kly::LoadLe32(b.data() + data + 32);
      avi->height = kly::LoadLe32(b.data() + data + 36);
    } else if (Is(b, at, "strh") && size >= 28) {
      avi->scale = kly::LoadLe32(b.data() + data + 20);
      avi->rate = kly::LoadLe32(b.data() + data + 24);
    } else if (Is(b, at, "00db")) {
      if (size < kPrefixBytes) return false;
      avi->frames.push_back({data + kPrefixBytes, size - kPrefixBytes,
                             static_cast<std::uint8_t>(b[data + kPrefixQuantByte] & 7)});
    }
    // Chunks start at even offsets: a 5-byte body at 20 ends at 25, and the next header is at 26.
    at = data + size + (size & 1);
  }
  return true;
}

}  // namespace

std::string PlayableName(const std::string& clipName) {
  const std::size_t dot = clipName.rfind('.');
  // Without a dot rfind gives npos and the whole name is kept: Pict0003 becomes
  // Pict0003-playable.avi.
  return clipName.substr(0, dot) + "-playable.avi";
}

bool ReadPlayableClip(const std::string& libraryAvi, MjpegClip* clip, std::string* error) {
  std::ifstream in(libraryAvi, std::ios::binary);
  const std::vector<std::uint8_t> b((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
  LibraryAvi avi;
  // A file that cannot be opened leaves the buffer empty and fails here too. The walk starts at
  // 12, behind the RIFF code, its size and the form type.
  if (b.size() < 12 || !Is(b, 0, "RIFF") || !Is(b, 8, "AVI ") ||
      !WalkChunks(b, 12, b.size(), &avi)) {
    *error = "cannot read back " + libraryAvi + " as an AVI file";
    return false;
  }
  if (avi.frames.empty()) {
    *error = libraryAvi + " holds no frames";
    return false;
  }
  if (avi.width == 0 || avi.height == 0 || avi.width % 16 != 0 || avi.height % 16 != 0) {
    *error = "the clip's frame size " + std::to_string(avi.width) + " x " +
             std::to_string(avi.height) + " is not whole 16 x 16 blocks";
    return false;
  }
  clip->width = avi.width;
  clip->height = avi.height;
  clip->microSecPerFrame = avi.microSecPerFrame;
  clip->scale = avi.scale;
  clip->rate = avi.rate;
  if (clip->scale == 0 || clip->rate == 0) {
    // A clip without a duration has no frame rate; it is given 10 frames a second.
    clip->scale = 1;
    clip->rate = 10;
    clip->microSecPerFrame = 100000;
  }
  // A bad frame ends the loop with the earlier frames already in the clip, so its content counts
  // only when the result is true.
  clip->frames.clear();
  for (std::size_t k = 0; k < avi.frames.size(); ++k) {
    const LibraryAvi::Frame& f = avi.frames[k];
    const std::size_t length =
        FrameScanLength420(b.data() + f.data, f.stored, avi.width, avi.height);
    if (length == 0) {
      *error = "frame " + std::to_string(k) + " of " + libraryAvi + " is cut short or corrupt";
      return false;
    }
    clip->frames.push_back(
        FrameToJpeg(b.data() + f.data, length, avi.width, avi.height, f.quantIndex));
  }
  return true;
}

}  // namespace klycam
