// The library's scenarios on the camera through USB (UsbDeviceBus, real libusb, the
// virtual USB camera) against the same scenarios on the emulator attached directly,
// whose results the integration tests check against their oracles: every result code,
// every byte delivered, every wait and every request the chip saw must be the same,
// though over USB the units of a memory transfer are in flight together.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "support/host_block.h"
#include "usb_bus/usb_camera_fixture.h"

namespace kly::test {
namespace {

namespace fs = std::filesystem;

struct Session {
  std::vector<std::int32_t> results;
  std::vector<std::vector<std::uint8_t>> outputs;
  std::vector<std::uint32_t> sleeps;
  std::vector<std::string> transcript;
};

std::vector<std::uint8_t> FileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

template <typename T>
std::vector<std::uint8_t> BytesOf(const T& value) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
  return {p, p + sizeof value};
}

// Everything a user does with the camera, in order; `changes` adds snap, delete and
// delete all.
void RunSession(Session* s, const fs::path& folder, bool changes) {
  auto result = [&](std::int32_t r) { s->results.push_back(r); };
  result(KLY_Open());
  char version[5] = {};
  result(KLY_GetFWVersion(version));
  s->outputs.push_back(BytesOf(version));
  StorageMediaInfo media{};
  result(KLY_GetStorageMediaInfo(&media));
  s->outputs.push_back(BytesOf(media));
  for (std::int32_t n = 1; n <= media.fileCount; ++n) {
    FileInfo info{};
    result(KLY_GetFileInfo(n, &info));
    s->outputs.push_back(BytesOf(info));
    HostBlock thumbnail(info.thumbnailSize);
    result(KLY_GetThumbnail(n, thumbnail.handle()));
    s->outputs.push_back(thumbnail.Bytes());
    if (info.kind == 1) {
      HostBlock image(info.fileSize);
      result(KLY_GetImage(n, image.handle()));
      s->outputs.push_back(image.Bytes());
    } else {
      const fs::path avi = folder / ("clip" + std::to_string(n) + ".avi");
      result(KLY_GetAVIFile(n, avi.c_str()));
      s->outputs.push_back(FileBytes(avi));
    }
  }
  if (changes) {
    result(KLY_Snap());
    result(KLY_GetStorageMediaInfo(&media));
    s->outputs.push_back(BytesOf(media));
    result(KLY_DeleteFile(1));
    result(KLY_GetStorageMediaInfo(&media));
    s->outputs.push_back(BytesOf(media));
    result(KLY_DeleteAllFiles());
    result(KLY_GetStorageMediaInfo(&media));
    s->outputs.push_back(BytesOf(media));
  }
  result(KLY_Close());
}

class UsbScenarioTest : public UsbCameraTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    folder = fs::path(os.tempPath) / "usb-scenarios";
    fs::create_directories(folder / "direct");
    fs::create_directories(folder / "usb");
  }
  fs::path folder;
};

TEST_P(UsbScenarioTest, GivesWhatTheEmulatorGivesDirectly) {
  const bool changes = GetParam();
  Session direct;
  {
    sim::CameraEmulator camera(SampleCameraMemory());
    host::AttachDeviceBus(&camera);
    os.sleeps.clear();
    RunSession(&direct, folder / "direct", changes);
    direct.sleeps = os.sleeps;
    direct.transcript = camera.Rendered();
    host::AttachDeviceBus(nullptr);
  }
  ASSERT_GT(direct.outputs.size(), 20u);  // the sample camera's files were all there

  Start(SampleCameraMemory());
  Session overUsb;
  os.sleeps.clear();
  RunSession(&overUsb, folder / "usb", changes);
  overUsb.sleeps = os.sleeps;
  overUsb.transcript = Transcript();

  EXPECT_EQ(overUsb.results, direct.results);
  for (std::int32_t r : overUsb.results) EXPECT_EQ(r, KLY_OK);
  ASSERT_EQ(overUsb.outputs.size(), direct.outputs.size());
  for (std::size_t i = 0; i < direct.outputs.size(); ++i)
    EXPECT_TRUE(overUsb.outputs[i] == direct.outputs[i]) << "output " << i << " differs";
  EXPECT_EQ(overUsb.sleeps, direct.sleeps);
  EXPECT_TRUE(overUsb.transcript == direct.transcript)
      << overUsb.transcript.size() << " requests over USB, " << direct.transcript.size()
      << " directly";
  // The same requests and units, and yet several units were on the bus at once: as the
  // bus counts them, and as the device saw them submitted and not yet reaped.
  EXPECT_GT(bus->mostReadsInFlight(), 1u);
  EXPECT_GT(vcam->mostBulkInFlight(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Sessions, UsbScenarioTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "AndChanges" : "ReadOnly"; });

}  // namespace
}  // namespace kly::test
