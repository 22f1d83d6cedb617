// KLY_GetAVIFile and ExportClip.
//
// The clip's records list its frames; in camera memory each frame takes its length
// rounded up to 8 bytes, one behind the other across all records. The whole run is read
// into the WorkBuffer first, so the camera's transfer is done before the file exists.
// Each frame is then written straight from the WorkBuffer, padded to 512 bytes with
// whatever follows it there, so that every write but the index is whole 512-byte units.
// Behind the last frame that would be whatever an earlier call left in the buffer
// (another clip, a picture), so the bytes past what the transfer brought are zeroed:
// one clip, one byte string, whatever was read before it.
#include "avi/clip_export.h"

#include <cstring>

#include "api/directory_record.h"
#include "api/export_frame.h"
#include "api/library_state.h"
#include "avi/avi_writer.h"
#include "byte_order.h"
#include "device/memory_transfer.h"
#include "kly4qzt/kly4qzt.h"
#include "platform/platform.h"

namespace kly {
namespace {

constexpr std::uint32_t kFrameAlignment = 8;   // a frame's place in camera memory
constexpr std::uint32_t kTransferPacket = 64;  // the transfer fills whole packets

std::uint64_t RoundUp(std::uint64_t value, std::uint64_t unit) {
  return (value + unit - 1) / unit * unit;
}

// What the records say about the clip, checked against the WorkBuffer.
struct ClipSurvey {
  std::uint32_t frames = 0;
  std::uint64_t dataLength = 0;
  std::uint64_t reach = 0;   // furthest WorkBuffer byte that goes into the file
  std::uint64_t stored = 0;  // the frames' StoredLengths added up
  bool sound = true;
};

// Adds up the frame counts and data lengths of records first..last, and checks that
// the frames they list can be cut out of the data and written from the WorkBuffer
// without touching anything past the data read or past the buffer.
ClipSurvey SurveyClip(const FileEntry& entry) {
  ClipSurvey s;
  std::uint64_t place = 0;    // where the next frame begins in the WorkBuffer
  std::uint64_t dataEnd = 0;  // end of the last frame's own bytes
  std::uint64_t reach = 0;    // furthest byte written from the buffer
  for (std::int32_t j = entry.first; j <= entry.last; ++j) {
    LoadDirectoryRecord(static_cast<std::uint32_t>(j));
    const std::uint8_t* rec = CurrentRecord();
    const std::uint32_t count = LoadLe16(rec + record::kFrameCount);
    s.frames += count;
    s.dataLength += LoadLe24(rec + record::kDataLength);
    if (count > record::kMaxFrames) {
      s.sound = false;
      return s;
    }
    for (std::uint32_t k = 0; k < count; ++k) {
      const std::uint32_t length = LoadLe24(rec + record::kFrameLengths + 3 * k);
      dataEnd = place + length;
      if (place + StoredLength(length) > reach) reach = place + StoredLength(length);
      s.stored += StoredLength(length);
      place += RoundUp(length, kFrameAlignment);
    }
  }
  s.reach = reach;
  s.sound = s.frames > 0 && dataEnd <= s.dataLength &&
            RoundUp(s.dataLength, kTransferPacket) <= kWorkBufferBytes && reach <= kWorkBufferBytes;
  return s;
}

// Closes the output file on every way out.
class OutputFile {
 public:
  explicit OutputFile(const char* name) : handle_(Os().CreateOutputFile(name)) {}
  ~OutputFile() {
    if (handle_ != kInvalidHandle) Os().CloseFile(handle_);
  }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  bool open() const { return handle_ != kInvalidHandle; }
  OsHandle handle() const { return handle_; }

  bool Write(const std::uint8_t* data, std::uint32_t bytes) {
    std::uint32_t written = 0;
    return Os().WriteFile(handle_, data, bytes, &written) && written == bytes;
  }

 private:
  OsHandle handle_;
};

// Frees the index memory on every way out.
struct IndexScope {
  ~IndexScope() { EndAviIndex(); }
};

}  // namespace

std::int32_t ExportClip(std::int32_t fileNumber, const char* fileName) {
  const FileEntry* entry = LookupFileEntry(fileNumber);
  std::uint8_t* const work = WorkBuffer();
  if (entry == nullptr || work == nullptr) return KLY_ERR_FAIL;

  // 1-2: the survey; the clip's shape comes from its last record.
  const ClipSurvey survey = SurveyClip(*entry);
  if (!survey.sound) return KLY_ERR_FAIL;
  const std::uint8_t* rec = CurrentRecord();
  const std::uint32_t width = rec[record::kWidthUnits] * 16u;
  const std::uint32_t height = rec[record::kHeightUnits] * 16u;
  const auto quant = static_cast<std::uint8_t>(rec[record::kQuantIndex] & 7);
  const std::uint32_t duration = LoadLe24(rec + record::kDurationMs);
  const std::uint32_t n = survey.frames;

  // 3: the whole run in one transfer, before any file is touched.
  LoadDirectoryRecord(static_cast<std::uint32_t>(entry->first));
  const std::uint32_t start = LoadLe16(CurrentRecord() + record::kStartBlock);
  if (ReadCameraMemory256(start * kWordsPerBlock, static_cast<std::uint32_t>(survey.dataLength),
                          work) != KLY_OK)
    return KLY_ERR_FAIL;
  const std::uint64_t transferred = RoundUp(survey.dataLength, kTransferPacket);
  if (survey.reach > transferred)
    std::memset(work + transferred, 0, static_cast<std::size_t>(survey.reach - transferred));

  // 4-5. Declared in this order so that the file is closed before the index is freed.
  IndexScope index;
  OutputFile file(fileName);
  if (!file.open()) return KLY_ERR_FAIL;
  if (!BeginAviIndex(n)) return KLY_ERR_FAIL;

  // 6: the frames in record order, each behind its header or frame block.
  std::uint32_t position = 0;
  std::uint32_t firstStored = 0;
  std::uint32_t frame = 0;
  const std::uint8_t* at = work;
  for (std::int32_t j = entry->first; j <= entry->last; ++j) {
    LoadDirectoryRecord(static_cast<std::uint32_t>(j));
    const std::uint8_t* r = CurrentRecord();
    const std::uint32_t count = LoadLe16(r + record::kFrameCount);
    for (std::uint32_t k = 0; k < count; ++k, ++frame) {
      const std::uint32_t length = LoadLe24(r + record::kFrameLengths + 3 * k);
      const auto placed = static_cast<std::uint32_t>(RoundUp(length, kFrameAlignment));
      const std::uint32_t stored = StoredLength(placed);
      const std::uint32_t chunk = stored + kFramePrefixBytes;
      if (frame == 0) {
        if (!WriteAviHeader(file.handle(), width, height, duration, n, kAviProvisionalEnd, stored,
                            quant) ||
            !file.Write(at, stored))
          return KLY_ERR_FAIL;
        SetAviIndexEntry(0, kAviFrameChunkOffset, chunk);
        position = kAviHeaderBytes + stored;
        firstStored = stored;
      } else {
        if (!WriteFrameBlock(file.handle(), chunk, quant) || !file.Write(at, stored))
          return KLY_ERR_FAIL;
        SetAviIndexEntry(frame, position + kAviFrameChunkOffset, chunk);
        position += kAviFrameBlockBytes + stored;
      }
      at += placed;
    }
  }

  // 7-9: the index at the end, then the header again with the real sizes.
  if (!WriteAviIndex(file.handle(), n) || !Os().SeekToStart(file.handle()) ||
      !WriteAviHeader(file.handle(), width, height, duration, n, position, firstStored, quant))
    return KLY_ERR_FAIL;
  return KLY_OK;
}

bool ClipFileLength(std::int32_t fileNumber, std::uint64_t* length) {
  const FileEntry* entry = nullptr;
  if (FindFileOfKind(fileNumber, kKindClip, &entry) != KLY_OK) return false;
  const ClipSurvey survey = SurveyClip(*entry);
  if (!survey.sound) return false;
  // The header, every frame after the first behind its 512-byte block, then idx1.
  *length = kAviHeaderBytes + survey.stored +
            std::uint64_t{kAviFrameBlockBytes} * (survey.frames - 1) + 8 +
            16 * std::uint64_t{survey.frames};
  return true;
}

namespace {

std::int32_t GetAviFile(std::int32_t fileNumber, const char* fileName) {
  const FileEntry* entry = nullptr;
  const std::int32_t found = FindFileOfKind(fileNumber, kKindClip, &entry);
  return found != KLY_OK ? found : ExportClip(fileNumber, fileName);
}

}  // namespace
}  // namespace kly

extern "C" KLY_API int32_t KLY_CALL KLY_GetAVIFile(int32_t fileNumber,
                                                   const char* fileName) noexcept {
  return kly::CameraExport([&] { return kly::GetAviFile(fileNumber, fileName); });
}
