/*
 * Builds emulated cameras for the tests and filters, searches and flattens the lists of recorded
 * calls and violations that they check.
 */
#include "test_camera.h"

#include <cctype>

#include "emulator/camera_commands.h"

namespace wt {

std::unique_ptr<kly::sim::CameraEmulator> CameraWithPictures(int pictures) {
  kly::sim::CameraMemory memory;
  for (int i = 0; i < pictures; ++i) kly::sim::TakePlaceholderPicture(memory);
  return std::make_unique<kly::sim::CameraEmulator>(std::move(memory));
}

std::vector<std::string> Only(const std::vector<std::string>& calls, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& c : calls) {
    // A call shorter than the prefix compares unequal, so "read" does not match "read ".
    if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c);
  }
  return out;
}

std::size_t Find(const std::vector<std::string>& calls, const std::string& call, std::size_t from) {
  for (std::size_t i = from; i < calls.size(); ++i) {
    if (calls[i] == call) return i;
  }
  return std::string::npos;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string s;
  // Every line ends in a newline and an empty list gives "", which tests compare with to show
  // there were no violations.
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

std::string Lower(std::string s) {
  // tolower is undefined for negative values other than EOF, hence the unsigned char.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace wt
