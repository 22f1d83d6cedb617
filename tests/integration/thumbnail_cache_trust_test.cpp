// What the thumbnail cache must never do: keep a bitmap it cannot vouch for, or wait on
// something planted under one of its names. Either turns one request into lasting harm:
// another picture's thumbnail served with KLY_OK, or a call that never returns while it
// holds the lock of every process of the user.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "byte_order.h"
#include "emulator/camera_commands.h"
#include "support/camera_fixture.h"
#include "support/host_block.h"
#include "thumbs/thumbnail_cache.h"

namespace fs = std::filesystem;

namespace kly {
namespace {

using test::HostBlock;

constexpr std::size_t kBitmap = 14454;

class ThumbnailCacheTrustTest : public test::CameraTest {
 protected:
  void SetUp() override {
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(sim::TakePlaceholderPicture(camera.memory()));
    ASSERT_EQ(KLY_Open(), KLY_OK);
    ReadDirectory();
  }

  void ReadDirectory() {
    StorageMediaInfo media{};
    ASSERT_EQ(KLY_GetStorageMediaInfo(&media), KLY_OK);
  }

  std::vector<std::uint8_t> Thumbnail(std::int32_t n) {
    HostBlock block(kBitmap);
    EXPECT_EQ(KLY_GetThumbnail(n, block.handle()), KLY_OK) << n;
    return block.Bytes();
  }

  // The camera's picture at record k is another one: its stored thumbnail brighter.
  void Brighten(std::uint32_t k) {
    std::uint8_t* rec = camera.memory().Record(k);
    const std::size_t samples = std::size_t{LoadLe16(rec + record::kThumbBlock)} * kBlockBytes;
    std::memset(camera.memory().bytes().data() + samples, 0x30, 2u * rec[8] * 2u * rec[9] * 2u);
  }

  // What the camera holds for file n now, built afresh.
  std::vector<std::uint8_t> Fresh(std::int32_t n) {
    ClearCachedList();
    return Thumbnail(n);
  }
};

// File 2 asked for through the table read before file 1 was deleted: its old place now
// holds no picture. The next picture taken lands there with a record equal to the old
// one; it must get its own thumbnail, not the one built from the emptied place.
TEST_F(ThumbnailCacheTrustTest, ThumbnailThroughTheTableReadBeforeADelete) {
  ASSERT_EQ(KLY_DeleteFile(1), KLY_OK);
  Thumbnail(2);
  EXPECT_FALSE(IsCached(2));
  ASSERT_EQ(KLY_Snap(), KLY_OK);
  Brighten(2);
  ReadDirectory();
  const std::vector<std::uint8_t> served = Thumbnail(2);
  EXPECT_TRUE(served == Fresh(2));
}

// Alike pictures have equal records but for their places. Deleting the first moves the
// others down, so the third lands where the second was, under the record the second
// had: the number 2 must give the third's own thumbnail, not the second's cached one.
TEST_F(ThumbnailCacheTrustTest, AnAlikePictureMovedIntoACachedPlaceGetsItsOwnThumbnail) {
  ASSERT_TRUE(sim::TakePlaceholderPicture(camera.memory()));
  Brighten(3);
  ReadDirectory();
  const std::vector<std::uint8_t> second = Thumbnail(2);
  ASSERT_TRUE(IsCached(2));
  ASSERT_EQ(KLY_DeleteFile(1), KLY_OK);
  ReadDirectory();
  const std::vector<std::uint8_t> served = Thumbnail(2);
  EXPECT_FALSE(served == second);
  EXPECT_TRUE(served == Fresh(2));
}

// After a snap the cached thumbnail is neither served nor replaced until the directory
// is read again; then it is served, as the file is the same.
TEST_F(ThumbnailCacheTrustTest, ThumbnailBetweenASnapAndTheNextDirectoryRead) {
  const std::vector<std::uint8_t> first = Thumbnail(1);
  ASSERT_TRUE(IsCached(1));
  ASSERT_EQ(KLY_Snap(), KLY_OK);
  ClearTranscript();
  EXPECT_TRUE(Thumbnail(1) == first);
  EXPECT_FALSE(Requests().empty()) << "served from the cache through an outdated table";
  ReadDirectory();
  ClearTranscript();
  EXPECT_TRUE(Thumbnail(1) == first);
  EXPECT_TRUE(Requests().empty());
}

// A delete that failed on the wire may still have been carried out by the camera.
TEST_F(ThumbnailCacheTrustTest, ADeleteThatFailedStillOutdatesTheTable) {
  Thumbnail(2);
  ASSERT_TRUE(IsCached(2));
  camera.faults().FailControl(1);
  EXPECT_NE(KLY_DeleteFile(1), KLY_OK);
  camera.faults().Clear();
  ClearTranscript();
  Thumbnail(2);
  EXPECT_FALSE(Requests().empty());
}

struct Planted {
  const char* name;
  std::function<void(const std::string&)> plant;
};

void PlantFifo(const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }
void PlantFolder(const std::string& path) { fs::create_directory(path); }
void PlantLinkToFifo(const std::string& path) {
  PlantFifo(path + ".fifo");
  fs::create_symlink(path + ".fifo", path);
}
void PlantSocket(const std::string& path) {
  const int s = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  close(s);
}

class PlantedAtTheCacheName : public ThumbnailCacheTrustTest,
                              public ::testing::WithParamInterface<Planted> {};

// Something other than a file of ours under a cached number's name, or under the name a
// thumbnail is about to be stored at: the thumbnail is built from the camera and
// delivered, nothing waits, and what was planted stays as it was.
TEST_P(PlantedAtTheCacheName, IsNeitherReadNorWrittenNorWaitedOn) {
  // Killed rather than hanging when a call waits on a FIFO's other end.
  alarm(20);
  const std::vector<std::uint8_t> first = Thumbnail(1);
  ASSERT_TRUE(IsCached(1));
  const std::string folder = CacheFolderPath();
  for (const std::int32_t n : {1, 2}) {
    SCOPED_TRACE(n);
    const std::string name = folder + "/Thumb" + std::to_string(n) + ".bmp";
    fs::remove(name);
    GetParam().plant(name);
    const auto kind = fs::symlink_status(name).type();
    ClearTranscript();
    const std::vector<std::uint8_t> got = Thumbnail(n);
    EXPECT_FALSE(Requests().empty());
    if (n == 1) {
      EXPECT_TRUE(got == first);
    }
    EXPECT_TRUE(got == Fresh(n));
    EXPECT_EQ(fs::symlink_status(name).type(), kind);
    EXPECT_FALSE(IsCached(n));
  }
  EXPECT_EQ(os.openFiles, 0);
  alarm(0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, PlantedAtTheCacheName,
                         ::testing::Values(Planted{"Fifo", PlantFifo},
                                           Planted{"Folder", PlantFolder},
                                           Planted{"LinkToFifo", PlantLinkToFifo},
                                           Planted{"Socket", PlantSocket}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kly
