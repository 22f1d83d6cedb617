// Camera image files: our format round-trips a camera, a raw 16 MiB dump loads as a
// powered-on camera, a file written by hand from the format's description loads, and
// a broken file leaves the camera as it was.
#include "emulator/camera_image_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "byte_order.h"
#include "emulator/camera_commands.h"
#include "unit/emulator/chip_fixture.h"

namespace kly::sim::test {
namespace {

namespace fs = std::filesystem;

// Each test gets its own directory under the system's temporary one, named after the running test,
// so tests don't meet each other's files. File() turns a bare name into a path inside it.
class ImageFileTest : public ::testing::Test {
 protected:
  ImageFileTest() {
    dir = fs::temp_directory_path() /
          ("kly-image-" +
           std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Files left by a run that ended before its destructor would upset the tests that count
    // directory entries.
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~ImageFileTest() override { fs::remove_all(dir); }
  std::string File(const char* name) const { return (dir / name).string(); }

  static void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  // The vectors are compared inside EXPECT_TRUE, so a mismatch is reported without printing their
  // contents. The register loop uses ASSERT_EQ and stops at the first difference, naming that
  // register in hex; this leaves the helper only, not the calling test.
  static void ExpectSameCamera(const CameraEmulator& a, const CameraEmulator& b) {
    EXPECT_EQ(a.memory().memoryConfiguration, b.memory().memoryConfiguration);
    EXPECT_TRUE(a.memory().bytes() == b.memory().bytes());
    for (std::uint32_t n = 0; n < RegisterFile::kRegisters; ++n)
      ASSERT_EQ(a.Register(static_cast<std::uint16_t>(n)),
                b.Register(static_cast<std::uint16_t>(n)))
          << std::hex << n;
  }

  fs::path dir;
};

TEST_F(ImageFileTest, ImageRoundTripsMemoryRegistersAndConfigurationAndStaysSmall) {
  CameraEmulator camera(CameraMemory::Empty(3));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(TakePlaceholderPicture(camera.memory()));
  // 0x20000 bytes are 128 KiB of one value, four times the size limit checked below, so the image
  // only stays under it if the run is stored as a fill and not byte by byte.
  std::fill_n(camera.memory().bytes().begin() + 0x100000, 0x20000, std::uint8_t{0xFF});
  // The very last byte of memory, to catch a writer or loader that stops one short.
  camera.memory().bytes()[0xFFFFFF] = 0x5A;
  camera.Register(0x0E09) = 0x31;
  // A writer that left out registers holding 0, rather than registers at their power-on value,
  // would bring the old value back here.
  camera.Register(0x0E0C) = 0;  // a power-on register set to 0
  camera.Register(0x2000) = 3;
  camera.Register(0x0E15) = 7;

  ASSERT_TRUE(SaveCameraImage(File("cam.klycam"), camera));
  EXPECT_LT(fs::file_size(File("cam.klycam")), 32u * 1024);
  CameraEmulator loaded;
  // Starts as the other format, so the check after loading proves that the loader set it.
  CameraImageFormat format = CameraImageFormat::kRawDump;
  std::string error;
  ASSERT_TRUE(LoadCameraImage(File("cam.klycam"), loaded, &error, &format)) << error;
  EXPECT_EQ(format, CameraImageFormat::kImage);
  ExpectSameCamera(camera, loaded);
}

// The writer passes empty pages at once: bytes alone in a page, at either side of a page
// boundary, beside the end record, and an end record cleared to 0 (a page of zeros that
// is not empty) must all come back.
TEST_F(ImageFileTest, ImageKeepsBytesAloneInOtherwiseEmptyPages) {
  struct Case {
    std::uint8_t configuration;
    std::vector<std::pair<std::size_t, std::uint8_t>> bytes;
  };
  // In configuration 4 record 1 lies at 0xFFFF00 and record 2 at 0xFFFE00, so the third case
  // writes the first byte of record 2 and the second byte of the end record. In configuration 3
  // record 1 lies at 0x7FFF00, which the last case clears.
  const Case cases[] = {
      {4, {{0x280123, 0x42}}},
      {4, {{0x280FFF, 0x42}, {0x281000, 0x42}}},
      {4, {{0xFFFE00, 0x42}, {0xFFFF01, 0x42}}},
      {4, {{0xFFFF00, 0}}},
      {3, {{0x7FFF00, 0}, {0, 0x42}}},
  };
  for (const Case& c : cases) {
    CameraEmulator camera(CameraMemory::Empty(c.configuration));
    for (const auto& [at, value] : c.bytes) camera.memory().bytes()[at] = value;
    CameraEmulator loaded;
    ASSERT_TRUE(DecodeCameraImage(EncodeCameraImage(camera), loaded));
    ExpectSameCamera(camera, loaded);
  }
}

// Loading reuses the camera's memory: what it held before must not show through.
TEST_F(ImageFileTest, LoadingOverACameraThatHeldDataGivesWhatAFreshCameraLoads) {
  CameraEmulator source(CameraMemory::Empty(3));
  ASSERT_TRUE(TakePlaceholderPicture(source.memory()));
  source.Register(0x0E0A) = 9;
  // A copy, so changing a byte of the dump does not alter the source that EncodeCameraImage reads.
  std::vector<std::uint8_t> dump = source.memory().bytes();
  dump[0x123456] = 0x77;
  for (const std::vector<std::uint8_t>& file : {EncodeCameraImage(source), dump}) {
    CameraEmulator fresh, used(CameraMemory::Empty(4));
    // With 0x5A in every byte, whatever the loader neither writes nor clears differs from the
    // fresh camera.
    std::fill(used.memory().bytes().begin(), used.memory().bytes().end(), std::uint8_t{0x5A});
    // 0x0E15 was not set on the source, so both formats must put it back. 0x0E0A comes from the
    // image as 9, but must return to its power-on value when the dump is loaded.
    used.Register(0x0E15) = 3;
    used.Register(0x0E0A) = 1;
    ASSERT_TRUE(DecodeCameraImage(file, fresh));
    ASSERT_TRUE(DecodeCameraImage(file, used));
    ExpectSameCamera(fresh, used);
  }
}

TEST_F(ImageFileTest, RawDumpLoadsAsAPoweredOnCamera) {
  CameraMemory memory;
  ASSERT_TRUE(TakePlaceholderPicture(memory));
  ASSERT_TRUE(TakePlaceholderPicture(memory));
  WriteFile(File("dump.bin"), memory.bytes());

  CameraEmulator camera;
  // Registers changed before the load must not survive it: a dump carries memory only, so the
  // result has to equal a camera newly built from that memory.
  camera.Register(0x0E0A) = 0x99;
  camera.Register(0x2705) = 3;
  CameraImageFormat format = CameraImageFormat::kImage;
  ASSERT_TRUE(LoadCameraImage(File("dump.bin"), camera, nullptr, &format));
  EXPECT_EQ(format, CameraImageFormat::kRawDump);
  EXPECT_TRUE(camera.memory().bytes() == memory.bytes());
  ExpectSameCamera(camera, CameraEmulator(memory));

  // And the counts come from the directory it holds.
  const int pipe = camera.Open(PipePath());
  std::uint8_t data[4] = {};
  // Request 5 goes first, then 0x0E15 is read over the pipe. Two pictures were taken, so 2 is
  // expected.
  ASSERT_TRUE(camera.Control(pipe, 5, 0, 0, 0, data, 0));
  ASSERT_TRUE(camera.Control(pipe, 0, 0, 0x0E15, 1, data, 1));
  EXPECT_EQ(data[0], 2);

  ASSERT_TRUE(SaveCameraImage(File("again.bin"), camera, CameraImageFormat::kRawDump));
  // Exactly 16 MiB: a raw dump has no header and leaves out no empty pages.
  EXPECT_EQ(fs::file_size(File("again.bin")), 0x1000000u);
}

// Written from docs/camera-image-format.md, not with the encoder.
std::vector<std::uint8_t> HandWrittenImage() {
  // Layout by offset: header 0 to 23, one register entry at 24, the fill chunk's head at 28, the
  // data chunk's head at 40 and its 259 bytes from 52, 311 bytes in all.
  // BrokenImagesAreRefusedAndLeaveTheCameraAsItWas changes bytes at these offsets, so a change
  // here must be carried over there.
  std::vector<std::uint8_t> f(24, 0);
  std::memcpy(f.data(), "KLYCAMIM", 8);
  StoreLe16(f.data() + 8, 1);
  f[10] = 4;
  StoreLe32(f.data() + 12, 1);                  // registers
  StoreLe32(f.data() + 16, 2);                  // chunks
  f.insert(f.end(), {0x0B, 0x0E, 0x07, 0x00});  // 0x0E0B = 7
  // A chunk head is the kind, the fill value, two zero bytes, then address and length as
  // little-endian 32-bit numbers. A fill chunk has no bytes after its head.
  const std::uint8_t fill[12] = {'F', 0xEE, 0, 0, 0x00, 0x00, 0x30, 0x00, 0x00, 0x02, 0, 0};
  f.insert(f.end(), fill, fill + 12);  // 0x200 bytes of 0xEE at 0x300000
  // Records 2 and 1 at 0xFFFE00: the end record, then a picture at block 0x2800.
  const std::uint8_t data[12] = {'D', 0, 0, 0, 0x00, 0xFE, 0xFF, 0x00, 0x03, 0x01, 0, 0};
  f.insert(f.end(), data, data + 12);
  // 0xFF and 255 zeros make up the 256 bytes of record 2. The three bytes after them begin record
  // 1, with 0x2800 in its bytes 1 and 2. Together that is 259, the 0x103 in the chunk head.
  f.push_back(0xFF);
  f.insert(f.end(), 255, 0);
  f.insert(f.end(), {0x00, 0x00, 0x28});
  return f;
}

TEST_F(ImageFileTest, AnImageWrittenFromTheDescriptionLoads) {
  CameraEmulator camera;
  std::string error;
  ASSERT_TRUE(DecodeCameraImage(HandWrittenImage(), camera, &error)) << error;
  const auto& m = camera.memory().bytes();
  EXPECT_EQ(camera.Register(0x0E0B), 7);
  EXPECT_EQ(camera.Register(0x0E09), 1);  // not listed: power-on
  EXPECT_EQ(m[0x300000], 0xEE);
  // The last filled byte and the first one after it show that the length 0x200 is taken exactly.
  EXPECT_EQ(m[0x3001FF], 0xEE);
  EXPECT_EQ(m[0x300200], 0);
  EXPECT_EQ(camera.memory().RecordCount(), 1u);
  EXPECT_EQ(LoadLe16(camera.memory().Record(1) + 1), 0x2800u);
}

TEST_F(ImageFileTest, BrokenImagesAreRefusedAndLeaveTheCameraAsItWas) {
  const std::vector<std::uint8_t> good = HandWrittenImage();
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Case> cases;
  // The cuts fall on an empty file, inside the header, one byte short of a full header, inside the
  // register entry, inside each of the two chunk heads, and inside the data.
  for (std::size_t cut : {0u, 10u, 23u, 26u, 30u, 45u, 60u})
    cases.push_back({"cut", std::vector<std::uint8_t>(good.begin(), good.begin() + cut)});
  auto mutate = [&](const char* what, std::size_t at, std::uint8_t value) {
    Case c{what, good};
    c.bytes[at] = value;
    cases.push_back(c);
  };
  mutate("magic", 0, 'X');
  mutate("version", 8, 2);
  // 0x50 entries of 4 bytes would need 320 bytes after the header, but only 287 follow.
  mutate("registers past the end", 12, 0x50);
  mutate("chunk kind", 28, 'Z');
  mutate("chunk outside memory", 35, 0x01);  // fill chunk at 0x1300000
  // Byte 49 is the second byte of the data chunk's length, so 0x103 becomes 0x1003, far more than
  // the 259 bytes present.
  mutate("data past the end", 49, 0x10);
  // Bytes 24 and 25 hold the register number, low byte first, so 0x0E0B becomes 0x2705. The comma
  // runs the second change after mutate has added the case.
  mutate("configuration register listed", 24, 0x05), cases.back().bytes[25] = 0x27;
  cases.push_back({"trailing byte", good});
  cases.back().bytes.push_back(0);

  CameraEmulator camera;
  ASSERT_TRUE(TakePlaceholderPicture(camera.memory()));
  camera.Register(0x0E15) = 3;
  const std::vector<std::uint8_t> before = camera.memory().bytes();
  // One camera serves all cases without being reset, so each refusal has to leave it whole for the
  // next.
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(DecodeCameraImage(c.bytes, camera, &error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
    EXPECT_TRUE(camera.memory().bytes() == before) << c.what;
    EXPECT_EQ(camera.Register(0x0E15), 3) << c.what;
  }
}

TEST_F(ImageFileTest, SavingReplacesTheOldFileAndLeavesNothingBeside) {
  CameraEmulator camera;
  // These three bytes are no image, so the load below succeeds only if the save replaced them.
  WriteFile(File("cam.klycam"), {1, 2, 3});
  ASSERT_TRUE(TakePlaceholderPicture(camera.memory()));
  ASSERT_TRUE(SaveCameraImage(File("cam.klycam"), camera));
  CameraEmulator loaded;
  ASSERT_TRUE(LoadCameraImage(File("cam.klycam"), loaded));
  EXPECT_EQ(loaded.memory().RecordCount(), 1u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

  // A link planted where a fixed temporary name would be is neither written through nor
  // put in place.
  WriteFile(File("victim"), {7});
  // This overload throws where the system does not allow links, which fails the test at this line.
  fs::create_symlink(File("victim"), File("cam.klycam.new"));
  ASSERT_TRUE(TakePlaceholderPicture(camera.memory()));
  ASSERT_TRUE(SaveCameraImage(File("cam.klycam"), camera));
  EXPECT_FALSE(fs::is_symlink(File("cam.klycam")));
  ASSERT_TRUE(LoadCameraImage(File("cam.klycam"), loaded));
  EXPECT_EQ(loaded.memory().RecordCount(), 2u);
  EXPECT_EQ(fs::file_size(File("victim")), 1u);
  EXPECT_TRUE(fs::is_symlink(File("cam.klycam.new")));
  // The image, the victim and the link; a temporary file left behind would be a fourth.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 3);

  std::string error;
  // The save must report the missing directory as a failure, with a message.
  EXPECT_FALSE(SaveCameraImage((dir / "missing" / "cam.klycam").string(), camera,
                               CameraImageFormat::kImage, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(LoadCameraImage(File("absent.klycam"), loaded, &error));
}

}  // namespace
}  // namespace kly::sim::test
