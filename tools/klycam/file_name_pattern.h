// get --filename and thumbs --filename: the names files are written under, made from the
// file's number, the camera's name for it and the time the run started.
#pragma once

#include <ctime>
#include <string>
#include <vector>

namespace klycam {

class FileNamePattern {
 public:
  // `pattern` may hold
  //   %n  the file number (%03n: at least three digits, zero-padded)
  //   %f  the camera's name without its extension (Pict0001)
  //   %C  the camera's extension (jpg, avi)
  //   %Y %m %d %H %M %S  the year, month, day, hour, minute and second the run started
  //   %%  a percent sign
  // and no folder separator: the folder is -o's. False with a usage error text.
  bool Parse(const std::string& pattern, std::string* error);

  // The name of file `number`, which the camera calls `cameraName`, in a run started at
  // `started` (local time).
  std::string NameFor(int number, const std::string& cameraName, const std::tm& started) const;

  const std::string& text() const { return pattern_; }

 private:
  struct Piece {
    char code = 0;  // 0: literal text
    int width = 0;  // %0Nn
    std::string text;
  };
  std::string pattern_;
  std::vector<Piece> pieces_;
};

}  // namespace klycam
