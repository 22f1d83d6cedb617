// The thumbnail cache on Windows: Thumb<n>.bmp files in the folder under the temporary
// path, served without the camera the second time, forgotten on delete.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "byte_order.h"
#include "cache_folder.h"
#include "check.h"
#include "child_process.h"
#include "emulated_driver.h"
#include "kly_dll.h"
#include "test_camera.h"

namespace {

std::vector<char> Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<char> Thumbnail(const wt::LoadedDll& dll, std::int32_t n, std::int32_t* result) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, KLY_THUMBNAIL_SIZE);
  *result = dll->GetThumbnail(n, block);
  const char* p = static_cast<const char*>(GlobalLock(block));
  std::vector<char> bytes(p, p + KLY_THUMBNAIL_SIZE);
  GlobalUnlock(block);
  GlobalFree(block);
  return bytes;
}

// Paints the stored thumbnail samples of the picture whose first record is `record` one
// flat grey, so that its thumbnail differs from every other picture's.
void PaintStoredThumbnail(kly::sim::CameraMemory& memory, std::uint32_t record) {
  std::uint8_t* rec = memory.Record(record);
  const std::size_t samples = std::size_t{kly::LoadLe16(rec + 3)} * 256;
  std::memset(memory.bytes().data() + samples, 0x30, 2u * rec[8] * 2u * rec[9] * 2u);
}

WIN_TEST(ThumbnailsAreCachedAsThumbNumberFilesUnderTheTemporaryPath) {
  wt::RemoveCacheFolderByHand();
  auto camera = wt::CameraWithPictures(12);
  wt::EmulatedDriver driver(camera.get());
  wt::LoadedDll dll(&driver);
  REQUIRE(dll.loaded());
  REQUIRE(dll->Open() == KLY_OK);
  StorageMediaInfo media{};
  REQUIRE(dll->GetStorageMediaInfo(&media) == KLY_OK);
  REQUIRE(media.fileCount == 12);
  const std::string folder = wt::CacheFolder();

  std::int32_t r = -1;
  driver.ClearRecords();
  const std::vector<char> first = Thumbnail(dll, 12, &r);
  CHECK_EQ(r, KLY_OK);
  CHECK(!wt::Only(driver.Calls(), "read ").empty());
  CHECK(first[0] == 'B' && first[1] == 'M');
  CHECK(Bytes(folder + "\\Thumb12.bmp") == first);  // no zero padding in the name
  CHECK(!wt::FileExists(folder + "\\Thumb012.bmp"));

  driver.ClearRecords();
  const std::vector<char> again = Thumbnail(dll, 12, &r);
  CHECK_EQ(r, KLY_OK);
  CHECK(again == first);
  CHECK(wt::Only(driver.Calls(), "read ").empty());  // served from the file
  CHECK(wt::Only(driver.Calls(), "ioctl ").empty());

  Thumbnail(dll, 7, &r);
  CHECK_EQ(r, KLY_OK);
  CHECK(wt::FileExists(folder + "\\Thumb7.bmp"));
  CHECK_EQ(dll->DeleteFile(12), KLY_OK);
  CHECK(!wt::FileExists(folder + "\\Thumb12.bmp"));
  CHECK(wt::FileExists(folder + "\\Thumb7.bmp"));

  CHECK_EQ(dll->DeleteAllFiles(), KLY_OK);
  CHECK(wt::IsDirectory(folder));
  CHECK(!wt::FileExists(folder + "\\Thumb7.bmp"));
  CHECK_EQ(dll->Close(), KLY_OK);
  CHECK(!wt::IsDirectory(folder));
  CHECK_EQ(wt::Joined(driver.Violations()), std::string());
}

constexpr DWORD kChildPatience = 60000;

// Runs a child role to its end; its exit code, or -1 when it did not end.
DWORD RunToEnd(const std::string& role) {
  HANDLE child = wt::StartChild(role, {});
  if (child == nullptr) return static_cast<DWORD>(-1);
  DWORD code = static_cast<DWORD>(-1);
  if (WaitForSingleObject(child, kChildPatience) == WAIT_OBJECT_0) GetExitCodeProcess(child, &code);
  CloseHandle(child);
  return code;
}

// Another process of the user: opens its camera and closes, which removes the folder.
WIN_CHILD(open_and_close) {
  auto camera = wt::CameraWithPictures(2);
  wt::EmulatedDriver driver(camera.get());
  wt::LoadedDll dll(&driver);
  if (!dll.loaded()) return 91;
  return dll->Open() == KLY_OK && dll->Close() == KLY_OK ? 0 : 92;
}

// Another process on another camera, whose first picture differs from ours: its
// thumbnail 1 goes into the same Thumb1.bmp. It ends without closing.
WIN_CHILD(other_camera_thumbnail) {
  auto camera = wt::CameraWithPictures(2);
  PaintStoredThumbnail(camera->memory(), 1);
  wt::EmulatedDriver driver(camera.get());
  wt::LoadedDll dll(&driver);
  if (!dll.loaded()) return 91;
  StorageMediaInfo media{};
  if (dll->Open() != KLY_OK || dll->GetStorageMediaInfo(&media) != KLY_OK) return 92;
  std::int32_t r = -1;
  Thumbnail(dll, 1, &r);
  return r == KLY_OK ? 0 : 93;
}

// Whatever another process did to our cache file, the next request builds the
// thumbnail again from the camera and delivers our picture.
WIN_TEST(ThumbnailIsBuiltAgainWhenAnotherProcessChangedItsFile) {
  wt::RemoveCacheFolderByHand();
  auto camera = wt::CameraWithPictures(2);
  wt::EmulatedDriver driver(camera.get());
  wt::LoadedDll dll(&driver);
  REQUIRE(dll.loaded());
  REQUIRE(dll->Open() == KLY_OK);
  StorageMediaInfo media{};
  REQUIRE(dll->GetStorageMediaInfo(&media) == KLY_OK);
  std::int32_t r = -1;
  const std::vector<char> first = Thumbnail(dll, 1, &r);
  REQUIRE(r == KLY_OK);
  const std::string file = wt::CacheFolder() + "\\Thumb1.bmp";

  auto expectRebuilt = [&](const char* after) {
    driver.ClearRecords();
    const std::vector<char> again = Thumbnail(dll, 1, &r);
    CHECK_EQ(r, KLY_OK);
    CHECK(again == first);
    CHECK(!wt::Only(driver.Calls(), "read ").empty());
    CHECK(Bytes(file) == first);
    if (r != KLY_OK || again != first) std::printf("  after %s\n", after);
  };

  CHECK_EQ(RunToEnd("open_and_close"), 0u);
  CHECK(!wt::FileExists(file));
  expectRebuilt("another process's KLY_Close");

  CHECK_EQ(RunToEnd("other_camera_thumbnail"), 0u);
  CHECK(Bytes(file) != first);
  expectRebuilt("another camera's thumbnail 1");

  {
    std::ofstream(file, std::ios::binary | std::ios::app) << 'x';
  }
  expectRebuilt("a file of the wrong length");

  CHECK_EQ(dll->Close(), KLY_OK);
  CHECK_EQ(wt::Joined(driver.Violations()), std::string());
}

// File 2 asked for through the table read before file 1 was deleted: its old place is
// empty by then. The next picture lands there with a record equal to the old one and
// must get its own thumbnail, not one built from the emptied place and kept.
WIN_TEST(ThumbnailThroughTheTableReadBeforeADeleteIsNotKept) {
  wt::RemoveCacheFolderByHand();
  auto camera = wt::CameraWithPictures(2);
  wt::EmulatedDriver driver(camera.get());
  wt::LoadedDll dll(&driver);
  REQUIRE(dll.loaded());
  REQUIRE(dll->Open() == KLY_OK);
  StorageMediaInfo media{};
  REQUIRE(dll->GetStorageMediaInfo(&media) == KLY_OK);
  std::int32_t r = -1;
  REQUIRE(dll->DeleteFile(1) == KLY_OK);
  Thumbnail(dll, 2, &r);
  CHECK(!wt::FileExists(wt::CacheFolder() + "\\Thumb2.bmp"));
  REQUIRE(dll->Snap() == KLY_OK);
  PaintStoredThumbnail(camera->memory(), 2);
  REQUIRE(dll->GetStorageMediaInfo(&media) == KLY_OK);
  const std::vector<char> served = Thumbnail(dll, 2, &r);
  CHECK_EQ(r, KLY_OK);
  // Built afresh: a closed library keeps no cache.
  CHECK_EQ(dll->Close(), KLY_OK);
  REQUIRE(dll->Open() == KLY_OK);
  REQUIRE(dll->GetStorageMediaInfo(&media) == KLY_OK);
  CHECK(served == Thumbnail(dll, 2, &r));
  CHECK_EQ(dll->Close(), KLY_OK);
  CHECK_EQ(wt::Joined(driver.Violations()), std::string());
}

}  // namespace

// run_wine_tests.sh gives each run a temporary folder of its own (KLY_TEST_TEMP), so that
// the cache is this run's alone; the DLL and its children must see it.
WIN_TEST(TheRunHasATemporaryFolderOfItsOwn) {
  const char* own = std::getenv("KLY_TEST_TEMP");
  if (own == nullptr) wt::Skip("needs KLY_TEST_TEMP (run_wine_tests.sh sets it)");
  std::string expected = own;
  if (expected.back() != '\\') expected += '\\';
  char temp[MAX_PATH + 1];
  const DWORD n = GetTempPathA(sizeof temp, temp);
  CHECK(_stricmp(std::string(temp, n).c_str(), expected.c_str()) == 0);
  CHECK(_stricmp(wt::CacheFolder().c_str(), (expected + "4qzt").c_str()) == 0);
}
