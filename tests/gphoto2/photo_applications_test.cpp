// The camera in the photo applications of the Linux desktop, with CAMLIBS on this build's
// driver alone, against the virtual USB camera: KDE's camera:/ (the kamera worker, driven
// by kioclient5 as Dolphin drives it) and Rapid Photo Downloader, run headless. klycam on
// the same camera image is the oracle for the files' bytes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "builder/snap_hook.h"
#include "emulator/camera_emulator.h"
#include "emulator/camera_image_file.h"
#include "gphoto2/driver_client_support.h"
#include "support/child_program.h"
#include "usb/virtual_usb_camera.h"

namespace kly::test {
namespace {

namespace fs = std::filesystem;
using sim::usb::VirtualUsbCamera;

// The kamera worker names a camera by its model and port; the virtual camera is always
// bus 1, device 2.
constexpr char kKdeCamera[] = "camera:/Kly4qzt camera@usb:001,002";
constexpr char kFolder[] = "/DCIM/100KLY4Q";
// Rapid Photo Downloader refuses to run as root: it runs as nobody then.
constexpr uid_t kNobody = 65534;
// What the importer may take for the sample camera's dozen files on a loaded machine.
constexpr int kImportSeconds = 240;

// The entries kioclient5 ls printed, without "." and blank lines, sorted.
std::vector<std::string> Entries(const std::string& text) {
  std::vector<std::string> names;
  for (const std::string& l : Lines(text))
    if (!l.empty() && l != ".") names.push_back(l);
  std::sort(names.begin(), names.end());
  return names;
}

bool Installed(const char* path) { return access(path, X_OK) == 0; }

// A folder of our own in /tmp that another user can pass through: the importer's user
// must reach its home, the driver and the virtual camera's testbed.
class PassableFolder {
 public:
  PassableFolder() {
    std::string pattern = "/tmp/kly4qzt-importer-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr && chmod(pattern.c_str(), 0711) == 0) path_ = pattern;
  }
  ~PassableFolder() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

class PhotoApplications : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* folder : {"home", "tmp", "out", "run", "klycam"})
      fs::create_directory(scratch_ / folder);
    fs::permissions(scratch_ / "run", fs::perms::owner_all);
  }

  void PlugIn(sim::usb::OtherUsers others = sim::usb::OtherUsers::kNone) {
    sim::CameraEmulator camera;
    std::string why;
    ASSERT_TRUE(sim::LoadCameraImage(KLY_SAMPLE_CAMERA_FILE, camera, &why)) << why;
    sim::usb::VirtualUsbCameraOptions options;
    options.otherUsers = others;
    usb_.reset();
    usb_ = PlugInForDriverClients(std::move(camera), options, &why);
    ASSERT_NE(usb_, nullptr) << why;
  }

  // The desktop's private session: its own home, runtime folder and caches.
  Environment Env(const std::string& base) const {
    Environment env = DriverClientEnvironment(*usb_, scratch_.path(), false);
    env.insert(env.end(), {{"HOME", base + "/home"},
                           {"XDG_CONFIG_HOME", base + "/home/.config"},
                           {"XDG_DATA_HOME", base + "/home/.local/share"},
                           {"XDG_CACHE_HOME", base + "/home/.cache"},
                           {"XDG_RUNTIME_DIR", base + "/run"}});
    return env;
  }

  std::vector<std::string> OracleFiles() { return kly::test::OracleFiles(scratch_); }
  std::vector<std::uint8_t> OracleBytes(const std::string& name) {
    return kly::test::OracleBytes(scratch_, name);
  }

  // The files left on the camera, by gphoto2 --get-all-files.
  std::vector<std::string> FilesOnCamera() {
    const std::string after = scratch_ / "after";
    fs::create_directory(after);
    Environment env = DriverClientEnvironment(*usb_, scratch_.path(), false);
    const ChildRun r = RunChild({"gphoto2", "--get-all-files"}, env, after);
    EXPECT_EQ(r.status, 0) << r.all();
    const std::vector<std::string> names = FilesIn(after);
    for (const std::string& name : names)
      EXPECT_EQ(FileBytes(after + "/" + name), OracleBytes(name)) << name << " changed";
    return names;
  }

  std::string out() const { return scratch_ / "out"; }

  ScratchFolder scratch_;
  std::unique_ptr<PassableFolder> passable_;  // goes after the camera whose testbed it holds
  std::unique_ptr<VirtualUsbCamera> usb_;
};

// KDE's camera:/ on kamera, as Dolphin uses it: the camera and its folders listed, a file
// described, copied and moved out, two files removed.
TEST_F(PhotoApplications, KdeListsDescribesCopiesMovesAndRemovesFiles) {
  if (!Installed("/usr/bin/kioclient5") || !fs::exists(KLY_KIO_KAMERA) ||
      !Installed("/usr/bin/dbus-run-session"))
    GTEST_SKIP() << "needs kioclient5 (kde-cli-tools), the camera:/ worker (kamera) and "
                    "dbus-run-session (dbus-user-session)";
  PlugIn();
  const std::vector<std::string> expected = OracleFiles();
  ASSERT_GE(expected.size(), 5u);
  const std::string picture = expected.front(), clip = expected.back();
  const std::string removeA = expected[1], removeB = expected[expected.size() - 3];
  const std::string camera = kKdeCamera, files = camera + kFolder + "/";
  const std::string dest = "file://" + out() + "/";
  // Each step's output and status in files of its own; --noninteractive: no dialogs.
  const auto step = [](const std::string& name, const std::string& args) {
    return "kioclient5 --noninteractive " + args + " >" + name + ".txt 2>" + name +
           ".err; echo $? >" + name + ".status\n";
  };
  const std::string script =
      "cd \"$1\"\n" + step("cameras", "ls 'camera:/'") + step("top", "ls '" + camera + "/'") +
      step("dcim", "ls '" + camera + "/DCIM'") + step("list", "ls '" + files + "'") +
      step("stat", "stat '" + files + picture + "'") +
      step("missing", "stat '" + files + "Pict0999.jpg'") +
      step("summary", "cat '" + camera + "/summary.txt'") +
      step("copy", "copy '" + files + picture + "' '" + dest + "'") +
      step("move", "move '" + files + clip + "' '" + dest + "'") +
      step("remove", "remove '" + files + removeA + "' '" + files + removeB + "'") +
      step("after", "ls '" + files + "'");
  Environment env = Env(scratch_.path());
  env.push_back({"QT_QPA_PLATFORM", "offscreen"});
  const ChildRun session =
      RunChild({"dbus-run-session", "--", "sh", "-c", script, "sh", scratch_.path()}, env,
               scratch_.path(), 120);
  ASSERT_EQ(session.status, 0) << session.all();
  auto status = [&](const char* s) { return Text(scratch_ / (std::string(s) + ".status")); };
  auto output = [&](const char* s) {
    return Text(scratch_ / (std::string(s) + ".txt")) + Text(scratch_ / (std::string(s) + ".err"));
  };
  auto listed = [&](const char* s) { return Entries(Text(scratch_ / (std::string(s) + ".txt"))); };

  ASSERT_EQ(status("cameras"), "0\n") << output("cameras");
  EXPECT_EQ(listed("cameras"), std::vector<std::string>{"Kly4qzt%20camera@usb:001,002"});
  // kamera adds the camera's texts beside its folders.
  EXPECT_EQ(status("top"), "0\n") << output("top");
  EXPECT_EQ(listed("top"), (std::vector<std::string>{"DCIM", "about.txt", "summary.txt"}));
  EXPECT_EQ(listed("dcim"), std::vector<std::string>{"100KLY4Q"}) << output("dcim");
  EXPECT_EQ(status("list"), "0\n") << output("list");
  EXPECT_EQ(listed("list"), expected);

  // A regular file of its size and type; a name the camera does not have is no file.
  EXPECT_EQ(status("stat"), "0\n") << output("stat");
  std::map<std::string, std::string> fields;
  for (const std::string& l : Lines(Text(scratch_ / "stat.txt"))) {
    const auto space = l.find(' ');
    if (space == std::string::npos) continue;
    fields[l.substr(0, space)] = l.substr(l.find_first_not_of(' ', space));
  }
  EXPECT_EQ(fields["NAME"], picture);
  EXPECT_EQ(fields["SIZE"], std::to_string(OracleBytes(picture).size()));
  EXPECT_EQ(fields["FILE_TYPE"], "0100000") << "not a regular file";
  EXPECT_EQ(fields["MIME_TYPE"], "image/jpeg");
  EXPECT_NE(status("missing"), "0\n") << output("missing");
  EXPECT_NE(output("missing").find("does not exist"), std::string::npos) << output("missing");
  // The camera's summary says what it cannot give an importer.
  EXPECT_NE(Text(scratch_ / "summary.txt").find("no clock"), std::string::npos)
      << output("summary");

  EXPECT_EQ(status("copy"), "0\n") << output("copy");
  EXPECT_EQ(status("move"), "0\n") << output("move");
  for (const std::string& name : {picture, clip})
    EXPECT_EQ(FileBytes(out() + "/" + name), OracleBytes(name)) << name;
  EXPECT_EQ(status("remove"), "0\n") << output("remove");

  // Exactly the moved file and the two removed are gone; the others keep their bytes.
  std::vector<std::string> left;
  for (const std::string& name : expected)
    if (name != clip && name != removeA && name != removeB) left.push_back(name);
  EXPECT_EQ(listed("after"), left) << output("after");
  EXPECT_EQ(FilesOnCamera(), left);
}

// The files of a folder below `root`, recursively, by name: path relative to `root`.
std::map<std::string, std::string> FilesBelow(const std::string& root) {
  std::map<std::string, std::string> found;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec)) found[it->path().filename()] = fs::relative(it->path(), root);
  }
  return found;
}

// Rapid Photo Downloader, headless under Xvfb, imports every picture and clip of the
// camera with its exact bytes. It has no option to stop after a download: the test
// watches its destination and ends it once every file is in.
TEST_F(PhotoApplications, RapidPhotoDownloaderImportsEveryFile) {
  if (!Installed("/usr/bin/rapid-photo-downloader") || !Installed("/usr/bin/Xvfb") ||
      !Installed("/usr/bin/dbus-run-session") || !Installed("/usr/bin/dbus-daemon"))
    GTEST_SKIP() << "needs rapid-photo-downloader, Xvfb (xvfb) and dbus-run-session "
                    "(dbus-user-session)";
  const bool root = geteuid() == 0;
  if (root && !Installed("/usr/bin/setpriv"))
    GTEST_SKIP() << "needs setpriv (util-linux) to run the importer as an unprivileged user";
  const std::vector<std::string> expected = OracleFiles();
  ASSERT_FALSE(expected.empty());

  passable_ = std::make_unique<PassableFolder>();
  const PassableFolder& base = *passable_;
  ASSERT_FALSE(base.path().empty());
  {
    // The testbed is made under TMPDIR.
    const char* had = std::getenv("TMPDIR");
    const std::string saved = had != nullptr ? had : "";
    setenv("TMPDIR", base.path().c_str(), 1);
    PlugIn(root ? sim::usb::OtherUsers::kOpen : sim::usb::OtherUsers::kNone);
    if (had != nullptr)
      setenv("TMPDIR", saved.c_str(), 1);
    else
      unsetenv("TMPDIR");
    if (HasFatalFailure()) return;
  }
  const std::string camlibs = base / "camlibs", home = base / "home", dest = base / "dest";
  const std::string work = base / "session";
  for (const std::string& f : {camlibs, home, dest, work, base / "run", base / "tmp"})
    fs::create_directory(f);
  fs::copy_file(std::string(KLY_CAMLIB_DIR) + "/kly4qzt.so", camlibs + "/kly4qzt.so");
  // The driver links the shared library, found beside the camlib folder.
  const std::string libdir = base / "src";
  fs::create_directory(libdir);
  fs::copy_file(KLY_LIBRARY_FILE, libdir + "/" + fs::path(KLY_LIBRARY_FILE).filename().string());
  fs::permissions(camlibs, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(camlibs + "/kly4qzt.so",
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  fs::permissions(base / "run", fs::perms::owner_all);
  // The importer's settings: into `dest`, names kept. The camera has no clock, so the
  // subfolders are made of the download's date (the default, the picture's date, fails
  // every file), and its folders are scanned whole: importers look for DCIM one folder
  // down, where cameras on PTP keep a folder per storage.
  fs::create_directories(home + "/.config/Rapid Photo Downloader");
  fs::create_directories(home + "/.local/share");  // it refuses to start without
  fs::create_directories(home + "/.cache");
  std::ofstream(home + "/.config/Rapid Photo Downloader/Rapid Photo Downloader.conf")
      << "[Device]\nscan_specific_folders=false\n"
      << "[Rename]\nphoto_download_folder=" << dest << "\nvideo_download_folder=" << dest
      << "\nphoto_subfolder=Date time, Download time, YYYYMMDD"
      << "\nvideo_subfolder=Date time, Download time, YYYYMMDD\n";
  if (root) {
    for (const std::string& f : {home, dest, work, base / "run", base / "tmp"}) {
      for (fs::recursive_directory_iterator it(f), end; it != end; ++it)
        ASSERT_EQ(lchown(it->path().c_str(), kNobody, kNobody), 0) << it->path();
      ASSERT_EQ(lchown(f.c_str(), kNobody, kNobody), 0) << f;
    }
  }

  // Xvfb on a display it chooses, a system bus for the importer's UDisks client (it gives
  // up without one), the importer on a session bus; their ids in files for the test.
  const std::string session =
      "cd \"$1\"\n"
      // A client checks that the display is reached, else Xvfb starts again; -noreset
      // keeps the server from resetting (refusing clients a moment) as it leaves.
      "for try in 1 2 3; do\n"
      "  Xvfb -displayfd 1 -nolisten tcp -noreset -screen 0 1280x1024x24 >display 2>>xvfb.log &\n"
      "  echo $! >xvfb.pid\n"
      "  for i in $(seq 300); do [ -s display ] && break; sleep 0.1; done\n"
      "  export DISPLAY=:$(cat display)\n"
      "  /usr/bin/python3 -c 'from PyQt5.QtGui import QGuiApplication as A; A([\"x\"])' "
      "2>>xvfb.log && break\n"
      "  kill $(cat xvfb.pid); wait $(cat xvfb.pid)\n"
      "done\n"
      "dbus-daemon --session --address=unix:path=$XDG_RUNTIME_DIR/system_bus --nofork "
      ">system_bus.log 2>&1 &\n"
      "echo $! >system_bus.pid\n"
      "export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/system_bus\n"
      "dbus-run-session -- sh -c 'rapid-photo-downloader --auto-download-startup on "
      "--photo-renaming off --video-renaming off --this-computer off --auto-detect on "
      "--thumbnail-cache off >importer.log 2>&1 & echo $! >importer.pid; wait'\n"
      "kill $(cat system_bus.pid) $(cat xvfb.pid)\n";
  std::vector<std::string> argv = {"sh", "-c", session, "sh", work};
  if (root) {
    argv.insert(argv.begin(), {"setpriv", "--reuid=" + std::to_string(kNobody),
                               "--regid=" + std::to_string(kNobody), "--clear-groups"});
  }
  Environment env = Env(base.path());
  for (auto& [name, value] : env) {
    if (name == "CAMLIBS") value = camlibs;
    if (name == "TMPDIR") value = base / "tmp";
    if (name == "XDG_STATE_HOME") value = home + "/.local/state";
  }
  const pid_t pid = StartChild(argv, env, base.path(), base / "session.log");
  ASSERT_GT(pid, 0);

  // Every file in, with its bytes, or the session over, or the time up.
  const auto complete = [&] {
    const std::map<std::string, std::string> found = FilesBelow(dest);
    for (const std::string& name : expected) {
      const auto f = found.find(name);
      if (f == found.end() || FileBytes(dest + "/" + f->second) != OracleBytes(name)) return false;
    }
    return true;
  };
  const auto start = std::chrono::steady_clock::now();
  bool done = false, ended = false;
  while (!(done = complete())) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      ended = true;
      break;
    }
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(kImportSeconds)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  const auto seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!ended) {
    const std::string importer = Text(work + "/importer.pid");
    const pid_t importerPid = importer.empty() ? 0 : std::stoi(importer);
    if (importerPid > 0) kill(importerPid, SIGTERM);
    WaitChild(pid, 30);  // then the whole session goes
  }
  // The importer's helpers that outlive it go with the session's process group.
  kill(-pid, SIGKILL);
  // Nothing but the camera's files, each once.
  std::vector<std::string> names;
  std::string found;
  for (const auto& [name, path] : FilesBelow(dest)) {
    names.push_back(name);
    found += path + "\n";
  }
  EXPECT_TRUE(done) << "after " << seconds << " s, in " << dest << ":\n"
                    << found << Text(work + "/importer.log").substr(0, 20000)
                    << "Xvfb on :" << Text(work + "/display") << Text(work + "/xvfb.log")
                    << Text(base / "session.log.err");
  EXPECT_EQ(names, expected);
  if (done) std::cout << "imported " << expected.size() << " files in " << seconds << " s\n";
  // What the importer copied, in pieces, counts as downloaded for the next program.
  const std::string again = work + "/again";
  fs::create_directory(again);
  if (root) ASSERT_EQ(lchown(again.c_str(), kNobody, kNobody), 0);
  std::vector<std::string> gphoto2 = {"gphoto2", "--get-all-files", "--new"};
  if (root) gphoto2.insert(gphoto2.begin(), argv.begin(), argv.begin() + 4);
  const ChildRun fresh = RunChild(gphoto2, env, again);
  EXPECT_EQ(fresh.status, 0) << fresh.all();
  EXPECT_EQ(FilesIn(again), std::vector<std::string>{}) << fresh.all();
}

}  // namespace
}  // namespace kly::test
