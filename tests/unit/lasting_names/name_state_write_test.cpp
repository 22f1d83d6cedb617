// The name state is replaced whole: a writer stopped anywhere in its write, killed there,
// or watched by a reader while it writes, leaves the state that was there or the new
// one, never an empty or partial file. The writer is another process
// (kly_name_state_writer), stopped at a call by tests/cli/shim/stop_at_call.c.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "name_state.h"

namespace kly::names {
namespace {

namespace fs = std::filesystem;

constexpr char kCamera[] = "emulated camera 0a1b:0102 firmware 1.05";

// A state of `files` pictures, numbered from `first`: large enough that writing it takes
// more than one call.
std::string StateText(int first, int files) {
  NameState s;
  s.camera = kCamera;
  s.next = first + files;
  s.generation = static_cast<std::uint64_t>(first);
  for (int i = 0; i < files; ++i) {
    FileRecord r;
    r.kind = 1;
    r.size = static_cast<std::uint32_t>(1000 + i);
    r.width = r.deliveredWidth = 640;
    r.height = r.deliveredHeight = 480;
    r.resolutionClass = 4;
    s.files.push_back({first + i, r});
  }
  return FormatNameState(s);
}

class NameStateWriteTest : public ::testing::Test {
 protected:
  NameStateWriteTest() {
    char pattern[] = "/tmp/kly-name-state-XXXXXX";
    folder_ = mkdtemp(pattern);
    setenv("XDG_STATE_HOME", folder_.c_str(), 1);
    oldText_ = StateText(1, 2000);
    newText_ = StateText(5000, 3000);
    Save("old.txt", oldText_);
    Save("new.txt", newText_);
  }
  ~NameStateWriteTest() override {
    unsetenv("XDG_STATE_HOME");
    fs::remove_all(folder_);
  }

  void Save(const std::string& name, const std::string& text) {
    std::ofstream(folder_ + "/" + name, std::ios::binary) << text;
  }

  // The writer, started with its state folder here and the shim stopping it at `stopAt`
  // (none when empty).
  pid_t StartWriter(const std::vector<std::string>& files, const std::string& stopAt) {
    const pid_t pid = fork();
    if (pid == 0) {
      if (!stopAt.empty()) {
        setenv("LD_PRELOAD", KLY_STOP_SHIM, 1);
        setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
        setenv("KLY_STOP_AT", stopAt.c_str(), 1);
      }
      std::vector<std::string> args = {KLY_NAME_STATE_WRITER, kCamera};
      for (const std::string& f : files) args.push_back(f);
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    return pid;
  }
  pid_t StartWriterOf(const std::string& text, const std::string& stopAt) {
    return StartWriter(std::vector<std::string>{folder_ + "/" + text}, stopAt);
  }

  static int Finish(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Which state a reader finds, without the lock: "old", "new", or what else it is.
  std::string Current() {
    const std::string text = CurrentText();
    if (text == oldText_) return "old";
    if (text == newText_) return "new";
    return text.empty()     ? "empty"
           : text[0] == '<' ? text
                            : std::to_string(text.size()) + " bytes of neither";
  }
  std::string CurrentText() {
    NameStateFile file;
    std::string why, text;
    bool missing = false;
    EXPECT_TRUE(file.Open(kCamera, &why)) << why;
    if (!file.Read(&text, &missing, &why))
      return missing ? "<missing>" : "<unreadable: " + why + ">";
    return text;
  }

  std::string folder_;
  std::string oldText_;
  std::string newText_;
};

// Stopped at its first write of a regular file, at its first sync of one, after its
// first rename: the state is the old one or the new one, the new one once a rename has
// been made; so it stays when the writer is killed there, and the writer let go on
// leaves the new one.
TEST_F(NameStateWriteTest, AWriterStoppedAnywhereLeavesTheOldOrTheNewState) {
  struct Stop {
    const char* at;
    bool replaced;  // the new state must be in place at this stop
  };
  for (const Stop& stop :
       {Stop{"write:1", false}, Stop{"fsync:1", false}, Stop{"rename:1", true}}) {
    for (const bool kill : {false, true}) {
      SCOPED_TRACE(std::string(stop.at) + (kill ? ", killed there" : ", let go on"));
      ASSERT_EQ(Finish(StartWriterOf("old.txt", "")), 0);
      ASSERT_EQ(Current(), "old");

      const pid_t writer = StartWriterOf("new.txt", stop.at);
      int status = 0;
      ASSERT_EQ(waitpid(writer, &status, WUNTRACED), writer);
      ASSERT_TRUE(WIFSTOPPED(status)) << "the writer did not stop at " << stop.at;
      const std::string seen = Current();
      if (stop.replaced) EXPECT_EQ(seen, "new");
      EXPECT_TRUE(seen == "old" || seen == "new") << seen;
      if (kill) {
        ::kill(writer, SIGKILL);
        Finish(writer);
        EXPECT_EQ(Current(), seen);
      } else {
        ::kill(writer, SIGCONT);
        EXPECT_EQ(Finish(writer), 0);
        EXPECT_EQ(Current(), "new");
      }
    }
  }
}

// A reader beside a writer that keeps replacing the state: every read is one of the two
// states whole.
TEST_F(NameStateWriteTest, AReaderBesideAWriterSeesOneStateOrTheOther) {
  ASSERT_EQ(Finish(StartWriterOf("old.txt", "")), 0);
  const pid_t writer =
      StartWriter(std::vector<std::string>{folder_ + "/old.txt", folder_ + "/new.txt", "300"}, "");
  int reads = 0;
  int seenNew = 0;
  int status = 0;
  while (waitpid(writer, &status, WNOHANG) == 0) {
    const std::string found = Current();
    ++reads;
    if (found == "new") ++seenNew;
    if (found != "old" && found != "new") {
      ADD_FAILURE() << "read " << reads << " found " << found;
      ::kill(writer, SIGKILL);
      waitpid(writer, &status, 0);
      return;
    }
  }
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_GT(reads, 0);
  EXPECT_EQ(Current(), "old");  // the writer ends on the state it began with
  RecordProperty("reads", reads);
  RecordProperty("reads of the new state", seenNew);
}

}  // namespace
}  // namespace kly::names
