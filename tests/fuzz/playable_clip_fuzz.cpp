// klycam's playable copy of a clip over arbitrary files in place of the library's AVI:
// reading one back either refuses it with a reason or gives frames from which the
// Motion-JPEG writer builds an AVI that an independent RIFF walk accepts, whose index
// points at its frames, and whose every frame libjpeg-turbo decodes at the clip's size
// without a warning.
//
// Input: the file, read from disk as klycam reads what KLY_GetAVIFile wrote.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "fuzz_camera.h"
#include "mjpeg_avi.h"
#include "playable_clip.h"
#include "support/jpeg_decode.h"
#include "support/riff_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static kly::fuzz::FuzzPlatform scratch;
  static const std::string file = scratch.scratch() + "clip.avi";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    KLY_FUZZ_CHECK(static_cast<bool>(out));
  }
  klycam::MjpegClip clip;
  std::string error;
  if (!klycam::ReadPlayableClip(file, &clip, &error)) {
    KLY_FUZZ_CHECK(!error.empty());
    return 0;
  }
  KLY_FUZZ_CHECK(!clip.frames.empty() && clip.width % 16 == 0 && clip.height % 16 == 0);
  const std::vector<std::uint8_t> bytes = klycam::BuildMjpegAvi(clip);
  const kly::test::AviFile avi = kly::test::ReadAviFile(bytes);
  KLY_FUZZ_CHECK(avi.ok);
  KLY_FUZZ_CHECK(avi.riffSize + 8 == bytes.size());
  KLY_FUZZ_CHECK(avi.fccHandler == "MJPG" && avi.width == clip.width && avi.height == clip.height);
  KLY_FUZZ_CHECK(avi.frames.size() == clip.frames.size() && avi.index.size() == clip.frames.size());
  const std::uint32_t movi = avi.moviOffset + 8;  // index offsets count from "movi"
  for (std::size_t k = 0; k < avi.frames.size(); ++k) {
    KLY_FUZZ_CHECK(avi.index[k].offset + movi == avi.frames[k].chunkOffset);
    KLY_FUZZ_CHECK(avi.index[k].size == avi.frames[k].size);
    const kly::test::DecodedJpeg jpeg =
        kly::test::DecodeJpeg(bytes.data() + avi.frames[k].dataOffset, avi.frames[k].size);
    KLY_FUZZ_CHECK(jpeg.ok && jpeg.warnings == 0);
    KLY_FUZZ_CHECK(jpeg.width == static_cast<int>(clip.width) &&
                   jpeg.height == static_cast<int>(clip.height));
  }
  return 0;
}
