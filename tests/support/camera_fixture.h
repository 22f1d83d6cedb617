// A test with the emulated camera attached below the library and the test platform in
// front of the backend. Every test starts and ends with the library closed.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "api/directory_record.h"
#include "emulator/camera_emulator.h"
#include "kly4qzt/host.h"
#include "kly4qzt/kly4qzt.h"
#include "support/test_platform.h"

namespace kly::test {

// The built-in sample camera's memory, built once per test program.
const sim::CameraMemory& SampleCameraMemory();

class CameraTest : public ::testing::Test {
 protected:
  CameraTest();
  ~CameraTest() override;

  // What went over the pipe since the last ClearTranscript.
  std::vector<std::string> Requests() const;
  void ClearTranscript();

  // Appends a directory record with the given fields to the camera.
  void AddRecord(std::uint8_t type, std::uint16_t startBlock, std::uint16_t blocks,
                 std::uint8_t widthUnits = 40, std::uint8_t heightUnits = 30,
                 std::uint32_t dataLength = 0, std::uint8_t resolutionCode = 2);

  // After a failure: the connection is closed and the lock is free.
  void ExpectClosedAndUnlocked() const;

  TestPlatform os;
  sim::CameraEmulator camera;
};

// Runs `scenario` once to count the fault points of `plan`, then once per point with
// that point failing, calling `check(k)` after each failing run. `reset` puts the
// camera and library back before every run.
template <typename Reset, typename Scenario, typename Check>
std::uint32_t SweepFaults(FaultPlan& plan, Reset reset, Scenario scenario, Check check) {
  reset();
  plan.Arm(0);
  scenario();
  const std::uint32_t points = plan.calls;
  for (std::uint32_t k = 1; k <= points; ++k) {
    reset();
    plan.Arm(k);
    scenario();
    plan.Arm(0);
    check(k);
  }
  return points;
}

}  // namespace kly::test
