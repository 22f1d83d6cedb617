// klycam behaves as command-line users expect: usage errors that name the wrong argument
// and point at the command's help, number lists as people write them, --filename and
// --json for scripts, -q, --version, counts in words, the system's reasons in messages.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "klycam_run.h"
#include "test_cameras.h"

namespace kly::cli {
namespace {

namespace fs = std::filesystem;

// The system's usb.conf as klycam sees it here: ctest points KLY4QZT_SYSCONFDIR away
// from /etc.
std::string SystemUsbIdFile() {
  // A relative, empty or unset value falls back to /etc. The null check comes first because
  // folder[0] may only be read on a real string; an empty one yields its terminator, which is not
  // '/'.
  const char* folder = std::getenv("KLY4QZT_SYSCONFDIR");
  return std::string(folder != nullptr && folder[0] == '/' ? folder : "/etc") + "/kly4qzt/usb.conf";
}
using nlohmann::json;

// A newline at the end adds no empty last line, so the size of the result is the number of lines
// printed. A last line without a newline still counts.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The error_code form makes a missing folder an empty set, not an exception, so the comparison
// that follows fails with a readable message. The set also sorts the names, as a directory yields
// them in no fixed order.
std::set<std::string> FolderNames(const std::string& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(folder, ec))
    names.insert(e.path().filename().string());
  return names;
}

// A camera image of one's own: a copy of the sample camera.
std::string OwnCamera(const TempDir& dir, const std::string& name = "own.img") {
  // EXPECT is used because ASSERT needs a function returning void. A failed mkimage is therefore
  // recorded here, and the calling test goes on with the path.
  const Outcome made = Klycam({"mkimage", dir / name, "--from-sample"});
  EXPECT_EQ(made.status, 0) << made.err;
  return dir / name;
}

// Each case runs klycam once and checks four things: status 2, nothing on stdout, the message at
// the start of stderr and the help hint at its very end.
TEST(CliConventions, UsageErrorsNameTheArgumentAndPointAtTheCommandsHelp) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    std::string message;
    std::string help;  // the command whose --help the hint names; empty: klycam's
  };
  // Shared by the --count cases, which add the rejected value in quotes as it was typed.
  // 99999999999999999999 is among them because it does not fit in 64 bits: it must be refused, not
  // wrapped or cut to some valid count.
  const std::string count = "trace: --count needs a number of lines from 1 to 1000000000, not ";
  const std::vector<Case> cases = {
      {{"info", "--camera", "x.img"},
       "info: --camera goes before the command: klycam --camera x.img info",
       "info"},
      {{"list", "--jsno"}, "list: unknown option '--jsno'", "list"},
      {{"snap", "now"}, "snap: unexpected argument 'now' (it takes none)", "snap"},
      {{"trace", "--count", "abc"}, count + "'abc'", "trace"},
      {{"trace", "--count", "-1"}, count + "'-1'", "trace"},
      {{"trace", "--count=12x"}, count + "'12x'", "trace"},
      {{"trace", "--count", "99999999999999999999"}, count + "'99999999999999999999'", "trace"},
      {{"trace", "--count"}, "trace: option --count needs a value", "trace"},
      {{"get", "1,,2"}, "not a file number or range: '' in '1,,2'", "get"},
      {{"get", "1000000000"}, "not a file number or range: '1000000000'", "get"},
      {{"get", "-1"}, "not a file number or range: '-1'", "get"},
      {{"get", "1", "--all"}, "get: give file numbers or --all, not both", "get"},
      {{"delete"}, "delete needs file numbers or --all", "delete"},
      {{"get", "1", "--filename", "../x.jpg"},
       "--filename '../x.jpg': a name, not a path (the folder is given with -o DIR)",
       "get"},
      {{"thumbs", "1", "--filename", "%q.bmp"},
       "--filename '%q.bmp': unknown code '%q' (known: %n %f %C %Y %m %d %H %M %S %%)",
       "thumbs"},
      {{"--camera", SampleCamera(), "get", "1-3", "--filename", "a.%C", "-o", dir / "clash"},
       "--filename 'a.%C' gives files 1 and 2 the same name 'a.jpg' (add %n or %f)",
       "get"},
      {{"thumbs", "--all", "--sheet", dir / "s.jpg"},
       "thumbs: --sheet '" + (dir / "s.jpg") + "': name it .bmp",
       "thumbs"},
      {{"mkimage", dir / "m.img", "--animation", "2:fps=0x10"},
       "--animation '2:fps=0x10': fps must be a frame rate from 0.01 to 1000, not '0x10'",
       "mkimage"},
      {{"--bogus"}, "unknown option '--bogus'", ""},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    const Outcome run = Klycam(c.args);
    // Status 2 marks a command that was given wrongly. The tests further down expect 1 when a
    // well-formed command fails on a file.
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    // With help "snap" this is "Try 'klycam snap --help'.", and with an empty help "Try 'klycam
    // --help'.", without a doubled space.
    const std::string hint = "Try 'klycam " + (c.help.empty() ? "" : c.help + " ") + "--help'.\n";
    // rfind with position 0 can match only at the start, so this asks whether the text begins with
    // the message. The same idiom is used throughout these tests.
    EXPECT_EQ(run.err.rfind("klycam: " + c.message, 0), 0u) << run.err;
    // The size test must come first: on a stderr shorter than the hint the unsigned subtraction
    // would wrap and compare would throw. Being strictly greater also means that something stands
    // before the hint.
    EXPECT_TRUE(run.err.size() > hint.size() &&
                run.err.compare(run.err.size() - hint.size(), hint.size(), hint) == 0)
        << run.err;
  }
  EXPECT_FALSE(fs::exists(dir / "clash/a.jpg"));  // refused before anything is written
  EXPECT_FALSE(fs::exists(dir / "s.jpg"));
  EXPECT_FALSE(fs::exists(dir / "m.img"));
}

TEST(CliConventions, NumberListsAsUsersWriteThemFetchEachFileOnce) {
  TempDir dir;
  // The arguments unfold to 1 3 4 5, 7, 3, 4 5 1. Dropping every number already seen leaves 1 3 4
  // 5 7, which is the order expected below.
  const Outcome run = Klycam({"get", "1,3-5", "7", "3", "4-5,1", "-o", dir / "d"});
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<std::string> written;
  for (const std::string& line : Lines(run.out)) {
    ASSERT_EQ(line.rfind("wrote " + (dir / "d/"), 0), 0u) << line;
    // Twelve characters are the length of a name such as Pict0001.jpg, so whatever the line says
    // after the name is cut off.
    written.push_back(line.substr(line.rfind('/') + 1, 12));
  }
  const std::vector<std::string> expected = {"Pict0001.jpg", "Pict0003.jpg", "Pict0004.jpg",
                                             "Pict0005.jpg", "Pict0007.jpg"};
  EXPECT_EQ(written, expected);  // in the order first named
  // The output alone could hide an extra file, so the folder itself must hold these five names and
  // no others.
  EXPECT_EQ(FolderNames(dir / "d"), std::set<std::string>(expected.begin(), expected.end()));

  const std::string image = OwnCamera(dir);
  const std::vector<CameraFile> before = FilesOf(image);
  // Files 2 and 3 are each named twice. Numbers must mean the files as they stood before the run:
  // deleting 2 and then 3 by the new numbering would remove the old file 4 and leave the old file
  // 3 in second place.
  const Outcome del = Klycam({"--camera", image, "delete", "2,2-3", "3", "--yes"});
  ASSERT_EQ(del.status, 0) << del.err;
  EXPECT_EQ(del.out, "deleted file 2\ndeleted file 3\n");
  const std::vector<CameraFile> after = FilesOf(image);
  ASSERT_EQ(after.size(), before.size() - 2);
  // Index 1 is file 2 and index 3 is file 4, since the vectors count from 0 and the camera from 1.
  // The picture's size serves to recognise the file after its number has changed.
  EXPECT_EQ(after[1].width, before[3].width);  // file 4 moved up to 2
  EXPECT_EQ(after[1].height, before[3].height);
}

TEST(CliConventions, FileNamePatternNamesEveryFileAndKeepsItsBytes) {
  // The image is checked first, because the expected names below are read from it and would mean
  // nothing if it had not been made.
  ASSERT_EQ(Mixed().mkimageStatus, 0) << Mixed().mkimageOutput;
  TempDir dir;
  const std::vector<CameraFile> files = FilesOf(Mixed().image);
  const Outcome run = Klycam({"--camera", Mixed().image, "get", "--all", "--playable", "--filename",
                              "%03n_%f.%C", "-o", dir / "d"});
  ASSERT_EQ(run.status, 0) << run.err;
  std::set<std::string> expected;
  // The expected names are built from the camera's own list. File 9, Pict0009.avi, splits after
  // eight characters into Pict0009 and .avi, giving 009_Pict0009.avi; being of kind 2, it also
  // gives 009_Pict0009-playable.avi.
  for (const CameraFile& f : files) {
    char number[8];
    std::snprintf(number, sizeof number, "%03d_", f.number);
    const std::string stem = number + f.name.substr(0, 8);
    expected.insert(stem + f.name.substr(8));
    if (f.kind == 2) expected.insert(stem + "-playable.avi");
  }
  EXPECT_EQ(FolderNames(dir / "d"), expected);
  // Only the name changes: the bytes are those of a download under the camera's name.
  ASSERT_EQ(Klycam({"--camera", Mixed().image, "get", "2", "9", "--playable", "-o", dir / "plain"})
                .status,
            0);
  // One picture and one converted clip are compared, so both the plain download and the playable
  // copy are covered.
  EXPECT_EQ(ReadFile(dir / "d/002_Pict0002.jpg"), ReadFile(dir / "plain/Pict0002.jpg"));
  EXPECT_EQ(ReadFile(dir / "d/009_Pict0009-playable.avi"),
            ReadFile(dir / "plain/Pict0009-playable.avi"));

  // The pattern has no %f, so %n alone keeps the two names apart, and %% must come out as a single
  // percent sign.
  const Outcome thumbs = Klycam({"thumbs", "2", "1", "--filename", "t%n%%.bmp", "-o", dir / "t"});
  ASSERT_EQ(thumbs.status, 0) << thumbs.err;
  EXPECT_EQ(FolderNames(dir / "t"), (std::set<std::string>{"t1%.bmp", "t2%.bmp"}));
  EXPECT_EQ(fs::file_size(dir / "t/t1%.bmp"), 14454u);
}

TEST(CliConventions, FileNamePatternDateIsTheRunsLocalTime) {
  TempDir dir;
  // The clock is read on both sides of the run because klycam takes its own time somewhere in
  // between. A run that starts at 12:00:59 and ends at 12:01:00 may rightly use either second.
  const std::time_t before = std::time(nullptr);
  const Outcome run = Klycam({"get", "1", "--filename", "%Y-%m-%d_%H%M%S_%n.%C", "-o", dir / "d"});
  const std::time_t after = std::time(nullptr);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::set<std::string> names = FolderNames(dir / "d");
  ASSERT_EQ(names.size(), 1u);
  std::set<std::string> possible;
  // One candidate name is made for each second from before to after, both included, so a run
  // within a single second still gives one.
  for (std::time_t t = before; t <= after; ++t) {
    std::tm local{};
    localtime_r(&t, &local);
    char name[64];
    std::strftime(name, sizeof name, "%Y-%m-%d_%H%M%S_1.jpg", &local);
    possible.insert(name);
  }
  EXPECT_EQ(possible.count(*names.begin()), 1u) << *names.begin();
}

TEST(CliConventions, JsonGivesOneRecordPerFileWritten) {
  TempDir dir;
  fs::create_directory(dir / "d");
  // These three bytes differ from the camera's picture, so file 2 is a conflict and fails. Files
  // that the same download already wrote are merely skipped, as the second half of this test
  // shows.
  WriteFile(dir / "d/Pict0002.jpg", {'o', 'l', 'd'});
  const Outcome run = Klycam({"get", "1-3,9", "--playable", "--json", "-o", dir / "d"});
  // One refused file turns the status into 1 but does not stop the run: files 3 and 9 still have
  // their records below.
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(Has(run.err, "klycam: file 2 (Pict0002.jpg): ")) << run.err;  // people see it too
  std::vector<json> records;
  for (const std::string& line : Lines(run.out)) records.push_back(json::parse(line));
  // Four files give five records, because --playable adds a second one for the clip, file 9.
  ASSERT_EQ(records.size(), 5u) << run.out;
  const std::vector<std::pair<int, std::string>> expected = {{1, "Pict0001.jpg"},
                                                             {2, "Pict0002.jpg"},
                                                             {3, "Pict0003.jpg"},
                                                             {9, "Pict0009.avi"},
                                                             {9, "Pict0009-playable.avi"}};
  for (std::size_t i = 0; i < records.size(); ++i) {
    const json& r = records[i];
    SCOPED_TRACE(r.dump());
    EXPECT_EQ(r.at("number"), expected[i].first);
    EXPECT_EQ(r.at("path"), dir / ("d/" + expected[i].second));
    if (expected[i].first == 2) {
      EXPECT_EQ(r.at("result"), "failed");
      // The old file is still at that path with its three bytes; the record counts what this run
      // wrote, which is nothing.
      EXPECT_EQ(r.at("bytes"), 0);
      EXPECT_TRUE(Has(r.at("error").get<std::string>(), "exists (use --force to replace it)"));
    } else {
      EXPECT_EQ(r.at("result"), "written");
      EXPECT_EQ(r.at("bytes").get<std::uintmax_t>(),
                fs::file_size(r.at("path").get<std::string>()));
      EXPECT_FALSE(r.contains("error"));
    }
    // value() returns the empty string when the key is absent, so this also checks that ordinary
    // files are not marked as copies.
    EXPECT_EQ(r.value("copy", ""), i == 4 ? "playable" : "");
  }
  EXPECT_EQ(records[4].at("name"), "Pict0009.avi");  // the camera's file it copies

  // Again into the same folder: every file is skipped, each record still saying which
  // file it is.
  for (const bool skipExisting : {false, true}) {
    SCOPED_TRACE(skipExisting ? "--skip-existing" : "the same download");
    // File 2 is left out because its conflict is still there and would make the status 1. The rest
    // give four records: 1, 3, 9 and the playable copy of 9.
    std::vector<std::string> args = {"get", "1,3,9", "--playable", "--json", "-o", dir / "d"};
    if (skipExisting) args.push_back("--skip-existing");
    const Outcome again = Klycam(args);
    EXPECT_EQ(again.status, 0) << again.err;
    const std::vector<std::string> skipped = Lines(again.out);
    ASSERT_EQ(skipped.size(), 4u) << again.out;
    for (std::size_t i = 0; i < skipped.size(); ++i) {
      const json r = json::parse(skipped[i]);
      EXPECT_EQ(r.at("result"), "skipped") << r.dump();
      // The first run's records include the failed file 2 at index 1, which has to be stepped
      // over: 0 maps to 0, then 1, 2 and 3 map to 2, 3 and 4.
      EXPECT_EQ(r.at("path"), records[i == 0 ? 0 : i + 1].at("path")) << r.dump();
      EXPECT_EQ(r.value("copy", ""), i == 3 ? "playable" : "") << r.dump();
    }
  }

  const Outcome thumbs =
      Klycam({"thumbs", "1,2", "--json", "-o", dir / "t", "--sheet", dir / "s.bmp"});
  ASSERT_EQ(thumbs.status, 0) << thumbs.err;
  const std::vector<std::string> lines = Lines(thumbs.out);
  // Two thumbnails come first, in the order asked for, and the sheet's record comes last.
  ASSERT_EQ(lines.size(), 3u) << thumbs.out;
  EXPECT_EQ(json::parse(lines[1]).at("path"), dir / "t/Pict0002.bmp");
  const json sheet = json::parse(lines[2]);
  EXPECT_EQ(sheet.at("copy"), "sheet");
  EXPECT_EQ(sheet.at("path"), dir / "s.bmp");
  EXPECT_EQ(sheet.at("bytes").get<std::uintmax_t>(), fs::file_size(dir / "s.bmp"));
  // The sheet is made from several files, so no single camera number would be true of it.
  EXPECT_FALSE(sheet.contains("number"));
}

TEST(CliConventions, QuietSnapAndDeletePrintNothing) {
  TempDir dir;
  const std::string image = OwnCamera(dir);
  const std::size_t files = FilesOf(image).size();
  struct Case {
    std::vector<std::string> args;
    std::size_t filesAfter;
  };
  // The cases share one image and must run in this order, each count building on the one before:
  // with n files at the start they leave n+1, n+2, n+1 and 0. Together they also put the quiet
  // option before the command, after it and in its long form.
  const std::vector<Case> cases = {
      {{"-q", "--camera", image, "snap"}, files + 1},
      {{"--camera", image, "snap", "-q"}, files + 2},
      {{"--camera", image, "--quiet", "delete", "1", "--yes"}, files + 1},
      {{"--camera", image, "delete", "--all", "-y", "-q"}, 0},
  };
  for (const Case& c : cases) {
    // Arguments 0, 2 and 3 are read here, so a case added to the list needs at least four.
    SCOPED_TRACE(c.args[0] + " " + c.args[2] + " " + c.args[3]);
    const Outcome run = Klycam(c.args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    // As the run prints nothing, the number of files is the only sign that the command did its
    // work.
    EXPECT_EQ(FilesOf(image).size(), c.filesAfter);
  }
}

// Without a USB id setting the files come from the sample camera: whoever did not name
// it (sudo drops HOME and KLY4QZT_USB) is told, with the places looked at.
TEST(CliConventions, TheSampleCameraIsNamedOnStderrUnlessTheCommandLineNamedIt) {
  const TempDir home;
  // The whole of stderr is compared with this text, so the places must be named in this order. The
  // last one depends on the environment, which is why it is worked out and not written as /etc.
  const std::string note =
      "klycam: using the built-in sample camera: no USB camera is named in "
      "KLY4QZT_USB, " +
      home / ".config/kly4qzt/usb.conf" + " or " + SystemUsbIdFile() + "\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The note goes to stderr even with --json, which leaves stdout to the JSON. Naming the sample
  // camera outright, or asking for quiet, removes it.
  const Case cases[] = {
      {{"info"}, note},
      {{"list", "--json"}, note},
      {{"--camera", SampleCamera(), "info"}, ""},
      {{"-q", "info"}, ""},
  };
  for (const Case& c : cases) {
    RunSetup setup;
    // HOME is an empty temporary folder, so the tester's own settings cannot name a camera. The
    // two empty variables must count as unset: the note still gives the path under HOME's .config.
    setup.environment = {{"HOME", home.path()}, {"KLY4QZT_USB", ""}, {"XDG_CONFIG_HOME", ""}};
    const Outcome run = Klycam(c.args, setup);
    EXPECT_EQ(run.status, 0) << c.args[0];
    EXPECT_EQ(run.err, c.err) << c.args[0];
  }
}

TEST(CliConventions, VersionOptionsPrintTheVersionCommandsLine) {
  const Outcome command = Klycam({"version"});
  ASSERT_EQ(command.status, 0);
  // Only the first word is fixed. The options are then compared with the command's full output, so
  // a new version number needs no change here.
  EXPECT_EQ(command.out.rfind("klycam ", 0), 0u) << command.out;
  for (const char* option : {"--version", "-V"}) {
    const Outcome run = Klycam({option});
    EXPECT_EQ(run.status, 0) << option;
    EXPECT_EQ(run.out, command.out) << option;
    EXPECT_EQ(run.err, "") << option;
  }
}

TEST(CliConventions, OneOfAThingIsSingular) {
  TempDir dir;
  const Outcome made = Klycam({"mkimage", dir / "one.img", "--animation", "1"});
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_TRUE(Has(made.out, ": 1 file, ")) << made.out;
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  // All cases use the same image, and snap has to stay last: it adds the second file, while the
  // three before it rely on the camera holding exactly one.
  const std::vector<Case> cases = {
      {{"thumbs", "--all", "--sheet", dir / "s.bmp"}, "contact sheet of 1 thumbnail, 88 x 80"},
      {{"delete", "2", "--yes"}, "no such file (the camera holds 1 file); nothing deleted"},
      {{"get", "2"}, "file 2: no such file (the camera holds 1 file)\n"},
      {{"snap"}, "picture taken; the camera holds 2 files\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::vector<std::string> args = {"--camera", dir / "one.img"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome run = Klycam(args);
    // Some of these texts are results and others are errors, so both streams are searched together
    // and the status is left unchecked.
    EXPECT_TRUE(Has(run.out + run.err, c.says)) << run.out << run.err;
  }
}

TEST(CliConventions, MkimageReportsTheFreeAndUsedBytesThatInfoShows) {
  TempDir dir;
  // The factors keep each colour within a byte: at most 63 * 4 = 252 across and 47 * 5 = 235 down.
  WriteFile(dir / "p.ppm", Ppm(64, 48, [](int x, int y) {
              return std::array<std::uint8_t, 3>{std::uint8_t(x * 4), std::uint8_t(y * 5), 90};
            }));
  // The cases vary which kind of item ends the image, from none at all to a picture or a clip, so
  // that the two reports are compared for each kind of ending.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--from-sample"},
      {"--from-sample", "--animation", "3"},             // a clip last
      {"--animation", "2", "--picture", dir / "p.ppm"},  // a picture last
      {"--raw", "--picture", dir / "p.ppm"},
  };
  int k = 0;
  for (const std::vector<std::string>& items : cases) {
    const std::string image = dir / ("c" + std::to_string(k++) + ".img");
    SCOPED_TRACE(image);
    std::vector<std::string> args = {"mkimage", image};
    args.insert(args.end(), items.begin(), items.end());
    const Outcome made = Klycam(args);
    ASSERT_EQ(made.status, 0) << made.err;
    // The search finds " bytes used" and then steps back to the comma before its number. Commas
    // earlier in the line, in the path for instance, therefore do not mislead sscanf.
    const std::size_t comma = made.out.rfind(", ", made.out.find(" bytes used"));
    unsigned long long used = 0, free = 0;
    ASSERT_EQ(
        std::sscanf(made.out.c_str() + comma, ", %llu bytes used, %llu bytes free", &used, &free),
        2)
        << made.out;
    const Outcome info = Klycam({"--camera", image, "info", "--json"});
    ASSERT_EQ(info.status, 0) << info.err;
    const json shown = json::parse(info.out);
    EXPECT_EQ(shown.at("usedBytes").get<unsigned long long>(), used);
    EXPECT_EQ(shown.at("freeBytes").get<unsigned long long>(), free);
  }
}

TEST(CliConventions, FileMessagesGiveTheSystemsReason) {
  TempDir dir;
  // A folder given where a file is expected cannot be read by any user, so these cases give the
  // same reason when the tests run as root.
  fs::create_directory(dir / "folder");
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--camera", dir / "folder", "info"},
       "klycam: cannot load the camera image " + (dir / "folder") + ": Is a directory\n"},
      {{"mkimage", dir / "x.img", "--picture", dir / "folder"},
       "klycam: cannot open " + (dir / "folder") + ": Is a directory; nothing written\n"},
      {{"mkimage", dir / "x.img", "--clip", (dir / "folder") + "," + (dir / "folder")},
       "klycam: cannot open " + (dir / "folder") + ": Is a directory; nothing written\n"},
      {{"mkimage", dir / "x.img", "--picture", dir / "none.png"},
       "klycam: cannot open " + (dir / "none.png") + ": No such file or directory"},
      {{"mkimage", dir / "folder/sub/x.img"},
       "klycam: cannot write " + (dir / "folder/sub/x.img") + ": No such file or directory\n"},
  };
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(args.back());
    const Outcome run = Klycam(args);
    EXPECT_EQ(run.status, 1);
    // Only the start is compared, because the none.png message is given without its line end and
    // klycam may add more after the reason.
    EXPECT_EQ(run.err.rfind(message, 0), 0u) << run.err;
  }
  // Several cases name this image with a source that cannot be read; none of them may leave a file
  // behind.
  EXPECT_FALSE(fs::exists(dir / "x.img"));
}

TEST(CliConventions, MkimageIntoAReadOnlyFolderSaysSo) {
  // Root writes into read-only folders, so root runs klycam as the user nobody.
  constexpr int kNobody = 65534;
  // -1 keeps the current user, for whom the folder's mode already counts.
  const int user = geteuid() == 0 ? kNobody : -1;
  if (user >= 0) {
    // nobody may lack the rights to reach or start the program in this build folder. That says
    // nothing about the message under test, so the test is skipped, not failed.
    const Outcome probe = Klycam({"version"}, "", user);
    if (probe.status != 0) GTEST_SKIP() << "klycam cannot run as nobody here: " << probe.err;
  }
  TempDir dir;
  // The other user must be able to pass through the outer folder. Otherwise the same "Permission
  // denied" could come from here and the test would pass without reaching the read-only one.
  chmod(dir.path().c_str(), 0755);
  fs::create_directory(dir / "ro");
  // Mode 0555 lets everyone list and enter the folder but not create files in it.
  chmod((dir / "ro").c_str(), 0555);
  const Outcome run = Klycam({"mkimage", dir / "ro/x.img"}, "", user);
  chmod((dir / "ro").c_str(), 0755);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "klycam: cannot write " + (dir / "ro/x.img") + ": Permission denied\n");
  EXPECT_TRUE(fs::is_empty(dir / "ro"));
}

TEST(CliConventions, LibjpegWarningsAboutASourceComeAsKlycamsOwn) {
  TempDir dir;
  ASSERT_EQ(Klycam({"get", "4", "-o", dir.path()}).status, 0);
  // Bytes before the end-of-image marker: libjpeg decodes the picture and warns.
  std::vector<std::uint8_t> jpeg = ReadFile(dir / "Pict0004.jpg");
  ASSERT_GT(jpeg.size(), 2u);
  // The last two bytes are the end-of-image marker, so the junk goes in just ahead of it. The size
  // check above keeps end() - 2 inside the vector.
  jpeg.insert(jpeg.end() - 2, {0x01, 0x02, 0x03});
  WriteFile(dir / "bad.jpg", jpeg);
  const Outcome run = Klycam({"mkimage", dir / "x.img", "--picture", dir / "bad.jpg"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> lines = Lines(run.err);
  // Exactly one line is allowed: a second would mean that libjpeg's own message reached stderr
  // beside klycam's.
  ASSERT_EQ(lines.size(), 1u) << run.err;
  EXPECT_EQ(lines[0].rfind("klycam: " + (dir / "bad.jpg") + ": warning: Corrupt JPEG data", 0), 0u)
      << lines[0];
  const Outcome quiet = Klycam({"mkimage", dir / "y.img", "-q", "--picture", dir / "bad.jpg"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "");
}

TEST(CliConventions, SheetIsWrittenAsItsExtensionSaysOrRefused) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string magic;  // empty: refused
  };
  // The magic is the start of the written file, so the content is checked and not just the name.
  // Capitals in the extension make no difference, and only the last extension counts: s.bmp.gz is
  // refused although it contains .bmp.
  const std::vector<Case> cases = {
    {"s.bmp", "BM"},
    {"S.BMP", "BM"},
#if defined(KLY_SIM_HAVE_PNG)
    {"s.png", "\x89PNG"},
    {"s.Png", "\x89PNG"},
#endif
    {"s.jpg", ""},
    {"sheet", ""},
    {"s.bmp.gz", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome run = Klycam({"thumbs", "1-2", "--sheet", dir / c.name});
    const std::vector<std::uint8_t> bytes = ReadFile(dir / c.name);
    if (c.magic.empty()) {
      EXPECT_EQ(run.status, 2);
      EXPECT_FALSE(fs::exists(dir / c.name));
    } else {
      EXPECT_EQ(run.status, 0) << run.err;
      // The length must be known before the next line, which would otherwise build a string from
      // beyond the end of a short file.
      ASSERT_GE(bytes.size(), c.magic.size());
      EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + c.magic.size()), c.magic);
    }
  }
}

// What list's help says of its last column: a picture's JPEG fits in it, a clip's AVI
// is larger than it.
TEST(CliConventions, ListsReportedSizeIsWhatItsHelpSays) {
  TempDir dir;
  const Outcome list = Klycam({"list", "--json"});
  ASSERT_EQ(list.status, 0) << list.err;
  // The files are fetched under the camera's names, so each entry of the list leads straight to
  // its download below.
  ASSERT_EQ(Klycam({"get", "--all", "-o", dir.path()}).status, 0);
  for (const json& f : json::parse(list.out)) {
    SCOPED_TRACE(f.dump());
    const std::uintmax_t bytes = fs::file_size(dir / f.at("name").get<std::string>());
    const std::uintmax_t reported = f.at("fileSize").get<std::uintmax_t>();
    // The reported size is therefore no exact length for either kind: it is an upper bound for a
    // picture and too small for a clip.
    if (f.at("kind") == "picture") {
      EXPECT_LT(bytes, reported);
    } else {
      EXPECT_GT(bytes, reported);
    }
  }
  const Outcome help = Klycam({"list", "--help"});
  EXPECT_TRUE(Has(help.out, "  reported ")) << help.out;
  EXPECT_TRUE(Has(help.out, "  delivered ")) << help.out;
  // The plain table must end its heading with the same two words that the help explains.
  EXPECT_TRUE(Has(Klycam({"list"}).out, "delivered   reported\n"));
}

}  // namespace
}  // namespace kly::cli

namespace kly::cli {
namespace {

// One rule for every command: a value option takes the next argument whatever it looks
// like, "--name=value" is the same, "--" ends the options (klycam's own too).
TEST(CliConventions, OptionValuesAndDoubleDashFollowOneRule) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string made;    // a file the run writes, in its folder
    std::string output;  // on stdout or stderr
  };
  // Two cases show the rule from both sides. In "get 1 -o -h" the -h is the value of -o and
  // becomes a folder; in "get 1 -- -h" it comes after the end of the options and is read as a file
  // number, which fails with status 2.
  for (const Case& c : std::vector<Case>{
           {{"get", "1", "-o", "-h"}, 0, "-h/Pict0001.jpg", "wrote -h/Pict0001.jpg"},
           {{"get", "1", "--output=-q"}, 0, "-q/Pict0001.jpg", "wrote -q/Pict0001.jpg"},
           {{"get", "1", "--filename", "-q"}, 0, "-q", "wrote ./-q"},
           {{"thumbs", "1", "-o", "--help"}, 0, "--help/Pict0001.bmp", "wrote --help/Pict0001.bmp"},
           {{"thumbs", "1", "--sheet", "-h.bmp"}, 0, "-h.bmp", "contact sheet of 1 thumbnail"},
           {{"mkimage", "--animation=2", "--", "-x.img"}, 0, "-x.img", "wrote -x.img"},
           {{"mkimage", "--from-sample", "--force", "a.img", "--animation", "2"}, 0, "a.img",
            "wrote a.img"},
           {{"--", "list"}, 0, "", "Pict0001.jpg"},
           {{"-q", "--", "info"}, 0, "", "firmware    1.05"},
           {{"get", "1", "--", "-h"}, 2, "", "not a file number or range: '-h'"},
           {{"mkimage", "m.img", "--raw=1"}, 2, "", "option --raw takes no value"},
           {{"mkimage", "m.img", "--animation"}, 2, "", "option --animation needs a value"}}) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    TempDir dir;
    RunSetup setup;
    // The cases write to relative names such as -h and a.img, so each run needs a working folder
    // of its own; the checks below look for the files there.
    setup.cwd = dir.path();
    const Outcome run = Klycam(c.args, setup);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_TRUE(Has(run.out + run.err, c.output)) << run.out << run.err;
    if (!c.made.empty()) {
      EXPECT_TRUE(fs::is_regular_file(dir / c.made)) << c.made;
    } else {
      // An empty made covers the refused commands as well as list and info: neither kind may leave
      // anything in the folder.
      EXPECT_TRUE(fs::is_empty(dir.path()));
    }
  }
}

}  // namespace
}  // namespace kly::cli

namespace kly::cli {
namespace {

// JSON text is UTF-8: names that are not (a Latin-1 folder, a stray byte) still give
// records a strict parser reads, each stray byte a U+FFFD.
TEST(CliConventions, JsonStaysUtf8WhateverTheNames) {
  // These three bytes are U+FFFD, the replacement character, written in UTF-8.
  const std::string fffd = "\xef\xbf\xbd";
  struct Case {
    std::string folder, filename;  // as given
    std::string shown;             // the path's tail in the record
  };
  // The number of replacements follows the bytes, not the characters intended. C0 can never start
  // a sequence, so C0 AF gives two; ED may not be followed by A0, so ED A0 80 gives three. The
  // last case is valid UTF-8 and must pass through unchanged.
  for (const Case& c : std::vector<Case>{
           {"\xff", "%f.%C", fffd + "/Pict0001.jpg"},
           {"caf\xe9", "%f.%C", "caf" + fffd + "/Pict0001.jpg"},
           {"o", "caf\xe9.jpg", "o/caf" + fffd + ".jpg"},
           {"\xc0\xaf", "%f.%C", fffd + fffd + "/Pict0001.jpg"},          // an overlong "/"
           {"\xed\xa0\x80", "%f.%C", fffd + fffd + fffd + "/Pict0001.jpg"},  // a surrogate
           {"caf\xc3\xa9 \xf0\x9f\x93\xb7", "%f.%C", "caf\xc3\xa9 \xf0\x9f\x93\xb7/Pict0001.jpg"}}) {
    SCOPED_TRACE(c.shown);
    TempDir dir;
    const Outcome run =
        Klycam({"get", "1", "--json", "-o", dir / c.folder, "--filename", c.filename});
    ASSERT_EQ(run.status, 0) << run.err;
    const nlohmann::json record = nlohmann::json::parse(run.out);  // throws on bad UTF-8
    // Only the record is altered: klycam was given the raw bytes as its folder and file name,
    // while the path here holds the replacements.
    EXPECT_EQ(record.at("path").get<std::string>(), dir / c.shown);
  }
}

}  // namespace
}  // namespace kly::cli
