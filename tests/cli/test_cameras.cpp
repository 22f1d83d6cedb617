/*
 * Draws PPM files into a temporary folder, has klycam mkimage add them and two generated
 * animations to the sample camera, and records the file numbers, colours and frame rates the tests
 * compare against.
 */
#include "test_cameras.h"

#include <cstdlib>
#include <filesystem>

#include "klycam_run.h"

namespace kly::cli {

const MixedCamera& Mixed() {
  static TempDir* folder = new TempDir;  // lives to the end of the program
  static const MixedCamera camera = [] {
    MixedCamera c;
    const TempDir& d = *folder;
    std::filesystem::create_directory(d / "seq");
    for (int k = 0; k < 6; ++k) {
      // Over k = 0..5 the channels span 30..210, 70..220 and 60..110, so adding a shade of -4..4
      // never wraps a byte.
      const std::array<int, 3> base = {30 + 36 * k, 220 - 30 * k, 60 + 25 * (k % 3)};
      c.sequenceColours.push_back(base);
      char name[32];
      std::snprintf(name, sizeof name, "seq/f%02d.ppm", k + 1);
      WriteFile(d / name, Ppm(c.sequenceWidth, c.sequenceHeight, [&](int x, int y) {
                  // Nine neighbours in a row sum to zero, which keeps the frame's mean close to
                  // base.
                  const int shade = (x + y) % 9 - 4;
                  return std::array<std::uint8_t, 3>{std::uint8_t(base[0] + shade),
                                                     std::uint8_t(base[1] + shade),
                                                     std::uint8_t(base[2] + shade)};
                }));
    }
    const auto gradient = [](int x, int y) {
      return std::array<std::uint8_t, 3>{std::uint8_t(x), std::uint8_t(y), std::uint8_t(x ^ y)};
    };
    WriteFile(d / "odd.ppm", Ppm(500, 380, gradient));
    WriteFile(d / "vga.ppm", Ppm(800, 600, gradient));
    c.image = d / "mixed.img";
    const int sampleFiles = static_cast<int>(FilesOf(SampleCamera()).size());
    // The two pictures come before the clip: after 7 sample files they would be 8 and 9, the clip
    // 10.
    c.sequenceFile = sampleFiles + 3;
    c.firstOwnFile = sampleFiles + 1;
    const Outcome run = Klycam({"mkimage", c.image, "--from-sample",
                                "--picture", d / "odd.ppm",
                                "--picture", d / "vga.ppm:res=2:q=4",
                                "--clip", d / "seq/f%02d.ppm:q=1:fps=12",
                                "--animation", "9:size=96x64:q=6:fps=3",
                                "--animation", "5:size=80x64:q=7:fps=25"});
    // In the order of the clip and animation options above; a clip added there needs its rate
    // here.
    c.clipFps = {12, 3, 25};
    c.mkimageStatus = run.status;
    c.mkimageOutput = run.out + run.err;
    return c;
  }();
  return camera;
}

}  // namespace kly::cli
