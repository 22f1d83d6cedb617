// The examples of docs/gphoto2.md, run: every block of "$ gphoto2 ..." lines in its
// section "What it shows" is a session on a fresh virtual USB camera holding the sample
// camera, in a fresh folder; each command must succeed and print the lines the manual
// shows beneath it ("..." stands for any lines, none included; trailing blanks aside).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "builder/snap_hook.h"
#include "emulator/camera_emulator.h"
#include "emulator/camera_image_file.h"
#include "gphoto2/driver_client_support.h"
#include "support/child_program.h"
#include "usb/virtual_usb_camera.h"

namespace kly::test {
namespace {

namespace fs = std::filesystem;

struct Example {
  int line = 0;  // in the manual
  std::string command;
  std::vector<std::string> expected;
};

std::string Trimmed(const std::string& line) {
  const std::size_t end = line.find_last_not_of(" \t");
  return end == std::string::npos ? "" : line.substr(0, end + 1);
}

std::vector<std::string> TrimmedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(Trimmed(l));
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// The example sessions of the section: plain ``` blocks whose lines start with "$ ".
std::vector<std::vector<Example>> ReadExamples(const std::string& path,
                                               const std::string& section) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  std::vector<std::vector<Example>> sessions;
  bool inSection = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind("## ", 0) == 0) inSection = lines[i] == section;
    if (!inSection || lines[i] != "```") continue;
    std::vector<Example> session;
    for (++i; i < lines.size() && lines[i] != "```"; ++i) {
      if (lines[i].rfind("$ ", 0) == 0)
        session.push_back({static_cast<int>(i + 1), lines[i].substr(2), {}});
      else if (!session.empty())
        session.back().expected.push_back(Trimmed(lines[i]));
    }
    if (!session.empty()) sessions.push_back(session);
  }
  return sessions;
}

bool Matches(const std::vector<std::string>& want, std::size_t w,
             const std::vector<std::string>& got, std::size_t g) {
  if (w == want.size()) return g == got.size();
  if (want[w] == "...") {
    for (std::size_t skip = g; skip <= got.size(); ++skip)
      if (Matches(want, w + 1, got, skip)) return true;
    return false;
  }
  return g < got.size() && want[w] == got[g] && Matches(want, w + 1, got, g + 1);
}

TEST(ManualExamples, WhatItShowsIsWhatGphoto2Prints) {
  const std::vector<std::vector<Example>> sessions =
      ReadExamples(KLY_GPHOTO2_MANUAL, "## What it shows");
  ASSERT_FALSE(sessions.empty()) << "no examples in " << KLY_GPHOTO2_MANUAL;
  for (const std::vector<Example>& session : sessions) {
    SCOPED_TRACE("the session at line " + std::to_string(session.front().line));
    sim::CameraEmulator camera;
    std::string why;
    ASSERT_TRUE(sim::LoadCameraImage(KLY_SAMPLE_CAMERA_FILE, camera, &why)) << why;
    const std::unique_ptr<sim::usb::VirtualUsbCamera> usb =
        PlugInForDriverClients(std::move(camera), {}, &why);
    ASSERT_NE(usb, nullptr) << why;
    ScratchFolder scratch;
    for (const char* folder : {"home", "tmp", "work"}) fs::create_directory(scratch / folder);
    const Environment env = DriverClientEnvironment(*usb, scratch.path(), true);
    for (const Example& e : session) {
      SCOPED_TRACE("line " + std::to_string(e.line) + ": " + e.command);
      const ChildRun r = RunChild({"sh", "-c", e.command}, env, scratch / "work");
      ASSERT_EQ(r.status, 0) << r.all();
      EXPECT_TRUE(Matches(e.expected, 0, TrimmedLines(r.out), 0)) << r.out;
    }
  }
}

}  // namespace
}  // namespace kly::test
