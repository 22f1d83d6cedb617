// What get and thumbs call the files they write: the --filename pattern (or the
// command's default) applied to every file asked for, before anything is written.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "file_name_pattern.h"

namespace klycam {

struct OutputName {
  int number = 0;
  std::string name;      // empty when the camera could not describe the file
  std::string playable;  // get --playable: the playable copy of a clip
};

// Names the files `numbers` of the open camera. False, with an error text naming both
// files, when two of them (or a playable copy) would get one name.
bool NameOutputFiles(const FileNamePattern& pattern, const std::vector<int>& numbers, bool playable,
                     const std::tm& started, std::vector<OutputName>* names, std::string* error);

// The local time now, for %Y ... %S.
std::tm LocalTimeNow();

}  // namespace klycam
