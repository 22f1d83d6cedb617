// klycam mkimage: builds a camera image file from image files and image sequences,
// for the emulated camera (--camera IMAGE) and for tests. The Windows build talks to
// the real camera and has no camera image builder.
#include "command.h"

#if defined(_WIN32)

namespace klycam {
// The same signature as the host version below, so code that refers to RunMkimage builds on both
// platforms and the user gets a message.
int RunMkimage(Invocation&) {
  return Fail("mkimage builds images for the emulated camera of the host build");
}
}  // namespace klycam

#else

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "builder/clip_builder.h"
#include "builder/picture_placement.h"
#include "builder/rgb_image.h"
#include "emulator/camera_emulator.h"
#include "emulator/camera_image_file.h"
#include "mkimage_sources.h"
#include "safe_output_file.h"
#include "sample_camera.h"

namespace klycam {
namespace {

namespace fs = std::filesystem;
using kly::sim::CameraImageFormat;

constexpr int kLargeWidth = 1280;  // resolution code 1: stored 1280 x 960
constexpr int kLargeHeight = 960;
constexpr int kVgaWidth = 640;  // resolution code 2: 640 x 480
constexpr int kVgaHeight = 480;
// 16777215 ms, a little over 4 hours 39 minutes.
constexpr std::uint32_t kMaxDurationMs = 0xFFFFFF;  // 24 bits in the record

// The size an image is stored at when none is given: what its resolution code stands
// for, else its own size cut down to whole 16-pixel units.
void ChooseSize(const kly::sim::RgbImage& image, ImageItem* item) {
  // A width of 0 means that no size was given. Width and height are set together, so testing one
  // is enough, and a size the user gave is left alone even when it differs from that of the
  // resolution code.
  if (item->width == 0) {
    if (item->resolutionCode == kly::sim::kResolutionLarge) {
      item->width = kLargeWidth;
      item->height = kLargeHeight;
    } else if (item->resolutionCode == kly::sim::kResolutionVga) {
      item->width = kVgaWidth;
      item->height = kVgaHeight;
    } else {
      // Integer division rounds down: 1000 x 700 becomes 992 x 688. The lower clamp keeps an image
      // narrower than 16 pixels from ending at 0, and the upper one holds the side to 255 units,
      // or 4080 pixels.
      item->width = std::clamp(image.width / 16 * 16, 16, 255 * 16);
      item->height = std::clamp(image.height / 16 * 16, 16, 255 * 16);
    }
  }
  // A negative code means none was given. This runs after the size is settled, so a 650 x 487
  // image, cut down to 640 x 480, gets the VGA code.
  if (item->resolutionCode < 0) {
    item->resolutionCode = item->width == kVgaWidth && item->height == kVgaHeight
                               ? kly::sim::kResolutionVga
                               : kly::sim::kResolutionScaled;
  }
}

// An image file, with libjpeg's warnings about it shown as ours (unless quiet).
bool LoadImage(const std::string& path, kly::sim::RgbImage* image, bool quiet, std::string* error) {
  std::vector<std::string> warnings;
  const bool ok = kly::sim::LoadImageFile(path, image, error, &warnings);
  // Warnings are shown whether or not the load succeeded, since they may help to explain the error
  // that the caller reports.
  for (const std::string& w : warnings) {
    if (!quiet) std::fprintf(stderr, "klycam: %s: warning: %s\n", path.c_str(), w.c_str());
  }
  return ok;
}

std::string Describe(const ImageItem& item) {
  return std::to_string(item.width) + " x " + std::to_string(item.height) +
         ", q=" + std::to_string(item.quantIndex) + ", res=" + std::to_string(item.resolutionCode);
}

bool AddPictureItem(kly::sim::CameraMemory& memory, ImageItem item, bool quiet,
                    std::string* error) {
  kly::sim::RgbImage image;
  if (!LoadImage(item.source, &image, quiet, error)) return false;
  ChooseSize(image, &item);
  kly::sim::PictureOptions options;
  options.width = item.width;
  options.height = item.height;
  options.quantIndex = static_cast<std::uint8_t>(item.quantIndex);
  options.resolutionCode = static_cast<std::uint8_t>(item.resolutionCode);
  if (!kly::sim::AddPicture(memory, image, options, error)) {
    *error = item.source + ": " + *error;
    return false;
  }
  if (!quiet)
    std::printf("picture %u: %s as %s\n", memory.FileCount(), item.source.c_str(),
                Describe(item).c_str());
  return true;
}

// Generated frames and image files both end up in one list of images, which is then brought to a
// single size, coded and stored as one clip. The item is a copy here too, completed along the way.
bool AddClipItem(kly::sim::CameraMemory& memory, ImageItem item, bool quiet, std::string* error) {
  std::vector<kly::sim::RgbImage> images;
  std::string what;
  if (item.kind == ImageItem::Kind::kAnimation) {
    int frames = 0;
    for (char c : item.source) {
      // The limit is tested before each digit is added, so the count cannot pass 1000009 and the
      // multiplication stays far from overflowing an int.
      if (c < '0' || c > '9' || frames > 100000) {
        *error = "--animation needs a frame count, not '" + item.source + "'";
        return false;
      }
      frames = frames * 10 + (c - '0');
    }
    if (frames < 1) {
      *error = "--animation needs at least one frame";
      return false;
    }
    // The frames are drawn at their final size, so the default is needed before ChooseSize runs,
    // which then finds a size already set.
    if (item.width == 0) {
      item.width = 320;
      item.height = 240;
    }
    for (int i = 0; i < frames; ++i)
      images.push_back(kly::sim::AnimationFrame(item.width, item.height, i, frames));
    what = "generated animation";
  } else {
    std::vector<std::string> files;
    if (!ListClipFrames(item.source, &files, error)) return false;
    for (const std::string& f : files) {
      kly::sim::RgbImage image;
      if (!LoadImage(f, &image, quiet, error)) return false;
      images.push_back(std::move(image));
    }
    what = item.source;
  }
  // Setting the code first keeps ChooseSize from marking a 640 x 480 clip as VGA on its own; a
  // clip gets that code only when res asks for it.
  if (item.resolutionCode < 0) item.resolutionCode = kly::sim::kResolutionScaled;
  // The first frame decides the size of the whole clip. The list is never empty here: an animation
  // has at least one frame, and ListClipFrames fails when it finds no file.
  ChooseSize(images.front(), &item);
  for (kly::sim::RgbImage& image : images) {
    if (image.width != item.width || image.height != item.height)
      image = kly::sim::FitImage(image, item.width, item.height);
  }
  // 100 frames at 15 fps give 6666.67, rounded to 6667 ms. The limit is checked while the value is
  // still a double, because converting one too large for 32 bits would be undefined.
  const double duration = std::round(1000.0 * static_cast<double>(images.size()) / item.fps);
  if (duration > kMaxDurationMs) {
    *error = what + ": the clip would last longer than a record can say";
    return false;
  }

  kly::sim::ClipLayout layout;
  // Both divisions are exact, as every way of setting the size yields multiples of 16.
  layout.widthUnits = item.width / 16;
  layout.heightUnits = item.height / 16;
  layout.quantByte = static_cast<std::uint8_t>(item.quantIndex);
  layout.durationMs = static_cast<std::uint32_t>(duration);
  layout.resolutionCode = static_cast<std::uint8_t>(item.resolutionCode);
  // Coded one frame at a time, so that a clip too big for the camera is refused as soon
  // as it outgrows the free memory rather than after every frame is coded.
  const std::uint64_t room =
      std::uint64_t{memory.FileLimitBlock() - memory.NextFreeBlock()} * kly::kBlockBytes;
  std::vector<std::vector<std::uint8_t> > frames;
  std::uint64_t bytes = 0;
  for (const kly::sim::RgbImage& image : images) {
    // Only the scan data of each coded frame is kept, not the whole JPEG.
    frames.push_back(kly::sim::ScanDataOf(kly::sim::EncodeClipJpeg(image, item.quantIndex)));
    // A frame of 1001 bytes counts as 1008.
    bytes += (frames.back().size() + 7) / 8 * 8;  // each frame takes whole 8-byte units
    if (bytes > room) {
      *error = what + ": after " + std::to_string(frames.size()) + " of " +
               std::to_string(images.size()) + " frames the clip outgrows the camera's " +
               std::to_string(room) + " free bytes";
      return false;
    }
  }
  // The running total above only stops hopeless clips early. AddClipFrames has the final say, on
  // the directory as well as the memory, and reports a refusal with a first record of 0.
  const kly::sim::BuiltClip clip = kly::sim::AddClipFrames(memory, layout, frames);
  if (clip.firstRecord == 0) {
    *error = what + ": " + std::to_string(images.size()) +
             " frames do not fit in the camera's free memory or directory";
    return false;
  }
  if (!quiet)
    std::printf("clip %u: %s, %s at %g fps (%u ms), %s\n", memory.FileCount(), what.c_str(),
                CountOf(static_cast<long long>(images.size()), "frame").c_str(), item.fps,
                layout.durationMs, Describe(item).c_str());
  return true;
}

}  // namespace

// The work goes in three stages: the whole command line is parsed, the image is built in memory,
// and only then is the output written. An item that fails in either of the first two stages
// therefore leaves an existing output file as it was.
int RunMkimage(Invocation& inv) {
  if (!inv.cameraPath.empty())
    return UsageError(inv, "mkimage makes a new image; start from one with --from IMAGE");
  std::string out;
  std::string from;
  bool fromSample = false;
  bool raw = false;
  bool force = false;
  std::vector<ImageItem> items;
  std::string error;
  for (std::size_t i = 0; i < inv.args.size(); ++i) {
    const std::string& a = inv.args[i];
    // Takes the next argument as the option's value and moves i past it. The reference a was bound
    // before that, so later messages still name the option and not its value.
    const auto value = [&](std::string* v) {
      if (i + 1 >= inv.args.size()) return false;
      *v = inv.args[++i];
      return true;
    };
    std::string text;
    if (a == "--from-sample") {
      fromSample = true;
    } else if (a == "--raw") {
      raw = true;
    } else if (a == "--force" || a == "-f") {
      force = true;
    } else if (a == "--from") {
      if (!value(&from)) return UsageError(inv, "--from needs a camera image");
    } else if (a == "--picture" || a == "--clip" || a == "--animation") {
      if (!value(&text)) return UsageError(inv, a + " needs a value");
      const ImageItem::Kind kind = a == "--picture" ? ImageItem::Kind::kPicture
                                   : a == "--clip"  ? ImageItem::Kind::kClip
                                                    : ImageItem::Kind::kAnimation;
      ImageItem item;
      if (!ParseImageItem(kind, text, &item, &error)) return UsageError(inv, a + " " + error);
      // Items are added to the camera in this order, so their order on the command line decides
      // the order of the new files.
      items.push_back(item);
    } else if (!a.empty() && a[0] == '-') {
      return UsageError(inv, "mkimage: unknown option '" + a + "'");
    } else if (out.empty()) {
      out = a;
    } else {
      return UsageError(inv, "mkimage takes one output file; '" + a + "' is a second");
    }
  }
  if (out.empty()) return UsageError(inv, "mkimage needs an output file");
  if (fromSample && !from.empty()) return UsageError(inv, "give --from-sample or --from, not both");

  std::error_code ec;
  // Checked early to spare the user a long build that could not be stored. The file may still
  // appear in the meantime, so WriteOutputFileSafely is told about force too and its kExists
  // answer is handled below.
  if (!force && fs::exists(out, ec)) return Fail(out + " exists (use --force to replace it)");

  kly::sim::CameraEmulator camera;
  // The sample goes through the same loading step as an image named with --from. With neither, the
  // new files are added to a freshly constructed camera.
  if (fromSample) {
    from = SampleCameraPath();
    if (from.empty()) return Fail("this build has no built-in sample camera");
  }
  if (!from.empty() && !kly::sim::LoadCameraImage(from, camera, &error))
    return Fail("cannot load the camera image " + from + ": " + error);

  kly::sim::CameraMemory& memory = camera.memory();
  for (const ImageItem& item : items) {
    const bool ok = item.kind == ImageItem::Kind::kPicture
                        ? AddPictureItem(memory, item, inv.quiet, &error)
                        : AddClipItem(memory, item, inv.quiet, &error);
    if (!ok) return Fail(error + "; nothing written");
  }

  // This can be tested only now, because a loaded image may bring its own memory configuration.
  if (raw && memory.memoryConfiguration != 4)
    return Fail("a raw dump holds a camera of memory configuration 4 only; nothing written");
  // A raw dump is the camera memory as it stands, so nothing is encoded for it and this stays
  // empty.
  const std::vector<std::uint8_t> encoded =
      raw ? std::vector<std::uint8_t>{} : kly::sim::EncodeCameraImage(camera);
  const std::vector<std::uint8_t>& bytes = raw ? memory.bytes() : encoded;
  const fs::path target(out);
  std::string written;
  // An output name without a folder has an empty parent path, which is passed as "." for the
  // current folder.
  const Placement placed = WriteOutputFileSafely(
      target.has_parent_path() ? target.parent_path().string() : ".", target.filename().string(),
      bytes.data(), bytes.size(), force, &written, &error);
  if (placed == Placement::kExists) return Fail(out + " exists (use --force to replace it)");
  if (placed != Placement::kPlaced) return Fail("cannot write " + out + ": " + error);
  // The figures 'klycam info' shows for the image: the camera counts its free memory
  // up to the top, the directory's own blocks included.
  const std::uint64_t end = std::uint64_t{memory.NextFreeBlock()} * kly::kBlockBytes;
  // Memory below kFileMemoryStart counts neither as used nor as free.
  const std::uint64_t used = end - kly::kFileMemoryStart;
  const std::uint64_t free = kly::kCameraMemoryBytes - end;
  if (!inv.quiet)
    std::printf("wrote %s (%s): %s, %llu bytes used, %llu bytes free\n", out.c_str(),
                raw ? "raw 16 MiB dump" : "camera image",
                CountOf(memory.FileCount(), "file").c_str(), static_cast<unsigned long long>(used),
                static_cast<unsigned long long>(free));
  return kExitOk;
}

}  // namespace klycam

#endif
