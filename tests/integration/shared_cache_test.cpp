// The thumbnail cache folder is one per user, so other processes of the user change it
// between two of our calls: their KLY_Close deletes its files, their camera's thumbnail
// of the same number replaces ours. Each case runs the other process for real (a fork)
// and expects our next thumbnail to be built again, right, with KLY_OK.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "byte_order.h"
#include "emulator/camera_commands.h"
#include "support/camera_fixture.h"
#include "support/host_block.h"
#include "thumbs/thumbnail_cache.h"

namespace kly {
namespace {

using test::HostBlock;

constexpr std::size_t kBitmap = 14454;

class SharedCacheTest : public test::CameraTest {
 protected:
  void SetUp() override {
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(sim::TakePlaceholderPicture(camera.memory()));
    ASSERT_EQ(KLY_Open(), KLY_OK);
    StorageMediaInfo media{};
    ASSERT_EQ(KLY_GetStorageMediaInfo(&media), KLY_OK);
    first = Thumbnail(1);
    ASSERT_TRUE(IsCached(1));
    file = std::string(CacheFolderPath()) + "/Thumb1.bmp";
  }

  std::vector<std::uint8_t> Thumbnail(std::int32_t n) {
    HostBlock block(kBitmap);
    EXPECT_EQ(KLY_GetThumbnail(n, block.handle()), KLY_OK) << n;
    return block.Bytes();
  }

  // Runs `work` in a forked process, which ends with its result as exit status.
  static void InAnotherProcess(const std::function<bool()>& work) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(work() ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }

  // Our second request: made again from the camera, the same picture as the first,
  // and cached again in its file.
  void ExpectRebuilt() {
    ClearTranscript();
    EXPECT_TRUE(Thumbnail(1) == first);
    EXPECT_FALSE(Requests().empty());
    EXPECT_TRUE(IsCached(1));
    EXPECT_TRUE(test::ReadWholeFile(file) == first);
    ClearTranscript();
    EXPECT_TRUE(Thumbnail(1) == first);
    EXPECT_TRUE(Requests().empty()) << "served from the file once more";
    EXPECT_EQ(os.openFiles, 0);
  }

  std::vector<std::uint8_t> first;
  std::string file;
};

TEST_F(SharedCacheTest, AnotherProcessClosingBetweenTwoRequests) {
  InAnotherProcess([] { return KLY_Open() == KLY_OK && KLY_Close() == KLY_OK; });
  ASSERT_FALSE(std::filesystem::exists(file));
  ExpectRebuilt();
}

TEST_F(SharedCacheTest, AnotherProcessOnAnotherCameraWritingTheSameNumber) {
  std::vector<std::uint8_t> theirs;
  InAnotherProcess([&] {
    // Their camera's first picture is another one: its stored thumbnail is brighter.
    std::uint8_t* rec = camera.memory().Record(1);
    const std::size_t samples = std::size_t{LoadLe16(rec + record::kThumbBlock)} * kBlockBytes;
    std::memset(camera.memory().bytes().data() + samples, 0x30, 2u * rec[8] * 2u * rec[9] * 2u);
    StorageMediaInfo media{};
    HostBlock block(kBitmap);
    return KLY_Open() == KLY_OK && KLY_GetStorageMediaInfo(&media) == KLY_OK &&
           KLY_GetThumbnail(1, block.handle()) == KLY_OK && block.Bytes() != first;
  });
  ASSERT_TRUE(test::ReadWholeFile(file) != first);  // their picture under our name
  ExpectRebuilt();
}

TEST_F(SharedCacheTest, FileOfTheWrongLength) {
  for (const std::size_t length : {kBitmap + 1, kBitmap - 1, std::size_t{0}}) {
    SCOPED_TRACE(length);
    std::filesystem::resize_file(file, length);
    ExpectRebuilt();
  }
}

}  // namespace
}  // namespace kly
