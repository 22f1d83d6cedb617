// The thumbnail cache folder and files on the host, with no camera involved.
#include "thumbs/thumbnail_cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "api/directory_record.h"
#include "kly4qzt/host.h"
#include "kly4qzt/kly4qzt.h"
#include "support/test_platform.h"
#include "thumbs/thumbnail_bitmap.h"

namespace fs = std::filesystem;

namespace kly {
namespace {

class ThumbnailCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearCachedList();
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
  std::uint8_t record[kDirectoryRecordBytes] = {0x00, 0x00, 0x28};
};

TEST_F(ThumbnailCacheTest, FolderIsTheTemporaryPathPlus4qztAndPrivate) {
  ASSERT_EQ(CreateCacheFolder(), KLY_OK);
  EXPECT_EQ(std::string(CacheFolderPath()), folder);
  struct stat st{};
  ASSERT_EQ(lstat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(ThumbnailCacheTest, NoTemporaryPathFailsAndKeepsThePreviousFolder) {
  ASSERT_EQ(CreateCacheFolder(), KLY_OK);
  os.tempPathFails = true;
  EXPECT_EQ(CreateCacheFolder(), KLY_ERR_FAIL);
  EXPECT_EQ(std::string(CacheFolderPath()), folder);
}

TEST_F(ThumbnailCacheTest, StoredThumbnailIsServedFromItsNumberedFile) {
  ASSERT_EQ(CreateCacheFolder(), KLY_OK);
  std::vector<std::uint8_t> bitmap(kThumbnailBitmapBytes);
  for (std::size_t i = 0; i < bitmap.size(); ++i) bitmap[i] = static_cast<std::uint8_t>(i * 7);
  StoreInCache(12, bitmap.data(), record);
  EXPECT_TRUE(fs::exists(folder + "/Thumb12.bmp"));  // no zero padding
  EXPECT_EQ(test::ReadWholeFile(folder + "/Thumb12.bmp"), bitmap);

  KLY_HGLOBAL block = KLY_HostAlloc(kThumbnailBitmapBytes);
  ASSERT_EQ(ServeFromCache(12, block, record), CacheLookup::kServed);
  const auto* p = static_cast<const std::uint8_t*>(KLY_HostLock(block));
  EXPECT_TRUE(std::equal(bitmap.begin(), bitmap.end(), p));
  KLY_HostUnlock(block);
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
  EXPECT_EQ(ServeFromCache(3, block, other), CacheLookup::kMiss);
  EXPECT_FALSE(IsCached(3));
  EXPECT_FALSE(fs::exists(folder + "/Thumb3.bmp"));
  KLY_HostFree(block);
}

TEST_F(ThumbnailCacheTest, ListedFileOfWrongLengthOrGoneFailsWithoutOverrun) {
  ASSERT_EQ(CreateCacheFolder(), KLY_OK);
  std::vector<std::uint8_t> bitmap(kThumbnailBitmapBytes, 2);
  StoreInCache(4, bitmap.data(), record);
  KLY_HGLOBAL block = KLY_HostAlloc(kThumbnailBitmapBytes);
  Touch(folder + "/Thumb4.bmp", kThumbnailBitmapBytes + 100);  // grown from outside
  EXPECT_EQ(ServeFromCache(4, block, record), CacheLookup::kFailed);
  fs::remove(folder + "/Thumb4.bmp");
  EXPECT_EQ(ServeFromCache(4, block, record), CacheLookup::kFailed);
  KLY_HostFree(block);
  EXPECT_EQ(os.openFiles, 0);
}

TEST_F(ThumbnailCacheTest, FailedWriteLeavesTheNumberOut) {
  ASSERT_EQ(CreateCacheFolder(), KLY_OK);
  std::vector<std::uint8_t> bitmap(kThumbnailBitmapBytes, 3);
  for (std::uint32_t k = 1; k <= 2; ++k) {  // the create, then the write
    os.fileOps.Arm(k);
    StoreInCache(5, bitmap.data(), record);
    EXPECT_FALSE(IsCached(5)) << "fault " << k;
    EXPECT_EQ(os.openFiles, 0);
  }
}

TEST_F(ThumbnailCacheTest, WriteBringsBackARemovedFolder) {
  ASSERT_EQ(CreateCacheFolder(), KLY_OK);
  fs::remove_all(folder);
  std::vector<std::uint8_t> bitmap(kThumbnailBitmapBytes, 4);
  StoreInCache(1, bitmap.data(), record);
  EXPECT_TRUE(IsCached(1));
  EXPECT_TRUE(fs::exists(folder + "/Thumb1.bmp"));
}

TEST_F(ThumbnailCacheTest, RemoveDeletesEveryFileButASubfolderKeepsTheFolder) {
  ASSERT_EQ(CreateCacheFolder(), KLY_OK);
  Touch(folder + "/Thumb1.bmp", 10);
  Touch(folder + "/notes.txt", 10);
  EXPECT_EQ(RemoveCacheFolder(), KLY_OK);
  EXPECT_FALSE(fs::exists(folder));

  ASSERT_EQ(CreateCacheFolder(), KLY_OK);
  Touch(folder + "/Thumb2.bmp", 10);
  fs::create_directory(folder + "/sub");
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
  EXPECT_EQ(fs::file_size(target), 3u);
}

}  // namespace
}  // namespace kly
