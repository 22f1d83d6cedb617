// klycam setup: names a camera's USB ids for the whole system (/etc/kly4qzt/usb.conf) and
// installs the udev rule for them, so that every program of the logged-in user, the
// gphoto2 applications included, finds the camera and may open it. Only root may write
// those files; anyone else is shown the commands.
#if !defined(_WIN32)
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "command.h"
#include "exclusive_file_lock.h"
#include "platform/usb/usb_camera_ids.h"
#include "safe_output_file.h"
#include "udev_rule.h"

extern char** environ;

namespace klycam {
namespace {

struct SetupFiles {
  std::string root;  // "" for this system, else the folder given with --root
  std::string conf;  // <root>/etc/kly4qzt/usb.conf
  std::string rule;  // <root>/etc/udev/rules.d/70-kly4qzt.rules
  std::string lock;  // <root>/etc/kly4qzt/setup.lock
};

std::string Folder(const std::string& path) { return path.substr(0, path.rfind('/')); }
std::string Name(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Creates the folder and its parents, 0755 whatever the umask.
bool MakeFolders(const std::string& folder, std::string* error) {
  struct stat st;
  if (folder.empty() || stat(folder.c_str(), &st) == 0) {
    if (folder.empty() || S_ISDIR(st.st_mode)) return true;
    *error = "cannot make the folder " + folder + ": it is not a folder";
    return false;
  }
  if (!MakeFolders(Folder(folder), error)) return false;
  if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
    *error = "cannot make the folder " + folder + ": " + std::strerror(errno);
    return false;
  }
  chmod(folder.c_str(), 0755);
  return true;
}

// Whether the file is there; false with an error when it is there but not a regular file
// (a link, a folder) or cannot be read: such a file is left alone.
bool ReadConf(const std::string& path, bool* present, std::string* text, std::string* error) {
  struct stat st;
  *present = false;
  text->clear();
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return true;
    *error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = path + " is not a regular file; nothing changed";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  if (!in.good() && !in.eof()) {
    *error = "cannot read " + path;
    return false;
  }
  *present = true;
  *text = all.str();
  return true;
}

// The file as system configuration: 0644, whole or not at all.
bool WriteFile(const std::string& path, const std::string& text, std::string* error) {
  if (!MakeFolders(Folder(path), error)) return false;
  SafeOutputFile file;
  std::string why;
  if (!file.Create(Folder(path), Name(path), &why) || !file.Write(text.data(), text.size(), &why) ||
      file.Place(true, &why) != Placement::kPlaced) {
    *error = "cannot write " + path + ": " + why;
    return false;
  }
  chmod(path.c_str(), 0644);
  return true;
}

// Takes the lock of setup runs. A run that removed everything took the lock file and
// its folder with it; one waiting then makes them again.
bool LockSetup(const SetupFiles& f, ExclusiveFileLock* lock, std::string* error) {
  constexpr int kAttempts = 100;
  std::string why;
  for (int i = 0; i < kAttempts; ++i) {
    if (!MakeFolders(Folder(f.lock), error)) return false;
    if (lock->Lock(f.lock, LockWaitSeconds(), true, &why)) {
      fchmod(lock->fd(), 0600);  // only root's runs take it
      return true;
    }
    struct stat st;
    if (stat(Folder(f.lock).c_str(), &st) == 0) break;
  }
  *error = "cannot use " + f.lock + ": " + why;
  return false;
}

// Removes the file; true when it is gone (or was never there).
bool RemoveFile(const std::string& path, bool quiet, std::string* error) {
  if (unlink(path.c_str()) == 0) {
    if (!quiet) std::printf("removed %s\n", path.c_str());
    return true;
  }
  if (errno == ENOENT) return true;
  *error = "cannot remove " + path + ": " + std::strerror(errno);
  return false;
}

// The id of an entry line ("0a1b:0102 type=class  # the study"), or "" for a comment or
// a blank line.
std::string LineId(const std::string& line) {
  std::string entry = line.substr(0, line.find('#'));
  const std::size_t first = entry.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  kly::usb::UsbCameraId id;
  std::string error;
  if (!kly::usb::ParseUsbCameraEntry(entry.substr(first), &id, &error)) return "";
  return kly::usb::FormatUsbId(id.vendor, id.product);
}

bool Contains(const std::vector<std::string>& list, const std::string& item) {
  for (const std::string& s : list)
    if (s == item) return true;
  return false;
}

// Asks the running udev to read its rules again. Where there is no udev (a container, a
// chroot) the rule counts once udev runs; that is said, and is no failure.
void ReloadUdev(bool quiet) {
  pid_t pid = -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  char program[] = "udevadm", control[] = "control", reload[] = "--reload";
  char* argv[] = {program, control, reload, nullptr};
  int status = 0;
  const int spawned = posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  const bool ran = spawned == 0 && waitpid(pid, &status, 0) == pid;
  if (quiet) return;
  if (spawned != 0) {
    std::printf("udev is not installed here (no udevadm): the rule counts once it is\n");
  } else if (ran && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    std::printf("udev reloaded its rules\n");
  } else {
    std::printf("udev is not running here ('udevadm control --reload' failed): the rule counts "
                "once it runs\n");
  }
}

// What root would run, for a user who is not root.
void PrintCommands(const Invocation& inv, const SetupFiles& f, bool remove,
                   const std::vector<std::string>& given, const std::vector<std::string>& listed,
                   const std::vector<std::string>& after) {
  std::string again = "sudo " + inv.program + " setup" + (remove ? " --remove" : "");
  for (const std::string& id : given) again += " " + id;
  std::fprintf(stderr,
               "klycam: setup: only root may change %s and %s; nothing changed. Run '%s', or "
               "these commands:\n",
               f.conf.c_str(), f.rule.c_str(), again.c_str());
  if (remove && given.empty()) {
    std::printf("sudo rm -f %s %s\n", f.conf.c_str(), f.rule.c_str());
  } else if (remove) {
    for (const std::string& id : given)
      if (Contains(listed, id))
        std::printf("sudo sed -i '/^[[:space:]]*%s\\([[:space:]#]\\|$\\)/Id' %s\n", id.c_str(),
                    f.conf.c_str());
  } else {
    std::printf("sudo mkdir -p %s %s\n", Folder(f.conf).c_str(), Folder(f.rule).c_str());
    for (const std::string& id : given)
      if (!Contains(listed, id))
        std::printf("printf '%%s\\n' %s | sudo tee -a %s >/dev/null\n", id.c_str(),
                    f.conf.c_str());
  }
  if (!(remove && given.empty())) {
    if (after.empty()) {
      std::printf("sudo rm -f %s %s\n", f.conf.c_str(), f.rule.c_str());
    } else {
      std::string ids;
      for (const std::string& id : after) ids += " " + id;
      std::printf("%s udev-rule%s | sudo tee %s >/dev/null\n", inv.program.c_str(), ids.c_str(),
                  f.rule.c_str());
    }
  }
  std::printf("sudo udevadm control --reload\n");
  if (!remove) std::printf("# then plug the camera in again\n");
}

}  // namespace

int RunSetup(Invocation& inv) {
  Options options;
  std::string error;
  if (!options.Parse(inv, {{"remove", 0, false}, {"root", 0, true}}, &error))
    return UsageError(inv, error);
  const bool remove = options.Has("remove");
  SetupFiles f;
  if (const std::string* root = options.Value("root")) {
    if (root->empty() || (*root)[0] != '/')
      return UsageError(inv, "--root needs an absolute folder, not '" + *root + "'");
    f.root = *root;
    while (f.root.size() > 1 && f.root.back() == '/') f.root.pop_back();
    if (f.root == "/") f.root.clear();
  }
  f.conf = f.root + kly::usb::kSystemUsbIdFile;
  f.rule = f.root + kUdevRuleFile;
  f.lock = Folder(f.conf) + "/setup.lock";

  std::vector<std::string> given;
  for (const std::string& a : options.arguments()) {
    kly::usb::UsbCameraId id;
    if (a.find_first_of(" \t") != std::string::npos ||
        !kly::usb::ParseUsbCameraEntry(a, &id, &error))
      return UsageError(inv, "not a camera id VVVV:PPPP: '" + a + "'");
    const std::string formatted = kly::usb::FormatUsbId(id.vendor, id.product);
    if (!Contains(given, formatted)) given.push_back(formatted);
  }
  if (given.empty() && !remove)
    return UsageError(inv, "setup needs the camera's id VVVV:PPPP (as lsusb shows it)");

  const bool asRoot = !f.root.empty() || geteuid() == 0;
  // Two runs at once take turns, each reading the file as the one before left it and
  // writing both the file and the rule before the next begins, so that neither loses
  // the other's ids. The lock is on a file of its own: usb.conf is replaced by a rename,
  // and a lock on it would let the next run in between the two writes.
  ExclusiveFileLock lock;
  if (asRoot) {
    umask(022);
    struct stat st;
    if (lstat(f.conf.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
      return Fail(f.conf + " is not a regular file; nothing changed");
    if (!LockSetup(f, &lock, &error)) return Fail(error);
  }

  // The file as it is: a broken one is mended by hand first, since the library would not
  // use the camera with it anyway.
  bool present = false;
  std::string text;
  if (!ReadConf(f.conf, &present, &text, &error)) return Fail(error);
  kly::usb::UsbIdSetting setting;
  if (present) kly::usb::ParseUsbIdFile(f.conf, &setting);
  if (!setting.problems.empty() && !(remove && given.empty())) {
    for (const std::string& p : setting.problems) Fail(p);
    return Fail("setup: mend " + f.conf + " first; nothing changed");
  }
  std::vector<std::string> listed;
  for (const kly::usb::UsbCameraId& c : setting.cameras)
    listed.push_back(kly::usb::FormatUsbId(c.vendor, c.product));

  // The file afterwards: with the given ids added behind what is there, or their lines
  // taken out; the other lines and comments stay as they were.
  std::vector<std::string> after;
  std::string newText;
  if (remove && given.empty()) {
    // everything goes
  } else if (remove) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
      const std::string id = LineId(line);
      if (Contains(given, id)) continue;
      if (!id.empty()) after.push_back(id);
      newText += line + "\n";
    }
  } else {
    after = listed;
    newText = text;
    if (text.empty())
      newText =
          "# The USB ids of Kly4qzt cameras, one VVVV:PPPP a line (written by 'klycam setup';\n"
          "# see klycam(1)).\n";
    if (!newText.empty() && newText.back() != '\n') newText += "\n";
    for (const std::string& id : given) {
      if (Contains(listed, id)) continue;
      newText += id + "\n";
      after.push_back(id);
    }
  }

  if (!asRoot) {
    PrintCommands(inv, f, remove, given, listed, after);
    return kExitFailure;
  }
  bool removeLock = false;  // everything goes, the lock's file and the folder too

  if (!remove) {
    for (const std::string& id : given) {
      if (Contains(listed, id)) {
        if (!inv.quiet) std::printf("%s is in %s already\n", id.c_str(), f.conf.c_str());
      } else if (!inv.quiet) {
        std::printf("added %s to %s\n", id.c_str(), f.conf.c_str());
      }
    }
    if (newText != text && !WriteFile(f.conf, newText, &error)) return Fail(error);
  } else if (after.empty()) {
    if (text.empty()) {
      // an empty file (the lock of older runs was one), if anything: no word of it
      unlink(f.conf.c_str());
      if (!inv.quiet) std::printf("%s is not there\n", f.conf.c_str());
    } else if (!RemoveFile(f.conf, inv.quiet, &error)) {
      return Fail(error);
    }
    removeLock = true;
  } else {
    for (const std::string& id : given)
      if (!Contains(listed, id) && !inv.quiet)
        std::printf("%s is not in %s\n", id.c_str(), f.conf.c_str());
    if (newText != text && !WriteFile(f.conf, newText, &error)) return Fail(error);
    for (const std::string& id : given)
      if (Contains(listed, id) && !inv.quiet)
        std::printf("removed %s from %s\n", id.c_str(), f.conf.c_str());
  }

  // The rule follows the file: every camera it names, or no rule at all.
  if (after.empty()) {
    if (!RemoveFile(f.rule, inv.quiet, &error)) return Fail(error);
  } else {
    if (!WriteFile(f.rule, UdevRuleText(after), &error)) return Fail(error);
    if (!inv.quiet) std::printf("wrote %s\n", f.rule.c_str());
  }
  if (removeLock) {
    // Last, while it is held: a run waiting for it sees it gone and makes a new one.
    unlink(f.lock.c_str());
    rmdir(Folder(f.conf).c_str());  // only when nothing else is in it
  }
  if (f.root.empty()) {
    ReloadUdev(inv.quiet);
  } else if (!inv.quiet) {
    std::printf("udev not reloaded: the files are under %s, not this system's /etc\n",
                f.root.c_str());
  }
  if (!remove && !inv.quiet)
    std::printf("Plug the camera in again (or switch it off and on) for the rule to apply.\n");
  return kExitOk;
}

}  // namespace klycam
#endif
