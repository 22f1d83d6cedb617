// klycam get and thumbs, end to end: every file of a camera downloaded under the name
// the library gives it, checked by decoders that are not ours (libjpeg-turbo for JPEGs,
// an independent RIFF walk for AVIs); thumbnails and the contact sheet by their pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "builder/rgb_image.h"
#include "klycam_run.h"
#include "support/jpeg_decode.h"
#include "support/riff_reader.h"
#include "test_cameras.h"

namespace kly::cli {
namespace {

namespace fs = std::filesystem;

// The set makes the unspecified order of directory iteration irrelevant and takes in every entry,
// so a leftover temporary breaks an equality check. Subfolders are not entered, and a missing
// folder throws.
std::set<std::string> FolderNames(const std::string& folder) {
  std::set<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(folder))
    names.insert(e.path().filename().string());
  return names;
}

// An 80 x 60 24-bit bitmap's pixel as R, G, B; the file's rows are bottom-up.
struct Bitmap {
  bool ok = false;
  int width = 0, height = 0;
  std::vector<std::uint8_t> bytes;
  std::uint32_t offset = 0;
  std::array<int, 3> Pixel(int x, int y) const {
    // Rows are padded to a multiple of four bytes: 5 pixels are 15 bytes, stored as 16, while 80
    // pixels are 240 and need no padding.
    const std::size_t stride = (std::size_t(width) * 3 + 3) / 4 * 4;
    // y counts from the top, so y = 0 is the last row stored. Nothing is bounds-checked here:
    // callers check ok first and keep x and y inside the picture.
    const std::uint8_t* p = bytes.data() + offset + std::size_t(height - 1 - y) * stride + 3 * x;
    return {p[2], p[1], p[0]};
  }
};

// On a short file or a wrong signature the result comes back with ok false and zero sizes. The 54
// bytes are the two headers, so the fixed offsets read below lie inside the buffer.
Bitmap ReadBitmap(const std::string& path) {
  Bitmap b;
  b.bytes = ReadFile(path);
  if (b.bytes.size() < 54 || b.bytes[0] != 'B' || b.bytes[1] != 'M') return b;
  b.offset = test::RiffLe32(b.bytes, 10);
  b.width = static_cast<int>(test::RiffLe32(b.bytes, 18));
  b.height = static_cast<int>(test::RiffLe32(b.bytes, 22));
  const std::size_t stride = (std::size_t(b.width) * 3 + 3) / 4 * 4;
  // The size checks come before the length check, so a negative height (a top-down bitmap) is
  // rejected, which the row flip in Pixel relies on. The last term keeps Pixel from reading past
  // the end.
  b.ok = test::RiffLe16(b.bytes, 28) == 24 && b.width > 0 && b.height > 0 &&
         b.bytes.size() >= b.offset + stride * b.height;
  return b;
}

// The image is a function, not a path, so that a camera is made when a test asks for it and not
// when the suite is registered.
struct CameraCase {
  const char* label;
  std::string (*image)();
};

// SetUp and Camera compare the addresses of these two functions to tell the cases apart.
std::string SampleImage() { return SampleCamera(); }
std::string MixedImage() { return Mixed().image; }

class DownloadTest : public ::testing::TestWithParam<CameraCase> {
 protected:
  // A failed assertion here skips the test body, so every test may count on at least one file and
  // on file 1 being there to ask for.
  void SetUp() override {
    if (GetParam().image == MixedImage) {
      ASSERT_EQ(Mixed().mkimageStatus, 0) << Mixed().mkimageOutput;
    }
    image = GetParam().image();
    files = FilesOf(image);
    ASSERT_FALSE(files.empty());
  }
  // The sample case passes no --camera, so klycam runs on its default camera, which has to hold
  // the same files as SampleCamera().
  std::vector<std::string> Camera() const {
    return GetParam().image == SampleImage ? std::vector<std::string>{}
                                           : std::vector<std::string>{"--camera", image};
  }
  std::vector<std::string> With(std::vector<std::string> args) const {
    std::vector<std::string> all = Camera();
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }
  std::string image;
  std::vector<CameraFile> files;
  TempDir dir;
};

TEST_P(DownloadTest, GetAllWritesEveryFileUnderItsNameInAFormOthersRead) {
  const Outcome run = Klycam(With({"get", "--all", "-o", dir / "out"}));
  ASSERT_EQ(run.status, 0) << run.err;
  std::set<std::string> expected;
  for (const CameraFile& f : files) expected.insert(f.name);
  EXPECT_EQ(FolderNames(dir / "out"), expected);  // nothing else, no part files left

  for (const CameraFile& f : files) {
    SCOPED_TRACE(f.name);
    const std::string path = dir / ("out/" + f.name);
    EXPECT_NE(run.out.find("wrote " + path + " ("), std::string::npos);
    const std::vector<std::uint8_t> bytes = ReadFile(path);
    if (f.kind == 1) {
      const test::DecodedJpeg d = test::DecodeJpeg(bytes.data(), bytes.size());
      ASSERT_TRUE(d.ok) << d.error;
      EXPECT_EQ(d.warnings, 0);
      EXPECT_EQ(d.width, f.width);
      EXPECT_EQ(d.height, f.height);
    } else {
      ASSERT_EQ(f.kind, 2);
      const test::AviFile avi = test::ReadAviFile(bytes);
      ASSERT_TRUE(avi.ok) << avi.error;
      // The RIFF size field leaves out its own four bytes and the four of the tag before it.
      EXPECT_EQ(avi.riffSize + 8, bytes.size());
      EXPECT_EQ(avi.biWidth, std::uint32_t(f.width));
      EXPECT_EQ(avi.biHeight, std::uint32_t(f.height));
      EXPECT_GT(avi.frames.size(), 0u);
      EXPECT_EQ(avi.index.size(), avi.frames.size());
    }
  }
}

TEST_P(DownloadTest, ThumbsAreBitmapsOfEightyBySixtyAndTheSheetHoldsThemAll) {
  const Outcome run =
      Klycam(With({"thumbs", "--all", "-o", dir / "thumbs", "--sheet", dir / "sheet.bmp"}));
  ASSERT_EQ(run.status, 0) << run.err;
  const int n = static_cast<int>(files.size());
  const Bitmap sheet = ReadBitmap(dir / "sheet.bmp");
  ASSERT_TRUE(sheet.ok);
  // Cells of 88 x 80, eight to a row (docs/klycam.md).
  EXPECT_EQ(sheet.width, std::min(n, 8) * 88);
  // Rounded up to whole rows: 8 files give one row of 80 pixels, 9 give (9 + 7) / 8 = 2 rows, 160
  // pixels.
  EXPECT_EQ(sheet.height, (n + 7) / 8 * 80);
  for (int i = 0; i < n; ++i) {
    const CameraFile& f = files[i];
    SCOPED_TRACE(f.name);
    // Swaps the four characters of the extension: Pict0001.avi becomes Pict0001.bmp.
    const std::string name = f.name.substr(0, f.name.size() - 4) + ".bmp";
    const Bitmap thumb = ReadBitmap(dir / ("thumbs/" + name));
    ASSERT_TRUE(thumb.ok);
    // 54 bytes of headers and 60 rows of 240 bytes.
    EXPECT_EQ(thumb.bytes.size(), 14454u);
    EXPECT_EQ(thumb.width, 80);
    EXPECT_EQ(thumb.height, 60);
    // The top-left corner of the cell: i = 9 is the second cell of the second row, at (88, 80).
    // The thumbnail sits 4 pixels in from it, on rows 4 to 63 of the cell.
    const int cx = i % 8 * 88, cy = i / 8 * 80;
    int differing = 0;
    for (int y = 0; y < 60; ++y)
      for (int x = 0; x < 80; ++x)
        differing += sheet.Pixel(cx + 4 + x, cy + 4 + y) != thumb.Pixel(x, y);
    EXPECT_EQ(differing, 0) << "the sheet's cell " << i << " is not the thumbnail";
    // The number is drawn in white beneath the picture.
    int ink = 0;
    // Rows 67 to 76 of the cell lie below the thumbnail. The count shows only that something white
    // is drawn there, not that it is the right number.
    for (int y = cy + 67; y < cy + 77; ++y)
      for (int x = cx; x < cx + 88; ++x)
        ink += sheet.Pixel(x, y) == std::array<int, 3>{255, 255, 255};
    EXPECT_GE(ink, 12);
  }
}

#if defined(KLY_SIM_HAVE_PNG)
// The bitmap sheet serves as the reference. Sizes are asserted equal before the loop, which keeps
// Pixel within the bitmap.
TEST_P(DownloadTest, PngSheetHasTheBitmapSheetsPixels) {
  ASSERT_EQ(Klycam(With({"thumbs", "--all", "--sheet", dir / "sheet.bmp"})).status, 0);
  const Outcome run = Klycam(With({"thumbs", "--all", "--sheet", dir / "sheet.png"}));
  ASSERT_EQ(run.status, 0) << run.err;
  const Bitmap bmp = ReadBitmap(dir / "sheet.bmp");
  sim::RgbImage png;
  std::string error;
  ASSERT_TRUE(sim::LoadImageFile(dir / "sheet.png", &png, &error)) << error;  // libpng reads it
  ASSERT_EQ(png.width, bmp.width);
  ASSERT_EQ(png.height, bmp.height);
  int differing = 0;
  for (int y = 0; y < png.height; ++y) {
    for (int x = 0; x < png.width; ++x) {
      const std::uint8_t* p = png.At(x, y);
      differing += bmp.Pixel(x, y) != std::array<int, 3>{p[0], p[1], p[2]};
    }
  }
  EXPECT_EQ(differing, 0);
}
#endif

// The folder does not exist beforehand, so the run has to make it for the sheet.
TEST_P(DownloadTest, SheetAloneWritesNoSingleBitmaps) {
  const Outcome run = Klycam(With({"thumbs", "1", "--sheet", dir / "one/sheet.bmp"}));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(FolderNames(dir / "one"), std::set<std::string>{"sheet.bmp"});
  const Bitmap sheet = ReadBitmap(dir / "one/sheet.bmp");
  ASSERT_TRUE(sheet.ok);
  EXPECT_EQ(sheet.width, 88);
  EXPECT_EQ(sheet.height, 80);
}

TEST_P(DownloadTest, InfoAndListJsonAgreeWithTheLibrary) {
  const Outcome info = Klycam(With({"info", "--json"}));
  ASSERT_EQ(info.status, 0) << info.err;
  // The closing comma keeps a count of 1 from matching 12.
  EXPECT_NE(info.out.find("\"files\":" + std::to_string(files.size()) + ","), std::string::npos)
      << info.out;
  const Outcome list = Klycam(With({"list", "--json"}));
  ASSERT_EQ(list.status, 0) << list.err;
  ASSERT_EQ(list.out.front(), '[');
  std::size_t at = 0;
  for (const CameraFile& f : files) {
    const std::string entry = "{\"number\":" + std::to_string(f.number) + ",\"name\":\"" + f.name +
                              "\",\"kind\":\"" + (f.kind == 1 ? "picture" : "clip") + "\"";
    // Each search starts where the last entry was found, so entries out of the library's order
    // fail.
    at = list.out.find(entry, at);
    ASSERT_NE(at, std::string::npos) << entry << " not in order in " << list.out;
  }
}

// The label ends each test's name, so labels must be unique and made of characters GoogleTest
// accepts in names.
INSTANTIATE_TEST_SUITE_P(Cameras, DownloadTest,
                         ::testing::Values(CameraCase{"Sample", SampleImage},
                                           CameraCase{"Mkimage", MixedImage}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace kly::cli
