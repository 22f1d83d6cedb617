// What get prints: a progress line per file with the bytes done on a terminal, plain
// "wrote" lines in a pipe, nothing but errors with --quiet.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "klycam_run.h"

namespace kly::cli {
namespace {

namespace fs = std::filesystem;

std::string Wrote(const TempDir& dir, int n) {
  const std::string path = dir / ("out/Pict000" + std::to_string(n) + ".jpg");
  return "wrote " + path + " (" + std::to_string(fs::file_size(path)) + " bytes";
}

TEST(Progress, PlainLinesInAPipe) {
  TempDir dir;
  const Outcome run = Klycam({"--camera", SampleCamera(), "get", "1-3", "-o", dir / "out"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, Wrote(dir, 1) + ")\n" + Wrote(dir, 2) + ")\n" + Wrote(dir, 3) + ")\n");
  EXPECT_TRUE(run.err.empty()) << run.err;
}

TEST(Progress, QuietPrintsNothingButWritesTheFiles) {
  TempDir dir;
  for (const char* where : {"before", "after"}) {
    SCOPED_TRACE(where);
    const Outcome run = std::string(where) == "before"
                            ? Klycam({"--quiet", "get", "1-3", "--force", "-o", dir / "out"})
                            : Klycam({"get", "1-3", "--force", "-q", "-o", dir / "out"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.out.empty()) << run.out;
    EXPECT_TRUE(run.err.empty()) << run.err;
    EXPECT_TRUE(fs::exists(dir / "out/Pict0003.jpg"));
  }
}

TEST(Progress, OnATerminalEachFileAndTheBytesDone) {
  TempDir dir;
  const Outcome run = KlycamOnTerminal({"get", "1-3", "-o", dir / "out"});
  ASSERT_EQ(run.status, 0) << run.out;
  const std::uintmax_t a = fs::file_size(dir / "out/Pict0001.jpg");
  const std::uintmax_t b = fs::file_size(dir / "out/Pict0002.jpg");
  const std::uintmax_t c = fs::file_size(dir / "out/Pict0003.jpg");
  // The status line while a file transfers, replaced in place by the line for it.
  EXPECT_NE(run.out.find("\r\033[K[2/3] Pict0002.jpg ..."), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("[2/3] " + Wrote(dir, 2) + ", " + std::to_string(a + b) + " bytes done)"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("3 files, " + std::to_string(a + b + c) + " bytes"), std::string::npos)
      << run.out;
  const Outcome quiet = KlycamOnTerminal({"get", "1-3", "--force", "--quiet", "-o", dir / "out"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_TRUE(quiet.out.empty()) << quiet.out;
}

}  // namespace
}  // namespace kly::cli
