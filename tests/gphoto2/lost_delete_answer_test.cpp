// A delete the camera carried out but whose answer was lost, seen from python3-gphoto2
// through the driver on the virtual USB camera: the delete fails, and the folder listed
// again shows the camera as it now is (the file gone, the others under their names),
// not libgphoto2's listing from before.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "builder/snap_hook.h"
#include "device/bridge_registers.h"
#include "emulator/camera_emulator.h"
#include "emulator/camera_image_file.h"
#include "gphoto2/driver_client_support.h"
#include "support/child_program.h"
#include "usb/virtual_usb_camera.h"

namespace kly::test {
namespace {

namespace fs = std::filesystem;

TEST(LostDeleteAnswer, TheDeleteFailsAndTheFolderListedAgainShowsTheCameraAsItIs) {
  ScratchFolder scratch;
  for (const char* folder : {"home", "tmp"}) fs::create_directory(scratch / folder);
  const std::string python = "/usr/bin/python3";
  if (RunChild({python, "-c", "import gphoto2"}, {}, scratch.path()).status != 0)
    GTEST_SKIP() << "needs python3-gphoto2";

  sim::CameraEmulator camera;
  std::string why;
  ASSERT_TRUE(sim::LoadCameraImage(KLY_SAMPLE_CAMERA_FILE, camera, &why)) << why;
  const std::uint32_t files = camera.memory().FileCount();
  ASSERT_GE(files, 2u);
  auto usb = PlugInForDriverClients(std::move(camera), {}, &why);
  ASSERT_NE(usb, nullptr) << why;
  usb->WithCamera([](sim::CameraEmulator& c) {
    c.faults().LoseAnswerOf(static_cast<std::uint8_t>(bridge::kRequestCamera),
                            static_cast<std::uint16_t>(bridge::kCameraDelete));
  });

  const char* script =
      "import gphoto2 as gp\n"
      "c = gp.Camera()\n"
      "c.init()\n"
      "def holding(path):\n"  // the folder that holds the camera's files
      "    if len(c.folder_list_files(path)):\n"
      "        return path\n"
      "    for sub, _ in c.folder_list_folders(path):\n"
      "        found = holding(path.rstrip('/') + '/' + sub)\n"
      "        if found:\n"
      "            return found\n"
      "folder = holding('/')\n"
      "before = [n for n, _ in c.folder_list_files(folder)]\n"
      "try:\n"
      "    c.file_delete(folder, before[0])\n"
      "    print('deleted')\n"
      "except gp.GPhoto2Error:\n"
      "    print('failed')\n"
      "after = [n for n, _ in c.folder_list_files(folder)]\n"
      "print(' '.join(before))\n"
      "print(' '.join(after))\n"
      "c.exit()\n";
  // python and its modules leak on their own: not ours to count.
  const ChildRun r = RunChild({python, "-c", script},
                              DriverClientEnvironment(*usb, scratch.path(), false), scratch.path());
  ASSERT_EQ(r.status, 0) << r.all();
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.all();
  EXPECT_EQ(lines[0], "failed");
  std::istringstream beforeWords(lines[1]), afterWords(lines[2]);
  std::vector<std::string> before, after;
  for (std::string w; beforeWords >> w;) before.push_back(w);
  for (std::string w; afterWords >> w;) after.push_back(w);
  ASSERT_EQ(before.size(), files);
  const std::vector<std::string> expected(before.begin() + 1, before.end());
  EXPECT_EQ(after, expected) << "the listing after the delete is not the camera's";
  EXPECT_EQ(usb->WithCamera([](sim::CameraEmulator& c) { return c.memory().FileCount(); }),
            files - 1)
      << "the camera did not carry out the delete";
}

}  // namespace
}  // namespace kly::test
