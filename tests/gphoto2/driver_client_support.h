// What the tests of stock libgphoto2 programs on our driver share beside their
// environment: the camera they plug in, klycam's copy of its files to compare with, and
// the wait for a FUSE mount.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "builder/snap_hook.h"
#include "emulator/camera_emulator.h"
#include "gphoto2/driver_client_environment.h"
#include "support/child_program.h"
#include "usb/virtual_usb_camera.h"

namespace kly::test {

// Vendor 0xFFFF is never assigned: test ids, no real product's (libgphoto2 ignores 0).
constexpr sim::usb::UsbIds kDriverClientTestIds{0xFFFF, 0x4B51};

// A fresh device on the bus holding `camera` under the test ids; a camera without its
// own picture maker takes pictures as the sample camera does.
inline std::unique_ptr<sim::usb::VirtualUsbCamera> PlugInForDriverClients(
    sim::CameraEmulator camera, sim::usb::VirtualUsbCameraOptions options, std::string* why) {
  options.ids = kDriverClientTestIds;
  if (!camera.pictureMaker) camera.pictureMaker = sim::MakeSnapHook();
  camera.recordTranscript = false;
  return sim::usb::VirtualUsbCamera::Create(std::move(camera), options, why);
}

inline std::string Text(const std::string& path) {
  const std::vector<std::uint8_t> bytes = FileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// What klycam get --all writes for the sample camera, by name: in scratch/klycam/files,
// made on the first call (with `more` added to klycam's environment).
inline std::vector<std::string> OracleFiles(const ScratchFolder& scratch,
                                            const Environment& more = {}) {
  const std::string folder = scratch / "klycam/files";
  if (!std::filesystem::exists(folder)) {
    Environment env = {{"TMPDIR", scratch / "tmp"}, {"HOME", scratch / "home"}};
    env.insert(env.end(), more.begin(), more.end());
    const ChildRun r =
        RunChild({KLYCAM_PATH, "--camera", KLY_SAMPLE_CAMERA_FILE, "get", "--all", "-o", folder},
                 env, scratch.path());
    EXPECT_EQ(r.status, 0) << r.all();
  }
  return FilesIn(folder);
}
inline std::vector<std::uint8_t> OracleBytes(const ScratchFolder& scratch,
                                             const std::string& name) {
  return FileBytes(scratch / ("klycam/files/" + name));
}

// Whether a file system is mounted on `folder` (it is on another device than `parent`).
inline bool Mounted(const std::string& folder, const std::string& parent) {
  struct stat a {
  }, b{};
  return stat(folder.c_str(), &a) == 0 && stat(parent.c_str(), &b) == 0 && a.st_dev != b.st_dev;
}

// Waits for the FUSE program `pid` to mount `mount` (a real program on real time), or to
// give up; false, with the program reaped, when it did not mount.
inline bool AwaitMount(pid_t pid, const std::string& mount, const std::string& parent) {
  bool exited = false;
  for (int i = 0; i < 2000 && !Mounted(mount, parent); ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      exited = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (Mounted(mount, parent)) return true;
  if (!exited) WaitChild(pid, 0);
  return false;
}

}  // namespace kly::test
