// The camera id setting: entries, the variable, the files, their precedence and the
// messages for what is wrong.
#include "platform/usb/usb_camera_ids.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace kly::usb {
namespace {

namespace fs = std::filesystem;

// Feeds camera id text to the parsers and compares the ids, origins and messages that come back.
// One table runs single entries through ParseUsbCameraEntry; another sets environment variables
// and compares what UsbIdSources::FromEnvironment finds. The SettingTest cases write real files to
// a folder of their own and parse one source directly, or hand several to LoadUsbIdSetting, which
// merges them in order. Results gather in a UsbIdSetting: accepted ids go to cameras with the
// place they came from, refused text to problems, so a bad line does not stop the lines after it.
struct EntryCase {
  const char* name;
  const char* text;
  bool ok;
  std::uint16_t vendor, product;
  RequestForm form;
  std::uint8_t interfaceNumber;
  const char* error;  // a part of the message when !ok
};

class EntryTest : public ::testing::TestWithParam<EntryCase> {};

// The return value is asserted first, so a wrong verdict ends the case before any field is
// compared. The ids, form and interface of a refused entry are not looked at; the zeros in those
// rows are only fillers.
TEST_P(EntryTest, ParsesOrSaysWhatIsWrong) {
  const EntryCase& c = GetParam();
  UsbCameraId id;
  std::string error;
  ASSERT_EQ(ParseUsbCameraEntry(c.text, &id, &error), c.ok) << error;
  if (c.ok) {
    EXPECT_EQ(id.vendor, c.vendor);
    EXPECT_EQ(id.product, c.product);
    EXPECT_EQ(id.form, c.form);
    EXPECT_EQ(id.interfaceNumber, c.interfaceNumber);
  } else {
    // The table gives only a part of the message, so wording around it may change without breaking
    // the case.
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

// The value-initialised form must equal vendor and device: OptionsInAnyOrder spells out
// type=vendor recipient=device and expects this same constant.
constexpr RequestForm kDefault{};
constexpr RequestForm kClassInterface{RequestType::kClass, Recipient::kInterface};

// The last argument turns each row's name into the test's suffix. GoogleTest wants these names
// unique and without blanks or punctuation, so a new row needs a plain word of its own.
INSTANTIATE_TEST_SUITE_P(
    Entries, EntryTest,
    ::testing::Values(
        EntryCase{"IdsOnly", "0a1b:0102", true, 0x0A1B, 0x0102, kDefault, 0, ""},
        EntryCase{"UpperCaseAndBlanks", " \tABCD:EF01  ", true, 0xABCD, 0xEF01, kDefault, 0, ""},
        EntryCase{"AllOptions", "1234:5678 type=class recipient=interface interface=2", true,
                  0x1234, 0x5678, kClassInterface, 2, ""},
        EntryCase{"OptionsInAnyOrder", "1234:5678 interface=255 type=vendor recipient=device", true,
                  0x1234, 0x5678, kDefault, 255, ""},
        EntryCase{"ShortIds", "4b8:102", false, 0, 0, kDefault, 0,
                  "\"4b8:102\" is not a camera id"},
        EntryCase{"LongProduct", "0a1b:01020", false, 0, 0, kDefault, 0, "VVVV:PPPP"},
        EntryCase{"LongVendor", "12345:0678", false, 0, 0, kDefault, 0, "VVVV:PPPP"},
        EntryCase{"WrongSeparator", "0a1b-0102", false, 0, 0, kDefault, 0, "VVVV:PPPP"},
        EntryCase{"NotHex", "0a1b:01g2", false, 0, 0, kDefault, 0, "VVVV:PPPP"},
        EntryCase{"Empty", "   ", false, 0, 0, kDefault, 0, "empty entry"},
        EntryCase{"BadType", "0a1b:0102 type=bulk", false, 0, 0, kDefault, 0,
                  "type must be vendor or class, not \"bulk\""},
        EntryCase{"BadRecipient", "0a1b:0102 recipient=endpoint", false, 0, 0, kDefault, 0,
                  "recipient must be device or interface"},
        EntryCase{"InterfaceTooLarge", "0a1b:0102 interface=256", false, 0, 0, kDefault, 0,
                  "interface must be a number from 0 to 255"},
        EntryCase{"InterfaceNegative", "0a1b:0102 interface=-1", false, 0, 0, kDefault, 0,
                  "interface must be a number"},
        EntryCase{"InterfaceMissing", "0a1b:0102 interface=", false, 0, 0, kDefault, 0,
                  "interface must be a number"},
        EntryCase{"BareWord", "0a1b:0102 class", false, 0, 0, kDefault, 0,
                  "unknown option \"class\""},
        EntryCase{"Twice", "0a1b:0102 type=class type=vendor", false, 0, 0, kDefault, 0,
                  "type= is given twice"},
        EntryCase{"TwoIds", "0a1b:0102 1234:5678", false, 0, 0, kDefault, 0, "unknown option"}),
    [](const auto& info) { return std::string(info.param.name); });

class SettingTest : public ::testing::Test {
 protected:
  // The process id and the test name keep tests running side by side in separate folders. Removing
  // the folder first clears what an interrupted run with the same process id may have left.
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("kly-usb-ids-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  // Returns the full path, which the parsers take and repeat in origins and messages. Binary mode
  // keeps \r\n as written, and the temporary stream closes at the end of its statement, so the
  // text is on disk before a parser opens the file.
  std::string Write(const std::string& name, const std::string& text) {
    const fs::path p = dir / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }
  fs::path dir;
};

TEST_F(SettingTest, VariableEntriesAreSeparatedByCommasAndBadOnesNamed) {
  UsbIdSetting s;
  // Empty pieces between commas are neither errors nor counted: after entries 1 and 2 comes an
  // empty piece, and zz:zz is still entry 3. The trailing comma adds nothing either.
  ParseUsbIdVariable("0a1b:0102, 1234:5678 type=class,,zz:zz,", &s);
  ASSERT_EQ(s.cameras.size(), 2u);
  EXPECT_EQ(s.cameras[0].vendor, 0x0A1B);
  EXPECT_EQ(s.cameras[1].form.type, RequestType::kClass);
  EXPECT_EQ(s.cameras[1].origin, "KLY4QZT_USB entry 2");
  ASSERT_EQ(s.problems.size(), 1u);
  // rfind with position 0 matches only at the start, so this tests a prefix and leaves the rest of
  // the message open.
  EXPECT_EQ(s.problems[0].rfind("KLY4QZT_USB entry 3: \"zz:zz\" is not a camera id", 0), 0u)
      << s.problems[0];
}

TEST_F(SettingTest, FileLinesWithCommentsAndBadLinesNamedByLine) {
  const std::string path = Write("usb.conf",
                                 "# cameras\r\n"
                                 "\n"
                                 "0a1b:0102   # the first one\r\n"
                                 "0a1b:0103 recipient=sideways\n"
                                 "\t1234:5678 interface=1");
  UsbIdSetting s;
  ParseUsbIdFile(path, &s);
  ASSERT_EQ(s.cameras.size(), 2u);
  EXPECT_EQ(s.cameras[0].origin, path + " line 3");
  EXPECT_EQ(s.cameras[1].interfaceNumber, 1);
  EXPECT_EQ(s.cameras[1].origin, path + " line 5");
  ASSERT_EQ(s.problems.size(), 1u);
  EXPECT_EQ(s.problems[0],
            path + " line 4: recipient must be device or interface, not \"sideways\"");
}

// The first place that names an id supplies the whole entry. 1111:2222 keeps type=class from the
// variable although the user's file lists it plainly, and 3333:4444 keeps interface 3 although the
// system's file would give 0. Repeats across places are not problems.
TEST_F(SettingTest, TheVariableComesFirstThenTheUsersFileThenTheSystemsFile) {
  UsbIdSources sources;
  sources.variable = "1111:2222 type=class";
  sources.files = {Write("user.conf", "1111:2222\n3333:4444 interface=3\n"),
                   Write("system.conf", "3333:4444\n5555:6666\n")};
  const UsbIdSetting s = LoadUsbIdSetting(sources);
  EXPECT_TRUE(s.problems.empty());
  ASSERT_NE(s.Find(0x1111, 0x2222), nullptr);
  EXPECT_EQ(s.Find(0x1111, 0x2222)->form.type, RequestType::kClass);
  ASSERT_NE(s.Find(0x3333, 0x4444), nullptr);
  EXPECT_EQ(s.Find(0x3333, 0x4444)->interfaceNumber, 3);
  ASSERT_NE(s.Find(0x5555, 0x6666), nullptr);
  EXPECT_EQ(s.Find(0x5555, 0x6666)->origin, sources.files[1] + " line 2");
  EXPECT_EQ(s.Find(0x5555, 0x6667), nullptr);
}

TEST_F(SettingTest, AnIdTwiceInOneFileIsReported) {
  const std::string path = Write("usb.conf", "0a1b:0102\n0A1B:0102 type=class\n");
  UsbIdSetting s;
  ParseUsbIdFile(path, &s);
  ASSERT_EQ(s.cameras.size(), 1u);
  EXPECT_EQ(s.cameras[0].form.type, RequestType::kVendor);
  ASSERT_EQ(s.problems.size(), 1u);
  EXPECT_EQ(s.problems[0], path + " line 2: 0a1b:0102 is already listed (" + path + " line 1)");
}

// What users run into: one file under two names, an id in their file and in /etc, an
// editor's byte-order mark. Each camera is listed once, from the first place naming it.
TEST_F(SettingTest, OneFileIsReadOnceDuplicatesAcrossPlacesMergeAByteOrderMarkIsSkipped) {
  struct File {
    std::string name;
    std::string text;  // "->NAME": a symbolic link to that file
  };
  struct Case {
    const char* name;
    // Left as {} in a case, this means the variable is not set at all, which differs from an empty
    // string.
    std::optional<std::string> variable;
    std::vector<File> files;
    std::vector<std::string> cameras;  // "vvvv:pppp interface N from ORIGIN", ORIGIN relative
  };
  const Case cases[] = {
      {"SameFileTwice",
       {},
       {{"a.conf", "0a1b:0102\n"}, {"a.conf", ""}},
       {"0a1b:0102 interface 0 from a.conf line 1"}},
      {"SameFileThroughALink",
       {},
       {{"a.conf", "0a1b:0102\n"}, {"b.conf", "->a.conf"}},
       {"0a1b:0102 interface 0 from a.conf line 1"}},
      {"InTheUsersFileAndTheSystems",
       {},
       {{"user.conf", "0a1b:0102 interface=1\n"}, {"system.conf", "1234:5678\n0a1b:0102\n"}},
       {"0a1b:0102 interface 1 from user.conf line 1",
        "1234:5678 interface 0 from system.conf line 1"}},
      {"InTheVariableAndAFile",
       "0a1b:0102",
       {{"a.conf", "0a1b:0102 interface=2\n"}},
       {"0a1b:0102 interface 0 from KLY4QZT_USB entry 1"}},
      {"ByteOrderMark",
       {},
       {{"a.conf",
         "\xEF\xBB\xBF"
         "0a1b:0102\n1234:5678\n"}},
       {"0a1b:0102 interface 0 from a.conf line 1", "1234:5678 interface 0 from a.conf line 2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases reuse names such as a.conf. Without emptying the folder, the exists check below
    // would find an earlier case's file and keep its old text.
    fs::remove_all(dir);
    fs::create_directories(dir);
    UsbIdSources sources;
    sources.variable = c.variable;
    for (const File& f : c.files) {
      const fs::path p = dir / f.name;
      if (f.text.rfind("->", 0) == 0) {
        fs::create_symlink(dir / f.text.substr(2), p);
      } else if (!fs::exists(p)) {
        // A name listed a second time is not written again, so the empty text in SameFileTwice
        // does not wipe the file; its path is still added to the sources twice.
        Write(f.name, f.text);
      }
      sources.files.push_back(p.string());
    }
    const UsbIdSetting s = LoadUsbIdSetting(sources);
    // The streamed part is evaluated only when the expectation fails, so front() is not called on
    // an empty list.
    EXPECT_TRUE(s.problems.empty()) << s.problems.front();
    std::vector<std::string> got;
    for (const UsbCameraId& id : s.cameras) {
      std::string origin = id.origin;
      // Cuts the temporary folder from file origins so that they match the table; an origin from
      // the variable has no such prefix and stays whole.
      if (origin.rfind(dir.string() + "/", 0) == 0) origin.erase(0, dir.string().size() + 1);
      got.push_back(FormatUsbId(id.vendor, id.product) + " interface " +
                    std::to_string(id.interfaceNumber) + " from " + origin);
    }
    // Comparing the vectors checks the order too: cameras stand in the order their places were
    // read.
    EXPECT_EQ(got, c.cameras);
  }
}

TEST_F(SettingTest, AMissingFileAddsNothingAndWhatIsNoFileIsReported) {
  UsbIdSetting s;
  // Even the parent folder is absent here. Having no configuration file is a normal state, so it
  // must not produce a message.
  ParseUsbIdFile((dir / "none" / "usb.conf").string(), &s);
  EXPECT_TRUE(s.cameras.empty());
  EXPECT_TRUE(s.problems.empty());

  fs::create_directories(dir / "folder.conf");
  const std::string fifo = (dir / "fifo.conf").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);  // opening it must not wait for a writer
  ParseUsbIdFile((dir / "folder.conf").string(), &s);
  // Both calls add to the same setting, so the problems stand in call order: the folder first,
  // then the fifo.
  ParseUsbIdFile(fifo, &s);
  ASSERT_EQ(s.problems.size(), 2u);
  EXPECT_EQ(s.problems[0], (dir / "folder.conf").string() + ": is not a regular file");
  EXPECT_EQ(s.problems[1], fifo + ": is not a regular file");
}

TEST_F(SettingTest, AHugeFileIsRefused) {
  // 100 KiB of # is a single comment line, which would add nothing if it were parsed; the one
  // problem can therefore come only from the size.
  const std::string path = Write("usb.conf", std::string(100 * 1024, '#'));
  UsbIdSetting s;
  ParseUsbIdFile(path, &s);
  ASSERT_EQ(s.problems.size(), 1u);
  EXPECT_NE(s.problems[0].find("too large"), std::string::npos);
}

// Restores an environment variable when the test ends.
class ScopedVariable {
 public:
  // The old value is copied into a string before the change, because setenv or unsetenv may
  // invalidate the pointer getenv returned. A null value removes the variable for the test.
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  // An empty old_ means the variable was not set before, so it is removed again rather than left
  // as an empty string.
  ~ScopedVariable() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Holds the caller's pointer, not a copy, so the name must outlive this object; the uses here
  // pass string literals.
  const char* name_;
  std::optional<std::string> old_;
};

// In these rows nullptr means the variable is unset, while "" means it is set but empty. The files
// are listed in reading order, the user's before the system's.
struct EnvironmentCase {
  const char* name;
  const char* variable;
  const char* xdg;
  const char* home;
  std::vector<std::string> files;
  const char* system = nullptr;  // KLY4QZT_SYSCONFDIR
};

class EnvironmentTest : public ::testing::TestWithParam<EnvironmentCase> {};

TEST_P(EnvironmentTest, FindsTheVariableAndTheFiles) {
  const EnvironmentCase& c = GetParam();
  // All four variables are set or removed, so the environment of whoever runs the tests cannot
  // change the result. The guards must live until the end of the test, which is why they are named
  // objects.
  ScopedVariable v("KLY4QZT_USB", c.variable), x("XDG_CONFIG_HOME", c.xdg), h("HOME", c.home),
      e("KLY4QZT_SYSCONFDIR", c.system);
  const UsbIdSources s = UsbIdSources::FromEnvironment();
  // A variable set to an empty string still counts as present; the RelativeXdgIsIgnored row covers
  // that with "".
  EXPECT_EQ(s.variable.has_value(), c.variable != nullptr);
  // The check on s.variable is needed because a failed EXPECT above does not end the test, and the
  // next line dereferences the optional.
  if (c.variable != nullptr && s.variable) {
    EXPECT_EQ(*s.variable, c.variable);
  }
  EXPECT_EQ(s.files, c.files);
}

// A folder is used only when its path is absolute: XDG_CONFIG_HOME=cfg falls back to .config under
// HOME, and KLY4QZT_SYSCONFDIR=chroot/etc falls back to /etc. With neither XDG_CONFIG_HOME nor
// HOME there is no user's file in the list. The paths are compared as text, and the test creates
// none of them.
INSTANTIATE_TEST_SUITE_P(
    Places, EnvironmentTest,
    ::testing::Values(
        EnvironmentCase{"Xdg",
                        "0a1b:0102",
                        "/cfg",
                        "/home/u",
                        {"/cfg/kly4qzt/usb.conf", "/etc/kly4qzt/usb.conf"}},
        EnvironmentCase{"HomeWhenNoXdg",
                        nullptr,
                        nullptr,
                        "/home/u",
                        {"/home/u/.config/kly4qzt/usb.conf", "/etc/kly4qzt/usb.conf"}},
        EnvironmentCase{"RelativeXdgIsIgnored",
                        "",
                        "cfg",
                        "/home/u",
                        {"/home/u/.config/kly4qzt/usb.conf", "/etc/kly4qzt/usb.conf"}},
        EnvironmentCase{
            "NoHomeOnlyTheSystemFile", nullptr, nullptr, nullptr, {"/etc/kly4qzt/usb.conf"}},
        EnvironmentCase{"SystemFolderMoved",
                        nullptr,
                        nullptr,
                        "/home/u",
                        {"/home/u/.config/kly4qzt/usb.conf", "/chroot/etc/kly4qzt/usb.conf"},
                        "/chroot/etc"},
        EnvironmentCase{"RelativeSystemFolderIsIgnored",
                        nullptr,
                        nullptr,
                        nullptr,
                        {"/etc/kly4qzt/usb.conf"},
                        "chroot/etc"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kly::usb
