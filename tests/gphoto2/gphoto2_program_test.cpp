// The stock gphoto2 program (and gphotofs) with CAMLIBS on this build's driver, against
// the virtual USB camera: the way people meet the driver. klycam on the same camera
// image is the oracle for the files' bytes and the thumbnails.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api/directory_record.h"
#include "builder/snap_hook.h"
#include "byte_order.h"
#include "emulator/camera_emulator.h"
#include "emulator/camera_image_file.h"
#include "gphoto2/driver_client_support.h"
#include "gphoto2/png_decode.h"
#include "support/child_program.h"
#include "support/jpeg_decode.h"
#include "usb/virtual_usb_camera.h"

namespace kly::test {
namespace {

namespace fs = std::filesystem;
using sim::usb::VirtualUsbCamera;

// Where the camera's files are: the first DCF folder.
constexpr char kFolder[] = "/DCIM/100KLY4Q";

// A time-out short enough that a read which never completes fails at once.
constexpr char kShortTimeoutMs[] = "300";

struct Listed {
  std::string name;
  std::string line;  // the whole line gphoto2 printed for it
};

// The "#1     Pict0001.jpg ..." lines of gphoto2 --list-files.
std::vector<Listed> ListedFiles(const std::string& out) {
  std::vector<Listed> files;
  static const std::regex line(R"(^#\d+\s+(\S+)\s.*$)");
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    if (std::regex_match(l, m, line)) files.push_back({m[1], l});
  }
  return files;
}

std::vector<std::string> Names(const std::vector<Listed>& files) {
  std::vector<std::string> names;
  for (const Listed& f : files) names.push_back(f.name);
  return names;
}

// "Pict0003.avi" for a clip at position 3: names follow positions.
std::string NameAt(std::size_t position, const std::string& extension) {
  char name[32];
  std::snprintf(name, sizeof name, "Pict%04zu%s", position, extension.c_str());
  return name;
}

// The pixels of a 24-bit bottom-up bitmap file, top row first as RGB: read here from the
// bitmap headers, independently of the driver.
bool BitmapPixels(const std::vector<std::uint8_t>& bmp, RgbImage* image) {
  if (bmp.size() < 54 || bmp[0] != 'B' || bmp[1] != 'M' || LoadLe16(&bmp[28]) != 24) return false;
  image->width = LoadLe32(&bmp[18]);
  image->height = LoadLe32(&bmp[22]);
  const std::size_t offset = LoadLe32(&bmp[10]);
  const std::size_t stride = (image->width * 3 + 3) / 4 * 4;
  if (bmp.size() < offset + stride * image->height) return false;
  image->rgb.clear();
  for (std::uint32_t y = 0; y < image->height; ++y) {
    const std::uint8_t* row = &bmp[offset + stride * (image->height - 1 - y)];
    for (std::uint32_t x = 0; x < image->width; ++x) {
      image->rgb.insert(image->rgb.end(), {row[3 * x + 2], row[3 * x + 1], row[3 * x]});
    }
  }
  return true;
}

// Whether `run` appears in `lines` as consecutive lines.
bool HasRun(const std::vector<std::string>& lines, const std::vector<std::string>& run) {
  return std::search(lines.begin(), lines.end(), run.begin(), run.end()) != lines.end();
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& l : lines) all += l + "\n";
  return all;
}

class Gphoto2Program : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* folder : {"home", "tmp", "out", "klycam"})
      fs::create_directory(scratch_ / folder);
    PlugIn(SampleCamera());
  }

  // The camera image the virtual camera is loaded from, and klycam the oracle reads.
  static sim::CameraEmulator SampleCamera() {
    sim::CameraEmulator camera;
    std::string why;
    EXPECT_TRUE(sim::LoadCameraImage(KLY_SAMPLE_CAMERA_FILE, camera, &why)) << why;
    return camera;
  }

  // A fresh device on the bus holding `camera`.
  void PlugIn(sim::CameraEmulator camera, sim::usb::VirtualUsbCameraOptions options = {}) {
    usb_.reset();
    std::string error;
    usb_ = PlugInForDriverClients(std::move(camera), options, &error);
    ASSERT_NE(usb_, nullptr) << error;
  }

  // The camera as it is now, on a new device (the old one unplugged or not).
  void Replug() {
    sim::CameraEmulator again(usb_->WithCamera([](sim::CameraEmulator& c) { return c.memory(); }));
    PlugIn(std::move(again));
  }

  Environment Env(const Environment& more = {}) const {
    Environment env = DriverClientEnvironment(*usb_, scratch_.path(), true);
    env.insert(env.end(), more.begin(), more.end());
    return env;
  }

  ChildRun Gphoto2(std::vector<std::string> args, const Environment& more = {},
                   const std::string& folder = "") {
    args.insert(args.begin(), "gphoto2");
    return RunChild(args, Env(more), folder.empty() ? out() : folder);
  }

  // klycam on the camera image the virtual camera was loaded from.
  ChildRun Klycam(std::vector<std::string> args) {
    args.insert(args.begin(), {KLYCAM_PATH, "--camera", KLY_SAMPLE_CAMERA_FILE});
    return RunChild(args,
                    {{"TMPDIR", scratch_ / "tmp"},
                     {"HOME", scratch_ / "home"},
                     {"XDG_STATE_HOME", scratch_ / "klycam/state"}},
                    scratch_.path());
  }

  // What klycam get --all writes: the files of the sample camera, by name.
  std::vector<std::string> OracleFiles() {
    return kly::test::OracleFiles(scratch_, {{"XDG_STATE_HOME", scratch_ / "klycam/state"}});
  }
  std::vector<std::uint8_t> OracleBytes(const std::string& name) {
    return kly::test::OracleBytes(scratch_, name);
  }

  std::string out() const { return scratch_ / "out"; }

  // gphotofs on `mount`: its process, or 0 with the reason when it cannot mount.
  pid_t MountGphotofs(const std::string& mount, const std::string& log, std::string* why) {
    fs::create_directory(mount);
    const pid_t pid = StartChild({"gphotofs", "-f", mount}, Env(), scratch_.path(), log);
    if (pid <= 0) return 0;
    if (AwaitMount(pid, mount, scratch_.path())) return pid;
    *why = "gphotofs could not mount (FUSE not usable here?): " +
           std::string(FileBytes(log + ".err").begin(), FileBytes(log + ".err").end());
    return 0;
  }

  ScratchFolder scratch_;
  std::unique_ptr<VirtualUsbCamera> usb_;
};

TEST_F(Gphoto2Program, AutoDetectFindsTheCameraOnItsPort) {
  const ChildRun r = Gphoto2({"--auto-detect"});
  ASSERT_EQ(r.status, 0) << r.all();
  EXPECT_NE(r.out.find("Kly4qzt camera"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("usb:"), std::string::npos) << r.out;
}

TEST_F(Gphoto2Program, AutoDetectFindsNothingWithoutTheIds) {
  const ChildRun r = Gphoto2({"--auto-detect"}, {{"KLY4QZT_USB", ""}});
  ASSERT_EQ(r.status, 0) << r.all();
  EXPECT_EQ(r.out.find("Kly4qzt camera"), std::string::npos) << r.out;
}

TEST_F(Gphoto2Program, SummaryShowsTheFirmwareVersionAndTheCounts) {
  const ChildRun info = Klycam({"info", "--json"});
  ASSERT_EQ(info.status, 0) << info.all();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(
      info.out, m,
      std::regex(R"re("firmware":"([^"]*)".*"files":(\d+),"freeBytes":(\d+),"usedBytes":(\d+))re")))
      << info.out;
  const ChildRun r = Gphoto2({"--summary"});
  ASSERT_EQ(r.status, 0) << r.all();
  EXPECT_NE(r.out.find("Firmware version: " + m[1].str()), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Files: " + m[2].str() + " "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Free memory: " + m[3].str() + " bytes"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Used memory: " + m[4].str() + " bytes"), std::string::npos) << r.out;
  // The storage: the file memory's 13824 KB, and what is free of it.
  const ChildRun storage = Gphoto2({"--storage-info"});
  ASSERT_EQ(storage.status, 0) << storage.all();
  EXPECT_NE(storage.out.find("basedir=/"), std::string::npos) << storage.out;
  EXPECT_NE(storage.out.find("totalcapacity=13824 KB"), std::string::npos) << storage.out;
  EXPECT_NE(storage.out.find("free=" + std::to_string(std::stol(m[3].str()) / 1024) + " KB"),
            std::string::npos)
      << storage.out;
}

TEST_F(Gphoto2Program, ListFilesListsEveryFileWithItsTypeAndPixels) {
  const std::vector<std::string> expected = OracleFiles();
  ASSERT_FALSE(expected.empty());
  const ChildRun r = Gphoto2({"--list-files"});
  ASSERT_EQ(r.status, 0) << r.all();
  const std::vector<Listed> listed = ListedFiles(r.out);
  EXPECT_EQ(Names(listed), expected) << r.out;
  for (const Listed& f : listed) {
    const bool clip = f.name.ends_with(".avi");
    EXPECT_NE(f.line.find(clip ? "video/x-msvideo" : "image/jpeg"), std::string::npos) << f.line;
    EXPECT_TRUE(std::regex_search(f.line, std::regex(R"(\d+x\d+)"))) << f.line;
  }
  // The exact sizes and pixels of a picture and a clip.
  const std::string picture = expected.front(), clip = expected.back();
  // By number: gphoto2 2.5.28 itself crashes on "--show-info /NAME" for a file in "/".
  const ChildRun info =
      Gphoto2({"--show-info", "1", "--show-info", std::to_string(expected.size())});
  ASSERT_EQ(info.status, 0) << info.all();
  for (const std::string& name : {picture, clip}) {
    const std::string size = "Size:        " + std::to_string(OracleBytes(name).size()) + " byte";
    EXPECT_NE(info.out.find(size), std::string::npos) << name << "\n" << info.out;
  }
  const DecodedJpeg jpeg = DecodeJpeg(OracleBytes(picture).data(), OracleBytes(picture).size());
  ASSERT_TRUE(jpeg.ok);
  EXPECT_NE(info.out.find("Width:       " + std::to_string(jpeg.width)), std::string::npos)
      << info.out;
  EXPECT_NE(info.out.find("Height:      " + std::to_string(jpeg.height)), std::string::npos)
      << info.out;
}

// The folders of a DCF camera, as importers look for them: the files in the numbered
// folder, none in "/" or DCIM.
TEST_F(Gphoto2Program, ListFoldersShowsDcimAndTheNumberedFolder) {
  const ChildRun r = Gphoto2({"--list-folders", "--list-files"});
  ASSERT_EQ(r.status, 0) << r.all();
  const std::vector<std::string> lines = Lines(r.out);
  EXPECT_TRUE(HasRun(
      lines, {"There is 1 folder in folder '/'.", " - DCIM", "There is 1 folder in folder '/DCIM'.",
              " - 100KLY4Q", "There are 0 folders in folder '/DCIM/100KLY4Q'."}))
      << r.out;
  EXPECT_TRUE(HasRun(
      lines,
      {"There is no file in folder '/'.", "There is no file in folder '/DCIM'.",
       "There are " + std::to_string(OracleFiles().size()) + " files in folder '/DCIM/100KLY4Q'."}))
      << r.out;
}

// A camera whose counter passes 9999 goes on in the next folder, as a DCF camera does:
// the capture lands there, the folder is listed while it holds files, and deleting all
// of one folder leaves the other's files.
TEST_F(Gphoto2Program, NumbersPast9999GoOnInTheNextFolder) {
  const std::vector<std::string> before = OracleFiles();
  ASSERT_EQ(Gphoto2({"--list-files"}).status, 0);
  // The numbering as a camera that has taken 9998 pictures would have it.
  const fs::path state = scratch_ / "home/.local/state/kly4qzt";
  std::vector<fs::path> names;
  for (const auto& f : fs::directory_iterator(state))
    if (f.path().extension() == ".names") names.push_back(f.path());
  ASSERT_EQ(names.size(), 1u);
  std::string text = Text(names[0]);
  const std::string next = "\nnext " + std::to_string(before.size() + 1) + "\n";
  ASSERT_NE(text.find(next), std::string::npos) << text;
  text.replace(text.find(next), next.size(), "\nnext 9999\n");
  std::ofstream(names[0], std::ios::trunc) << text;

  const ChildRun first = Gphoto2({"--capture-image"});
  ASSERT_EQ(first.status, 0) << first.all();
  EXPECT_NE(first.out.find("/DCIM/100KLY4Q/Pict9999.jpg"), std::string::npos) << first.out;
  const ChildRun second = Gphoto2({"--capture-image"});
  ASSERT_EQ(second.status, 0) << second.all();
  EXPECT_NE(second.out.find("/DCIM/101KLY4Q/Pict10000.jpg"), std::string::npos) << second.out;

  const ChildRun list = Gphoto2({"--list-folders", "--list-files"});
  ASSERT_EQ(list.status, 0) << list.all();
  EXPECT_TRUE(HasRun(Lines(list.out),
                     {"There are 2 folders in folder '/DCIM'.", " - 100KLY4Q", " - 101KLY4Q"}))
      << list.out;
  EXPECT_TRUE(HasRun(Lines(list.out), {"There is 1 file in folder '/DCIM/101KLY4Q'."})) << list.out;
  const ChildRun get = Gphoto2({"--get-all-files"});
  ASSERT_EQ(get.status, 0) << get.all();
  std::vector<std::string> all = before;
  all.insert(all.end(), {"Pict10000.jpg", "Pict9999.jpg"});
  std::sort(all.begin(), all.end());
  EXPECT_EQ(FilesIn(out()), all);

  const ChildRun del = Gphoto2({"--delete-all-files", "--folder", "/DCIM/101KLY4Q"});
  ASSERT_EQ(del.status, 0) << del.all();
  const ChildRun after = Gphoto2({"--list-folders", "--list-files"});
  ASSERT_EQ(after.status, 0) << after.all();
  EXPECT_TRUE(HasRun(Lines(after.out), {"There is 1 folder in folder '/DCIM'.", " - 100KLY4Q"}))
      << after.out;
  std::vector<std::string> left = before;
  left.push_back("Pict9999.jpg");
  EXPECT_EQ(Names(ListedFiles(after.out)), left) << after.out;
}

TEST_F(Gphoto2Program, GetAllFilesGivesKlycamsBytes) {
  const std::vector<std::string> expected = OracleFiles();
  const ChildRun r = Gphoto2({"--get-all-files"});
  ASSERT_EQ(r.status, 0) << r.all();
  ASSERT_EQ(FilesIn(out()), expected) << r.all();
  for (const std::string& name : expected) {
    EXPECT_EQ(FileBytes(out() + "/" + name), OracleBytes(name)) << name;
  }
}

TEST_F(Gphoto2Program, ThumbnailsHoldTheLibrarysThumbnailPixels) {
  const std::string bitmaps = scratch_ / "klycam/thumbs";
  const ChildRun k = Klycam({"thumbs", "--all", "-o", bitmaps});
  ASSERT_EQ(k.status, 0) << k.all();
  const ChildRun r = Gphoto2({"--get-all-thumbnails"});
  ASSERT_EQ(r.status, 0) << r.all();
  const std::vector<std::string> previews = FilesIn(out());
  const std::vector<std::string> expected = FilesIn(bitmaps);
  ASSERT_EQ(previews.size(), expected.size()) << r.all();
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const std::string stem = expected[i].substr(0, expected[i].rfind('.'));
    EXPECT_EQ(previews[i], "thumb_" + stem + ".png");
    RgbImage png, bmp;
    ASSERT_TRUE(DecodePng(FileBytes(out() + "/" + previews[i]), &png)) << previews[i];
    ASSERT_TRUE(BitmapPixels(FileBytes(bitmaps + "/" + expected[i]), &bmp)) << expected[i];
    EXPECT_EQ(png.width, 80u);
    EXPECT_EQ(png.height, 60u);
    EXPECT_EQ(png.rgb, bmp.rgb) << previews[i];
  }
}

TEST_F(Gphoto2Program, CaptureAddsOnePictureAndDownloadsIt) {
  const std::size_t before = OracleFiles().size();
  const std::string log = scratch_ / "capture.log";
  const ChildRun r =
      Gphoto2({"--capture-image-and-download", "--keep", "--debug", "--debug-logfile=" + log});
  ASSERT_EQ(r.status, 0) << r.all();
  EXPECT_TRUE(HasRun(usb_->RenderedTraffic(), {"ctrl 40 06 0000 0003 0000 -> 0"}));
  // The snap's waits, 2000 ms before the command and 3000 ms after, on the driver's
  // virtual clock: counted, not slept.
  const std::vector<std::uint8_t> bytes = FileBytes(log);
  const std::string text(bytes.begin(), bytes.end());
  const auto snapWait = text.find("wait of 2000 ms counted");
  ASSERT_NE(snapWait, std::string::npos);
  EXPECT_NE(text.find("wait of 3000 ms counted", snapWait), std::string::npos);
  // Told that the capture is complete, gphoto2 does not sit out its wait of seconds for
  // a capture event that this camera never sends.
  long eventWaitMs = 0;
  static const std::regex eventWait(R"(waiting (\d+) ms for events)");
  for (std::sregex_iterator it(text.begin(), text.end(), eventWait), end; it != end; ++it)
    eventWaitMs += std::stol((*it)[1].str());
  EXPECT_LT(eventWaitMs, 1000);
  const std::string name = NameAt(before + 1, ".jpg");
  ASSERT_EQ(FilesIn(out()), std::vector<std::string>{name}) << r.all();
  const std::vector<std::uint8_t> jpeg = FileBytes(out() + "/" + name);
  const DecodedJpeg decoded = DecodeJpeg(jpeg.data(), jpeg.size());
  EXPECT_TRUE(decoded.ok) << decoded.error;
  EXPECT_EQ(decoded.width, 640);
  EXPECT_EQ(decoded.height, 480);
  const ChildRun list = Gphoto2({"--list-files"});
  ASSERT_EQ(list.status, 0) << list.all();
  std::vector<std::string> names = OracleFiles();
  names.push_back(name);
  EXPECT_EQ(Names(ListedFiles(list.out)), names) << list.out;
}

// The camera accepts the command with its memory full and takes nothing: that is no
// capture, whatever the command's result.
TEST_F(Gphoto2Program, CaptureOnAFullCameraFailsWithAMessage) {
  sim::CameraEmulator camera = SampleCamera();
  camera.pictureMaker = [](sim::CameraMemory&) { return false; };
  PlugIn(std::move(camera));
  const ChildRun r = Gphoto2({"--capture-image-and-download", "--keep"});
  EXPECT_GT(r.status, 0) << r.all();
  EXPECT_NE(r.all().find("took no picture"), std::string::npos) << r.all();
  EXPECT_TRUE(FilesIn(out()).empty());
}

// Names follow positions: behind the deleted file every file takes the name before it,
// and the listing of the same run already shows that.
TEST_F(Gphoto2Program, DeleteFileRemovesThatFileAndTheOthersKeepTheirNames) {
  const std::vector<std::string> before = OracleFiles();
  ASSERT_GE(before.size(), 3u);
  const ChildRun r = Gphoto2({"--folder", kFolder, "--delete-file", "2", "--list-files"});
  ASSERT_EQ(r.status, 0) << r.all();
  // File 2 of the sample camera is a picture: its first record is record 2.
  EXPECT_TRUE(HasRun(usb_->RenderedTraffic(), {"ctrl 40 06 d7ff 0007 0000 -> 0"}));
  std::vector<std::string> survivors = before;
  survivors.erase(survivors.begin() + 1);
  EXPECT_EQ(Names(ListedFiles(r.out)), survivors) << r.out;

  const ChildRun get = Gphoto2({"--get-all-files"});
  ASSERT_EQ(get.status, 0) << get.all();
  ASSERT_EQ(FilesIn(out()), survivors);
  for (const std::string& name : survivors)
    EXPECT_EQ(FileBytes(out() + "/" + name), OracleBytes(name)) << name;
}

// Separate runs, as a user's: a delete and a capture between two downloads into one
// folder leave every name on the same bytes, and --skip-existing fetches the new picture.
TEST_F(Gphoto2Program, AcrossRunsNamesKeepTheirFilesAndSkipExistingFetchesTheNewPicture) {
  const std::vector<std::string> before = OracleFiles();
  ASSERT_GE(before.size(), 2u);
  ASSERT_EQ(Gphoto2({"--get-all-files"}).status, 0);
  ASSERT_EQ(FilesIn(out()), before);
  const ChildRun del = Gphoto2({"--folder", kFolder, "--delete-file", "1"});
  ASSERT_EQ(del.status, 0) << del.all();
  const ChildRun capture = Gphoto2({"--capture-image"});
  ASSERT_EQ(capture.status, 0) << capture.all();
  const std::string fresh = NameAt(before.size() + 1, ".jpg");
  EXPECT_NE(capture.out.find(fresh), std::string::npos) << capture.out;
  const ChildRun list = Gphoto2({"--list-files"});
  ASSERT_EQ(list.status, 0) << list.all();
  std::vector<std::string> now(before.begin() + 1, before.end());
  now.push_back(fresh);
  EXPECT_EQ(Names(ListedFiles(list.out)), now) << list.out;

  Environment more;
#ifdef KLY_SANITIZER_PRELOAD
  // gphoto2 leaks a copy of each name it skips, in its own code; the driver's memory is
  // checked by every other run.
  more.push_back({"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0"});
#endif
  const ChildRun get = Gphoto2({"--get-all-files", "--skip-existing"}, more);
  ASSERT_EQ(get.status, 0) << get.all();
  std::vector<std::string> all = before;
  all.push_back(fresh);
  EXPECT_EQ(FilesIn(out()), all);
  for (const std::string& name : before)
    EXPECT_EQ(FileBytes(out() + "/" + name), OracleBytes(name)) << name;
  const std::vector<std::uint8_t> jpeg = FileBytes(out() + "/" + fresh);
  EXPECT_TRUE(DecodeJpeg(jpeg.data(), jpeg.size()).ok);
  // Every name still on the camera gives the bytes it gave before.
  const std::string again = scratch_ / "again";
  fs::create_directory(again);
  ASSERT_EQ(Gphoto2({"--get-all-files"}, {}, again).status, 0);
  for (const std::string& name : FilesIn(again))
    EXPECT_EQ(FileBytes(again + "/" + name), FileBytes(out() + "/" + name)) << name;
}

// Two deletes by name in one gphoto2 --shell: each takes the file it names.
TEST_F(Gphoto2Program, TwoDeletesByNameInOneShellTakeThoseTwoFiles) {
  const std::vector<std::string> before = OracleFiles();
  ASSERT_GE(before.size(), 4u);
  const std::string folder = kFolder;
  const std::string script = "printf 'delete " + folder + "/" + before[1] + "\\ndelete " + folder +
                             "/" + before[2] + "\\nls\\nexit\\n' | gphoto2 --shell";
  const ChildRun shell = RunChild({"sh", "-c", script}, Env(), out());
  ASSERT_EQ(shell.status, 0) << shell.all();
  const ChildRun get = Gphoto2({"--get-all-files"});
  ASSERT_EQ(get.status, 0) << get.all();
  std::vector<std::string> left = before;
  left.erase(left.begin() + 1, left.begin() + 3);
  ASSERT_EQ(FilesIn(out()), left);
  for (const std::string& name : left)
    EXPECT_EQ(FileBytes(out() + "/" + name), OracleBytes(name)) << name;
}

// The Python bindings' "delete after import" loop removes exactly what it imported.
TEST_F(Gphoto2Program, APythonImportThenDeleteLoopRemovesOnlyWhatItImported) {
  const std::vector<std::string> before = OracleFiles();
  ASSERT_GE(before.size(), 5u);
  const std::string imported = scratch_ / "imported";
  fs::create_directory(imported);
  const std::string script =
      "import os, sys\n"
      "import gphoto2 as gp\n"
      "camera = gp.Camera()\n"
      "camera.init()\n"
      "folder = '/DCIM/100KLY4Q'\n"
      "names = [name for name, _ in camera.folder_list_files(folder)]\n"
      "for name in names[1:4]:\n"
      "    f = camera.file_get(folder, name, gp.GP_FILE_TYPE_NORMAL)\n"
      "    f.save(os.path.join(sys.argv[1], name))\n"
      "    camera.file_delete(folder, name)\n"
      "camera.exit()\n";
  Environment more;
#ifdef KLY_SANITIZER_PRELOAD
  // The interpreter keeps its own memory to the end; the driver's is checked elsewhere.
  more.push_back({"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0"});
#endif
  const ChildRun py = RunChild({"/usr/bin/python3", "-c", script, imported}, Env(more), out());
  ASSERT_EQ(py.status, 0) << py.all();
  const std::vector<std::string> took(before.begin() + 1, before.begin() + 4);
  ASSERT_EQ(FilesIn(imported), took);
  for (const std::string& name : took)
    EXPECT_EQ(FileBytes(imported + "/" + name), OracleBytes(name)) << name;
  const ChildRun get = Gphoto2({"--get-all-files"});
  ASSERT_EQ(get.status, 0) << get.all();
  std::vector<std::string> left = before;
  left.erase(left.begin() + 1, left.begin() + 4);
  ASSERT_EQ(FilesIn(out()), left);
  for (const std::string& name : left)
    EXPECT_EQ(FileBytes(out() + "/" + name), OracleBytes(name)) << name;
}

TEST_F(Gphoto2Program, DeleteAllFilesEmptiesTheCamera) {
  ASSERT_FALSE(OracleFiles().empty());
  const ChildRun r = Gphoto2({"--delete-all-files", "--folder", kFolder});
  ASSERT_EQ(r.status, 0) << r.all();
  EXPECT_TRUE(HasRun(usb_->RenderedTraffic(), {"ctrl 40 02 0000 0005 0000 -> 0"}));
  const ChildRun list = Gphoto2({"--list-files"});
  ASSERT_EQ(list.status, 0) << list.all();
  EXPECT_TRUE(ListedFiles(list.out).empty()) << list.out;
  const ChildRun summary = Gphoto2({"--summary"});
  EXPECT_NE(summary.out.find("Files: 0 "), std::string::npos) << summary.all();
}

// The request form of the id entry reaches the wire: the port's vendor, interface and
// class messages carry the request unchanged; a form the port cannot send is refused.
TEST_F(Gphoto2Program, TheIdEntrysRequestFormGoesOnTheWire) {
  const struct {
    const char* options;
    std::uint8_t form;  // what the virtual camera answers
    const char* out;    // bmRequestType out and in
    const char* in;
  } forms[] = {
      {"", 0x40, "40", "c0"},
      {" recipient=interface", 0x41, "41", "c1"},
      {" type=class recipient=interface", 0x21, "21", "a1"},
  };
  for (const auto& f : forms) {
    SCOPED_TRACE(f.options);
    sim::CameraEmulator camera = SampleCamera();
    sim::usb::VirtualUsbCameraOptions options;
    options.requestForm = f.form;
    PlugIn(std::move(camera), options);
    const ChildRun r = Gphoto2({"--summary"}, {{"KLY4QZT_USB", usb_->idsText() + f.options}});
    ASSERT_EQ(r.status, 0) << r.all();
    // The version: command 5/0/4, then the four version registers, one byte each.
    const std::string out(f.out), in(f.in);
    EXPECT_TRUE(
        HasRun(usb_->RenderedTraffic(),
               {"ctrl " + out + " 05 0000 0004 0000 -> 0", "ctrl " + in + " 00 0000 0e09 0001 -> 1",
                "ctrl " + in + " 00 0000 0e0a 0001 -> 1", "ctrl " + in + " 00 0000 0e0b 0001 -> 1",
                "ctrl " + in + " 00 0000 0e0c 0001 -> 1"}))
        << Joined(usb_->RenderedTraffic());
  }
  const ChildRun refused =
      Gphoto2({"--summary"}, {{"KLY4QZT_USB", usb_->idsText() + " type=class recipient=device"}});
  EXPECT_GT(refused.status, 0);
  EXPECT_NE(refused.all().find("cannot send class requests to the device"), std::string::npos)
      << refused.all();
  // The port claimed interface 0, the entry wants another one.
  const ChildRun other =
      Gphoto2({"--summary"}, {{"KLY4QZT_USB", usb_->idsText() + " interface=1"}});
  EXPECT_GT(other.status, 0);
  EXPECT_NE(other.all().find("asks for interface 1, but libgphoto2 opened interface 0"),
            std::string::npos)
      << other.all();
}

// Whatever the camera's directory says, gphoto2 gets files or an error, never a crash or
// a read outside a buffer (the sanitizer build runs the driver instrumented).
TEST_F(Gphoto2Program, ADamagedDirectoryGivesErrorsOrFilesNeverACrash) {
  using Damage = void (*)(sim::CameraEmulator&);
  const struct {
    const char* what;
    Damage damage;
  } cases[] = {
      {"unknown record types",
       [](sim::CameraEmulator& c) {
         for (std::uint32_t k = 1; k <= c.memory().RecordCount(); ++k)
           c.memory().Record(k)[0] = 0x42;
       }},
      {"longest lengths",
       [](sim::CameraEmulator& c) {
         StoreLe24(c.memory().Record(1) + record::kDataLength, 0xFFFFFF);
         StoreLe16(c.memory().Record(1) + record::kBlockCount, 0xFFFF);
       }},
      {"no pixels", [](sim::CameraEmulator& c) { c.memory().Record(1)[record::kWidthUnits] = 0; }},
      {"more files than records", [](sim::CameraEmulator& c) { c.reportedFileCount = 255; }},
      {"no records", [](sim::CameraEmulator& c) { c.reportedRecordCount = 0; }},
      {"a clip of 65535 frames",
       [](sim::CameraEmulator& c) {
         for (std::uint32_t k = 1; k <= c.memory().RecordCount(); ++k) {
           if (c.memory().Record(k)[0] == kRecordClipFirst)
             StoreLe16(c.memory().Record(k) + record::kFrameCount, 0xFFFF);
         }
       }},
      {"noise",
       [](sim::CameraEmulator& c) {
         std::uint32_t x = 12345;
         for (std::uint32_t k = 1; k <= 32; ++k) {
           for (std::size_t i = 0; i < sim::kRecordBytes; ++i) {
             x = x * 1103515245u + 12345u;
             c.memory().Record(k)[i] = static_cast<std::uint8_t>(x >> 16);
           }
         }
       }},
  };
  for (const auto& d : cases) {
    SCOPED_TRACE(d.what);
    sim::CameraEmulator camera = SampleCamera();
    d.damage(camera);
    PlugIn(std::move(camera));
    const std::string folder = scratch_ / (std::string("damaged-") + d.what);
    fs::create_directory(folder);
    const ChildRun r = Gphoto2({"--get-all-files", "--get-all-thumbnails"}, {}, folder);
    EXPECT_GE(r.status, 0) << r.all();
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
  }
}

// A device that misbehaves below the library: gphoto2 reports an error, nothing crashes.
TEST_F(Gphoto2Program, AMisbehavingDeviceGivesAnErrorNeverACrash) {
  using Setup = void (*)(VirtualUsbCamera&);
  const struct {
    const char* what;
    bool bulkIn;
    Setup setup;
    const char* message;
  } cases[] = {
      {"no bulk IN endpoint", false, [](VirtualUsbCamera&) {}, "has no bulk IN endpoint"},
      {"register reads answer nothing", true,
       [](VirtualUsbCamera& u) { u.SetRegisterReadBytes(0); }, "refused a request"},
      {"register reads answer too much", true,
       [](VirtualUsbCamera& u) { u.SetRegisterReadBytes(2); }, "refused a request"},
      {"interface claimed by another program", true,
       [](VirtualUsbCamera& u) { u.SetClaimedElsewhere(true); }, "Could not claim"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sim::CameraEmulator camera = SampleCamera();
    sim::usb::VirtualUsbCameraOptions options;
    options.bulkIn = c.bulkIn;
    PlugIn(std::move(camera), options);
    c.setup(*usb_);
    const ChildRun r = Gphoto2({"--get-all-files"});
    EXPECT_GT(r.status, 0) << r.all();
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.all();
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    EXPECT_TRUE(FilesIn(out()).empty());
  }
}

// A failed run exits with a message and a non-zero status, not a signal; the next run,
// with the camera well again, works.
void ExpectCleanFailure(const ChildRun& r, const std::string& message) {
  EXPECT_GT(r.status, 0) << r.all();
  EXPECT_NE(r.all().find(message), std::string::npos) << r.all();
}

TEST_F(Gphoto2Program, AStalledRequestFailsTheRunAndTheNextRunWorks) {
  const std::vector<std::string> expected = OracleFiles();
  // The start of every memory transfer stalls.
  usb_->WithCamera([](sim::CameraEmulator& c) { c.faults().FailRequest(0, 0x27A1); });
  ExpectCleanFailure(Gphoto2({"--get-all-files"}), "refused a request");
  usb_->WithCamera([](sim::CameraEmulator& c) { c.faults().ClearRequestFaults(); });
  fs::remove_all(out());
  fs::create_directory(out());
  const ChildRun again = Gphoto2({"--get-all-files"});
  ASSERT_EQ(again.status, 0) << again.all();
  EXPECT_EQ(FilesIn(out()), expected);
}

// The bulk transfer of the traffic that the fault hit: the first one with this outcome
// (a completed one: that brought `actual` bytes).
const sim::usb::UsbTransfer* FaultedRead(const std::vector<sim::usb::UsbTransfer>& traffic,
                                         sim::usb::UsbTransfer::Status status,
                                         std::uint32_t actual = 0) {
  for (const sim::usb::UsbTransfer& t : traffic) {
    if (t.kind == sim::usb::UsbTransfer::Kind::kBulk && t.status == status &&
        (status != sim::usb::UsbTransfer::Status::kCompleted || t.actual == actual))
      return &t;
  }
  return nullptr;
}

// The driver reads many units of a memory transfer at once. A fault inside one such
// read (a stall, which halts the endpoint until the host clears it; a short packet; a
// read the camera never answers) fails that file's download, and the next download in
// the same run (as in gphotofs, which stays) is exact.
TEST_F(Gphoto2Program, AFaultInsideALargeReadFailsThatFileAndTheNextFileIsExact) {
  using Status = sim::usb::UsbTransfer::Status;
  const std::vector<std::string> expected = OracleFiles();
  ASSERT_GE(expected.size(), 3u);
  // The second file's picture takes more than one large read: the fault hits the second.
  ASSERT_GT(OracleBytes(expected[1]).size(), 68u * 1024);
  const Environment shortTimeout = {{"KLY4QZT_USB_TIMEOUT_MS", kShortTimeoutMs}};
  const struct {
    const char* what;
    sim::ReadFault fault;
    Status status;
    std::uint32_t shortBytes;
    Environment env;
    const char* message;
  } cases[] = {
      {"stall", sim::ReadFault::kRefused, Status::kStall, 0, {}, "went away"},
      // Three units, and part of a fourth.
      {"short packet",
       sim::ReadFault::kShort,
       Status::kCompleted,
       3 * 256 + 64,
       {},
       "could not be made"},
      // The transfer ended with a unit: the units after it get nothing, not a new read.
      {"short at a unit's end",
       sim::ReadFault::kShort,
       Status::kCompleted,
       3 * 256,
       {},
       "could not be made"},
      {"never answered", sim::ReadFault::kNever, Status::kDiscarded, 0, shortTimeout,
       "did not answer in time"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PlugIn(SampleCamera());
    fs::remove_all(out());
    fs::create_directory(out());
    usb_->WithCamera([](sim::CameraEmulator& cam) { cam.faults().Clear(); });
    ASSERT_EQ(Gphoto2({"--summary"}).status, 0);
    const std::uint32_t directoryReads =
        usb_->WithCamera([](sim::CameraEmulator& cam) { return cam.faults().readsSeen(); });
    // The directory again, then the second file's first read and into its second.
    usb_->WithCamera([&](sim::CameraEmulator& cam) {
      cam.faults().FailRead(directoryReads + 2, c.fault, c.shortBytes);
    });
    usb_->ClearTraffic();
    const ChildRun r = Gphoto2({"--get-file", "2", "--get-file", "3"}, c.env);
    // gphoto2's status is that of its last action; the failed one has its message.
    EXPECT_EQ(r.status, 0) << r.all();
    EXPECT_NE(r.err.find("cannot download " + expected[1]), std::string::npos) << r.all();
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.all();
    const std::vector<sim::usb::UsbTransfer> traffic = usb_->Traffic();
    const sim::usb::UsbTransfer* hit = FaultedRead(traffic, c.status, c.shortBytes);
    ASSERT_NE(hit, nullptr) << Joined(usb_->RenderedTraffic());
    EXPECT_GT(hit->asked, 4u * 256) << "not a read of many units";
    ASSERT_EQ(FilesIn(out()), std::vector<std::string>{expected[2]}) << r.all();
    EXPECT_EQ(FileBytes(out() + "/" + expected[2]), OracleBytes(expected[2]));
  }
}

TEST_F(Gphoto2Program, AReadThatNeverCompletesTimesOutAndTheNextRunWorks) {
  const std::vector<std::string> expected = OracleFiles();
  // How many reads the directory takes, so that the fault hits a download.
  usb_->WithCamera([](sim::CameraEmulator& c) { c.faults().Clear(); });
  ASSERT_EQ(Gphoto2({"--summary"}).status, 0);
  const std::uint32_t directoryReads =
      usb_->WithCamera([](sim::CameraEmulator& c) { return c.faults().readsSeen(); });
  ASSERT_GT(directoryReads, 0u);
  usb_->WithCamera([&](sim::CameraEmulator& c) {
    c.faults().FailRead(directoryReads + 3, sim::ReadFault::kNever);
  });
  const Environment shortTimeout = {{"KLY4QZT_USB_TIMEOUT_MS", kShortTimeoutMs}};
  ExpectCleanFailure(Gphoto2({"--get-all-files"}, shortTimeout), "did not answer in time");
  // The read of many units that never came, cancelled at its time-out.
  const std::vector<sim::usb::UsbTransfer> traffic = usb_->Traffic();
  const sim::usb::UsbTransfer* never =
      FaultedRead(traffic, sim::usb::UsbTransfer::Status::kDiscarded);
  ASSERT_NE(never, nullptr);
  EXPECT_GT(never->asked, 256u);
  usb_->WithCamera([](sim::CameraEmulator& c) { c.faults().Clear(); });
  const std::string again = scratch_ / "again";
  fs::create_directory(again);
  // At the library's own time-out, as a user runs it.
  const ChildRun r = Gphoto2({"--get-all-files"}, {}, again);
  ASSERT_EQ(r.status, 0) << r.all();
  ASSERT_EQ(FilesIn(again), expected);
  for (const std::string& name : expected)
    EXPECT_EQ(FileBytes(again + "/" + name), OracleBytes(name));
}

TEST_F(Gphoto2Program, UnpluggedMidDownloadTheRunFailsAndTheNextRunWorks) {
  const std::vector<std::string> expected = OracleFiles();
  ASSERT_EQ(Gphoto2({"--summary"}).status, 0);
  // The directory's bytes (read by the summary and again by the download), then 100 KB
  // into the files.
  std::uint64_t directoryBytes = 0;
  for (const auto& t : usb_->Traffic())
    if (t.kind == sim::usb::UsbTransfer::Kind::kBulk) directoryBytes += t.actual;
  usb_->UnplugAfterBytes(2 * directoryBytes + 100 * 1024);
  ExpectCleanFailure(Gphoto2({"--get-all-files"}), "went away");
  EXPECT_FALSE(usb_->plugged());
  // Gone inside a read of many units, after some of its bytes.
  const std::vector<sim::usb::UsbTransfer> traffic = usb_->Traffic();
  const sim::usb::UsbTransfer* gone = FaultedRead(traffic, sim::usb::UsbTransfer::Status::kGone);
  ASSERT_NE(gone, nullptr);
  EXPECT_GT(gone->actual, 256u);
  EXPECT_LT(gone->actual, gone->asked);
  Replug();
  const std::string again = scratch_ / "again";
  fs::create_directory(again);
  const ChildRun r = Gphoto2({"--get-all-files"}, {}, again);
  ASSERT_EQ(r.status, 0) << r.all();
  ASSERT_EQ(FilesIn(again), expected);
  for (const std::string& name : expected)
    EXPECT_EQ(FileBytes(again + "/" + name), OracleBytes(name));
}

// gphotofs: the camera as a folder, on the same driver.
TEST_F(Gphoto2Program, GphotofsListsCopiesAndRemovesFiles) {
  const std::vector<std::string> expected = OracleFiles();
  ASSERT_GE(expected.size(), 2u);
  const std::string mount = scratch_ / "mnt";
  const std::string log = scratch_ / "gphotofs.log";
  std::string why;
  const pid_t pid = MountGphotofs(mount, log, &why);
  if (pid <= 0) GTEST_SKIP() << why;
  // The camera's folders as a DCF memory card holds them.
  const ChildRun top = RunChild({"ls", mount, mount + "/DCIM"}, {}, scratch_.path());
  EXPECT_EQ(top.status, 0) << top.all();
  EXPECT_EQ(top.out, mount + ":\nDCIM\n\n" + mount + "/DCIM:\n100KLY4Q\n");
  const std::string files = mount + kFolder;
  const ChildRun ls = RunChild({"ls", files}, {}, scratch_.path());
  EXPECT_EQ(ls.status, 0) << ls.all();
  std::vector<std::string> listed;
  std::istringstream names(ls.out);
  for (std::string n; names >> n;) listed.push_back(n);
  EXPECT_EQ(listed, expected);
  for (const std::string& name : {expected.front(), expected.back()}) {
    const ChildRun cp = RunChild({"cp", files + "/" + name, out()}, {}, scratch_.path());
    EXPECT_EQ(cp.status, 0) << cp.all();
    EXPECT_EQ(FileBytes(out() + "/" + name), OracleBytes(name)) << name;
  }
  // Two names in one rm: exactly those two go; the others keep their bytes and sizes.
  ASSERT_GE(expected.size(), 5u);
  const ChildRun rm =
      RunChild({"rm", files + "/" + expected[1], files + "/" + expected[2]}, {}, scratch_.path());
  EXPECT_EQ(rm.status, 0) << rm.all();
  std::vector<std::string> left = expected;
  left.erase(left.begin() + 1, left.begin() + 3);
  const ChildRun after = RunChild({"ls", files}, {}, scratch_.path());
  std::vector<std::string> still;
  std::istringstream afterNames(after.out);
  for (std::string n; afterNames >> n;) still.push_back(n);
  EXPECT_EQ(still, left);
  const std::string copies = scratch_ / "copies";
  fs::create_directory(copies);
  for (const std::string& name : left) {
    const ChildRun cp = RunChild({"cp", files + "/" + name, copies}, {}, scratch_.path());
    EXPECT_EQ(cp.status, 0) << cp.all();
    EXPECT_EQ(FileBytes(copies + "/" + name), OracleBytes(name)) << name;
  }
  const ChildRun unmount = RunChild({"fusermount", "-u", mount}, {}, scratch_.path());
  EXPECT_EQ(unmount.status, 0) << unmount.all();
  EXPECT_EQ(WaitChild(pid, 60), 0) << Text(log + ".err");

  const ChildRun list = Gphoto2({"--list-files"});
  ASSERT_EQ(list.status, 0) << list.all();
  EXPECT_EQ(Names(ListedFiles(list.out)), left) << list.out;
}

// The state removed while gphotofs is mounted: rm and cp of a name listed before take
// no other file.
TEST_F(Gphoto2Program, AStateRemovedUnderGphotofsNeverActsOnAnotherFile) {
  const std::vector<std::string> before = OracleFiles();
  ASSERT_GE(before.size(), 8u);
  ASSERT_EQ(Gphoto2({"--folder", kFolder, "--delete-file", "1"}).status,
            0);  // names and positions differ
  std::vector<std::string> names(before.begin() + 1, before.end());
  const std::string mount = scratch_ / "mnt", log = scratch_ / "gphotofs.log";
  std::string why;
  const pid_t pid = MountGphotofs(mount, log, &why);
  if (pid <= 0) GTEST_SKIP() << why;
  const std::string files = mount + kFolder;
  const auto Ls = [&] {
    const ChildRun ls = RunChild({"ls", files}, {}, scratch_.path());
    EXPECT_EQ(ls.status, 0) << ls.all();
    std::vector<std::string> listed;
    std::istringstream in(ls.out);
    for (std::string n; in >> n;) listed.push_back(n);
    return listed;
  };
  EXPECT_EQ(Ls(), names);
  for (const fs::directory_entry& e :
       fs::directory_iterator(scratch_ / "home/.local/state/kly4qzt"))
    if (e.path().extension() == ".names") fs::remove(e.path());
  const ChildRun rm = RunChild({"rm", files + "/" + names[2]}, {}, scratch_.path());
  EXPECT_NE(rm.status, 0) << rm.all();
  const ChildRun cp = RunChild({"cp", files + "/" + names[4], out()}, {}, scratch_.path());
  if (cp.status == 0) EXPECT_EQ(FileBytes(out() + "/" + names[4]), OracleBytes(names[4]));
  const ChildRun unmount = RunChild({"fusermount", "-u", mount}, {}, scratch_.path());
  EXPECT_EQ(unmount.status, 0) << unmount.all();
  EXPECT_EQ(WaitChild(pid, 60), 0) << Text(log + ".err");
  // Every file is still there, with the bytes it had.
  const std::string all = scratch_ / "all";
  fs::create_directory(all);
  ASSERT_EQ(Gphoto2({"--get-all-files"}, {}, all).status, 0);
  std::multiset<std::vector<std::uint8_t>> want, got;
  for (const std::string& name : names) want.insert(OracleBytes(name));
  for (const std::string& name : FilesIn(all)) got.insert(FileBytes(all + "/" + name));
  EXPECT_TRUE(got == want);
  // The driver says once, in libgphoto2's log at error level, that the names started
  // again and why.
  for (const fs::directory_entry& e :
       fs::directory_iterator(scratch_ / "home/.local/state/kly4qzt"))
    if (e.path().extension() == ".names") fs::remove(e.path());
  const ChildRun debug = Gphoto2({"--debug", "--list-files"});
  ASSERT_EQ(debug.status, 0) << debug.all();
  const std::string notice = "the file names of this camera start again at";
  const std::string said = debug.all();
  ASSERT_NE(said.find(notice), std::string::npos) << said;
  EXPECT_EQ(said.find(notice), said.rfind(notice));
  EXPECT_NE(said.find("its state was removed"), std::string::npos);
}

// gphoto2 --new fetches each file once: the driver keeps the downloaded status with the
// file's name, across runs.
TEST_F(Gphoto2Program, NewFetchesEachFileOnce) {
  const std::vector<std::string> all = OracleFiles();
  const ChildRun first = Gphoto2({"-P", "--new"});
  ASSERT_EQ(first.status, 0) << first.all();
  EXPECT_EQ(FilesIn(out()), all);
  const std::string again = scratch_ / "again";
  fs::create_directory(again);
  const ChildRun second = Gphoto2({"-P", "--new"}, {}, again);
  EXPECT_EQ(second.status, 0) << second.all();
  EXPECT_TRUE(FilesIn(again).empty()) << second.all();
  // A picture taken then is the one new file.
  ASSERT_EQ(Gphoto2({"--capture-image"}).status, 0);
  const ChildRun third = Gphoto2({"-P", "--new"}, {}, again);
  EXPECT_EQ(third.status, 0) << third.all();
  EXPECT_EQ(FilesIn(again), std::vector<std::string>{NameAt(all.size() + 1, ".jpg")});
}

// The camera's ids second in the setting: gphoto2 and the Python bindings find its own
// entry, not the first one's.
TEST_F(Gphoto2Program, TheCamerasIdsSecondInTheSettingWork) {
  const Environment second = {{"KLY4QZT_USB", "1111:2222,ffff:4b51"}};
  const ChildRun detect = Gphoto2({"--auto-detect"}, second);
  ASSERT_EQ(detect.status, 0) << detect.all();
  EXPECT_TRUE(std::regex_search(detect.out, std::regex(R"(Kly4qzt camera \(ffff 4b51\) +usb:)")))
      << detect.out;
  const ChildRun list = Gphoto2({"--list-files"}, second);
  ASSERT_EQ(list.status, 0) << list.all();
  EXPECT_EQ(Names(ListedFiles(list.out)), OracleFiles());
  Environment more = second;
#ifdef KLY_SANITIZER_PRELOAD
  more.push_back({"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0"});
#endif
  const std::string script =
      "import gphoto2 as gp\n"
      "camera = gp.Camera()\n"
      "camera.init()\n"
      "print(' '.join(name for name, _ in camera.folder_list_files('/DCIM/100KLY4Q')))\n"
      "camera.exit()\n";
  const ChildRun py = RunChild({"/usr/bin/python3", "-c", script}, Env(more), out());
  ASSERT_EQ(py.status, 0) << py.all();
  EXPECT_TRUE(py.out.starts_with(OracleFiles().front() + " ")) << py.all();
}

// Two cameras of one model without serial numbers, attached at once: each has its own
// names (the second's above the first's, although their files are alike), a delete
// through either client takes only its own camera's file, and alternating listings
// rename nothing.
TEST_F(Gphoto2Program, TwoCamerasOfOneModelKeepTheirOwnNames) {
  std::string error;
  ASSERT_TRUE(usb_->AddTwin(SampleCamera(), &error)) << error;
  const std::vector<std::string> a = OracleFiles();
  const std::vector<std::string> portA = {"--port", "usb:001,002"},
                                 portB = {"--port", "usb:001,009"};
  const auto On = [&](const std::vector<std::string>& port, std::vector<std::string> args) {
    args.insert(args.begin(), port.begin(), port.end());
    return args;
  };
  Environment more;
#ifdef KLY_SANITIZER_PRELOAD
  more.push_back({"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0"});
#endif
  // Camera B after camera A into one folder: B's pictures are not skipped.
  ASSERT_EQ(Gphoto2(On(portA, {"-P", "--skip-existing"}), more).status, 0);
  const ChildRun b = Gphoto2(On(portB, {"-P", "--skip-existing"}), more);
  ASSERT_EQ(b.status, 0) << b.all();
  EXPECT_FALSE(Has(b.out, "Skip existing")) << b.out;
  const std::vector<std::string> downloaded = FilesIn(out());
  ASSERT_EQ(downloaded.size(), 2 * a.size());
  std::vector<std::string> namesB(downloaded.begin() + a.size(), downloaded.end());
  EXPECT_EQ(std::vector<std::string>(downloaded.begin(), downloaded.begin() + a.size()), a);
  for (std::size_t k = 0; k < a.size(); ++k)
    EXPECT_EQ(FileBytes(out() + "/" + namesB[k]), OracleBytes(a[k])) << namesB[k];
  const auto Listing = [&](const std::vector<std::string>& port) {
    const ChildRun r = Gphoto2(On(port, {"--list-files"}));
    EXPECT_EQ(r.status, 0) << r.all();
    return Names(ListedFiles(r.out));
  };
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(Listing(portA), a);
    EXPECT_EQ(Listing(portB), namesB);
  }
  // Deletes by name through gphoto2 on A and the Python bindings on B.
  ASSERT_EQ(Gphoto2(On(portA, {"--folder", kFolder, "--delete-file", "2"})).status, 0);
  const std::string script =
      "import sys\n"
      "import gphoto2 as gp\n"
      "ports = gp.PortInfoList()\n"
      "ports.load()\n"
      "camera = gp.Camera()\n"
      "camera.set_port_info(ports[ports.lookup_path('usb:001,009')])\n"
      "camera.init()\n"
      "camera.file_delete('/DCIM/100KLY4Q', sys.argv[1])\n"
      "camera.exit()\n";
  const ChildRun py = RunChild({"/usr/bin/python3", "-c", script, namesB[3]}, Env(more), out());
  ASSERT_EQ(py.status, 0) << py.all();
  std::vector<std::string> leftA = a, leftB = namesB;
  leftA.erase(leftA.begin() + 1);
  leftB.erase(leftB.begin() + 3);
  EXPECT_EQ(Listing(portA), leftA);
  EXPECT_EQ(Listing(portB), leftB);
  EXPECT_EQ(Listing(portA), leftA);
  // klycam knows each camera as the driver does: the same names.
  for (const auto& [port, names] : {std::pair{"1-1", leftA}, std::pair{"1-2", leftB}}) {
    const ChildRun k =
        RunChild({KLYCAM_PATH, std::string("--usb=") + port, "list", "--json"}, Env(), out());
    ASSERT_EQ(k.status, 0) << k.all();
    std::vector<std::string> listed;
    static const std::regex name(R"re("name":"([^"]+)")re");
    for (auto m = std::sregex_iterator(k.out.begin(), k.out.end(), name);
         m != std::sregex_iterator(); ++m)
      listed.push_back((*m)[1]);
    EXPECT_EQ(listed, names) << port;
  }
}

// The state removed or emptied while a python3-gphoto2 Camera is open: a name of its
// listing gets no other file's bytes and deletes no other file.
TEST_F(Gphoto2Program, AStateLostUnderAnOpenCameraNeverActsOnAnotherFile) {
  const std::vector<std::string> before = OracleFiles();
  ASSERT_GE(before.size(), 8u);
  const std::string state = scratch_ / "home/.local/state/kly4qzt";
  // Pict0001 deleted first, so that names and positions differ.
  ASSERT_EQ(Gphoto2({"--folder", kFolder, "--delete-file", "1"}).status, 0);
  const std::string script =
      "import glob, os, sys\n"
      "import gphoto2 as gp\n"
      "camera = gp.Camera()\n"
      "camera.init()\n"
      "names = [name for name, _ in camera.folder_list_files('/DCIM/100KLY4Q')]\n"
      "for f in glob.glob(os.path.join(sys.argv[1], 'camera-*.names')):\n"
      "    if sys.argv[2] == 'remove':\n"
      "        os.remove(f)\n"
      "    else:\n"
      "        open(f, 'w').close()\n"
      "for what, name in (('get', names[4]), ('delete', names[2])):\n"
      "    try:\n"
      "        if what == 'get':\n"
      "            data = camera.file_get('/DCIM/100KLY4Q', name, gp.GP_FILE_TYPE_NORMAL)\n"
      "            data.save(os.path.join(sys.argv[3], name))\n"
      "        else:\n"
      "            camera.file_delete('/DCIM/100KLY4Q', name)\n"
      "        print(what, name, 'done')\n"
      "    except gp.GPhoto2Error as e:\n"
      "        print(what, name, 'error', e.code)\n"
      "camera.exit()\n";
  Environment more;
#ifdef KLY_SANITIZER_PRELOAD
  more.push_back({"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0"});
#endif
  for (const char* loss : {"remove", "empty"}) {
    SCOPED_TRACE(loss);
    const std::string got = scratch_ / (std::string("got-") + loss);
    fs::create_directory(got);
    const ChildRun list = Gphoto2({"--list-files"});
    const std::vector<std::string> names = Names(ListedFiles(list.out));
    const ChildRun py =
        RunChild({"/usr/bin/python3", "-c", script, state, loss, got}, Env(more), out());
    ASSERT_EQ(py.status, 0) << py.all();
    const std::string notFound = "-108";  // GP_ERROR_FILE_NOT_FOUND
    EXPECT_TRUE(Has(py.out, "get " + names[4] + " error " + notFound)) << py.all();
    EXPECT_TRUE(Has(py.out, "delete " + names[2] + " error " + notFound)) << py.all();
    EXPECT_TRUE(FilesIn(got).empty());
    // Every file is still on the camera, under names of a numbering started again.
    const std::string all = scratch_ / (std::string("all-") + loss);
    fs::create_directory(all);
    ASSERT_EQ(Gphoto2({"--get-all-files"}, {}, all).status, 0);
    EXPECT_EQ(FilesIn(all).size(), names.size());
  }
}

}  // namespace
}  // namespace kly::test
