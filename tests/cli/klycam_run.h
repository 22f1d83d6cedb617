// Running the klycam binary of this build as a user runs it: arguments without a shell,
// stdin from given text, stdout and stderr apart; or on a pseudo-terminal, typing an
// answer when a prompt shows.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kly::cli {

struct Outcome {
  int status = -1;  // exit status; -1 when it did not exit normally
  std::string out;  // stdout (on a terminal: everything the terminal showed)
  std::string err;
};

// stdin is `input` (empty: at its end at once), not a terminal. With `asUser` >= 0 the
// program runs under that user and group id (the caller must be root).
Outcome Klycam(const std::vector<std::string>& args, const std::string& input = "",
               int asUser = -1);

// What else a run is given.
struct RunSetup {
  std::string input;
  std::vector<std::pair<std::string, std::string>> environment;
  std::uint64_t fileSizeLimit = 0;  // RLIMIT_FSIZE: writes beyond fail with EFBIG
  std::string stopAt;               // "write:N" or "fsync:N": see shim/stop_at_call.c
  bool noRenameFlags = false;       // renameat2 refuses RENAME_NOREPLACE (the shim again)
  std::string callLog;              // the shim logs renames and fsyncs to this file
  std::string stdoutTo;             // stdout opened on this file (e.g. /dev/full), not read back
  bool closeStdout = false;         // stdout closed, as with >&-
  int asUser = -1;                  // as Klycam's `asUser`
  int stdinFd = -1;                 // stdin read from this descriptor instead of `input`
  std::string cwd;                  // the folder it runs in (empty: the test's own)
};
Outcome Klycam(const std::vector<std::string>& args, const RunSetup& setup);
// Another program (a script of the tree) run the same way.
Outcome RunProgram(const std::string& program, const std::vector<std::string>& args,
                   const RunSetup& setup = {});

// Several runs started together, each as soon as the one before has been forked, and
// waited for; the outcomes in the order given.
std::vector<Outcome> KlycamTogether(const std::vector<std::vector<std::string>>& runs,
                                    const RunSetup& setup = {});

// klycam started with a stop point, and waited for until it stops there.
class StoppedKlycam {
 public:
  StoppedKlycam(const std::vector<std::string>& args, const RunSetup& setup);
  ~StoppedKlycam();
  StoppedKlycam(const StoppedKlycam&) = delete;
  StoppedKlycam& operator=(const StoppedKlycam&) = delete;
  bool stopped() const { return stopped_; }
  // Sends `signal`, lets it go on and waits for its end.
  Outcome Resume(int signal);

 private:
  struct Io;
  Io* io_;
  int pid_ = -1;
  bool stopped_ = false;
};

// stdin, stdout and stderr on one pseudo-terminal; `answer` is typed once `prompt`
// has appeared (empty prompt: nothing typed).
Outcome KlycamOnTerminal(const std::vector<std::string>& args, const std::string& prompt = "",
                         const std::string& answer = "");

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// klycam with stdin on a pipe, so that it waits at a prompt until answered.
class PromptedKlycam {
 public:
  explicit PromptedKlycam(const std::vector<std::string>& args, RunSetup setup = {});
  ~PromptedKlycam();
  PromptedKlycam(const PromptedKlycam&) = delete;
  PromptedKlycam& operator=(const PromptedKlycam&) = delete;
  // Whether its stderr shows `text` within 20 seconds.
  bool WaitFor(const std::string& text);
  // Types `answer`, ends stdin and waits for the end.
  Outcome Answer(const std::string& answer);

 private:
  TempDir io_;
  int pid_ = -1;
  int typing_ = -1;
};

std::vector<std::uint8_t> ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes);
// Whether `part` appears in `text` (a message, an output).
bool Has(const std::string& text, const std::string& part);

// What the library itself says about every file of a camera image: KLY_GetFileInfo in
// this process, on an emulator loaded from the file.
struct CameraFile {
  int number = 0;
  std::string name;
  int kind = 0;
  int width = 0, height = 0, deliveredWidth = 0, deliveredHeight = 0;
};
std::vector<CameraFile> FilesOf(const std::string& imagePath);

// The sample camera built with the tree.
std::string SampleCamera();

}  // namespace kly::cli
