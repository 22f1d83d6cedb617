// The camera where desktop users meet it: GNOME's gvfs (gio) and a photo importer on
// python3-gphoto2, with CAMLIBS on this build's driver, against the virtual USB camera;
// and what listing costs on the wire, counted from the virtual camera's traffic.
// klycam on the same camera image is the oracle for the files' bytes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api/directory_record.h"
#include "builder/clip_builder.h"
#include "builder/snap_hook.h"
#include "byte_order.h"
#include "device/bridge_registers.h"
#include "emulator/camera_emulator.h"
#include "emulator/camera_image_file.h"
#include "gphoto2/driver_client_support.h"
#include "gphoto2/png_decode.h"
#include "support/child_program.h"
#include "support/jpeg_decode.h"
#include "support/riff_reader.h"
#include "usb/virtual_usb_camera.h"

namespace kly::test {
namespace {

namespace fs = std::filesystem;
using sim::usb::UsbTransfer;
using sim::usb::VirtualUsbCamera;

// The virtual camera is always bus 1, device 2.
constexpr char kGvfsCamera[] = "gphoto2://[usb:001,002]/";
// Where the camera's files are: the first DCF folder.
constexpr char kFolder[] = "/DCIM/100KLY4Q";

// One memory transfer of the camera as the traffic shows it: the word address last
// written to the address registers before the start, and the bulk bytes that followed.
struct MemoryTransfer {
  std::uint32_t address = 0;
  std::uint64_t bytes = 0;
};

std::vector<MemoryTransfer> MemoryTransfers(const std::vector<UsbTransfer>& traffic) {
  std::vector<MemoryTransfer> transfers;
  std::uint32_t address = 0;
  for (const UsbTransfer& t : traffic) {
    if (t.kind == UsbTransfer::Kind::kControl && t.requestType == 0x40 && t.request == 0) {
      if (t.index >= bridge::kAddress && t.index < bridge::kAddress + 3) {
        const unsigned shift = 8 * (t.index - bridge::kAddress);
        address = (address & ~(0xFFu << shift)) | (std::uint32_t{t.value & 0xFFu} << shift);
      } else if (t.index == bridge::kTransferStart) {
        transfers.push_back({address, 0});
      }
    } else if (t.kind == UsbTransfer::Kind::kBulk && !transfers.empty()) {
      transfers.back().bytes += t.actual;
    }
  }
  return transfers;
}

// The word addresses of the camera's directory records.
std::set<std::uint32_t> DirectoryAddresses(const sim::CameraMemory& memory) {
  std::set<std::uint32_t> addresses;
  for (std::uint32_t k = 1; k <= memory.RecordCount(); ++k)
    addresses.insert(static_cast<std::uint32_t>(memory.RecordOffset(k) / 2));
  return addresses;
}

// The sample camera made full: large clips of synthetic frames behind its files (a
// listing never decodes them).
sim::CameraEmulator FullCamera() {
  sim::CameraEmulator camera;
  std::string why;
  EXPECT_TRUE(sim::LoadCameraImage(KLY_SAMPLE_CAMERA_FILE, camera, &why)) << why;
  std::vector<std::vector<std::uint8_t>> frames(50, std::vector<std::uint8_t>(40000));
  for (std::size_t k = 0; k < frames.size(); ++k)
    for (std::size_t i = 0; i < frames[k].size(); ++i)
      frames[k][i] = static_cast<std::uint8_t>(k * 31 + i * 7);
  int added = 0;
  while (added < 8 && sim::AddClipFrames(camera.memory(), {}, frames).firstRecord != 0) ++added;
  EXPECT_GE(added, 4) << "the full camera holds too few clips";
  return camera;
}

class DesktopClients : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* folder : {"home", "tmp", "out", "run", "klycam"})
      fs::create_directory(scratch_ / folder);
    fs::permissions(scratch_ / "run", fs::perms::owner_all);
    PlugIn(SampleCamera());
  }

  static sim::CameraEmulator SampleCamera() {
    sim::CameraEmulator camera;
    std::string why;
    EXPECT_TRUE(sim::LoadCameraImage(KLY_SAMPLE_CAMERA_FILE, camera, &why)) << why;
    return camera;
  }

  void PlugIn(sim::CameraEmulator camera) {
    memory_ = camera.memory();
    usb_.reset();
    std::string error;
    usb_ = PlugInForDriverClients(std::move(camera), {}, &error);
    ASSERT_NE(usb_, nullptr) << error;
  }

  Environment Env() const {
    // The desktop's clients (python, glib) leak on their own: not ours to count.
    Environment env = DriverClientEnvironment(*usb_, scratch_.path(), false);
    env.insert(env.end(), {{"XDG_DATA_HOME", scratch_ / "home/.local/share"},
                           {"XDG_CACHE_HOME", scratch_ / "home/.cache"},
                           {"XDG_RUNTIME_DIR", scratch_ / "run"}});
    return env;
  }

  std::vector<std::string> OracleFiles() { return kly::test::OracleFiles(scratch_); }
  std::vector<std::uint8_t> OracleBytes(const std::string& name) {
    return kly::test::OracleBytes(scratch_, name);
  }

  // Bytes of file data read (not the directory), by transfer.
  std::vector<MemoryTransfer> FileTransfers() {
    const std::set<std::uint32_t> directory = DirectoryAddresses(memory_);
    std::vector<MemoryTransfer> files;
    for (const MemoryTransfer& t : MemoryTransfers(usb_->Traffic()))
      if (directory.count(t.address) == 0) files.push_back(t);
    return files;
  }

  // The bytes of every picture's scan data as the camera sends it (whole packets).
  std::uint64_t PictureBytes() const {
    std::uint64_t sum = 0;
    for (std::uint32_t k = 1; k <= memory_.RecordCount(); ++k) {
      const std::uint8_t* r = memory_.Record(k);
      if (r[0] == 0x00) sum += (LoadLe24(r + record::kDataLength) + 63) / 64 * 64;
    }
    return sum;
  }

  // gphotofs mounted on scratch/mnt for the length of `work`, which is given the folder
  // of the camera's files; skips where FUSE is not.
  template <typename Work>
  void WithGphotofs(Work&& work) {
    const std::string mount = scratch_ / "mnt";
    fs::create_directory(mount);
    const std::string log = scratch_ / "gphotofs.log";
    const pid_t pid = StartChild({"gphotofs", "-f", mount}, Env(), scratch_.path(), log);
    ASSERT_GT(pid, 0);
    if (!AwaitMount(pid, mount, scratch_.path()))
      GTEST_SKIP() << "gphotofs could not mount (FUSE not usable here?): " << Text(log + ".err");
    work(mount + kFolder);
    const ChildRun unmount = RunChild({"fusermount", "-u", mount}, {}, scratch_.path());
    EXPECT_EQ(unmount.status, 0) << unmount.all();
    EXPECT_EQ(WaitChild(pid, 60), 0) << Text(log + ".err");
  }

  ChildRun Gphoto2(const std::vector<std::string>& args, const std::string& folder,
                   const Environment& more = {}) {
    std::vector<std::string> argv = {"gphoto2"};
    argv.insert(argv.end(), args.begin(), args.end());
    Environment env = Env();
    env.insert(env.end(), more.begin(), more.end());
    return RunChild(argv, env, folder);
  }

  // The system's python with python3-gphoto2, or empty.
  std::string Python() {
    const std::string python = "/usr/bin/python3";
    return RunChild({python, "-c", "import gphoto2"}, {}, scratch_.path()).status == 0 ? python
                                                                                       : "";
  }

  std::string out() const { return scratch_ / "out"; }

  ScratchFolder scratch_;
  sim::CameraMemory memory_;
  std::unique_ptr<VirtualUsbCamera> usb_;
};

// The sizes a listing shows come from the directory and the pictures only: the clips of
// a full camera are not read, and no preview is fetched.
TEST_F(DesktopClients, ListingAFullCameraReadsOnlyThePicturesAndTheDirectory) {
  PlugIn(FullCamera());
  usb_->ClearTraffic();
  const ChildRun r = Gphoto2({"--list-files"}, out());
  ASSERT_EQ(r.status, 0) << r.all();
  std::uint64_t fileBytes = 0;
  for (const MemoryTransfer& t : FileTransfers()) fileBytes += t.bytes;
  EXPECT_EQ(fileBytes, PictureBytes());
  std::uint64_t all = 0;
  for (const MemoryTransfer& t : MemoryTransfers(usb_->Traffic())) all += t.bytes;
  EXPECT_LE(all, PictureBytes() + 256ull * memory_.RecordCount()) << "the directory read twice";
}

// A picture's exact size, once made, is kept with its lasting name: a listing in a new
// process (each gphoto2 run, each gvfs mount) reads the directory and no picture, and
// shows the same sizes.
TEST_F(DesktopClients, ASecondListingInANewProcessReadsTheDirectoryAndNoPicture) {
  const ChildRun first = Gphoto2({"--list-files"}, out());
  ASSERT_EQ(first.status, 0) << first.all();
  EXPECT_FALSE(FileTransfers().empty());
  usb_->ClearTraffic();
  const ChildRun second = Gphoto2({"--list-files"}, out());
  ASSERT_EQ(second.status, 0) << second.all();
  EXPECT_EQ(second.out, first.out);
  EXPECT_TRUE(FileTransfers().empty());
  const std::vector<MemoryTransfer> all = MemoryTransfers(usb_->Traffic());
  EXPECT_EQ(all.size(), memory_.RecordCount()) << "the directory, each record once";
  // The sizes are the files' own.
  for (const std::string& name : OracleFiles())
    EXPECT_NE(second.out.find(name), std::string::npos) << second.out;
  for (const std::string& name : OracleFiles()) {
    const std::string line = second.out.substr(second.out.find(name));
    const std::string kb = std::to_string((OracleBytes(name).size() + 1023) / 1024) + " KB";
    EXPECT_NE(line.substr(0, line.find('\n')).find(kb), std::string::npos) << line;
  }
}

// A file manager's visit: `ls -l`, `df`, a copy. What was read stays until the camera
// changes, so no file's data comes over the wire twice.
TEST_F(DesktopClients, GphotofsListingStorageAndCopyReadNothingTwice) {
  const std::vector<std::string> expected = OracleFiles();
  usb_->ClearTraffic();
  WithGphotofs([&](const std::string& mount) {
    const ChildRun ls = RunChild({"ls", "-l", mount}, {}, scratch_.path());
    EXPECT_EQ(ls.status, 0) << ls.all();
    for (const std::string& name : expected)
      EXPECT_NE(ls.out.find(std::to_string(OracleBytes(name).size()) + " "), std::string::npos)
          << name << " without its size:\n"
          << ls.out;
    const ChildRun df = RunChild({"df", mount}, {}, scratch_.path());
    EXPECT_EQ(df.status, 0) << df.all();
    for (const std::string& name : {expected.front(), expected.back()}) {
      const ChildRun cp = RunChild({"cp", mount + "/" + name, out()}, {}, scratch_.path());
      EXPECT_EQ(cp.status, 0) << cp.all();
      EXPECT_EQ(FileBytes(out() + "/" + name), OracleBytes(name)) << name;
    }
  });
  std::map<std::uint32_t, int> reads;
  for (const MemoryTransfer& t : FileTransfers()) ++reads[t.address];
  for (const auto& [address, count] : reads) EXPECT_EQ(count, 1) << "word address " << address;
  EXPECT_FALSE(reads.empty());
}

// One file that cannot be made (a picture whose length leaves the buffer, a clip whose
// record lists more frames than it holds) still shows in the folder; only its copy fails.
TEST_F(DesktopClients, ADamagedFileIsListedAndOnlyItsCopyFails) {
  const std::vector<std::string> expected = OracleFiles();
  sim::CameraEmulator camera = SampleCamera();
  std::vector<std::string> damaged;
  std::uint32_t fileNumber = 0;
  bool pictureDone = false, clipDone = false;
  for (std::uint32_t k = 1; k <= camera.memory().RecordCount(); ++k) {
    std::uint8_t* r = camera.memory().Record(k);
    if (r[0] != 0x00 && r[0] != kRecordClipFirst) continue;
    ++fileNumber;
    if (r[0] == 0x00 && !pictureDone && fileNumber >= 2) {
      StoreLe24(r + record::kDataLength, 0xFFFFFF);
      pictureDone = true;
    } else if (r[0] == kRecordClipFirst && !clipDone) {
      StoreLe16(r + record::kFrameCount, record::kMaxFrames + 1);
      clipDone = true;
    } else {
      continue;
    }
    damaged.push_back(expected.at(fileNumber - 1));
  }
  ASSERT_EQ(damaged.size(), 2u);
  PlugIn(std::move(camera));

  const ChildRun list = Gphoto2({"--list-files"}, out());
  EXPECT_EQ(list.status, 0) << list.all();
  for (const std::string& name : expected)
    EXPECT_NE(list.out.find(name), std::string::npos) << name;

  WithGphotofs([&](const std::string& mount) {
    const ChildRun ls = RunChild({"ls", mount}, {}, scratch_.path());
    EXPECT_EQ(ls.status, 0) << ls.all();
    std::vector<std::string> listed;
    std::istringstream names(ls.out);
    for (std::string n; names >> n;) listed.push_back(n);
    EXPECT_EQ(listed, expected);
    for (const std::string& name : expected) {
      const bool bad = std::find(damaged.begin(), damaged.end(), name) != damaged.end();
      const ChildRun cp = RunChild({"cp", mount + "/" + name, out()}, {}, scratch_.path());
      if (bad) {
        EXPECT_NE(cp.status, 0) << name << " copied although it cannot be made";
      } else {
        EXPECT_EQ(cp.status, 0) << name << ": " << cp.all();
        EXPECT_EQ(FileBytes(out() + "/" + name), OracleBytes(name)) << name;
      }
    }
  });
}

// GNOME's view of the camera: gvfsd's gphoto2 backend on a private session bus, driven
// by gio as Files (Nautilus) drives it. gvfs asks for the root folder as "//".
TEST_F(DesktopClients, GvfsListsDescribesCopiesAndRemovesFiles) {
  if (!fs::exists(KLY_GVFSD_PROGRAM) || !fs::exists("/usr/bin/dbus-run-session"))
    GTEST_SKIP() << "needs gvfsd (gvfs-backends) and dbus-run-session (dbus-user-session)";
#ifdef KLY_SANITIZER_PRELOAD
  // With the sanitizer runtimes preloaded into the session's bus, gvfsd and gio, the
  // session hangs until it is killed. The driver's paths are the same as in this
  // build's gphotofs and python runs, which do run instrumented.
  GTEST_SKIP() << "gvfs's session hangs with the sanitizer runtimes preloaded";
#endif
  const std::vector<std::string> expected = OracleFiles();
  ASSERT_GE(expected.size(), 4u);
  const std::string picture = expected.front(), clip = expected.back();
  // Two files to remove, the earlier one first: the camera renumbers the files behind a
  // deleted one, and the second name must still mean its file.
  const std::string removeA = expected[1], removeB = expected[expected.size() - 2];
  const std::string uri = kGvfsCamera;
  const std::string files = uri + (kFolder + 1) + "/";
  const std::string script =
      "cd \"$1\"\n" + std::string(KLY_GVFSD_PROGRAM) +
      " --no-fuse >gvfsd.log 2>&1 &\n"
      "for i in $(seq 100); do gdbus introspect --session --dest org.gtk.vfs.Daemon "
      "--object-path /org/gtk/vfs/mounttracker >/dev/null 2>&1 && break; sleep 0.1; done\n"
      "gio mount '" +
      uri +
      "' >mount.txt 2>&1; echo $? >mount.status\n"
      "gio list '" +
      uri + "' '" + uri +
      "DCIM/' >top.txt 2>&1\n"
      "gio list -l '" +
      files +
      "' >list.txt 2>&1; echo $? >list.status\n"
      "gio info -a standard::size,standard::content-type '" +
      files + picture +
      "' >info.txt 2>&1; echo $? >info.status\n"
      "gio copy '" +
      files + picture + "' '" + files + clip +
      "' out/ >copy.txt 2>&1; "
      "echo $? >copy.status\n"
      "gio remove '" +
      files + removeA + "' '" + files + removeB +
      "' >remove.txt 2>&1; "
      "echo $? >remove.status\n"
      "gio mount -u '" +
      uri + "' >unmount.txt 2>&1\n";
  fs::create_directory(scratch_ / "out");
  const ChildRun session =
      RunChild({"dbus-run-session", "--", "sh", "-c", script, "sh", scratch_.path()}, Env(),
               scratch_.path(), 60);
  ASSERT_EQ(session.status, 0) << session.all();
  auto status = [&](const char* step) { return Text(scratch_ / (std::string(step) + ".status")); };
  auto output = [&](const char* step) { return Text(scratch_ / (std::string(step) + ".txt")); };
  ASSERT_EQ(status("mount"), "0\n") << output("mount") << Text(scratch_ / "gvfsd.log");

  EXPECT_EQ(output("top"), "DCIM\n100KLY4Q\n");

  // "NAME\tSIZE\t(regular)": every file, with the size of the bytes it will deliver.
  ASSERT_EQ(status("list"), "0\n") << output("list");
  std::vector<std::string> listed;
  for (const std::string& line : Lines(output("list"))) {
    std::istringstream in(line);
    std::string name, size;
    in >> name >> size;
    listed.push_back(name);
    EXPECT_EQ(size, std::to_string(OracleBytes(name).size())) << line;
  }
  EXPECT_EQ(listed, expected);

  EXPECT_EQ(status("info"), "0\n") << output("info");
  EXPECT_NE(output("info").find("standard::size: " + std::to_string(OracleBytes(picture).size())),
            std::string::npos)
      << output("info");
  EXPECT_NE(output("info").find("standard::content-type: image/jpeg"), std::string::npos)
      << output("info");

  EXPECT_EQ(status("copy"), "0\n") << output("copy");
  for (const std::string& name : {picture, clip})
    EXPECT_EQ(FileBytes(out() + "/" + name), OracleBytes(name)) << name;

  // Exactly those two gone: the camera holds the others' bytes, in order.
  EXPECT_EQ(status("remove"), "0\n") << output("remove");
  const std::string after = scratch_ / "after";
  fs::create_directory(after);
  const ChildRun all = Gphoto2({"--get-all-files"}, after);
  ASSERT_EQ(all.status, 0) << all.all();
  std::vector<std::vector<std::uint8_t>> left, wanted;
  for (const std::string& name : FilesIn(after)) left.push_back(FileBytes(after + "/" + name));
  for (const std::string& name : expected)
    if (name != removeA && name != removeB) wanted.push_back(OracleBytes(name));
  EXPECT_EQ(left.size(), expected.size() - 2);
  EXPECT_TRUE(left == wanted) << "other files than the two removed are gone or changed";
}

// A photo importer on python3-gphoto2 (the system's python, where the module is).
TEST_F(DesktopClients, PythonGphoto2ImportsEveryFileAndCaptures) {
  const std::string python = Python();
  if (python.empty()) GTEST_SKIP() << "needs python3-gphoto2";
  const std::vector<std::string> expected = OracleFiles();
  const ChildRun r = RunChild({python, KLY_PHOTO_IMPORTER, out()}, Env(), scratch_.path());
  ASSERT_EQ(r.status, 0) << r.all();

  std::map<std::string, std::map<std::string, std::string>> files;  // name: key=value
  std::vector<std::string> detected, storage, folders, listedAfter;
  std::string captured;
  for (const std::string& line : Lines(r.out)) {
    std::istringstream in(line);
    std::string what;
    in >> what;
    if (what == "detected" || what == "storage" || what == "folders") {
      std::vector<std::string>& into =
          what == "detected" ? detected : (what == "storage" ? storage : folders);
      for (std::string w; in >> w;) into.push_back(w);
    } else if (what == "file" || what == "taken") {
      std::string name;
      in >> name;
      if (what == "taken") captured = name;
      for (std::string kv; in >> kv;) {
        const auto eq = kv.find('=');
        files[name][kv.substr(0, eq)] = kv.substr(eq + 1);
      }
    } else if (what == "listed") {
      for (std::string w; in >> w;) listedAfter.push_back(w);
    }
  }
  ASSERT_GE(detected.size(), 2u) << r.out;
  EXPECT_EQ(detected[0], "usb:001,002");
  ASSERT_EQ(storage.size(), 3u) << r.out;
  EXPECT_EQ(storage[0], "/");
  EXPECT_GT(std::stoul(storage[1]), std::stoul(storage[2]));
  EXPECT_GT(std::stoul(storage[2]), 0u);
  EXPECT_EQ(folders, (std::vector<std::string>{"/", "/DCIM", "/DCIM/100KLY4Q"}));

  std::vector<std::string> names;
  for (const auto& [name, kv] : files)
    if (name != captured) names.push_back(name);
  EXPECT_EQ(names, expected);
  for (auto& [name, kv] : files) {
    SCOPED_TRACE(name);
    const std::vector<std::uint8_t> bytes = FileBytes(out() + "/" + name);
    if (name != captured) {
      EXPECT_EQ(bytes, OracleBytes(name));
    }
    EXPECT_EQ(kv["folder"], kFolder);
    EXPECT_EQ(kv["size"], std::to_string(bytes.size()));
    EXPECT_EQ(kv["normal_length"], std::to_string(bytes.size()));
    EXPECT_EQ(kv["mtime"], "-") << "the camera has no clock";
    const bool clip = name.size() > 4 && name.substr(name.size() - 4) == ".avi";
    EXPECT_EQ(kv["type"], clip ? "video/x-msvideo" : "image/jpeg");
    EXPECT_EQ(kv["normal_mime"], kv["type"]);
    // The pixel size as an independent reader of the delivered file finds it.
    std::uint32_t width = 0, height = 0;
    if (clip) {
      const AviFile avi = ReadAviFile(bytes);
      ASSERT_TRUE(avi.ok) << avi.error;
      width = avi.width;
      height = avi.height;
    } else {
      const DecodedJpeg jpeg = DecodeJpeg(bytes.data(), bytes.size());
      ASSERT_TRUE(jpeg.ok) << jpeg.error;
      width = jpeg.width;
      height = jpeg.height;
    }
    EXPECT_EQ(kv["width"], std::to_string(width));
    EXPECT_EQ(kv["height"], std::to_string(height));
    // The preview: a PNG of 80 x 60, as long as its description says.
    EXPECT_EQ(kv["preview_type"], "image/png");
    EXPECT_EQ(kv["preview_mime"], "image/png");
    EXPECT_EQ(kv["preview_size"], kv["preview_length"]);
    RgbImage preview;
    ASSERT_TRUE(DecodePng(FileBytes(out() + "/preview_" + name + ".png"), &preview));
    EXPECT_EQ(preview.width, 80u);
    EXPECT_EQ(preview.height, 60u);
  }
  EXPECT_FALSE(captured.empty()) << r.out;
  ASSERT_FALSE(listedAfter.empty());
  EXPECT_EQ(listedAfter.back(), captured);
  EXPECT_EQ(listedAfter.size(), expected.size() + 1);
}

// Folder strings as frontends write them, through libgphoto2 to the driver: doubled and
// trailing slashes name the same folders, other names no folder, and a file is only in
// its own folder.
TEST_F(DesktopClients, FolderStringsReachTheFoldersTheyName) {
  const std::string python = Python();
  if (python.empty()) GTEST_SKIP() << "needs python3-gphoto2";
  const std::string first = OracleFiles().front();
  const char* script =
      "import sys\n"
      "import gphoto2 as gp\n"
      "c = gp.Camera()\n"
      "c.init()\n"
      "def run(what, call, *args):\n"
      "    try:\n"
      "        found = call(*args)\n"
      "        print(what, args[0], len(found) if hasattr(found, '__len__') else 'ok')\n"
      "    except gp.GPhoto2Error as e:\n"
      "        print(what, args[0], e.code)\n"
      "for f in ['/', '//', '/DCIM', '/DCIM/', '//DCIM//100KLY4Q/', '/x', '//x', '/x/',\n"
      "          '/dcim/100kly4q', '/DCIM/999KLY4Q', '/DCIM/100KLY4Q/' + sys.argv[1], 'x']:\n"
      "    run('folders', c.folder_list_folders, f)\n"
      "    run('files', c.folder_list_files, f)\n"
      "for f in ['/DCIM/100KLY4Q', '//DCIM/100KLY4Q/', '/', '/DCIM', '/x']:\n"
      "    run('info', c.file_get_info, f, sys.argv[1])\n";
  const ChildRun r = RunChild({python, "-c", script, first}, Env(), scratch_.path());
  ASSERT_EQ(r.status, 0) << r.all();
  const std::string files = std::to_string(OracleFiles().size());
  const std::vector<std::string> expected = {
      "folders / 1",
      "files / 0",
      "folders // 1",
      "files // 0",
      "folders /DCIM 1",
      "files /DCIM 0",
      "folders /DCIM/ 1",
      "files /DCIM/ 0",
      "folders //DCIM//100KLY4Q/ 0",
      "files //DCIM//100KLY4Q/ " + files,
      "folders /x -107",
      "files /x -107",
      "folders //x -107",
      "files //x -107",
      "folders /x/ -107",
      "files /x/ -107",
      "folders /dcim/100kly4q -107",
      "files /dcim/100kly4q -107",
      "folders /DCIM/999KLY4Q -107",
      "files /DCIM/999KLY4Q -107",
      "folders /DCIM/100KLY4Q/" + first + " -107",
      "files /DCIM/100KLY4Q/" + first + " -107",
      "folders x -111",
      "files x -111",  // libgphoto2's own "path not absolute"
      "info /DCIM/100KLY4Q ok",
      "info //DCIM/100KLY4Q/ ok",
      "info / -108",
      "info /DCIM -108",
      "info /x -107"};
  EXPECT_EQ(Lines(r.out), expected) << r.all();
}

// Every program that loads the drivers reads our abilities: a bad id entry goes to the
// debug log, not to the terminal of each, and the camera keeps one model name however
// many ids are set (frontends remember a camera by it).
TEST_F(DesktopClients, SettingProblemsGoToTheLogAndTheModelNameStays) {
  const Environment ids = {{"KLY4QZT_USB", usb_->idsText() + ",0a1b:0102,nonsense"}};
  const ChildRun r = Gphoto2({"--auto-detect"}, out(), ids);
  ASSERT_EQ(r.status, 0) << r.all();
  EXPECT_EQ(r.err, "");
  bool found = false;
  for (const std::string& line : Lines(r.out)) {
    if (line.rfind("Kly4qzt camera", 0) != 0) continue;
    found = true;
    EXPECT_TRUE(line.substr(0, line.find("usb:")).find_first_not_of(' ', 14) == std::string::npos)
        << "the model name changed: " << line;
  }
  EXPECT_TRUE(found) << r.out;
  const ChildRun debug = Gphoto2({"--debug", "--auto-detect"}, out(), ids);
  EXPECT_NE(debug.err.find("nonsense"), std::string::npos) << "the problem is not in the log";
}

// The camera took the picture, then reading its directory failed: the capture fails,
// but libgphoto2 must not keep the listing from before.
TEST_F(DesktopClients, ACaptureWhoseLaterStepFailsStillRelists) {
  const std::string python = Python();
  if (python.empty()) GTEST_SKIP() << "needs python3-gphoto2";
  usb_->WithCamera([](sim::CameraEmulator& c) {
    auto take = c.pictureMaker;
    c.pictureMaker = [&c, take](sim::CameraMemory& m) {
      const bool taken = take(m);
      // The directory cannot be read behind the command: its first request fails, and
      // so does the first read of a second try.
      c.faults().FailControl(1);
      c.faults().FailRead(1, sim::ReadFault::kRefused);
      return taken;
    };
  });
  const char* script =
      "import gphoto2 as gp\n"
      "c = gp.Camera()\n"
      "c.init()\n"
      "before = len(c.folder_list_files('/DCIM/100KLY4Q'))\n"
      "try:\n"
      "    c.capture(gp.GP_CAPTURE_IMAGE)\n"
      "    print('captured')\n"
      "except gp.GPhoto2Error:\n"
      "    print('failed')\n"
      "print(before, len(c.folder_list_files('/DCIM/100KLY4Q')))\n";
  const ChildRun r = RunChild({python, "-c", script}, Env(), scratch_.path());
  ASSERT_EQ(r.status, 0) << r.all();
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.all();
  EXPECT_EQ(lines[0], "failed");
  const std::size_t files = OracleFiles().size();
  EXPECT_EQ(lines[1], std::to_string(files) + " " + std::to_string(files + 1));
}

}  // namespace
}  // namespace kly::test
