// The thumbnail cache folder and files on the host, with no camera involved.
#include "thumbs/thumbnail_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "api/directory_record.h"
#include "kly4qzt/host.h"
#include "kly4qzt/kly4qzt.h"
#include "support/test_platform.h"
#include "thumbs/thumbnail_bitmap.h"

namespace fs = std::filesystem;

namespace kly {
namespace {

// Fixture for the cache's process-wide state. The list of cached numbers outlives a single test,
// so it is cleared before and after each one, and the folder is removed at the end. The os member
// supplies the temporary path, injects faults and counts open files.
class ThumbnailCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearCachedList();
    // Plain concatenation, so tempPath has to end with its own separator; the tests build their
    // other paths under it the same way.
    folder = os.tempPath + "4qzt";
  }
  void TearDown() override {
    RemoveCacheFolder();
    ClearCachedList();
  }
  void Touch(const std::string& path, std::size_t bytes) {
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
  }

  test::TestPlatform os;
  std::string folder;
  // The bytes not listed are zero. StoreInCache takes this record along with the bitmap, and a
  // lookup with a different record misses.
  std::uint8_t record[kDirectoryRecordBytes] = {0x00, 0x00, 0x28};
};

TEST_F(ThumbnailCacheTest, FolderIsTheTemporaryPathPlus4qztAndPrivate) {
  ASSERT_EQ(CreateCacheFolder(), KLY_OK);
  EXPECT_EQ(std::string(CacheFolderPath()), folder);
  struct stat st {};
  // lstat does not follow links, so a symbolic link leading to a directory would fail the S_ISDIR
  // check below.
  ASSERT_EQ(lstat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(ThumbnailCacheTest, NoTemporaryPathFailsAndKeepsThePreviousFolder) {
  ASSERT_EQ(CreateCacheFolder(), KLY_OK);
  os.tempPathFails = true;
  EXPECT_EQ(CreateCacheFolder(), KLY_ERR_FAIL);
  // The failed call must leave the path from the first call in place.
  EXPECT_EQ(std::string(CacheFolderPath()), folder);
}

TEST_F(ThumbnailCacheTest, StoredThumbnailIsServedFromItsNumberedFile) {
  ASSERT_EQ(CreateCacheFolder(), KLY_OK);
  std::vector<std::uint8_t> bitmap(kThumbnailBitmapBytes);
  // The cast keeps i * 7 modulo 256. As 7 is odd, the pattern runs through all 256 byte values
  // before it repeats, so a bitmap shifted by a few bytes does not compare equal.
  for (std::size_t i = 0; i < bitmap.size(); ++i) bitmap[i] = static_cast<std::uint8_t>(i * 7);
  StoreInCache(12, bitmap.data(), record);
  EXPECT_TRUE(fs::exists(folder + "/Thumb12.bmp"));  // no zero padding
  EXPECT_EQ(test::ReadWholeFile(folder + "/Thumb12.bmp"), bitmap);

  KLY_HGLOBAL block = KLY_HostAlloc(kThumbnailBitmapBytes);
  ASSERT_EQ(ServeFromCache(12, block, record), CacheLookup::kServed);
  const auto* p = static_cast<const std::uint8_t*>(KLY_HostLock(block));
  EXPECT_TRUE(std::equal(bitmap.begin(), bitmap.end(), p));
  KLY_HostUnlock(block);
  // Number 7 was not stored in this test, which is a plain miss and not a failure.
  EXPECT_EQ(ServeFromCache(7, block, record), CacheLookup::kMiss);
  KLY_HostFree(block);
  EXPECT_EQ(os.openFiles, 0);
}

TEST_F(ThumbnailCacheTest, ChangedFirstRecordIsAMissAndTheFileGoes) {
  ASSERT_EQ(CreateCacheFolder(), KLY_OK);
  std::vector<std::uint8_t> bitmap(kThumbnailBitmapBytes, 1);
  StoreInCache(3, bitmap.data(), record);
  std::uint8_t other[kDirectoryRecordBytes] = {0x08, 0x00, 0x29};
  KLY_HGLOBAL block = KLY_HostAlloc(kThumbnailBitmapBytes);
  // The record differs from the stored one in bytes 0 and 2 (0x08 for 0x00, 0x29 for 0x28). The
  // lookup itself drops the number and deletes the file, as the checks after it show.
  EXPECT_EQ(ServeFromCache(3, block, other), CacheLookup::kMiss);
  EXPECT_FALSE(IsCached(3));
  EXPECT_FALSE(fs::exists(folder + "/Thumb3.bmp"));
  KLY_HostFree(block);
}

// Whatever holds the name now is not what this process wrote: the number is dropped
// (to be built again by the caller) and nothing reaches the caller's block.
TEST_F(ThumbnailCacheTest, ListedFileThatIsNoLongerOursIsAMiss) {
  const std::vector<std::uint8_t> ours(kThumbnailBitmapBytes, 2);
  const std::vector<std::uint8_t> theirs(kThumbnailBitmapBytes, 3);
  // The stream truncates and refills the same inode, so with equal sizes only the contents and the
  // times change.
  auto write = [](const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  };
  const std::string file = folder + "/Thumb4.bmp";
  // Each change runs after a fresh StoreInCache and works on the file the loop has just written.
  const struct {
    const char* name;
    std::function<void()> change;
  } cases[] = {
      {"grown", [&] { Touch(file, kThumbnailBitmapBytes + 100); }},
      {"shrunk", [&] { fs::resize_file(file, 100); }},
      {"gone", [&] { fs::remove(file); }},
      {"replaced by another file",
       [&] {
         write(file + ".new", theirs);
         // Rename puts a different inode of the same size under the name, so a check of name and
         // size alone would accept it.
         fs::rename(file + ".new", file);
       }},
      {"rewritten in place", [&] { write(file, theirs); }},
      // As a rewrite within one tick of the file system's clock leaves it.
      {"rewritten in place, same time",
       [&] {
         struct stat st {};
         ASSERT_EQ(stat(file.c_str(), &st), 0);
         write(file, theirs);
         // Puts back the access and modification times, so inode, size and modification time all
         // equal those of the stored file and none of them can reveal the change.
         const timespec times[2] = {st.st_atim, st.st_mtim};
         ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
       }},
  };
  ASSERT_EQ(CreateCacheFolder(), KLY_OK);
  KLY_HGLOBAL block = KLY_HostAlloc(kThumbnailBitmapBytes);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case ended with number 4 dropped, so each round has to store it again.
    StoreInCache(4, ours.data(), record);
    ASSERT_TRUE(IsCached(4));
    c.change();
    // 0xAA occurs in none of the contents involved (2, 3 and 'x'), so even a single byte copied
    // into the block before the miss would show.
    std::memset(KLY_HostLock(block), 0xAA, kThumbnailBitmapBytes);
    KLY_HostUnlock(block);
    EXPECT_EQ(ServeFromCache(4, block, record), CacheLookup::kMiss);
    EXPECT_FALSE(IsCached(4));
    const auto* p = static_cast<const std::uint8_t*>(KLY_HostLock(block));
    EXPECT_TRUE(
        std::all_of(p, p + kThumbnailBitmapBytes, [](std::uint8_t b) { return b == 0xAA; }));
    KLY_HostUnlock(block);
  }
  KLY_HostFree(block);
  EXPECT_EQ(os.openFiles, 0);
}

// Our own file that cannot be read is a failure, and stays listed.
TEST_F(ThumbnailCacheTest, ListedFileThatCannotBeReadFails) {
  ASSERT_EQ(CreateCacheFolder(), KLY_OK);
  const std::vector<std::uint8_t> bitmap(kThumbnailBitmapBytes, 2);
  StoreInCache(4, bitmap.data(), record);
  KLY_HGLOBAL block = KLY_HostAlloc(kThumbnailBitmapBytes);
  for (const std::uint32_t k : {2u, 3u}) {  // after the open: its identity, then the read
    SCOPED_TRACE(k);
    // Arm(k) makes the k-th file operation that follows fail, and each call starts the count anew.
    // With k = 2 the open succeeds and reading the identity fails; with k = 3 the identity matches
    // and the read fails.
    os.fileOps.Arm(k);
    EXPECT_EQ(ServeFromCache(4, block, record), CacheLookup::kFailed);
    EXPECT_TRUE(IsCached(4));
  }
  os.fileOps.Arm(0);
  // With the fault switched off the same entry is served, so the failures left both the file and
  // its listing intact.
  EXPECT_EQ(ServeFromCache(4, block, record), CacheLookup::kServed);
  KLY_HostFree(block);
  EXPECT_EQ(os.openFiles, 0);
}

TEST_F(ThumbnailCacheTest, FailedWriteLeavesTheNumberOut) {
  ASSERT_EQ(CreateCacheFolder(), KLY_OK);
  std::vector<std::uint8_t> bitmap(kThumbnailBitmapBytes, 3);
  // The create, the write, then the open and the identity of the file written.
  for (std::uint32_t k = 1; k <= 4; ++k) {
    // With k = 3 or 4 the bitmap has already been written, yet the number stays out: without a
    // recorded identity a later lookup could not tell whether the file is still the one written.
    os.fileOps.Arm(k);
    StoreInCache(5, bitmap.data(), record);
    EXPECT_FALSE(IsCached(5)) << "fault " << k;
    EXPECT_EQ(os.openFiles, 0);
  }
}

TEST_F(ThumbnailCacheTest, WriteBringsBackARemovedFolder) {
  ASSERT_EQ(CreateCacheFolder(), KLY_OK);
  // The folder vanishes without the cache being told, so the store has to make it again before
  // writing.
  fs::remove_all(folder);
  std::vector<std::uint8_t> bitmap(kThumbnailBitmapBytes, 4);
  StoreInCache(1, bitmap.data(), record);
  EXPECT_TRUE(IsCached(1));
  EXPECT_TRUE(fs::exists(folder + "/Thumb1.bmp"));
}

TEST_F(ThumbnailCacheTest, RemoveDeletesEveryFileButASubfolderKeepsTheFolder) {
  ASSERT_EQ(CreateCacheFolder(), KLY_OK);
  // Neither file went through StoreInCache, so removal has to go by what the folder holds, not by
  // the list of cached numbers.
  Touch(folder + "/Thumb1.bmp", 10);
  Touch(folder + "/notes.txt", 10);
  EXPECT_EQ(RemoveCacheFolder(), KLY_OK);
  EXPECT_FALSE(fs::exists(folder));

  ASSERT_EQ(CreateCacheFolder(), KLY_OK);
  Touch(folder + "/Thumb2.bmp", 10);
  fs::create_directory(folder + "/sub");
  // A directory that still has an entry cannot be removed, and the call reports KLY_OK all the
  // same.
  EXPECT_EQ(RemoveCacheFolder(), KLY_OK);
  EXPECT_TRUE(fs::exists(folder + "/sub"));
  EXPECT_FALSE(fs::exists(folder + "/Thumb2.bmp"));
}

TEST_F(ThumbnailCacheTest, ForgetDeletesOnlyThatNumber) {
  ASSERT_EQ(CreateCacheFolder(), KLY_OK);
  std::vector<std::uint8_t> bitmap(kThumbnailBitmapBytes, 5);
  for (int n : {1, 3, 4}) StoreInCache(n, bitmap.data(), record);
  ForgetCachedThumbnail(3);
  EXPECT_TRUE(IsCached(1));
  EXPECT_FALSE(IsCached(3));
  EXPECT_TRUE(IsCached(4));
  EXPECT_TRUE(fs::exists(folder + "/Thumb1.bmp"));
  EXPECT_FALSE(fs::exists(folder + "/Thumb3.bmp"));
  EXPECT_TRUE(fs::exists(folder + "/Thumb4.bmp"));
}

// A folder of that name that is not ours alone is neither used nor touched.
TEST_F(ThumbnailCacheTest, SymbolicLinkedFolderIsNotUsed) {
  const std::string elsewhere = os.tempPath + "elsewhere";
  fs::create_directory(elsewhere);
  Touch(elsewhere + "/precious", 10);
  fs::create_directory_symlink(elsewhere, folder);
  // The result is not checked; what counts is that the later calls neither write nor delete
  // through the link.
  CreateCacheFolder();
  std::vector<std::uint8_t> bitmap(kThumbnailBitmapBytes, 6);
  StoreInCache(1, bitmap.data(), record);
  EXPECT_FALSE(IsCached(1));
  EXPECT_FALSE(fs::exists(elsewhere + "/Thumb1.bmp"));
  RemoveCacheFolder();
  EXPECT_TRUE(fs::exists(elsewhere + "/precious"));
  EXPECT_TRUE(fs::is_symlink(folder));
}

TEST_F(ThumbnailCacheTest, FolderOpenToOthersIsNotUsed) {
  fs::create_directory(folder);
  // chmod sets the mode exactly, whereas the mode given at creation is subject to the umask.
  chmod(folder.c_str(), 0777);
  Touch(folder + "/theirs", 10);
  CreateCacheFolder();
  std::vector<std::uint8_t> bitmap(kThumbnailBitmapBytes, 7);
  StoreInCache(1, bitmap.data(), record);
  EXPECT_FALSE(IsCached(1));
  RemoveCacheFolder();
  EXPECT_TRUE(fs::exists(folder + "/theirs"));
}

TEST_F(ThumbnailCacheTest, FolderOfAnotherUserIsNotUsed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a folder owned by another user";
  fs::create_directory(folder);
  // Mode 0700 is what the cache itself uses, so the owner is what sets this folder apart.
  chmod(folder.c_str(), 0700);
  ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
  Touch(folder + "/theirs", 10);
  CreateCacheFolder();
  std::vector<std::uint8_t> bitmap(kThumbnailBitmapBytes, 8);
  StoreInCache(1, bitmap.data(), record);
  EXPECT_FALSE(IsCached(1));
  RemoveCacheFolder();
  EXPECT_TRUE(fs::exists(folder + "/theirs"));
}

TEST_F(ThumbnailCacheTest, PlantedLinkAsCacheFileIsNotFollowed) {
  ASSERT_EQ(CreateCacheFolder(), KLY_OK);
  const std::string target = os.tempPath + "target";
  Touch(target, 3);
  fs::create_symlink(target, folder + "/Thumb9.bmp");
  std::vector<std::uint8_t> bitmap(kThumbnailBitmapBytes, 9);
  StoreInCache(9, bitmap.data(), record);
  EXPECT_FALSE(IsCached(9));
  // Three bytes left means the store did not write through the link, which would have replaced
  // them with a bitmap.
  EXPECT_EQ(fs::file_size(target), 3u);
}

}  // namespace
}  // namespace kly
