/*
 * Turns camera file numbers into output names in one pass over the list. A single map of the names
 * already given out covers files and playable copies alike, and the first clash ends the pass. The
 * start time comes from the caller, so one clock reading can serve all names.
 */
#include "output_names.h"

#include <map>

#include "camera_names.h"
#include "kly4qzt/kly4qzt.h"
#include "playable_clip.h"

namespace klycam {

bool NameOutputFiles(const FileNamePattern& pattern, const std::vector<int>& numbers, bool playable,
                     const std::tm& started, std::vector<OutputName>* names, std::string* error) {
  std::map<std::string, int> taken;  // name -> the file that has it
  const auto take = [&](const std::string& name, int number) {
    // emplace leaves an existing entry alone, so `at` still points to the first holder of the
    // name, which the message needs.
    const auto [at, fresh] = taken.emplace(name, number);
    if (!fresh) {
      *error = "--filename '" + pattern.text() + "' gives " +
               (at->second == number
                    ? "file " + std::to_string(number) + " and its playable copy"
                    : "files " + std::to_string(at->second) + " and " + std::to_string(number)) +
               " the same name '" + name + "' (add %n or %f)";
    }
    return fresh;
  };
  names->clear();
  for (const int n : numbers) {
    OutputName out;
    out.number = n;
    FileInfo info{};
    int position = 0;
    std::string unknown;
    // A file the camera cannot describe is reported when its turn comes.
    if (DescribeNamedFile(n, &position, &info, &unknown)) {
      out.name = pattern.NameFor(n, info.name, started);
      if (!take(out.name, n)) return false;
      if (playable && info.kind == 2) {
        out.playable = PlayableName(out.name);
        if (!take(out.playable, n)) return false;
      }
    }
    // Added even with an empty name, so entry i of names belongs to entry i of numbers.
    names->push_back(out);
  }
  return true;
}

std::tm LocalTimeNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
#if defined(_WIN32)
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  return local;
}

}  // namespace klycam
