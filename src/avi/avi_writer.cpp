// The file header and the frame blocks, assembled in one 512-byte staging block.
#include "avi/avi_writer.h"

#include <cstring>

#include "byte_order.h"

namespace kly {
namespace {

// Main AVI header values of the camera's clips.
constexpr std::uint32_t kMaxBytesPerSec = 0x60000;
constexpr std::uint32_t kAviFlags = 0x810;  // AVIF_HASINDEX | AVIF_TRUSTCKTYPE
constexpr std::uint32_t kSuggestedBufferSize = 0x3000;
constexpr std::uint32_t kBitsPerPixel = 12;  // 4:2:0

// Offsets in the file header.
namespace hdr {
constexpr std::size_t kRiffSize = 4;
constexpr std::size_t kMicroSecPerFrame = 32;
constexpr std::size_t kTotalFrames = 48;
constexpr std::size_t kWidth = 64;
constexpr std::size_t kHeight = 68;
constexpr std::size_t kScale = 128;
constexpr std::size_t kRate = 132;
constexpr std::size_t kLength = 140;
constexpr std::size_t kBiWidth = 176;
constexpr std::size_t kBiHeight = 180;
constexpr std::size_t kBiSizeImage = 192;
constexpr std::size_t kJunk = 212;
constexpr std::size_t kJunkData = 220;
constexpr std::size_t kMovi = 478;
constexpr std::size_t kMoviSize = 482;
constexpr std::size_t kMoviType = 486;
}  // namespace hdr

constexpr std::uint32_t kHeaderJunkSize = hdr::kMovi - hdr::kJunkData;  // 258
// The "movi" list size counts from its type field.
constexpr std::uint32_t kMoviSizeBase = hdr::kMoviType;
// The filler's own id and size take 8 bytes, so 8 + 482 ends at 490, where the frame's chunk id
// begins.
constexpr std::uint32_t kBlockJunkSize = kAviFrameChunkOffset - 8;  // 482

// Builds the clip-independent bytes. Fields that depend on the clip stay zero here and are filled
// in by WriteAviHeader. The list and chunk sizes must agree with the offsets, so moving one field
// means recounting the sizes around it.
std::array<std::uint8_t, kAviHeaderTemplateBytes> MakeHeaderTemplate() {
  std::array<std::uint8_t, kAviHeaderTemplateBytes> t{};
  std::uint8_t* p = t.data();
  StoreFourCc(p + 0, "RIFF");
  StoreFourCc(p + 8, "AVI ");
  StoreFourCc(p + 12, "LIST");
  // Counted from the "hdrl" type at 20: 20 + 192 = 212, where the JUNK filler begins.
  StoreLe32(p + 16, 192);
  StoreFourCc(p + 20, "hdrl");
  StoreFourCc(p + 24, "avih");
  StoreLe32(p + 28, 56);
  StoreLe32(p + 36, kMaxBytesPerSec);
  StoreLe32(p + 44, kAviFlags);
  StoreLe32(p + 56, 1);  // streams
  StoreLe32(p + 60, kSuggestedBufferSize);
  StoreFourCc(p + 88, "LIST");
  // Counted from "strl" at 96, so this list also ends at 212, together with the one around it.
  StoreLe32(p + 92, 116);
  StoreFourCc(p + 96, "strl");
  StoreFourCc(p + 100, "strh");
  StoreLe32(p + 104, 56);
  StoreFourCc(p + 108, "vids");
  StoreFourCc(p + 112, "SP54");
  StoreLe32(p + 144, kSuggestedBufferSize);
  StoreFourCc(p + 164, "strf");
  // The format data runs from 172 to 212, the end of the template.
  StoreLe32(p + 168, 40);
  StoreLe32(p + 172, 40);  // biSize
  StoreLe16(p + 184, 1);   // biPlanes
  StoreLe16(p + 186, kBitsPerPixel);
  StoreFourCc(p + 188, "SP54");
  return t;
}

// What WriteAviHeader and WriteFrameBlock assemble before writing; filled completely
// each time.
std::uint8_t StagingBlock[kAviHeaderBytes];

// Writes 4 + 4 + 14 = 22 bytes. Placed at 490 they end exactly at 512, which puts the frame's data
// on the next 512-byte boundary.
void StoreFrameChunkHeader(std::uint8_t* at, std::uint32_t chunkSize, std::uint8_t quantIndex) {
  StoreFourCc(at, "00db");
  StoreLe32(at + 4, chunkSize);
  FramePrefix(at + 8, quantIndex);
}

bool WriteStaged(OsHandle file) {
  std::uint32_t written = 0;
  return Os().WriteFile(file, StagingBlock, kAviHeaderBytes, &written) &&
         written == kAviHeaderBytes;
}

}  // namespace

const std::array<std::uint8_t, kAviHeaderTemplateBytes> AviHeaderTemplate = MakeHeaderTemplate();

void FramePrefix(std::uint8_t* out, std::uint8_t quantIndex) {
  std::memset(out, 0, kFramePrefixBytes);
  out[kFramePrefixQuantByte] = quantIndex;
}

// ExportClip calls this twice: with kAviProvisionalEnd before the first frame, to reserve the
// place, and again after seeking back to the start, with the real end. Both calls write 512 bytes,
// so the second replaces the header without touching frame data.
bool WriteAviHeader(OsHandle file, std::uint32_t width, std::uint32_t height,
                    std::uint32_t durationMs, std::uint32_t frameCount, std::uint32_t endPosition,
                    std::uint32_t firstStoredLength, std::uint8_t quantIndex) {
  std::uint8_t* s = StagingBlock;
  std::memcpy(s, AviHeaderTemplate.data(), kAviHeaderTemplateBytes);
  StoreFourCc(s + hdr::kJunk, "JUNK");
  StoreLe32(s + hdr::kJunk + 4, kHeaderJunkSize);
  // The staging block may still hold the last frame block, so the filler has to be cleared.
  std::memset(s + hdr::kJunkData, 0, kHeaderJunkSize);
  StoreFourCc(s + hdr::kMovi, "LIST");
  // With the provisional end this gives 512 - 486 = 26: the list type and the 22 bytes of frame
  // 0's chunk header and prefix.
  StoreLe32(s + hdr::kMoviSize, endPosition - kMoviSizeBase);
  StoreFourCc(s + hdr::kMoviType, "movi");
  StoreFrameChunkHeader(s + kAviFrameChunkOffset, firstStoredLength + kFramePrefixBytes,
                        quantIndex);

  // Unsigned 32-bit throughout, as the fields are. A clip without frames has no
  // period; the export never writes one, and no division by zero happens here.
  StoreLe32(s + hdr::kRiffSize, endPosition + kAviIndexEntryBytes * frameCount);
  // Ten frames in 1000 ms give 100000 microseconds each.
  StoreLe32(s + hdr::kMicroSecPerFrame, frameCount == 0 ? 0 : durationMs * 1000u / frameCount);
  StoreLe32(s + hdr::kTotalFrames, frameCount);
  StoreLe32(s + hdr::kLength, frameCount);
  StoreLe32(s + hdr::kWidth, width);
  StoreLe32(s + hdr::kBiWidth, width);
  StoreLe32(s + hdr::kHeight, height);
  StoreLe32(s + hdr::kBiHeight, height);
  // Rate divided by scale is the frames per second: 150 frames in 10000 ms store 150000 over
  // 10000, which is 15.
  StoreLe32(s + hdr::kScale, durationMs);
  StoreLe32(s + hdr::kRate, frameCount * 1000u);
  // Twelve bits a pixel are one and a half bytes: 320 by 240 gives 115200.
  StoreLe32(s + hdr::kBiSizeImage, width * height * 3u / 2u);
  return WriteStaged(file);
}

// The block goes between the padded data of one frame and the data of the next. Since it is 512
// bytes long, it keeps the alignment the header set up.
bool WriteFrameBlock(OsHandle file, std::uint32_t chunkSize, std::uint8_t quantIndex) {
  std::uint8_t* s = StagingBlock;
  StoreFourCc(s, "JUNK");
  StoreLe32(s + 4, kBlockJunkSize);
  std::memset(s + 8, 0, kBlockJunkSize);
  StoreFrameChunkHeader(s + kAviFrameChunkOffset, chunkSize, quantIndex);
  return WriteStaged(file);
}

}  // namespace kly
