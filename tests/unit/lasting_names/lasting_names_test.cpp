// The lasting names through the exports, on the emulated camera: how files are matched
// across listings, the state file when it is damaged, foreign or cannot be written,
// parallel processes, and a delete the camera carried out but reported as failed.
#include "lasting_names.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "device/register_request.h"
#include "emulator/camera_commands.h"
#include "platform/delegating_platform.h"
#include "support/camera_fixture.h"

namespace kly::names {
namespace {

namespace fs = std::filesystem;

FileRecord Picture(std::uint32_t size) {
  FileRecord r;
  r.kind = 1;
  r.size = size;
  r.width = r.deliveredWidth = 640;
  r.height = r.deliveredHeight = 480;
  r.resolutionClass = 4;
  return r;
}

TEST(MatchFiles, KeepsNumbersWhereverTheCameraRenumbers) {
  const FileRecord a = Picture(100), b = Picture(200), c = Picture(300), x = Picture(400),
                   s = Picture(500);
  struct Case {
    const char* what;
    std::vector<NumberedRecord> known;
    int next;
    int pending;
    std::vector<FileRecord> now;
    std::vector<int> numbers;
  };
  const std::vector<Case> cases = {
      {"nothing changed", {{1, a}, {2, b}, {3, c}}, 4, 0, {a, b, c}, {1, 2, 3}},
      {"a picture taken", {{1, a}, {2, b}}, 3, 0, {a, b, s}, {1, 2, 3}},
      {"our delete done", {{1, a}, {2, b}, {3, c}}, 4, 2, {a, c}, {1, 3}},
      {"our delete not done", {{1, a}, {2, b}, {3, c}}, 4, 2, {a, b, c}, {1, 2, 3}},
      {"a delete nobody told of", {{1, a}, {2, b}, {3, c}}, 4, 0, {a, c}, {1, 3}},
      {"a delete and a snap nobody told of",
       {{4, a}, {7, b}, {9, c}},
       10,
       0,
       {a, c, s},
       {4, 9, 10}},
      // Which of two alike files went cannot be told: neither keeps a name.
      {"one of two alike gone", {{1, a}, {2, x}, {3, x}, {4, b}}, 5, 0, {a, x, b}, {1, 5, 4}},
      {"one of two alike deleted by us",
       {{1, a}, {2, x}, {3, x}, {4, b}},
       5,
       3,
       {a, x, b},
       {1, 2, 4}},
      {"all deleted, then a snap", {{1, a}, {2, b}}, 3, 0, {s}, {3}},
      {"a new camera's first listing", {}, 1, 0, {a, b}, {1, 2}},
      // Numbers never come back: past 9999 a name grows a digit.
      {"the counter past 9999", {{2, a}, {9999, b}}, 10000, 0, {a, b, s}, {2, 9999, 10000}},
      {"kept {1,3} past 9999", {{1, a}, {3, b}}, 10000, 0, {a, b, c, s}, {1, 3, 10000, 10001}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NameState state;
    state.files = c.known;
    state.next = c.next;
    state.pendingDelete = c.pending;
    EXPECT_EQ(MatchFiles(&state, c.now), c.numbers);
    EXPECT_EQ(state.pendingDelete, 0);
    ASSERT_EQ(state.files.size(), c.now.size());
    // What is kept reads back as it was written.
    NameState back;
    std::string why;
    ASSERT_TRUE(ParseNameState(FormatNameState(state), &back, &why)) << why;
    EXPECT_EQ(FormatNameState(back), FormatNameState(state));
  }
}

// A file's exact length stays with its number only while the camera describes the file
// as it did; a state written before lengths were kept reads as lengths unknown.
TEST(MatchFiles, AFileKeepsItsLengthOnlyWhileItIsDescribedAsBefore) {
  const FileRecord a = Picture(100), b = Picture(200), c = Picture(300);
  FileRecord b2 = b;
  b2.width = 320;  // the same size, another description: another file
  NameState state;
  state.files = {{1, a, 1111}, {2, b, 2222}, {3, c, 3333}};
  state.next = 4;
  EXPECT_EQ(MatchFiles(&state, {a, b2, c}), (std::vector<int>{1, 4, 3}));
  ASSERT_EQ(state.files.size(), 3u);
  EXPECT_EQ(state.files[0].length, 1111u);
  EXPECT_EQ(state.files[1].length, 0u);
  EXPECT_EQ(state.files[2].length, 3333u);
  NameState back;
  std::string why;
  ASSERT_TRUE(ParseNameState(FormatNameState(state), &back, &why)) << why;
  ASSERT_EQ(back.files.size(), 3u);
  EXPECT_EQ(back.files[0].length, 1111u);
  EXPECT_EQ(back.files[1].length, 0u);
  const std::string old =
      "kly4qzt lasting names 1\ncamera c\nnext 3\ngeneration 7\npending-delete 0\n"
      "file 1 1 100 640 480 640 480 4\nfile 2 1 200 640 480 640 480 4 length=-5\nend\n";
  ASSERT_TRUE(ParseNameState(old, &back, &why)) << why;
  ASSERT_EQ(back.files.size(), 2u);
  EXPECT_EQ(back.files[0].length, 0u);
  EXPECT_EQ(back.files[1].length, 0u);
  EXPECT_EQ(back.files[1].record, b);
}

// Fails the camera's delete command after the camera carried it out, as a link that
// loses the answer does.
class LostDeleteAnswer final : public DelegatingPlatform {
 public:
  explicit LostDeleteAnswer(Platform& inner) : DelegatingPlatform(inner) {}
  bool DeviceControl(OsHandle handle, void* request, std::uint32_t size) override {
    const bool ok = inner().DeviceControl(handle, request, size);
    const auto* r = static_cast<const RegisterRequest*>(request);
    if (armed && r->request == 6 && r->index == 7) {
      armed = false;
      return false;
    }
    return ok;
  }
  bool armed = false;
};

class LastingNamesTest : public test::CameraTest {
 protected:
  LastingNamesTest() {
    char pattern[] = "/tmp/lasting-names-XXXXXX";
    if (const char* t = std::getenv("TMPDIR"); t != nullptr && t[0] == '/')
      home = std::string(t) + "/lasting-names-XXXXXX";
    else
      home = pattern;
    std::vector<char> name(home.begin(), home.end());
    name.push_back('\0');
    home = mkdtemp(name.data());
    setenv("XDG_STATE_HOME", home.c_str(), 1);
    // Five pictures, told apart by their sizes.
    for (std::uint16_t k = 0; k < 5; ++k)
      AddRecord(0x00, static_cast<std::uint16_t>(0x2800 + 0x200 * k), 0x100, 40, 30,
                10000 + 1000 * k);
    EXPECT_EQ(KLY_Open(), KLY_OK);
  }
  ~LastingNamesTest() override {
    KLY_Close();
    unsetenv("XDG_STATE_HOME");
    std::error_code ec;
    fs::remove_all(home, ec);
  }
  // Number of each file in camera order, after a fresh listing by a new user of the names.
  std::vector<int> Numbers(std::vector<std::string>* warnings = nullptr) {
    LastingNames names("test camera", [&](const std::string& w) {
      if (warnings != nullptr) warnings->push_back(w);
    });
    std::int32_t r = 0;
    std::string error;
    EXPECT_TRUE(names.List(&r, &error)) << error;
    std::vector<int> out;
    for (const NamedFile& f : names.files()) out.push_back(f.number);
    return out;
  }
  std::string StateFile() const {
    for (const fs::directory_entry& e : fs::directory_iterator(home + "/kly4qzt"))
      if (e.path().extension() == ".names") return e.path().string();
    return "";
  }
  std::string home;
};

TEST_F(LastingNamesTest, ADeleteReportedAsFailedIsNotRepeatedOnAnotherFile) {
  LostDeleteAnswer lossy(os);
  SetPlatform(&lossy);
  LastingNames names("test camera", nullptr);
  std::int32_t r = 0;
  std::string error;
  ASSERT_TRUE(names.List(&r, &error)) << error;
  lossy.armed = true;
  EXPECT_EQ(names.Delete(2, &r, &error), -1);  // the camera deleted it, the answer was lost
  EXPECT_EQ(camera.memory().FileCount(), 4u);
  // Retried by name: the file is gone, nothing else is deleted.
  EXPECT_EQ(names.Delete(2, &r, &error), 0);
  EXPECT_EQ(camera.memory().FileCount(), 4u);
  EXPECT_EQ(names.Locate(3, &r, &error), 2);
  SetPlatform(&os);
  EXPECT_EQ(Numbers(), (std::vector<int>{1, 3, 4, 5}));
  // Another run's delete by name, and a picture taken: the names stay, the new one is 6.
  LastingNames other("test camera", nullptr);
  ASSERT_EQ(other.Delete(4, &r, &error), 1) << error;
  ASSERT_EQ(KLY_Snap(), KLY_OK);
  other.Changed();
  EXPECT_EQ(Numbers(), (std::vector<int>{1, 3, 5, 6}));
  // The first one's listing is out of date: it looks again before acting.
  EXPECT_EQ(names.Locate(4, &r, &error), 0);
  EXPECT_EQ(names.Locate(5, &r, &error), 3);
}

TEST_F(LastingNamesTest, ALengthKeptIsKnownToTheNextRunUntilTheFileGoes) {
  std::int32_t r = 0;
  std::string error;
  {
    LastingNames names("test camera", nullptr);
    ASSERT_TRUE(names.List(&r, &error)) << error;
    names.KeepLength(2, 12345);
    names.KeepLength(77, 1);  // no such file: nothing kept
    EXPECT_EQ(names.Find(2)->length, 12345u);
  }
  LastingNames later("test camera", nullptr);
  ASSERT_TRUE(later.List(&r, &error)) << error;
  ASSERT_EQ(later.files().size(), 5u);
  for (const NamedFile& f : later.files()) EXPECT_EQ(f.length, f.number == 2 ? 12345u : 0u);
  {
    // While another run holds the names, a length is not worth waiting for (the wait
    // would be the default 30 s): it is not kept.
    LastingNames other("test camera", nullptr);
    other.Hold();
    const auto start = std::chrono::steady_clock::now();
    later.KeepLength(3, 999);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    other.Release();
    LastingNames check("test camera", nullptr);
    ASSERT_TRUE(check.List(&r, &error)) << error;
    EXPECT_EQ(check.Find(3)->length, 0u);
  }
  // Deleted by name, and a new picture at the end: its length is not known.
  ASSERT_EQ(later.Delete(2, &r, &error), 1) << error;
  ASSERT_EQ(KLY_Snap(), KLY_OK);
  later.Changed();
  for (const NamedFile& f : later.files()) EXPECT_EQ(f.length, 0u) << f.name;
}

TEST_F(LastingNamesTest, ADamagedOrForeignStateIsStartedAgainWithAWarning) {
  ASSERT_EQ(Numbers(), (std::vector<int>{1, 2, 3, 4, 5}));
  const std::string file = StateFile();
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(home + "/kly4qzt").permissions() & fs::perms::all, fs::perms::owner_all);
  const std::string good = [&] {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  // Each time above every number given before: the names of earlier downloads stay
  // theirs.
  int first = 6;
  for (const std::string& bad :
       {good.substr(0, good.size() / 2), std::string("\x01\x02garbage"), std::string(),
        good.substr(0, good.find('\n') + 1) + "camera some other camera" +
            good.substr(good.find('\n', good.find('\n') + 1))}) {
    { std::ofstream(file, std::ios::trunc) << bad; }
    std::vector<std::string> warnings;
    const std::vector<int> want = {first, first + 1, first + 2, first + 3, first + 4};
    EXPECT_EQ(Numbers(&warnings), want);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("start again at " + NameFor(first, 1)), std::string::npos)
        << warnings[0];
    std::vector<std::string> after;
    EXPECT_EQ(Numbers(&after), want);
    EXPECT_TRUE(after.empty());  // rebuilt
    first += 5;
  }
  // A link planted at the state file is not followed.
  fs::remove(file);
  const std::string target = home + "/target";
  { std::ofstream(target) << "mine"; }
  fs::create_symlink(target, file);
  std::vector<std::string> warnings;
  Numbers(&warnings);
  EXPECT_EQ(warnings.size(), 1u);
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "mine");
}

// A name handed out keeps its meaning whatever becomes of the state: removed, emptied,
// damaged or replaced by another numbering between the listing and the action, the
// action finds no such file, and nothing else is touched.
TEST_F(LastingNamesTest, AStateLostBetweenListingAndActionActsOnNothing) {
  ASSERT_EQ(Numbers(), (std::vector<int>{1, 2, 3, 4, 5}));
  int highest = 5;
  const std::vector<std::function<void(const std::string&)>> losses = {
      [](const std::string& f) { fs::remove(f); },
      [](const std::string& f) { std::ofstream(f, std::ios::trunc); },
      [](const std::string& f) {
        std::ofstream(f, std::ios::trunc) << "kly4qzt lasting names 2\n";
      },
      // Another numbering of the same camera, as a run that found none would write.
      [this](const std::string& f) {
        fs::remove(f);
        Numbers();
      },
  };
  for (std::size_t k = 0; k < losses.size(); ++k) {
    SCOPED_TRACE(k);
    LastingNames names("test camera", nullptr);
    std::int32_t r = 0;
    std::string error;
    ASSERT_TRUE(names.List(&r, &error)) << error;
    ASSERT_EQ(names.files().size(), 5u);
    const int second = names.files()[1].number, fourth = names.files()[3].number;
    losses[k](StateFile());
    EXPECT_EQ(names.Locate(second, &r, &error), 0);
    EXPECT_EQ(names.Delete(fourth, &r, &error), 0);
    EXPECT_FALSE(names.MarkDownloaded(second));
    EXPECT_EQ(camera.memory().FileCount(), 5u);
    // The next listing names them again, above every number given so far.
    ASSERT_TRUE(names.List(&r, &error)) << error;
    EXPECT_GT(names.files().front().number, highest);
    highest = names.files().back().number;
    EXPECT_EQ(names.Delete(names.files()[1].number, &r, &error), 1) << error;
    ASSERT_EQ(KLY_Snap(), KLY_OK);
    names.Changed();
  }
}

// The user's mark: a camera not seen before, or one whose state went, starts above every
// number any of this user's cameras was given, even when every state file is gone.
TEST_F(LastingNamesTest, NamesThatStartAgainStartAboveTheUsersMark) {
  ASSERT_EQ(Numbers(), (std::vector<int>{1, 2, 3, 4, 5}));
  const auto NumbersOf = [](const std::string& camera, std::vector<std::string>* warnings) {
    LastingNames names(camera, [&](const std::string& w) { warnings->push_back(w); });
    std::int32_t r = 0;
    std::string error;
    EXPECT_TRUE(names.List(&r, &error)) << error;
    std::vector<int> out;
    for (const NamedFile& f : names.files()) out.push_back(f.number);
    return out;
  };
  std::vector<std::string> warnings;
  EXPECT_EQ(NumbersOf("another camera", &warnings), (std::vector<int>{6, 7, 8, 9, 10}));
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("start again at Pict0006.jpg"), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[0].find("not seen before"), std::string::npos) << warnings[0];
  // Every camera's state removed: the mark alone remembers.
  for (const fs::directory_entry& e : fs::directory_iterator(home + "/kly4qzt"))
    if (e.path().extension() == ".names") fs::remove(e.path());
  warnings.clear();
  EXPECT_EQ(NumbersOf("test camera", &warnings), (std::vector<int>{11, 12, 13, 14, 15}));
  EXPECT_EQ(warnings.size(), 1u);
  // The mark removed too, with a state of the earlier form left: it still counts.
  for (const fs::directory_entry& e : fs::directory_iterator(home + "/kly4qzt"))
    if (e.path().filename() == "names.mark") fs::remove(e.path());
  {
    std::ofstream(StateFile(), std::ios::trunc) << "kly4qzt lasting names 1\ncamera test camera\n"
                                                   "next 41\ngeneration 3\npending-delete 0\n"
                                                   "end\n";
  }
  warnings.clear();
  EXPECT_EQ(NumbersOf("a third camera", &warnings), (std::vector<int>{41, 42, 43, 44, 45}));
  // The sample camera never changes: it numbers from 1 and moves no mark.
  warnings.clear();
  EXPECT_EQ(NumbersOf(SampleCameraId(), &warnings), (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_TRUE(warnings.empty());
  EXPECT_EQ(NumbersOf("a fourth camera", &warnings), (std::vector<int>{46, 47, 48, 49, 50}));
}

// A state put back from an earlier copy would give again numbers given since: the
// numbering starts again above them instead.
TEST_F(LastingNamesTest, AStateTakenBackToAnEarlierCopyGivesNoNumberAgain) {
  ASSERT_EQ(Numbers(), (std::vector<int>{1, 2, 3, 4, 5}));
  const std::string copy = [&] {
    std::ifstream in(StateFile());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  LastingNames names("test camera", nullptr);
  std::int32_t r = 0;
  std::string error;
  ASSERT_EQ(KLY_Snap(), KLY_OK);
  names.Changed();  // the picture is 6
  ASSERT_EQ(names.Delete(6, &r, &error), 1) << error;
  ASSERT_EQ(KLY_Snap(), KLY_OK);
  names.Changed();  // and this one 7
  { std::ofstream(StateFile(), std::ios::trunc) << copy; }
  std::vector<std::string> warnings;
  const std::vector<int> now = Numbers(&warnings);
  ASSERT_EQ(now.size(), 6u);
  EXPECT_GT(now.front(), 7);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("earlier state"), std::string::npos) << warnings[0];
}

TEST(NameState, LaterFieldsAreKeptAndNumbersAreWrittenOneWay) {
  const std::string text =
      "kly4qzt lasting names 2\ncamera image /a b%25c%0ad\nlineage x\nnext 10001\n"
      "generation 7\npending-delete 0\nlater-line whatever\n"
      "file number=10000 kind=1 size=99 width=640 height=480 delivered-width=640 "
      "delivered-height=480 class=4 downloaded=1 exact-size=12345\nend\n";
  NameState s;
  std::string why;
  ASSERT_TRUE(ParseNameState(text, &s, &why)) << why;
  EXPECT_EQ(s.camera, "image /a b%c\nd");
  ASSERT_EQ(s.files.size(), 1u);
  EXPECT_TRUE(s.files[0].downloaded);
  EXPECT_EQ(s.files[0].more, "exact-size=12345");
  EXPECT_NE(FormatNameState(s).find("downloaded=1 exact-size=12345\n"), std::string::npos);
  // A number not yet given, or given twice, is a damaged state.
  for (const char* bad : {"next 10000\n",
                          "next 10001\nfile number=10000 kind=1 size=99 width=640 "
                          "height=480 delivered-width=640 delivered-height=480 "
                          "class=4\n"}) {
    std::string t = text;
    t.replace(t.find("next 10001\n"), 11, bad);
    EXPECT_FALSE(ParseNameState(t, &s, &why)) << bad;
  }
  EXPECT_EQ(NameFor(10000, 2), "Pict10000.avi");
  EXPECT_EQ(NumberIn("Pict10000.avi"), 10000);
  EXPECT_EQ(NumberIn("Pict0012.jpg"), 12);
  EXPECT_EQ(NumberIn("Pict00012.jpg"), 0);
  EXPECT_EQ(NumberIn("Pict012.jpg"), 0);
}

TEST_F(LastingNamesTest, WithoutAStateFolderNamesHoldForTheRunAndOneWarningSaysSo) {
  // A file where the folder would be: nothing can be made under it.
  { std::ofstream(home + "/file") << "x"; }
  setenv("XDG_STATE_HOME", (home + "/file").c_str(), 1);
  std::vector<std::string> warnings;
  LastingNames names("test camera", [&](const std::string& w) { warnings.push_back(w); });
  std::int32_t r = 0;
  std::string error;
  ASSERT_TRUE(names.List(&r, &error));
  ASSERT_EQ(names.Delete(1, &r, &error), 1) << error;
  ASSERT_EQ(KLY_Snap(), KLY_OK);
  names.Changed();
  ASSERT_EQ(names.Delete(3, &r, &error), 1) << error;
  std::vector<int> numbers;
  for (const NamedFile& f : names.files()) numbers.push_back(f.number);
  EXPECT_EQ(numbers, (std::vector<int>{2, 4, 5, 6}));
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("hold for this run only"), std::string::npos) << warnings[0];
  // A folder open to others is not used either.
  setenv("XDG_STATE_HOME", home.c_str(), 1);
  fs::create_directory(home + "/kly4qzt");
  chmod((home + "/kly4qzt").c_str(), 0755);
  // The user's mark in it is still read: the names of the run start above it.
  {
    std::ofstream(home + "/kly4qzt/names.mark")
        << "kly4qzt lasting names mark 1\nhighest 40\nend\n";
  }
  std::vector<std::string> open;
  EXPECT_EQ(Numbers(&open), (std::vector<int>{41, 42, 43, 44}));  // the four files left
  ASSERT_EQ(open.size(), 1u);
  EXPECT_NE(open[0].find("they start at Pict0041.jpg"), std::string::npos) << open[0];
  EXPECT_TRUE(StateFile().empty());  // nothing written into it
}

TEST_F(LastingNamesTest, ParallelProcessesNeverGiveOneNumberToTwoFiles) {
  ASSERT_EQ(Numbers(), (std::vector<int>{1, 2, 3, 4, 5}));
  // Each process sees the camera with a picture of its own added, and names it.
  constexpr int kProcesses = 8;
  int pipes[kProcesses][2];
  std::vector<pid_t> children;
  for (int k = 0; k < kProcesses; ++k) {
    ASSERT_EQ(pipe(pipes[k]), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      AddRecord(0x00, 0x2800 + 0x200 * 5, 0x100, 40, 30, 50000 + 100 * k);
      LastingNames names("test camera", nullptr);
      std::int32_t r = 0;
      std::string error;
      int number = 0;
      if (names.List(&r, &error) && names.files().size() == 6) number = names.files()[5].number;
      (void)!write(pipes[k][1], &number, sizeof number);
      _exit(0);
    }
    children.push_back(pid);
  }
  std::set<int> given;
  for (int k = 0; k < kProcesses; ++k) {
    int number = 0;
    ASSERT_EQ(read(pipes[k][0], &number, sizeof number), static_cast<ssize_t>(sizeof number));
    EXPECT_GE(number, 6);
    given.insert(number);
    close(pipes[k][0]);
    close(pipes[k][1]);
  }
  for (pid_t pid : children) waitpid(pid, nullptr, 0);
  EXPECT_EQ(given.size(), static_cast<std::size_t>(kProcesses));
}

TEST_F(LastingNamesTest, ARunThatCannotHaveTheNamesInTimeNamesNothing) {
  ASSERT_EQ(Numbers(), (std::vector<int>{1, 2, 3, 4, 5}));
  int held[2], done[2];
  ASSERT_EQ(pipe(held), 0);
  ASSERT_EQ(pipe(done), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    LastingNames other("test camera", nullptr);
    other.Hold();
    char c = 1;
    (void)!write(held[1], &c, 1);
    (void)!read(done[0], &c, 1);  // until the test is through
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(held[0], &c, 1), 1);
  LastingNames names("test camera", nullptr);
  names.SetWaitSeconds(0.1);
  std::int32_t r = 0;
  std::string error;
  EXPECT_FALSE(names.List(&r, &error));
  EXPECT_NE(error.find("another run"), std::string::npos) << error;
  EXPECT_EQ(names.Delete(2, &r, &error), -1);
  EXPECT_EQ(camera.memory().FileCount(), 5u);
  (void)!write(done[1], &c, 1);
  waitpid(pid, nullptr, 0);
  EXPECT_TRUE(names.List(&r, &error)) << error;
  EXPECT_EQ(names.Delete(2, &r, &error), 1);
  for (int fd : {held[0], held[1], done[0], done[1]}) close(fd);
}

}  // namespace
}  // namespace kly::names
