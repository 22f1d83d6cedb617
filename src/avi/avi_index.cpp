// The "idx1" chunk of the clip being written, kept in one zero-filled block until the
// whole file is out.
#include "avi/avi_writer.h"
#include "byte_order.h"
#include "platform/moveable_block.h"

namespace kly {
namespace {

OwnedBlock IndexMemory;
std::uint32_t IndexEntries = 0;

}  // namespace

bool BeginAviIndex(std::uint32_t frameCount) {
  // An index left from an earlier clip is dropped first, so a failed allocation leaves none at
  // all.
  EndAviIndex();
  // Three frames take 8 + 16 * 3 = 56 bytes; the chunk's size field below counts the 48 bytes of
  // entries alone.
  const std::size_t bytes =
      kAviIndexHeaderBytes + static_cast<std::size_t>(kAviIndexEntryBytes) * frameCount;
  if (!IndexMemory.Allocate(bytes)) return false;
  IndexEntries = frameCount;
  StoreFourCc(IndexMemory.data(), "idx1");
  StoreLe32(IndexMemory.data() + 4, kAviIndexEntryBytes * frameCount);
  return true;
}

void SetAviIndexEntry(std::uint32_t entry, std::uint32_t chunkOffset, std::uint32_t chunkSize) {
  if (!IndexMemory.held() || entry >= IndexEntries) return;
  std::uint8_t* e = IndexMemory.data() + kAviIndexHeaderBytes +
                    static_cast<std::size_t>(kAviIndexEntryBytes) * entry;
  StoreFourCc(e, "00db");
  StoreLe32(e + 4, kAviIndexKeyFrame);
  // ExportClip passes offsets from the start of the file, 490 for frame 0, and a size that
  // includes the 14-byte prefix but not the chunk's own 8-byte header.
  StoreLe32(e + 8, chunkOffset);
  StoreLe32(e + 12, chunkSize);
}

bool WriteAviIndex(OsHandle file, std::uint32_t frameCount) {
  if (!IndexMemory.held() || frameCount > IndexEntries) return false;
  const std::uint32_t bytes = kAviIndexHeaderBytes + kAviIndexEntryBytes * frameCount;
  std::uint32_t written = 0;
  // A short write counts as a failure, even when the call itself succeeds.
  return Os().WriteFile(file, IndexMemory.data(), bytes, &written) && written == bytes;
}

void EndAviIndex() {
  IndexMemory.Release();
  IndexEntries = 0;
}

}  // namespace kly
