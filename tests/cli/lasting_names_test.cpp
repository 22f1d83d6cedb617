// Names that last, as users meet them: sequences of get, get --new, --skip-existing,
// --force, delete and snap on one camera image end with every picture the camera ever
// held in the folder and every run succeeding; parallel runs never give one name to two
// pictures; a picture in the way of a download is never offered up to --force.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "emulator/camera_emulator.h"
#include "emulator/camera_image_file.h"
#include "kly4qzt/host.h"
#include "kly4qzt/kly4qzt.h"
#include "klycam_run.h"
#include "support/test_platform.h"
#include "test_cameras.h"

namespace kly::cli {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The pictures of a camera image as the library delivers them, read in this process.
std::set<Bytes> PicturesOf(const std::string& image) {
  std::set<Bytes> pictures;
  test::TestPlatform os;
  sim::CameraEmulator camera;
  if (!sim::LoadCameraImage(image, camera)) return pictures;
  host::AttachDeviceBus(&camera);
  StorageMediaInfo media{};
  if (KLY_Open() == KLY_OK && KLY_GetStorageMediaInfo(&media) == KLY_OK) {
    for (int n = 1; n <= media.fileCount; ++n) {
      FileInfo info{};
      if (KLY_GetFileInfo(n, &info) != KLY_OK || info.kind != 1) continue;
      KLY_HGLOBAL block = KLY_HostAlloc(info.fileSize + 1024);
      if (KLY_GetImage(n, block) == KLY_OK) {
        const auto* data = static_cast<const std::uint8_t*>(KLY_HostLock(block));
        std::size_t size = info.fileSize + 1024;
        while (size > 0 && data[size - 1] == 0) --size;
        pictures.insert(Bytes(data, data + size));
        KLY_HostUnlock(block);
      }
      KLY_HostFree(block);
    }
  }
  KLY_Close();
  host::AttachDeviceBus(nullptr);
  return pictures;
}

// A camera of four pictures told apart by size and content.
std::string FourPictures(const TempDir& dir) {
  const std::string image = dir / "cam.img";
  std::vector<std::string> args = {"mkimage", image};
  for (int k = 0; k < 4; ++k) {
    const std::string ppm = dir / ("p" + std::to_string(k) + ".ppm");
    WriteFile(ppm, Ppm(64 + 16 * k, 48, [k](int x, int y) {
                return std::array<std::uint8_t, 3>{std::uint8_t(x * (k + 2)), std::uint8_t(y * 3),
                                                   std::uint8_t(40 * k)};
              }));
    args.insert(args.end(), {"--picture", ppm});
  }
  EXPECT_EQ(Klycam(args).status, 0);
  return image;
}

// The numbers of the camera's files as klycam lists them, in camera order.
std::vector<int> Listed(const std::string& image) {
  const Outcome list = Klycam({"--camera", image, "list", "--json"});
  std::vector<int> numbers;
  for (const auto& f : nlohmann::json::parse(list.out)) numbers.push_back(f["number"].get<int>());
  return numbers;
}

std::map<std::string, Bytes> FolderFiles(const std::string& folder) {
  std::map<std::string, Bytes> files;
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(folder, ec))
    if (e.path().extension() == ".jpg") files[e.path().filename().string()] = ReadFile(e.path());
  return files;
}

// Each file of the folder under a name the camera still has holds that file.
void ExpectNamesHoldTheirFiles(const std::string& image, const std::string& folder) {
  const TempDir fresh;
  ASSERT_EQ(Klycam({"--camera", image, "get", "--all", "-o", fresh.path(), "-q"}).status, 0);
  for (const auto& [name, bytes] : FolderFiles(folder)) {
    if (!fs::exists(fresh / name)) continue;
    EXPECT_TRUE(ReadFile(fresh / name) == bytes) << name << " holds another picture";
  }
}

TEST(LastingNames, EveryWorkflowKeepsEveryPictureAndSucceeds) {
  // G get --all, N --new, S --skip-existing, F --force, P snap, D0/D1 delete the first or
  // second file listed.
  const std::vector<std::vector<std::string>> rows = {
      {"G", "D0", "P", "G"},
      {"N", "D0", "P", "N"},
      {"S", "D1", "P", "S"},
      {"G", "D1", "P", "F"},
      {"G", "P", "D0", "P", "D0", "G", "N", "S"},
      {"N", "D0", "D0", "P", "P", "N", "G"},
      {"G", "D1", "D0", "P", "P", "P", "D1", "N", "F", "S"},
  };
  for (const std::vector<std::string>& row : rows) {
    std::string trace;
    for (const std::string& s : row) trace += s + " ";
    SCOPED_TRACE(trace);
    TempDir dir;
    const std::string image = FourPictures(dir);
    const std::string photos = dir / "photos";
    std::set<Bytes> ever = PicturesOf(image);
    for (const std::string& step : row) {
      std::vector<std::string> args = {"--camera", image};
      if (step[0] == 'D') {
        const std::vector<int> numbers = Listed(image);
        const std::size_t which = step[1] == '0' ? 0 : 1;
        ASSERT_GT(numbers.size(), which);
        args.insert(args.end(), {"delete", std::to_string(numbers[which]), "--yes"});
      } else if (step == "P") {
        args.push_back("snap");
      } else {
        args.insert(args.end(), {"get", "--all", "-o", photos});
        if (step == "N") args.push_back("--new");
        if (step == "S") args.push_back("--skip-existing");
        if (step == "F") args.push_back("--force");
      }
      const Outcome run = Klycam(args);
      EXPECT_EQ(run.status, 0) << step << ": " << run.err;
      for (const Bytes& p : PicturesOf(image)) ever.insert(p);
    }
    std::set<Bytes> kept;
    for (const auto& [name, bytes] : FolderFiles(photos)) kept.insert(bytes);
    for (const Bytes& p : ever) EXPECT_EQ(kept.count(p), 1u) << "a picture is missing";
    ExpectNamesHoldTheirFiles(image, photos);
  }
}

TEST(LastingNames, ParallelRunsNeverGiveOneNameToTwoPictures) {
  TempDir dir;
  const std::string image = FourPictures(dir);
  ASSERT_EQ(Listed(image), (std::vector<int>{1, 2, 3, 4}));
  std::vector<std::vector<std::string>> runs;
  for (int k = 0; k < 3; ++k) {
    runs.push_back({"--camera", image, "snap"});
    runs.push_back({"--camera", image, "get", "--all", "-q", "-o", dir / ("o" + std::to_string(k))});
    runs.push_back({"--camera", image, "delete", std::to_string(k + 1), "--yes"});
  }
  for (const Outcome& o : KlycamTogether(runs)) EXPECT_EQ(o.status, 0) << o.err;
  const std::vector<int> numbers = Listed(image);
  EXPECT_EQ(numbers, (std::vector<int>{4, 5, 6, 7}));
  // One name, one picture: in every folder, and for the files still on the camera.
  std::map<std::string, Bytes> seen;
  for (int k = 0; k < 3; ++k) {
    const std::string folder = dir / ("o" + std::to_string(k));
    for (const auto& [name, bytes] : FolderFiles(folder)) {
      const auto [at, fresh] = seen.emplace(name, bytes);
      EXPECT_TRUE(fresh || at->second == bytes) << name << " names two pictures";
    }
    ExpectNamesHoldTheirFiles(image, folder);
  }
}

TEST(LastingNames, APictureInTheWayIsNeverOfferedToForce) {
  TempDir dir;
  const std::string image = FourPictures(dir);
  const std::string other = dir / "other";
  ASSERT_EQ(Klycam({"--camera", SampleCamera(), "get", "2", "-o", other, "-q"}).status, 0);
  fs::create_directory(dir / "photos");
  fs::copy_file(other + "/Pict0002.jpg", dir / "photos/Pict0002.jpg");
  WriteFile(dir / "photos/Pict0003.jpg", {'m', 'i', 'n', 'e', '\n'});
  const Outcome get = Klycam({"--camera", image, "get", "--all", "-o", dir / "photos"});
  EXPECT_EQ(get.status, 1);
  EXPECT_TRUE(Has(get.err, "Pict0002.jpg exists and holds another picture; nothing replaced"))
      << get.err;
  EXPECT_FALSE(Has(get.err, "Pict0002.jpg exists (use --force")) << get.err;
  EXPECT_TRUE(Has(get.err, "Pict0003.jpg exists (use --force to replace it)")) << get.err;
  EXPECT_TRUE(ReadFile(dir / "photos/Pict0002.jpg") == ReadFile(other + "/Pict0002.jpg"));
}

// Runs whose names are kept in a state folder of the test's own.
struct OwnState {
  OwnState() { setup.environment = {{"XDG_STATE_HOME", home.path()}}; }
  Outcome Run(const std::vector<std::string>& args) const { return Klycam(args, setup); }
  std::vector<int> Listed(const std::string& image) const {
    const Outcome list = Run({"--camera", image, "list", "--json"});
    std::vector<int> numbers;
    for (const auto& f : nlohmann::json::parse(list.out)) numbers.push_back(f["number"].get<int>());
    return numbers;
  }
  std::vector<std::string> StateFiles() const {
    std::vector<std::string> files;
    for (const fs::directory_entry& e : fs::directory_iterator(home / "kly4qzt"))
      if (e.path().extension() == ".names") files.push_back(e.path().string());
    return files;
  }
  TempDir home;
  RunSetup setup;
};

// The state removed or emptied while delete asks: the answer deletes nothing, since the
// name asked about may mean another file now.
TEST(LastingNames, AStateLostWhileDeleteAsksDeletesNothing) {
  for (const bool remove : {true, false}) {
    SCOPED_TRACE(remove ? "removed" : "emptied");
    TempDir dir;
    const OwnState state;
    const std::string image = FourPictures(dir);
    ASSERT_EQ(state.Run({"--camera", image, "delete", "1", "--yes"}).status, 0);
    const std::vector<int> numbers = state.Listed(image);
    ASSERT_EQ(numbers, (std::vector<int>{2, 3, 4}));
    const std::set<Bytes> before = PicturesOf(image);
    PromptedKlycam run({"--camera", image, "delete", "3"}, state.setup);
    ASSERT_TRUE(run.WaitFor("Delete file 3 (Pict0003.jpg)"));
    for (const std::string& file : state.StateFiles()) {
      if (remove)
        fs::remove(file);
      else
        WriteFile(file, {});
    }
    const Outcome answered = run.Answer("y\n");
    EXPECT_EQ(answered.status, 1);
    EXPECT_TRUE(Has(answered.err, "file 3: no such file")) << answered.err;
    EXPECT_TRUE(Has(answered.err, "start again at Pict0005.jpg")) << answered.err;
    EXPECT_TRUE(PicturesOf(image) == before) << "a picture was deleted";
  }
}

// A camera image moved: its names start above every earlier one, so a picture taken
// then is not mistaken for an earlier download by --skip-existing.
TEST(LastingNames, AMovedImageNeverGivesANewPictureAnOldDownloadsName) {
  TempDir dir;
  const OwnState state;
  const std::string image = FourPictures(dir), moved = dir / "moved.img";
  const std::string photos = dir / "photos";
  ASSERT_EQ(state.Run({"--camera", image, "get", "--all", "-q", "-o", photos}).status, 0);
  fs::rename(image, moved);
  const Outcome snap = state.Run({"--camera", moved, "snap"});
  ASSERT_EQ(snap.status, 0) << snap.err;
  // Said once, on stderr.
  const std::string notice = "the file names of this camera start again at Pict0005.jpg";
  EXPECT_TRUE(Has(snap.err, notice)) << snap.err;
  EXPECT_EQ(snap.err.find(notice), snap.err.rfind(notice));
  const Outcome get =
      state.Run({"--camera", moved, "get", "--all", "--skip-existing", "-q", "-o", photos});
  ASSERT_EQ(get.status, 0) << get.err;
  EXPECT_FALSE(Has(get.err, "start again")) << get.err;
  std::set<Bytes> kept;
  for (const auto& [name, bytes] : FolderFiles(photos)) kept.insert(bytes);
  for (const Bytes& p : PicturesOf(moved)) EXPECT_EQ(kept.count(p), 1u) << "a picture is missing";
  EXPECT_EQ(FolderFiles(photos).size(), 9u);  // four, then the same four and the new one again
}

// A camera image put back from another copy, whose second picture is described as the
// one it replaces (flat pictures of one size): the names start again, so --skip-existing
// does not take the other picture for one downloaded before.
TEST(LastingNames, AnImageReplacedByAnotherCopyStartsItsNamesAgain) {
  TempDir dir;
  const OwnState state;
  const auto Made = [&](const std::string& name, std::uint8_t red) {
    const std::string image = dir / name, flat = dir / (name + ".ppm"), busy = dir / "busy.ppm";
    WriteFile(flat, Ppm(64, 48, [red](int, int) {
                return std::array<std::uint8_t, 3>{red, 30, 30};
              }));
    WriteFile(busy, Ppm(64, 48, [](int x, int y) {
                return std::array<std::uint8_t, 3>{std::uint8_t(x * 5), std::uint8_t(y * 3), 9};
              }));
    EXPECT_EQ(Klycam({"mkimage", image, "--picture", busy, "--picture", flat}).status, 0);
    return image;
  };
  const std::string image = Made("cam.img", 200), other = Made("other.img", 30);
  const std::string photos = dir / "photos";
  ASSERT_EQ(state.Run({"--camera", image, "get", "--all", "-q", "-o", photos}).status, 0);
  fs::copy_file(other, image, fs::copy_options::overwrite_existing);
  const Outcome get =
      state.Run({"--camera", image, "get", "--all", "--skip-existing", "-q", "-o", photos});
  ASSERT_EQ(get.status, 0) << get.err;
  EXPECT_TRUE(Has(get.err, "the camera image was changed by another program")) << get.err;
  std::set<Bytes> kept;
  for (const auto& [name, bytes] : FolderFiles(photos)) kept.insert(bytes);
  for (const Bytes& p : PicturesOf(image)) EXPECT_EQ(kept.count(p), 1u) << "a picture is missing";
  // klycam's own writes are no such change.
  const Outcome snap = state.Run({"--camera", image, "snap"});
  ASSERT_EQ(snap.status, 0) << snap.err;
  const Outcome list = state.Run({"--camera", image, "list"});
  EXPECT_EQ(list.err.find("start again"), std::string::npos) << list.err;
}

// Numbers above 255 on the command line, and ranges over a deleted number.
TEST(LastingNames, NumbersAbove255AndRangesOverGaps) {
  TempDir dir;
  const OwnState state;
  // A user whose cameras were given numbers up to 300.
  fs::create_directories(state.home / "kly4qzt");
  fs::permissions(state.home / "kly4qzt", fs::perms::owner_all);
  const std::string mark = "kly4qzt lasting names mark 1\nhighest 300\nend\n";
  WriteFile(state.home / "kly4qzt/names.mark", Bytes(mark.begin(), mark.end()));
  const std::string image = FourPictures(dir);
  ASSERT_EQ(state.Listed(image), (std::vector<int>{301, 302, 303, 304}));
  const Outcome one = state.Run({"--camera", image, "get", "301", "-q", "-o", dir / "one"});
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_TRUE(fs::exists(dir / "one/Pict0301.jpg"));
  const Outcome del = state.Run({"--camera", image, "delete", "302", "--yes"});
  ASSERT_EQ(del.status, 0) << del.err;
  const Outcome range =
      state.Run({"--camera", image, "get", "1-303,304", "-q", "-o", dir / "range"});
  EXPECT_EQ(range.status, 0) << range.err;
  EXPECT_EQ(FolderFiles(dir / "range").size(), 3u);
  EXPECT_FALSE(fs::exists(dir / "range/Pict0302.jpg"));
  const Outcome thumbs = state.Run({"--camera", image, "thumbs", "302-303", "-q", "-o", dir / "t"});
  EXPECT_EQ(thumbs.status, 0) << thumbs.err;
  EXPECT_TRUE(fs::exists(dir / "t/Pict0303.bmp"));
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case refused[] = {
      {{"get", "302", "-o", dir / "x"}, "file 302: no such file (the camera holds 3 files)"},
      {{"get", "305-400", "-o", dir / "x"}, "files 305-400: no file has a number in that range"},
      {{"delete", "302", "--yes"},
       "file 302: no such file (the camera holds 3 files); nothing deleted"},
  };
  for (const Case& c : refused) {
    std::vector<std::string> args = {"--camera", image};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome r = state.Run(args);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_TRUE(Has(r.err, c.message)) << r.err;
  }
  const Outcome all = state.Run({"--camera", image, "delete", "300-400", "--yes"});
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_TRUE(state.Listed(image).empty());
}

}  // namespace
}  // namespace kly::cli
