// klycam-vcam as a user runs it (no preload of its own): our libusb client as the
// child, the camera from an image file, the fault options, the logs it writes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "emulator/camera_image_file.h"
#include "support/child_program.h"

namespace kly::test {
namespace {

namespace fs = std::filesystem;

// Counted in 16-bit words; the byte offset in the camera's memory is twice this, 0x280000.
constexpr std::uint32_t kWordAddress = 0x140000;

std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string ReadText(const std::string& path) {
  const auto bytes = ReadFile(path);
  return {bytes.begin(), bytes.end()};
}

class KlycamVcamTest : public ::testing::Test {
 protected:
  // Gives each test its own directory, named after the test, and clears what an earlier run may
  // have left, since the tool refuses to write a log over an existing file. The image holds 12288
  // patterned bytes, more than any test here reads. A failed assertion in SetUp keeps the test
  // body from running.
  void SetUp() override {
    dir = fs::path(::testing::TempDir()) /
          ("klycam-vcam-" +
           std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    sim::CameraEmulator camera;
    for (std::uint32_t i = 0; i < 3 * 4096; ++i)
      camera.memory().bytes()[kWordAddress * 2 + i] = static_cast<std::uint8_t>(i * 13 + 1);
    expected.assign(camera.memory().bytes().begin() + kWordAddress * 2,
                    camera.memory().bytes().begin() + kWordAddress * 2 + 3 * 4096);
    image = (dir / "camera.img").string();
    std::string error;
    ASSERT_TRUE(sim::SaveCameraImage(image, camera, sim::CameraImageFormat::kImage, &error))
        << error;
  }
  void TearDown() override { fs::remove_all(dir); }

  // Puts the options before the "--" and the child's command after it, so options of the command
  // are not taken for the tool's own.
  ChildRun Vcam(std::vector<std::string> options, std::vector<std::string> command) {
    std::vector<std::string> argv{KLYCAM_VCAM_PATH, "--camera", image};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("--");
    argv.insert(argv.end(), command.begin(), command.end());
    return RunChild(argv, {}, ".");
  }
  std::string Out(const char* name) const { return (dir / name).string(); }

  fs::path dir;
  std::string image;
  std::vector<std::uint8_t> expected;
};

TEST_F(KlycamVcamTest, RunsALibusbProgramAgainstTheCameraAndLogsItsTraffic) {
  const ChildRun r = Vcam({"--traffic", Out("traffic.txt")},
                          {VCAM_CLIENT_PATH, "read", "140000", "9000", "4096", Out("read.bin")});
  ASSERT_EQ(r.status, 0) << r.all();
  const auto got = ReadFile(Out("read.bin"));
  // 9000 bytes were asked for and 9024 arrive, the next multiple of 64 (141 * 64), as two full
  // chunks of 4096 and one of 832.
  ASSERT_EQ(got.size(), 2 * 4096u + 832);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), expected.begin()));
  const std::string traffic = ReadText(Out("traffic.txt"));
  // The length goes out as two register writes, low byte 0x28 to 2710 and then high byte 0x23 to
  // 2711. Searching for both lines as one string also checks that nothing comes between them.
  EXPECT_NE(traffic.find("ctrl 40 00 0028 2710 0000 -> 0\n"  // 9000 = 0x2328
                         "ctrl 40 00 0023 2711 0000 -> 0\n"),
            std::string::npos)
      << traffic;
  EXPECT_NE(traffic.find("bulk 81 4096 -> 4096\nbulk 81 4096 -> 4096\nbulk 81 832 -> 832\n"),
            std::string::npos)
      << traffic;
}

TEST_F(KlycamVcamTest, AStockLibusbProgramSeesTheCameraOnItsBus) {
#ifndef GPHOTO2_PATH
  GTEST_SKIP() << "gphoto2 is not installed";
#else
  // gphoto2 lists the USB devices libusb finds; only ours is there.
  const ChildRun r = Vcam({}, {GPHOTO2_PATH, "--list-ports"});
  ASSERT_EQ(r.status, 0) << r.all();
  EXPECT_NE(r.all().find("usb:001,002 "), std::string::npos) << r.all();
#endif
}

TEST_F(KlycamVcamTest, LsusbReadsTheDevicesStatusAndDescriptors) {
#ifndef LSUSB_PATH
  GTEST_SKIP() << "lsusb is not installed";
#else
  // lsusb -v asks the device itself for its status (GET_STATUS), as it does a real one.
  const ChildRun r = Vcam({}, {LSUSB_PATH, "-v", "-d", "0000:4b51"});
  ASSERT_EQ(r.status, 0) << r.all();
  EXPECT_EQ(r.all().find("cannot read device status"), std::string::npos) << r.all();
  // Status 0 means that neither self-powered nor remote wakeup is set, which lsusb prints as bus
  // powered.
  EXPECT_NE(r.all().find("Device Status:     0x0000\n  (Bus Powered)"), std::string::npos)
      << r.all();
  EXPECT_NE(r.all().find("bEndpointAddress     0x81  EP 1 IN"), std::string::npos) << r.all();
#endif
}

TEST_F(KlycamVcamTest, TheChildFindsTheCameraByTheIdsItIsGiven) {
  // Default ids (test ids, no real product's), then others.
  ChildRun r = Vcam({}, {"/bin/sh", "-c", "echo $KLY4QZT_USB"});
  EXPECT_EQ(r.all(), "0000:4b51\n");
  // The client's command names no ids, so reading the register works only if the changed ids reach
  // it from the tool.
  r = Vcam({"--usb", "0000:0001"}, {VCAM_CLIENT_PATH, "register", "2705"});
  EXPECT_EQ(r.status, 0) << r.all();
  EXPECT_EQ(r.all(), "04\n");
}

TEST_F(KlycamVcamTest, ExitStatusIsTheChilds) {
  struct Case {
    std::vector<std::string> command;
    int status;
  };
  // Follows the shell's convention: a child killed by a signal gives 128 plus the signal number,
  // so 143 for SIGTERM, and a program that cannot be found gives 127.
  const Case cases[] = {
      {{"/bin/sh", "-c", "exit 0"}, 0},
      {{"/bin/sh", "-c", "exit 7"}, 7},
      {{"/bin/sh", "-c", "kill -TERM $$"}, 128 + SIGTERM},
      {{"no-such-program-here"}, 127},
  };
  for (const Case& c : cases) EXPECT_EQ(Vcam({}, c.command).status, c.status) << c.command.back();
}

TEST_F(KlycamVcamTest, FaultOptionsReachTheClientAsLibusbErrors) {
  struct Case {
    std::vector<std::string> options;
    int status;
    const char* message;  // in the client's output
    const char* traffic;  // in the traffic log
  };
  // The client ends with 3 when it cannot open the camera and with 4 when a later request fails.
  // For the unplug case the limit of 5000 bytes is used up by a first chunk of 4096 and 904 bytes
  // of the second, hence "gone 904".
  const Case cases[] = {
      {{"--stall", "3"}, 4, "LIBUSB_ERROR_PIPE", "ctrl 40 00 0028 2710 0000 -> stall\n"},
      {{"--never", "2"}, 4, "LIBUSB_ERROR_TIMEOUT", "bulk 81 4096 -> discarded\n"},
      {{"--short", "1:64"}, 4, "short read", "bulk 81 4096 -> 64\n"},
      {{"--unplug-after", "5000"}, 4, "LIBUSB_ERROR_NO_DEVICE", "bulk 81 4096 -> gone 904\n"},
      {{"--busy"}, 3, "LIBUSB_ERROR_BUSY", ""},
      {{"--no-bulk-in"}, 3, "LIBUSB_ERROR_NOT_FOUND", ""},
      {{"--register-answer", "0"}, 4, "short read", "ctrl c0 00 0000 2000 0001 -> 0\n"},
  };
  for (const Case& c : cases) {
    const std::string log = Out("traffic.txt");
    // All cases share one log name, and an existing file would make the tool refuse to start.
    fs::remove(log);
    std::vector<std::string> options = c.options;
    options.insert(options.end(), {"--traffic", log});
    const ChildRun r =
        Vcam(options, {VCAM_CLIENT_PATH, "read", "140000", "9000", "4096", Out("read.bin"), "20"});
    EXPECT_EQ(r.status, c.status) << c.options[0] << ": " << r.all();
    EXPECT_NE(r.all().find(c.message), std::string::npos) << c.options[0] << ": " << r.all();
    EXPECT_NE(ReadText(log).find(c.traffic), std::string::npos) << c.options[0];
  }
}

TEST_F(KlycamVcamTest, AChangedCameraIsNotWrittenBack) {
  const auto before = ReadFile(image);
  const ChildRun r =
      Vcam({"--transcript", Out("transcript.txt")}, {VCAM_CLIENT_PATH, "command", "6", "0", "3"});
  ASSERT_EQ(r.status, 0) << r.all();
  // Shows that the command did reach the camera, so the unchanged image below is not just the
  // result of nothing having happened.
  EXPECT_NE(ReadText(Out("transcript.txt")).find("C 06 v0000 i0003\n"), std::string::npos);
  EXPECT_EQ(ReadFile(image), before);
}

TEST_F(KlycamVcamTest, ALogIsWrittenOnlyUnderANewNameAndNeverThroughALink) {
  const std::string taken = Out("taken.txt");
  { std::ofstream(taken) << "mine\n"; }
  const std::string target = Out("target.txt");
  const std::string link = Out("link.txt");
  // The link dangles: its target does not exist, so following it would create target.txt, which is
  // checked further down.
  fs::create_symlink(target, link);
  for (const std::string& log : {taken, link}) {
    const ChildRun r = Vcam({"--traffic", log}, {"/bin/sh", "-c", "exit 0"});
    // The child would have exited with 0, so 125 is the tool's own refusal.
    EXPECT_EQ(r.status, 125) << log;
    EXPECT_NE(r.all().find("cannot write " + log), std::string::npos) << r.all();
  }
  EXPECT_EQ(ReadText(taken), "mine\n");
  EXPECT_FALSE(fs::exists(target));
  // Nothing left behind but what was there.
  std::size_t entries = 0;
  // Counts every entry of the directory, so a temporary file left by a refused run would make it
  // more than three.
  for (const auto& e : fs::directory_iterator(dir)) entries += e.path().filename() != "" ? 1 : 0;
  EXPECT_EQ(entries, 3u);  // camera.img, taken.txt, link.txt
}

TEST_F(KlycamVcamTest, ABadCommandLineIsRefusedBeforeAnythingRuns) {
  // One mistake per line: an id without its product half, a zero count, a short read without its
  // length, two faults at once, an unknown option, an option without its value, and no command.
  // The Vcam helper is not used because it always adds a valid --camera and a "--".
  const std::vector<std::vector<std::string>> lines = {
      {"--usb", "4b51", "--", "true"},
      {"--stall", "0", "--", "true"},
      {"--short", "1", "--", "true"},
      {"--never", "1", "--short", "1:5", "--", "true"},
      {"--frobnicate", "--", "true"},
      {"--camera"},
      {"--"},
  };
  for (const auto& line : lines) {
    std::vector<std::string> argv{KLYCAM_VCAM_PATH};
    argv.insert(argv.end(), line.begin(), line.end());
    const ChildRun r = RunChild(argv, {}, ".");
    // The command true would end with 0, so 125 together with the usage text shows that the line
    // itself was refused.
    EXPECT_EQ(r.status, 125) << line[0];
    EXPECT_NE(r.all().find("usage: klycam-vcam"), std::string::npos) << line[0];
  }
}

}  // namespace
}  // namespace kly::test
