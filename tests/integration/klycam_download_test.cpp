// klycam get and thumbs on the built-in sample camera: the files they write open in an
// ordinary decoder (libjpeg-turbo), and errors give a message and a failing exit.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/jpeg_decode.h"
#include "support/test_platform.h"

namespace kly {
namespace {

namespace fs = std::filesystem;

// klycam of the same build: tools/klycam beside tests/.
fs::path Klycam() {
  // The error_code form returns an empty path on failure instead of throwing. The result is then
  // the relative path tools/klycam, and SetUp skips the test if nothing is there.
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return self.parent_path().parent_path() / "tools" / "klycam";
}

// The status stays -1 when the tool could not be started or did not exit normally, so it never
// passes for exit code 0.
struct ToolRun {
  int status = -1;
  std::string output;  // stdout and stderr
};

// The command goes through the shell with args unquoted, so a path inside args must not contain
// spaces.
ToolRun Klycam(const std::string& args) {
  ToolRun run;
  // klycam keeps its file names in $XDG_STATE_HOME: the test's own folder, not the user's.
  const char* tmp = std::getenv("TMPDIR");
  // TMPDIR counts only when it is absolute. The process id keeps parallel test processes apart,
  // while runs within one test share the folder; TearDown must build the same name to remove it.
  const std::string state = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") +
                            "/klycam-test-state-" + std::to_string(getpid());
  const std::string command =
      "XDG_STATE_HOME='" + state + "' " + Klycam().string() + " " + args + " 2>&1";
  // popen captures only stdout, hence the 2>&1 that brings error messages into output as well.
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) run.output += buffer;
  // The pipe has been read to its end by now, so the tool is not cut off while writing. pclose
  // returns a wait status, from which the exit code must be extracted.
  const int raw = pclose(pipe);
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return run;
}

class KlycamDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(Klycam())) GTEST_SKIP() << "klycam is not built";
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/klycam-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    // TearDown also runs after a skip in SetUp, when dir is still empty.
    if (!dir.empty()) fs::remove_all(dir, ec);
    const char* tmp = std::getenv("TMPDIR");
    fs::remove_all(std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") +
                       "/klycam-test-state-" + std::to_string(getpid()),
                   ec);
  }
  std::string dir;
};

TEST_F(KlycamDownloadTest, GetAllWritesJpegsThatDecodeAndThumbsWritesBitmaps) {
  const ToolRun get = Klycam("get --all -o " + dir + "/out");
  ASSERT_EQ(get.status, 0) << get.output;
  int pictures = 0;
  // The fixed "Pict000" prefix fits numbers 1 to 9, and the loop ends at the first missing name.
  for (int n = 1; fs::exists(dir + "/out/Pict000" + std::to_string(n) + ".jpg"); ++n) {
    const std::string path = dir + "/out/Pict000" + std::to_string(n) + ".jpg";
    EXPECT_NE(get.output.find("wrote " + path), std::string::npos);
    const std::vector<std::uint8_t> bytes = test::ReadWholeFile(path);
    const test::DecodedJpeg d = test::DecodeJpeg(bytes.data(), bytes.size());
    EXPECT_TRUE(d.ok) << path << ": " << d.error;
    EXPECT_GT(d.width, 0);
    // A JPEG stream ends with the marker FF D9, so nothing may follow it in the file.
    EXPECT_EQ(bytes[bytes.size() - 2], 0xFF);
    EXPECT_EQ(bytes[bytes.size() - 1], 0xD9);
    ++pictures;
  }
  // Without this minimum, a run that wrote no pictures would pass the loop unchecked.
  EXPECT_GE(pictures, 5);

  const ToolRun thumbs = Klycam("thumbs --all -o " + dir + "/thumbs");
  ASSERT_EQ(thumbs.status, 0) << thumbs.output;
  for (int n = 1; n <= pictures; ++n) {
    const std::vector<std::uint8_t> bmp =
        test::ReadWholeFile(dir + "/thumbs/Pict000" + std::to_string(n) + ".bmp");
    // Fatal, because the next lines index the bytes and a missing file could leave none. The size
    // is 54 bytes of header plus 14400 of pixels.
    ASSERT_EQ(bmp.size(), 14454u) << n;
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(bmp[1], 'M');
  }
}

TEST_F(KlycamDownloadTest, ErrorsSayWhatAndFail) {
  ASSERT_EQ(Klycam("get 1 -o " + dir).status, 0);
  // A file of that name with other bytes is in the way.
  { std::ofstream(dir + "/Pict0001.jpg", std::ios::binary | std::ios::trunc) << "mine"; }
  const ToolRun again = Klycam("get 1 -o " + dir);
  EXPECT_NE(again.status, 0);
  EXPECT_NE(again.output.find("exists"), std::string::npos) << again.output;
  // The same file that blocked the plain get is replaced once --force is given.
  EXPECT_EQ(Klycam("get 1 --force -o " + dir).status, 0);

  const ToolRun missing = Klycam("get 200 -o " + dir);
  EXPECT_NE(missing.status, 0);
  // The message must name the number asked for, not just report a failure.
  EXPECT_NE(missing.output.find("file 200"), std::string::npos) << missing.output;
  EXPECT_NE(Klycam("thumbs -o " + dir).status, 0);  // neither numbers nor --all
  EXPECT_NE(Klycam("get 1 --bogus -o " + dir).status, 0);
}

}  // namespace
}  // namespace kly
