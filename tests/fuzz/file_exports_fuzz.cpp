// Every file-level export over arbitrary directory records and camera memory:
// KLY_GetFileInfo for every number in the table and one past either end; for one file
// that the input picks, KLY_GetImage into a block of the reported size or a smaller
// one, KLY_GetThumbnail into a block of the bitmap's size or a smaller one (and again,
// from the cache, when it delivered), and KLY_GetAVIFile into a file of a scratch
// folder. Blocks are exactly as large as allocated, so AddressSanitizer catches a write
// past one; a failed call leaves its block as it was; a delivered JPEG unstuffs to the
// rounded length of the picture's data; a delivered bitmap has the bitmap's headers and
// comes back the same from the cache; every AVI written passes an independent RIFF
// walk that agrees with its own header and index, is as long as kly::host::ClipFileLength
// said before, and holds behind each frame the clip's next bytes or zeros past what was
// read, never what an earlier call left in the WorkBuffer. The free and used bytes add up to the
// file memory. By the end of every input the library holds no file or search open, and after
// KLY_Close (and the AVI's removal) no file or folder is left.
//
// Input: 6 bytes of parameters, the records from record 1 downwards, then memory from
// byte 0x280000 (where files begin) on.
//   0: bit 0 memory configuration 4 (else 3); bit 1 KLY_Open first (the WorkBuffer);
//      bit 2 an end record behind the records given; bit 3 smaller blocks, bits 4-7 by
//      how much
//   1: the file count the camera reports
//   2, 3 (low 3 bits): the record count it reports, at most two past the records given
//   4: how many records the input holds
//   5: the file that gets the reading exports (the number, modulo the file count)
// Lengths the library must read (a picture's data, clip frames) are cut to 18 bits
// (256 KiB, past 64 K words) unless they exceed the WorkBuffer, and frame sizes to 127
// units of 16 pixels (pictures of 1024 x 768 and 1280 x 960 among them), or 20 x 15 for
// a clip (320 x 240), unless a clip frame of that size would not fit the WorkBuffer:
// each input then costs about what it holds, while every refusal of a size stays
// reachable.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "api/directory_record.h"
#include "api/library_state.h"
#include "byte_order.h"
#include "file_table_model.h"
#include "fuzz_camera.h"
#include "kly4qzt/host.h"
#include "kly4qzt/kly4qzt.h"
#include "support/riff_reader.h"
#include "thumbs/picture_quant_sets.h"

namespace {

constexpr std::size_t kHeader = 6;
constexpr std::uint32_t kWorkBufferBytes = 0xE00000;
constexpr std::uint8_t kUntouched = 0xA5;
constexpr std::uint8_t kLeftOver = 0x5A;
constexpr std::size_t kLeftOverBytes = 1024 * 1024;  // beyond what tamed clips reach
// Tamed lengths need blocks of 512 KiB at most; a length beyond the WorkBuffer, which
// must be refused before anything is written, gets a block of this size instead of
// one of up to 32 MiB.
constexpr std::size_t kLargestBlock = 1024 * 1024;
constexpr std::size_t kJpegHeaderBytes = 589;

// A record as the fuzzer gets it, with the lengths cut as the header comment says.
// (The cutting's own branches would only add noise to the coverage, at a cost per byte.)
__attribute__((no_sanitize("coverage"))) void TameLength(std::uint8_t* rec, std::size_t n,
                                                         std::size_t at) {
  if (at + 3 > n) return;
  if (kly::LoadLe24(rec + at) <= kWorkBufferBytes) rec[at + 2] &= 3;
}

__attribute__((no_sanitize("coverage"))) void Tame(std::uint8_t* rec, std::size_t n) {
  TameLength(rec, n, kly::record::kDataLength);
  for (std::size_t k = 0; k < kly::record::kMaxFrames; ++k)
    TameLength(rec, n, kly::record::kFrameLengths + 3 * k);
  if (kly::record::kHeightUnits < n) {
    std::uint8_t& w = rec[kly::record::kWidthUnits];
    std::uint8_t& h = rec[kly::record::kHeightUnits];
    if (rec[kly::record::kType] != kly::kRecordClipFirst) {
      // Up to 2032 pixels: stored thumbnails from 2 x 2 to 254 x 254, stretched or shrunk.
      w &= 127, h &= 127;
    } else if (std::uint64_t{16u * w} * (16u * h) * 3 <= kWorkBufferBytes) {
      // A clip's first frame is decoded and scaled whole: up to 320 x 240 pixels.
      w %= 21, h %= 16;
    }
  }
}

// A block of `size` bytes filled with kUntouched.
class Block {
 public:
  explicit Block(std::size_t size)
      : handle_(KLY_HostAlloc(std::min(size, kLargestBlock))),
        size_(std::min(size, kLargestBlock)) {
    KLY_FUZZ_CHECK(handle_ != nullptr);
    std::memset(KLY_HostLock(handle_), kUntouched, size_);
    KLY_HostUnlock(handle_);
  }
  ~Block() { KLY_HostFree(handle_); }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  KLY_HGLOBAL handle() const { return handle_; }
  // What `look` makes of the block's bytes, read while the block is locked.
  template <class Look>
  auto Read(Look look) const {
    const auto* p = static_cast<const std::uint8_t*>(KLY_HostLock(handle_));
    const auto result = look(std::span<const std::uint8_t>(p, size_));
    KLY_HostUnlock(handle_);
    return result;
  }
  bool Untouched() const {
    // Every byte equal to the one behind it, and the first the pattern's.
    return Read([](std::span<const std::uint8_t> b) {
      return b.empty() ||
             (b[0] == kUntouched && std::memcmp(b.data(), b.data() + 1, b.size() - 1) == 0);
    });
  }
  bool Same(const Block& other) const {
    return Read([&](std::span<const std::uint8_t> a) {
      return other.Read([&](std::span<const std::uint8_t> b) {
        return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
      });
    });
  }

 private:
  KLY_HGLOBAL handle_;
  std::size_t size_;
};

std::uint32_t Be16(const std::uint8_t* p) { return (std::uint32_t{p[0]} << 8) | p[1]; }

// A JPEG as the picture download builds it: the quantisation tables of the record's set,
// a scan that unstuffs to the `scanBytes` bytes of camera memory from `camera` on (as
// far as the memory goes), and the end-of-image marker inside the block.
__attribute__((no_sanitize("coverage"))) bool IsPictureFile(std::span<const std::uint8_t> b,
                                                            std::uint32_t scanBytes,
                                                            const FileInfo& info,
                                                            std::span<const std::uint8_t> camera,
                                                            std::uint8_t quantIndex) {
  if (b.size() < kJpegHeaderBytes + 2 || b[0] != 0xFF || b[1] != 0xD8) return false;
  if (Be16(b.data() + 561) != info.height || Be16(b.data() + 563) != info.width) return false;
  const kly::QuantSet& set = kly::PictureQuantSets[quantIndex & 7];
  if (std::memcmp(b.data() + 7, set.data(), 64) != 0 ||
      std::memcmp(b.data() + 72, set.data() + 64, 64) != 0)
    return false;
  // From one 0xFF to the next: the bytes between are scan data as they stand.
  std::size_t unstuffed = 0;
  const auto same = [&](const std::uint8_t* from, std::size_t n) {
    const std::size_t known =
        unstuffed >= camera.size() ? 0 : std::min(n, camera.size() - unstuffed);
    return std::memcmp(from, camera.data() + unstuffed, known) == 0;
  };
  const std::uint8_t* at = b.data() + kJpegHeaderBytes;
  const std::uint8_t* const last = b.data() + b.size() - 1;  // a marker needs a byte behind it
  while (at < last) {
    const auto* ff = static_cast<const std::uint8_t*>(std::memchr(at, 0xFF, last - at));
    if (ff == nullptr) return false;
    if (!same(at, static_cast<std::size_t>(ff - at))) return false;
    unstuffed += ff - at;
    if (ff[1] == 0xD9) return unstuffed == scanBytes;
    if (ff[1] != 0x00 || !same(ff, 1)) return false;
    ++unstuffed;
    at = ff + 2;
  }
  return false;
}

bool IsThumbnail(std::span<const std::uint8_t> b) {
  return b.size() >= KLY_THUMBNAIL_SIZE && b[0] == 'B' && b[1] == 'M' &&
         kly::LoadLe32(b.data() + 2) == KLY_THUMBNAIL_SIZE && kly::LoadLe32(b.data() + 18) == 80 &&
         kly::LoadLe32(b.data() + 22) == 60 && kly::LoadLe16(b.data() + 28) == 24;
}

// Each frame lies within the bytes the export read from the camera (the clip's data
// length from its first start block), and its bytes are the camera's: frame k lies
// behind frame k - 1 rounded up to 8 bytes. The padding that fills a frame's chunk to
// 512 bytes is the clip's data that follows the frame, and zeros past the packets read
// (nothing another call left in the WorkBuffer).
__attribute__((no_sanitize("coverage"))) void CheckAviFrames(const kly::test::AviFile& avi,
                                                             const std::vector<std::uint8_t>& b,
                                                             const kly::sim::CameraEmulator& cam,
                                                             const kly::fuzz::ModelFile& clip) {
  constexpr std::size_t kFramePrefix = 14;
  std::size_t read = 0;  // the bytes the export reads: every record's data length
  for (std::uint32_t j = clip.first; j <= clip.last; ++j)
    read += kly::LoadLe24(kly::fuzz::ModelRecord(cam, j) + kly::record::kDataLength);
  const std::size_t from = std::size_t{kly::LoadLe16(kly::fuzz::ModelRecord(cam, clip.first) +
                                                     kly::record::kStartBlock)} *
                           kly::kBlockBytes;
  const std::vector<std::uint8_t>& memory = cam.memory().bytes();
  std::size_t at = 0;  // in the clip's data
  std::size_t k = 0;   // frame of the clip
  for (std::uint32_t j = clip.first; j <= clip.last; ++j) {
    const std::uint8_t* rec = kly::fuzz::ModelRecord(cam, j);
    const std::uint32_t frames = kly::LoadLe16(rec + kly::record::kFrameCount);
    for (std::uint32_t f = 0; f < frames && f < kly::record::kMaxFrames; ++f, ++k) {
      if (k >= avi.frames.size()) return;
      const std::size_t length = kly::LoadLe24(rec + kly::record::kFrameLengths + 3 * f);
      const std::size_t data = avi.frames[k].dataOffset + kFramePrefix;
      KLY_FUZZ_CHECK(at + length <= read);
      const std::size_t n = std::min(length, memory.size() - std::min(memory.size(), from + at));
      KLY_FUZZ_CHECK(data + n <= b.size());
      KLY_FUZZ_CHECK(std::memcmp(b.data() + data, memory.data() + from + at, n) == 0);
      const std::size_t placed = (length + 7) / 8 * 8;
      const std::size_t stored = (placed + 511) / 512 * 512;  // the chunk's frame data
      const std::size_t transferred = (read + 63) / 64 * 64;
      KLY_FUZZ_CHECK(data + stored <= b.size());
      for (std::size_t i = length; i < stored; ++i) {
        const std::size_t p = at + i;  // in the clip's data
        if (p < read && from + p < memory.size()) {
          KLY_FUZZ_CHECK(b[data + i] == memory[from + p]);
        } else if (p >= transferred) {
          KLY_FUZZ_CHECK(b[data + i] == 0);
        }
      }
      at += placed;
    }
  }
}

void CheckAvi(const std::vector<std::uint8_t>* file, const kly::sim::CameraEmulator& camera,
              const kly::fuzz::ModelFile& clip) {
  KLY_FUZZ_CHECK(file != nullptr);
  const std::vector<std::uint8_t>& b = *file;
  const kly::test::AviFile avi = kly::test::ReadAviFile(b);
  KLY_FUZZ_CHECK(avi.ok);
  KLY_FUZZ_CHECK(avi.riffSize + 8 == b.size());
  KLY_FUZZ_CHECK(avi.totalFrames == avi.frames.size() && avi.length == avi.frames.size());
  KLY_FUZZ_CHECK(avi.index.size() == avi.frames.size());
  for (std::size_t k = 0; k < avi.frames.size(); ++k) {
    KLY_FUZZ_CHECK(avi.index[k].offset == avi.frames[k].chunkOffset);
    KLY_FUZZ_CHECK(avi.index[k].size == avi.frames[k].size);
    KLY_FUZZ_CHECK((avi.frames[k].dataOffset + 14) % 512 == 0);  // behind the frame prefix
  }
  CheckAviFrames(avi, b, camera, clip);
}

// A picture's thumbnail from its stored samples, worked out here: each pair of pixels
// from Y0 Y1 Cb Cr (signed bytes) by the camera's conversion, clamped, then truncated.
// Stored at the bitmap's size (code 2) the bitmap holds exactly those pixels, bottom row
// first; scaled (codes 0, 1) every value is an average of source values, so it lies
// within their range, and a uniform source gives the same uniform bitmap.
__attribute__((no_sanitize("coverage"))) void CheckPictureThumbnail(
    std::span<const std::uint8_t> bitmap, const kly::sim::CameraEmulator& camera,
    const kly::fuzz::ModelFile& file) {
  const std::uint8_t* rec = kly::fuzz::ModelRecord(camera, file.first);
  const std::size_t tw = 2u * rec[kly::record::kWidthUnits];
  const std::size_t th = 2u * rec[kly::record::kHeightUnits];
  const std::size_t at =
      std::size_t{kly::LoadLe16(rec + kly::record::kThumbBlock)} * kly::kBlockBytes;
  const std::vector<std::uint8_t>& memory = camera.memory().bytes();
  if (at + tw * th * 2 > memory.size()) return;
  const auto channel = [](double v) {
    return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
  };
  std::vector<std::uint8_t> bgr(tw * th * 3);  // top row first
  for (std::size_t q = 0; q < tw * th / 2; ++q) {
    const auto* s = reinterpret_cast<const std::int8_t*>(memory.data() + at + 4 * q);
    for (int i = 0; i < 2; ++i) {
      const double y = s[i] + 128, cb = s[2], cr = s[3];
      std::uint8_t* px = bgr.data() + 6 * q + 3 * i;
      px[0] = channel(y + 1.772 * cb);
      px[1] = channel((y - 0.34414 * cb) - 0.71414 * cr);
      px[2] = channel(y + 1.402 * cr);
    }
  }
  const std::uint8_t* pixels = bitmap.data() + 54;
  if (rec[kly::record::kResolutionCode] == 2) {
    for (std::size_t r = 0; r < th; ++r)
      KLY_FUZZ_CHECK(std::memcmp(pixels + r * tw * 3, bgr.data() + (th - 1 - r) * tw * 3, tw * 3) ==
                     0);
    return;
  }
  for (int c = 0; c < 3; ++c) {
    std::uint8_t low = 255, high = 0;
    for (std::size_t i = c; i < bgr.size(); i += 3)
      low = std::min(low, bgr[i]), high = std::max(high, bgr[i]);
    for (std::size_t i = c; i < 80 * 60 * 3; i += 3)
      KLY_FUZZ_CHECK(pixels[i] >= low && pixels[i] <= high);
  }
}

void CheckFileInfo(std::int32_t n, const FileInfo& info) {
  char name[16];
  std::snprintf(name, sizeof name, "Pict%04d.%s", n, info.kind == 1 ? "jpg" : "avi");
  KLY_FUZZ_CHECK(info.kind == 1 || info.kind == 2);
  KLY_FUZZ_CHECK(std::memcmp(info.name, name, 13) == 0);
  KLY_FUZZ_CHECK(info.thumbnailSize == KLY_THUMBNAIL_SIZE);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static kly::fuzz::FuzzCamera fuzz;
  static kly::fuzz::MemoryFiles& files = fuzz.platform().files();
  static const std::string avi = fuzz.platform().scratch() + "clip.avi";
  if (size < kHeader) return 0;
  fuzz.Clear();
  const std::uint8_t flags = data[0];
  const bool configuration4 = (flags & 1) != 0;
  const bool opened = (flags & 2) != 0;
  const bool ended = (flags & 4) != 0;
  const bool small = (flags & 8) != 0;
  const std::uint32_t smaller = flags >> 4;
  const std::uint32_t records = data[2] | ((data[3] & 7u) << 8);

  const std::size_t recordBytes = std::min<std::size_t>(size - kHeader, data[4] * std::size_t{256});
  const std::uint32_t laid = fuzz.LayRecords(configuration4, data + kHeader, recordBytes);
  // Tamed where they lie: the last record laid may be cut short.
  for (std::uint32_t k = 1; k <= laid; ++k) {
    const std::size_t n =
        std::min(kly::sim::kRecordBytes, recordBytes - (k - 1) * kly::sim::kRecordBytes);
    Tame(fuzz.camera().memory().Record(k), n);
  }
  if (ended) {
    static constexpr std::uint8_t kEnd[1] = {kly::kRecordEnd};
    fuzz.Lay(fuzz.camera().memory().RecordOffset(laid + 1), kEnd, 1);
  }
  fuzz.Lay(kly::kFileMemoryStart, data + kHeader + recordBytes, size - kHeader - recordBytes);
  fuzz.camera().reportedFileCount = data[1];
  fuzz.camera().reportedRecordCount =
      static_cast<std::uint16_t>(records < laid + 2 ? records : laid + 2);

  const kly::fuzz::FileTableModel model =
      kly::fuzz::ModelFileTable(fuzz.camera(), data[1], *fuzz.camera().reportedRecordCount);
  if (opened) KLY_FUZZ_CHECK(KLY_Open() == KLY_OK);
  StorageMediaInfo media{};
  if (KLY_GetStorageMediaInfo(&media) == KLY_OK) {
    KLY_FUZZ_CHECK(media.fileCount == static_cast<std::int32_t>(model.files.size()));
    KLY_FUZZ_CHECK(media.usedBytes == model.usedBytes);
    KLY_FUZZ_CHECK(media.freeBytes == 0xD80000 - model.usedBytes);
    for (std::int32_t n = 0; n <= media.fileCount + 1; ++n) {
      FileInfo info;
      std::memset(&info, kUntouched, sizeof info);
      const bool inTable = n >= 1 && n <= media.fileCount;
      if (KLY_GetFileInfo(n, &info) != KLY_OK) {
        KLY_FUZZ_CHECK(!inTable);
        continue;
      }
      KLY_FUZZ_CHECK(inTable);
      CheckFileInfo(n, info);
      const kly::fuzz::ModelFile& file = model.files[n - 1];
      KLY_FUZZ_CHECK(kly::fuzz::MatchesModel(fuzz.camera(), file, info));
      if (n != 1 + data[5] % media.fileCount) continue;

      if (info.kind == 1) {
        // The reported size, or less by a sixteenth per step (step 0: by one byte).
        const std::uint32_t bytes =
            small ? info.fileSize - 1 - smaller * (info.fileSize / 16) : info.fileSize;
        if (bytes <= info.fileSize) {
          Block image(bytes);
          if (KLY_GetImage(n, image.handle()) == KLY_OK) {
            const std::uint32_t length = info.fileSize / 2;
            const std::uint8_t* rec = kly::fuzz::ModelRecord(fuzz.camera(), file.first);
            const std::size_t from =
                std::size_t{kly::LoadLe16(rec + kly::record::kStartBlock)} * kly::kBlockBytes;
            const std::vector<std::uint8_t>& memory = fuzz.camera().memory().bytes();
            const std::span<const std::uint8_t> camera(memory.data() + from, memory.size() - from);
            KLY_FUZZ_CHECK(opened && image.Read([&](std::span<const std::uint8_t> b) {
              return IsPictureFile(b, (length + 63) / 64 * 64, info, camera,
                                   rec[kly::record::kQuantIndex]);
            }));
          } else {
            KLY_FUZZ_CHECK(image.Untouched());
          }
        }
      } else {
        Block image(64);
        KLY_FUZZ_CHECK(KLY_GetImage(n, image.handle()) == KLY_ERR_WRONG_KIND && image.Untouched());
        std::uint64_t length = 0;
        const bool sized = kly::host::ClipFileLength(n, &length);
        // What an earlier download would have left in the WorkBuffer.
        if (std::uint8_t* work = kly::WorkBuffer()) std::memset(work, kLeftOver, kLeftOverBytes);
        if (KLY_GetAVIFile(n, avi.c_str()) == KLY_OK) {
          KLY_FUZZ_CHECK(opened);
          const std::vector<std::uint8_t>* written = files.Contents(avi);
          CheckAvi(written, fuzz.camera(), file);
          KLY_FUZZ_CHECK(sized && length == written->size());
        }
      }
      const std::size_t bytes = small ? std::size_t{smaller} * 900 : KLY_THUMBNAIL_SIZE;
      Block thumb(bytes);
      const std::int32_t r = KLY_GetThumbnail(n, thumb.handle());
      if (r != KLY_OK) {
        KLY_FUZZ_CHECK(thumb.Untouched());
      } else if (!small) {
        // The table and the directory come from one read: a thumbnail reported made was.
        KLY_FUZZ_CHECK(thumb.Read(IsThumbnail));
        if (info.kind == 1) {
          thumb.Read([&](std::span<const std::uint8_t> b) {
            CheckPictureThumbnail(b, fuzz.camera(), file);
            return true;
          });
        }
        Block cached(bytes);
        KLY_FUZZ_CHECK(KLY_GetThumbnail(n, cached.handle()) == KLY_OK && cached.Same(thumb));
      }
    }
  }
  KLY_Close();
  KLY_FUZZ_CHECK(files.OpenHandles() == 0 && files.misuses() == 0);
  files.DeleteFile(avi.c_str());
  KLY_FUZZ_CHECK(files.Entries() == 0);
  return 0;
}
