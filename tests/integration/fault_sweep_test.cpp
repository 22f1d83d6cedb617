// Every export under every fault the platform can inject: each control request, bulk
// read, allocation and file operation is made to fail once. A call either fails with
// KLY_ERR_FAIL, the connection closed and the lock free, or succeeds with exactly the
// output of a run without faults; nothing leaks either way.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "device/device_connection.h"
#include "support/camera_fixture.h"

namespace kly {
namespace {

class FaultSweepTest : public test::CameraTest {
 protected:
  void SetUp() override {
    block = KLY_HostAlloc(4 << 20);
    avi = os.tempPath + "out.avi";
  }
  void TearDown() override { KLY_HostFree(block); }

  // The camera as sampled, the library opened and its table read, all without faults.
  void Reset(bool openAndRead) {
    os.DisarmAll();
    KLY_Close();
    camera.memory() = test::SampleCameraMemory();
    camera.faults().Clear();
    std::filesystem::remove(avi);
    std::memset(KLY_HostLock(block), 0xA5, KLY_HostSize(block));
    KLY_HostUnlock(block);
    if (openAndRead) {
      ASSERT_EQ(KLY_Open(), KLY_OK);
      StorageMediaInfo media{};
      ASSERT_EQ(KLY_GetStorageMediaInfo(&media), KLY_OK);
    }
  }

  // What a call produced: the result code and every output it may have written.
  std::vector<std::uint8_t> Output(std::int32_t result) {
    std::vector<std::uint8_t> out(sizeof result);
    std::memcpy(out.data(), &result, sizeof result);
    const auto* p = static_cast<const std::uint8_t*>(KLY_HostLock(block));
    out.insert(out.end(), p, p + KLY_HostSize(block));
    KLY_HostUnlock(block);
    out.insert(out.end(), record, record + sizeof record);
    const std::vector<std::uint8_t> file = test::ReadWholeFile(avi);
    out.insert(out.end(), file.begin(), file.end());
    return out;
  }

  std::int32_t FirstOfKind(std::int32_t kind) {
    Reset(true);
    for (std::int32_t n = 1; n <= 255; ++n) {
      FileInfo info{};
      if (KLY_GetFileInfo(n, &info) != KLY_OK) break;
      if (info.kind == kind) return n;
    }
    return 0;
  }

  void Sweep(const char* name, bool openAndRead, const std::function<std::int32_t()>& call) {
    Reset(openAndRead);
    const std::vector<std::uint8_t> reference = Output(call());
    for (const test::TestPlatform::NamedPlan& named : os.Plans()) {
      test::FaultPlan* plan = named.plan;
      std::int32_t result = KLY_OK;
      test::SweepFaults(
          *plan, [&] { Reset(openAndRead); }, [&] { result = call(); },
          [&](std::uint32_t k) {
            SCOPED_TRACE(std::string(name) + " fault " + std::to_string(k));
            EXPECT_EQ(os.lockDepth, 0);
            if (result == KLY_OK) {
              EXPECT_TRUE(Output(result) == reference) << "success with other output";
            } else {
              EXPECT_EQ(result, KLY_ERR_FAIL);
              EXPECT_FALSE(ConnectionOpen());
            }
          });
    }
    os.DisarmAll();
    KLY_Close();
    EXPECT_EQ(os.liveBlocks, 0) << name;  // the caller's block is not counted
    EXPECT_EQ(os.liveHeap, 0) << name;
    EXPECT_EQ(os.openFiles, 0) << name;
    EXPECT_EQ(os.openDevices, 0) << name;
  }

  KLY_HGLOBAL block = nullptr;
  std::string avi;
  std::uint8_t record[96] = {};
};

TEST_F(FaultSweepTest, EveryExport) {
  const std::int32_t picture = FirstOfKind(1);
  const std::int32_t clip = FirstOfKind(2);
  ASSERT_GT(picture, 0);
  Sweep("KLY_Open", false, [] { return KLY_Open(); });
  Sweep("KLY_GetStorageMediaInfo", false, [&] {
    return KLY_GetStorageMediaInfo(reinterpret_cast<StorageMediaInfo*>(record));
  });
  Sweep("KLY_GetFileInfo", true,
        [&] { return KLY_GetFileInfo(picture, reinterpret_cast<FileInfo*>(record)); });
  Sweep("KLY_GetImage", true, [&] { return KLY_GetImage(picture, block); });
  Sweep("KLY_GetThumbnail picture", true, [&] { return KLY_GetThumbnail(picture, block); });
  if (clip > 0) {
    Sweep("KLY_GetThumbnail clip", true, [&] { return KLY_GetThumbnail(clip, block); });
    Sweep("KLY_GetAVIFile", true, [&] { return KLY_GetAVIFile(clip, avi.c_str()); });
  }
  Sweep("KLY_DeleteFile", true, [&] { return KLY_DeleteFile(picture); });
  Sweep("KLY_DeleteAllFiles", true, [] { return KLY_DeleteAllFiles(); });
  Sweep("KLY_Snap", false, [] { return KLY_Snap(); });
  Sweep("KLY_GetFWVersion", false,
        [&] { return KLY_GetFWVersion(reinterpret_cast<char*>(record)); });
}

}  // namespace
}  // namespace kly
