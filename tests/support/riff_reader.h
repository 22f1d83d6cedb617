// An independent reader of RIFF AVI files for tests: walks the chunk tree from the bytes
// alone, with its own byte reading, and extracts what a player would use. It shares no
// code or constants with the library's writer, so that a fault in the writer cannot
// hide itself in the check.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kly::test {

struct RiffChunk {
  std::string id;            // chunk id, or "RIFF"/"LIST"
  std::string listType;      // form or list type for RIFF and LIST, else empty
  std::uint32_t offset = 0;  // file offset of the id
  std::uint32_t size = 0;    // the size field
  std::vector<RiffChunk> children;
  std::uint32_t DataOffset() const { return offset + 8; }
};

inline std::uint32_t RiffLe16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | (std::uint32_t{b[at + 1]} << 8);
}
inline std::uint32_t RiffLe32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return RiffLe16(b, at) | (RiffLe16(b, at + 2) << 16);
}
inline std::string RiffFourCc(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::string(reinterpret_cast<const char*>(b.data() + at), 4);
}

// Walks the chunks in [begin, end) into `out`; false with a reason when a chunk does not
// fit its parent or the chunks do not fill it exactly (with the even padding of RIFF).
inline bool WalkRiffChunks(const std::vector<std::uint8_t>& b, std::uint64_t begin,
                           std::uint64_t end, std::vector<RiffChunk>* out, std::string* error) {
  std::uint64_t at = begin;
  while (at < end) {
    if (end - at < 8) {
      *error = "chunk header cut off at " + std::to_string(at);
      return false;
    }
    RiffChunk c;
    c.id = RiffFourCc(b, at);
    c.offset = static_cast<std::uint32_t>(at);
    c.size = RiffLe32(b, at + 4);
    const std::uint64_t dataEnd = at + 8 + c.size;
    if (dataEnd > end) {
      *error = "chunk " + c.id + " at " + std::to_string(at) + " overruns its parent";
      return false;
    }
    if (c.id == "RIFF" || c.id == "LIST") {
      if (c.size < 4) {
        *error = "list too small at " + std::to_string(at);
        return false;
      }
      c.listType = RiffFourCc(b, at + 8);
      if (!WalkRiffChunks(b, at + 12, dataEnd, &c.children, error)) return false;
    }
    const std::uint64_t next = dataEnd + (c.size & 1);
    out->push_back(std::move(c));
    at = next;
  }
  if (at != end) {
    *error = "padding runs past the parent's end";
    return false;
  }
  return true;
}

struct AviFrameChunk {
  std::uint32_t chunkOffset;  // of its "00db" id
  std::uint32_t dataOffset;
  std::uint32_t size;
};

struct AviIndexRow {
  std::string id;
  std::uint32_t flags, offset, size;
};

// What the file says, as a player reads it.
struct AviFile {
  bool ok = false;
  std::string error;
  std::uint32_t riffSize = 0;
  // avih
  std::uint32_t microSecPerFrame = 0, maxBytesPerSec = 0, paddingGranularity = 0, flags = 0,
                totalFrames = 0, initialFrames = 0, streams = 0, suggestedBuffer = 0, width = 0,
                height = 0;
  // strh
  std::string fccType, fccHandler;
  std::uint32_t scale = 0, rate = 0, start = 0, length = 0, streamSuggestedBuffer = 0, quality = 0,
                sampleSize = 0;
  // strf
  std::uint32_t biSize = 0, biWidth = 0, biHeight = 0, biPlanes = 0, biBitCount = 0,
                biSizeImage = 0;
  std::string biCompression;
  std::uint32_t moviOffset = 0, moviSize = 0;
  std::vector<AviFrameChunk> frames;  // "00db" or "00dc" chunks of "movi", in file order
  std::vector<RiffChunk> moviJunk;    // JUNK chunks inside "movi"
  std::vector<AviIndexRow> index;
};

inline const RiffChunk* FindChild(const RiffChunk& parent, const std::string& id,
                                  const std::string& listType = "") {
  for (const RiffChunk& c : parent.children)
    if (c.id == id && (listType.empty() || c.listType == listType)) return &c;
  return nullptr;
}

inline AviFile ReadAviFile(const std::vector<std::uint8_t>& b) {
  AviFile f;
  auto fail = [&](std::string why) {
    f.error = std::move(why);
    return f;
  };
  std::vector<RiffChunk> top;
  if (!WalkRiffChunks(b, 0, b.size(), &top, &f.error)) return f;
  if (top.size() != 1 || top[0].id != "RIFF" || top[0].listType != "AVI ")
    return fail("not a single RIFF AVI form");
  const RiffChunk& riff = top[0];
  f.riffSize = riff.size;

  const RiffChunk* hdrl = FindChild(riff, "LIST", "hdrl");
  if (hdrl == nullptr) return fail("no hdrl");
  const RiffChunk* avih = FindChild(*hdrl, "avih");
  if (avih == nullptr || avih->size < 56) return fail("no avih of 56 bytes");
  const std::size_t a = avih->DataOffset();
  f.microSecPerFrame = RiffLe32(b, a);
  f.maxBytesPerSec = RiffLe32(b, a + 4);
  f.paddingGranularity = RiffLe32(b, a + 8);
  f.flags = RiffLe32(b, a + 12);
  f.totalFrames = RiffLe32(b, a + 16);
  f.initialFrames = RiffLe32(b, a + 20);
  f.streams = RiffLe32(b, a + 24);
  f.suggestedBuffer = RiffLe32(b, a + 28);
  f.width = RiffLe32(b, a + 32);
  f.height = RiffLe32(b, a + 36);

  const RiffChunk* strl = FindChild(*hdrl, "LIST", "strl");
  if (strl == nullptr) return fail("no strl");
  const RiffChunk* strh = FindChild(*strl, "strh");
  const RiffChunk* strf = FindChild(*strl, "strf");
  if (strh == nullptr || strh->size < 56 || strf == nullptr || strf->size < 40)
    return fail("no strh/strf");
  const std::size_t s = strh->DataOffset();
  f.fccType = RiffFourCc(b, s);
  f.fccHandler = RiffFourCc(b, s + 4);
  f.scale = RiffLe32(b, s + 20);
  f.rate = RiffLe32(b, s + 24);
  f.start = RiffLe32(b, s + 28);
  f.length = RiffLe32(b, s + 32);
  f.streamSuggestedBuffer = RiffLe32(b, s + 36);
  f.quality = RiffLe32(b, s + 40);
  f.sampleSize = RiffLe32(b, s + 44);
  const std::size_t bi = strf->DataOffset();
  f.biSize = RiffLe32(b, bi);
  f.biWidth = RiffLe32(b, bi + 4);
  f.biHeight = RiffLe32(b, bi + 8);
  f.biPlanes = RiffLe16(b, bi + 12);
  f.biBitCount = RiffLe16(b, bi + 14);
  f.biCompression = RiffFourCc(b, bi + 16);
  f.biSizeImage = RiffLe32(b, bi + 20);

  const RiffChunk* movi = FindChild(riff, "LIST", "movi");
  if (movi == nullptr) return fail("no movi");
  f.moviOffset = movi->offset;
  f.moviSize = movi->size;
  for (const RiffChunk& c : movi->children) {
    // Stream 0's frames: "00db" as the camera's AVI names them, "00dc" as compressed
    // video (Motion-JPEG) is named.
    if (c.id == "00db" || c.id == "00dc")
      f.frames.push_back({c.offset, c.DataOffset(), c.size});
    else if (c.id == "JUNK")
      f.moviJunk.push_back(c);
    else
      return fail("unexpected chunk " + c.id + " in movi");
  }

  const RiffChunk* idx1 = FindChild(riff, "idx1");
  if (idx1 == nullptr) return fail("no idx1");
  if (idx1->size % 16 != 0) return fail("idx1 size not a multiple of 16");
  for (std::size_t e = idx1->DataOffset(); e < idx1->DataOffset() + idx1->size; e += 16)
    f.index.push_back(
        {RiffFourCc(b, e), RiffLe32(b, e + 4), RiffLe32(b, e + 8), RiffLe32(b, e + 12)});
  f.ok = true;
  return f;
}

}  // namespace kly::test
