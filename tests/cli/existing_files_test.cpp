// Files already under the names klycam writes: one that holds the very download is
// kept as it is, one cut short or empty is no camera file (and never "the same"), a
// file put there by a run at the same time is compared too, and a file replaced with
// --force keeps its permissions.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "klycam_run.h"
#include "support/jpeg_decode.h"

namespace kly::cli {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Gives the offset of the first match, or the size of the whole buffer when there is none, because
// std::search then returns b.end().
std::size_t Find(const Bytes& b, const std::string& what) {
  const auto at = std::search(b.begin(), b.end(), what.begin(), what.end());
  return static_cast<std::size_t>(at - b.begin());
}

// One row of the table below. Rows are filled by position, so a field added or moved here changes
// what every row means.
struct DamagedCase {
  // Doubles as the source of the test's name, so two rows must differ in their letters or digits,
  // not just in punctuation.
  const char* what;
  int number;                                // the camera file, downloaded whole first
  std::function<Bytes(const Bytes&)> damage;  // what is left under its name
  std::vector<std::string> options;          // of the get that meets it
  int status;
  const char* message;  // on stdout or stderr
};

// Holds no state: each row gets its own instance and its own TempDir, so no case sees files left
// by another.
class DamagedExistingFile : public ::testing::TestWithParam<DamagedCase> {};

// Downloads the file into one folder, puts a damaged copy under the same name in a second, and
// runs get there with the row's options. The damage thus starts from the real bytes, and nothing
// but the damage sets the two files apart.
TEST_P(DamagedExistingFile, IsNeverTheSame) {
  const DamagedCase& c = GetParam();
  TempDir dir;
  const std::string number = std::to_string(c.number);
  ASSERT_EQ(Klycam({"get", number, "-o", dir / "whole"}).status, 0);
  // Works for one-digit numbers only: 1 gives Pict0001.jpg, but 12 would give Pict00012.jpg. 9 is
  // the one number treated as a clip, so a row for another clip needs a change here.
  const std::string name = c.number == 9 ? "Pict0009.avi" : "Pict000" + number + ".jpg";
  const Bytes whole = ReadFile(dir / ("whole/" + name));
  const Bytes left = c.damage(whole);
  fs::create_directory(dir / "o");
  WriteFile(dir / ("o/" + name), left);
  std::vector<std::string> args = {"get", number, "-o", dir / "o"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  const Outcome run = Klycam(args);
  EXPECT_EQ(run.status, c.status) << run.out << run.err;
  EXPECT_TRUE(Has(run.out + run.err, c.message)) << run.out << run.err;
  EXPECT_FALSE(Has(run.out, "the same")) << run.out;
  // Checked in the row that expects status 0 as well: success there means the file was left alone,
  // not replaced.
  EXPECT_EQ(ReadFile(dir / ("o/" + name)), left);  // the user's, whatever it holds
}

// Were there no idx1 in the bytes, Find would return the full size and the copy would be
// undamaged, so the case depends on the clip having an index.
Bytes CutBeforeIndex(const Bytes& b) { return Bytes(b.begin(), b.begin() + Find(b, "idx1")); }
// n must not be larger than b.size(), or the end iterator passes the end of the buffer.
Bytes First(const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + n); }

// Without --skip-existing a damaged file is refused like any other file in the way. With it, the
// file must at least look like a whole one to be skipped, and the last row is the counterpart that
// does.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedExistingFile,
    ::testing::Values(
        DamagedCase{"clip cut before its index", 9, CutBeforeIndex, {}, 1,
                    "exists (use --force to replace it)"},
        DamagedCase{"clip cut before its index, --new", 9, CutBeforeIndex, {"--new"}, 1,
                    "exists (use --force to replace it)"},
        DamagedCase{"clip whose RIFF length is not its size", 9,
                    [](const Bytes& b) {
                      Bytes c = b;
                      // Byte 4 is the low byte of the little-endian length after the RIFF tag.
                      // Flipping 0x10 moves the stated length by 16, for example 0x20 to 0x30,
                      // while the file keeps its real size.
                      c[4] ^= 0x10;
                      return c;
                    },
                    {}, 1, "exists (use --force to replace it)"},
        DamagedCase{"clip cut before its index, --skip-existing", 9, CutBeforeIndex,
                    {"--skip-existing"}, 1, "exists but cannot be the camera's file"},
        DamagedCase{"empty picture, --skip-existing", 1, [](const Bytes&) { return Bytes{}; },
                    {"--skip-existing"}, 1, "exists but cannot be the camera's file"},
        DamagedCase{"100-byte picture, --skip-existing", 1,
                    [](const Bytes& b) { return First(b, 100); }, {"--skip-existing"}, 1,
                    "exists but cannot be the camera's file"},
        DamagedCase{"text, --skip-existing", 1,
                    [](const Bytes&) { return Bytes{'m', 'i', 'n', 'e', '\n'}; },
                    {"--skip-existing"}, 1, "exists but cannot be the camera's file"},
        // A whole JPEG, though another: a file --skip-existing keeps.
        DamagedCase{"another whole picture, --skip-existing", 1,
                    [](const Bytes& b) {
                      Bytes c = b;
                      // One bit in the middle changes, so the size and both ends stay as they
                      // were. The content differs from the camera's file, yet skipping is still
                      // expected.
                      c[c.size() / 2] ^= 1;
                      return c;
                    },
                    {"--skip-existing"}, 0, "(exists)"}),
    [](const ::testing::TestParamInfo<DamagedCase>& info) {
      // GoogleTest accepts only letters, digits and underscores in these names and wants them
      // unique, so "clip cut before its index, --new" becomes clipcutbeforeitsindexnew.
      std::string name;
      for (const char* p = info.param.what; *p != '\0'; ++p)
        if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
      return name;
    });

TEST(ExistingFiles, ThumbsTwiceIntoOneFolderKeepsTheSameFiles) {
  TempDir dir;
  const std::vector<std::string> args = {"thumbs", "--all",  "-o",
                                         dir / "thumbs", "--sheet", dir / "thumbs/sheet.bmp"};
  const Outcome first = Klycam(args);
  // The second run proves something only if this one wrote every file, hence the assertion.
  ASSERT_EQ(first.status, 0) << first.err;
  const Outcome again = Klycam(args);
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_TRUE(Has(again.out, "skipped " + (dir / "thumbs/Pict0001.bmp") +
                                 " (already there, the same 14454 bytes)"))
      << again.out;
  EXPECT_TRUE(Has(again.out, "skipped " + (dir / "thumbs/sheet.bmp") + " (already there"))
      << again.out;
  // Another file under a thumbnail's name is still the user's.
  WriteFile(dir / "thumbs/Pict0002.bmp", {'m', 'i', 'n', 'e'});
  // The same arguments a third time: one foreign file among the thumbnails is enough to turn the
  // status to 1.
  const Outcome other = Klycam(args);
  EXPECT_EQ(other.status, 1);
  EXPECT_TRUE(Has(other.err, "thumbs/Pict0002.bmp exists (use --force to replace it)"))
      << other.err;
  EXPECT_EQ(ReadFile(dir / "thumbs/Pict0002.bmp"), (Bytes{'m', 'i', 'n', 'e'}));
}

TEST(ExistingFiles, RunsAtTheSameTimeIntoOneFolderAllSucceed) {
  TempDir dir;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // Each round has to start without the folder. Otherwise later rounds would find finished files
    // and no longer race to create them. In the first round there is nothing to remove, which
    // remove_all does not treat as an error.
    fs::remove_all(dir / "same");
    const std::vector<std::string> get = {"get", "--all", "-o", dir / "same"};
    const std::vector<std::string> thumbs = {"thumbs", "--all", "-o", dir / "same"};
    // The three gets compete for the same picture and clip names, the two thumbs for the same .bmp
    // names, and all five for making the folder.
    const std::vector<Outcome> runs = KlycamTogether({get, get, get, thumbs, thumbs});
    for (const Outcome& run : runs) EXPECT_EQ(run.status, 0) << run.err;
  }
}

// The mask drops the file type, so a regular file's 0100600 comes back as 0600. If stat fails, the
// zeroed struct gives 0, which matches none of the modes expected below.
mode_t ModeOf(const std::string& path) {
  struct stat s {};
  stat(path.c_str(), &s);
  return s.st_mode & 07777;
}

TEST(ExistingFiles, ForceKeepsThePermissionsOfTheFileReplaced) {
  TempDir dir;
  ASSERT_EQ(Klycam({"get", "1", "--new", "-o", dir / "o"}).status, 0);
  // Three bytes stand in for the picture, so the size check at the end can tell that --force
  // really replaced them and did not just leave the file and its mode alone.
  WriteFile(dir / "o/Pict0001.jpg", {'o', 'l', 'd'});
  // The modes set here and below differ from the 0644 a new file commonly gets under umask 022, so
  // a replacement that did not carry the mode over would show.
  chmod((dir / "o/Pict0001.jpg").c_str(), 0600);
  chmod((dir / "o/.klycam-downloaded").c_str(), 0600);
  ASSERT_EQ(Klycam({"thumbs", "1", "-o", dir / "t"}).status, 0);
  chmod((dir / "t/Pict0001.bmp").c_str(), 0640);
  const Outcome get = Klycam({"get", "1", "--force", "-o", dir / "o"});
  EXPECT_EQ(get.status, 0) << get.err;
  const Outcome record = Klycam({"get", "2", "--new", "--force", "-o", dir / "o"});
  EXPECT_EQ(record.status, 0) << record.err;
  const Outcome thumbs = Klycam({"thumbs", "1", "--force", "-o", dir / "t"});
  EXPECT_EQ(thumbs.status, 0) << thumbs.err;
  EXPECT_GT(ReadFile(dir / "o/Pict0001.jpg").size(), 3u);
  EXPECT_EQ(ModeOf(dir / "o/Pict0001.jpg"), 0600u);
  EXPECT_EQ(ModeOf(dir / "o/.klycam-downloaded"), 0600u);
  EXPECT_EQ(ModeOf(dir / "t/Pict0001.bmp"), 0640u);
}

}  // namespace
}  // namespace kly::cli
