// Writes the fuzzers' seed corpora from a small camera that the builder makes out of
// encoded images: two pictures (thumbnails to shrink and to stretch) and a clip of
// three frames over two records.
//
//   kly_make_fuzz_corpus tests/fuzz/corpus
//
// writes <folder>/<target>/seed-* for directory_walk_fuzz, file_exports_fuzz,
// camera_image_fuzz and playable_clip_fuzz.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../fuzz_camera.h"
#include "builder/clip_builder.h"
#include "builder/picture_placement.h"
#include "builder/scene.h"
#include "emulator/camera_emulator.h"
#include "emulator/camera_image_file.h"
#include "kly4qzt/host.h"
#include "kly4qzt/kly4qzt.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

bool Write(const std::filesystem::path& folder, const std::string& name, const Bytes& bytes) {
  std::filesystem::create_directories(folder);
  std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// Records 1..k as they lie in memory, record 1 first.
Bytes Records(const kly::sim::CameraMemory& memory, std::uint32_t k) {
  Bytes out;
  for (std::uint32_t r = 1; r <= k; ++r)
    out.insert(out.end(), memory.Record(r), memory.Record(r) + kly::sim::kRecordBytes);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  // An option (--help) is no folder name: seeds written under "--help" help nobody.
  if (argc != 2 || argv[1][0] == '-') {
    std::fprintf(stderr, "usage: %s CORPUS-FOLDER\n", argv[0]);
    return 2;
  }
  const std::filesystem::path root = argv[1];
  kly::sim::CameraMemory memory;
  std::string error;
  kly::sim::PictureOptions scaled{672, 48, 3, kly::sim::kResolutionScaled};
  kly::sim::PictureOptions odd{32, 32, 5, kly::sim::kResolutionLarge};
  if (!kly::sim::AddPicture(memory, kly::sim::RenderScene(672, 48, 7), scaled, &error) ||
      !kly::sim::AddPicture(memory, kly::sim::RenderScene(32, 32, 11), odd, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  kly::sim::ClipLayout layout;
  layout.widthUnits = 2;
  layout.heightUnits = 2;
  layout.quantByte = 2;
  layout.durationMs = 300;
  layout.framesPerRecord = {2, 1};
  const kly::sim::BuiltClip clip = kly::sim::AddAnimationClip(memory, layout, 3);
  if (clip.lastRecord == 0) return 1;

  const std::uint32_t records = memory.RecordCount();
  const auto files = static_cast<std::uint8_t>(memory.FileCount());
  const Bytes directory = Records(memory, records + 1);  // with the end record
  const std::size_t used = std::size_t{memory.NextFreeBlock()} * kly::kBlockBytes;
  const Bytes fileMemory(memory.bytes().begin() + kly::kFileMemoryStart,
                         memory.bytes().begin() + used);

  // directory_walk_fuzz: counts, configuration 4 with an end record, the records.
  Bytes walk = {files, static_cast<std::uint8_t>(records), 0, 3};
  walk.insert(walk.end(), directory.begin(), directory.end());
  bool ok = Write(root / "directory_walk_fuzz", "seed-sample", walk);

  // file_exports_fuzz: opened, configuration 4, end record; then the files' memory.
  // One seed per file, and one more without KLY_Open.
  for (std::uint8_t pick = 0; pick <= files; ++pick) {
    Bytes exports = {static_cast<std::uint8_t>(pick < files ? 7 : 5),
                     files,
                     static_cast<std::uint8_t>(records),
                     0,
                     static_cast<std::uint8_t>(records),
                     static_cast<std::uint8_t>(pick % files)};
    exports.insert(exports.end(), directory.begin(), directory.end() - kly::sim::kRecordBytes);
    exports.insert(exports.end(), fileMemory.begin(), fileMemory.end());
    ok = ok &&
         Write(root / "file_exports_fuzz",
               pick < files ? "seed-file" + std::to_string(pick + 1) : "seed-unopened", exports);
  }

  // camera_image_fuzz: our image of the camera, and a raw dump of its directory.
  kly::sim::CameraEmulator camera(memory);
  ok = ok && Write(root / "camera_image_fuzz", "seed-image", kly::sim::EncodeCameraImage(camera));
  const std::size_t top = memory.RecordOffset(records + 1);
  Bytes dump = {'D',
                'U',
                'M',
                'P',
                static_cast<std::uint8_t>(top / 256),
                static_cast<std::uint8_t>(top / 256 >> 8)};
  dump.insert(dump.end(), memory.bytes().begin() + static_cast<long>(top), memory.bytes().end());
  ok = ok && Write(root / "camera_image_fuzz", "seed-dump", dump);

  // playable_clip_fuzz: the clip as KLY_GetAVIFile writes it.
  kly::fuzz::FuzzPlatform platform;
  kly::SetPlatform(&platform);
  // The library's unload at exit still calls the platform in use: the backend by then.
  struct Restore {
    ~Restore() { kly::SetPlatform(nullptr); }
  } restore;
  kly::host::AttachDeviceBus(&camera);
  const std::string avi = platform.scratch() + "clip.avi";
  StorageMediaInfo media{};
  if (KLY_Open() != KLY_OK || KLY_GetStorageMediaInfo(&media) != KLY_OK ||
      KLY_GetAVIFile(media.fileCount, avi.c_str()) != KLY_OK) {
    std::fprintf(stderr, "the clip did not export\n");
    return 1;
  }
  KLY_Close();
  kly::host::AttachDeviceBus(nullptr);
  const Bytes* clipFile = platform.files().Contents(avi);  // the platform's files are in memory
  ok = ok && clipFile != nullptr && Write(root / "playable_clip_fuzz", "seed-clip", *clipFile);
  return ok ? 0 : 1;
}
