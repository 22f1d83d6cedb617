/*
 * Puts each test on its own emulated camera and leaves no library state behind for the next one.
 * The constructor attaches the camera and closes the library, and the destructor undoes this while
 * the camera still exists. In between, tests fill the directory with AddRecord and read the
 * traffic back through Requests.
 */
#include "support/camera_fixture.h"

#include "builder/sample_camera.h"
#include "byte_order.h"
#include "device/device_connection.h"

namespace kly::test {

const sim::CameraMemory& SampleCameraMemory() {
  // The static is built on first use, so a build error is reported only in the test that asks
  // first.
  static const sim::CameraMemory memory = [] {
    sim::CameraMemory m;
    std::string error;
    EXPECT_TRUE(sim::BuildSampleCamera(m, &error)) << error;
    return m;
  }();
  return memory;
}

CameraTest::CameraTest() {
  host::AttachDeviceBus(&camera);
  KLY_Close();
  os.sleeps.clear();
  camera.ClearTranscript();
}

CameraTest::~CameraTest() {
  // Armed faults go first, or they could strike the clean-up calls below.
  os.DisarmAll();
  KLY_Close();
  // A failed open keeps its link for the next open to destroy. Made under this test's
  // platform, it is destroyed here too, or the next test would count it freed.
  if (ConnectionLink() != nullptr) {
    sim::CameraEmulator spare;
    host::AttachDeviceBus(&spare);
    OpenConnection();
    CloseConnection();
  }
  host::AttachDeviceBus(nullptr);
}

std::vector<std::string> CameraTest::Requests() const {
  return sim::Render(const_cast<sim::CameraEmulator&>(camera).transcript());
}

void CameraTest::ClearTranscript() { camera.ClearTranscript(); }

void CameraTest::AddRecord(std::uint8_t type, std::uint16_t startBlock, std::uint16_t blocks,
                           std::uint8_t widthUnits, std::uint8_t heightUnits,
                           std::uint32_t dataLength, std::uint8_t resolutionCode) {
  // Bytes that no parameter sets stay zero.
  std::uint8_t rec[kDirectoryRecordBytes] = {};
  rec[record::kType] = type;
  StoreLe16(rec + record::kStartBlock, startBlock);
  StoreLe16(rec + record::kBlockCount, blocks);
  rec[record::kWidthUnits] = widthUnits;
  rec[record::kHeightUnits] = heightUnits;
  StoreLe24(rec + record::kDataLength, dataLength);
  rec[record::kResolutionCode] = resolutionCode;
  camera.memory().AppendRecord(rec);
}

void CameraTest::ExpectClosedAndUnlocked() const {
  EXPECT_FALSE(ConnectionOpen());
  EXPECT_EQ(os.lockDepth, 0);
  EXPECT_EQ(os.openDevices, 0);
}

}  // namespace kly::test
