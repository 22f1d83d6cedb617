// Cameras for the Windows tests, and helpers over the emulated driver's record.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "emulator/camera_emulator.h"

namespace wt {

// An emulated camera holding `pictures` stand-in pictures (grey, 640 x 480).
std::unique_ptr<kly::sim::CameraEmulator> CameraWithPictures(int pictures);

// The calls of `calls` that start with `prefix`.
std::vector<std::string> Only(const std::vector<std::string>& calls, const std::string& prefix);
// Position of the first call equal to `call` at or after `from`; npos when absent.
std::size_t Find(const std::vector<std::string>& calls, const std::string& call,
                 std::size_t from = 0);
std::string Joined(const std::vector<std::string>& lines);
std::string Lower(std::string s);

}  // namespace wt
