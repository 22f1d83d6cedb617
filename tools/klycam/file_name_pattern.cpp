/*
 * Turns a name pattern into a list of pieces once, then builds any number of file names from it.
 * Parse cuts the pattern into runs of literal text and single % codes, kept in order in pieces_,
 * and refuses a bad pattern with an error text. NameFor only walks that list, so it relies on a
 * Parse that returned true and checks nothing again.
 */
#include "file_name_pattern.h"

#include <cstdio>

namespace klycam {

namespace {
constexpr int kMostDigits = 20;  // %0Nn: more is no number anyone types
}  // namespace

bool FileNamePattern::Parse(const std::string& pattern, std::string* error) {
  const std::string what = "--filename '" + pattern + "': ";
  pieces_.clear();
  pattern_ = pattern;
  if (pattern.empty()) {
    *error = "--filename needs a pattern, e.g. '%f.%C'";
    return false;
  }
  // Names stay inside the output folder: no separators, so no other folder and no "..".
  if (pattern.find_first_of("/\\") != std::string::npos) {
    *error = what + "a name, not a path (the folder is given with -o DIR)";
    return false;
  }
  if (pattern == "." || pattern == "..") {
    *error = what + "not a file name";
    return false;
  }
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') {
      // Neighbouring literal characters share one piece; a new one starts only at the front or
      // after a code, so "a-%n.b" becomes "a-", n and ".b".
      if (pieces_.empty() || pieces_.back().code != 0) pieces_.push_back({});
      pieces_.back().text += pattern[i];
      continue;
    }
    Piece piece;
    std::size_t j = i + 1;
    // Reading stops once the width has two digits, so it cannot overflow: "%123n" stops at width
    // 12 with '3' in the code's place, which is refused below. Leading zeros add nothing, so
    // "%03n" has width 3.
    while (j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9' && piece.width < 10)
      piece.width = piece.width * 10 + (pattern[j++] - '0');
    const char code = j < pattern.size() ? pattern[j] : '\0';
    const std::string known = "nfCYmdHMS%";
    if (code == '\0' || known.find(code) == std::string::npos ||
        (piece.width != 0 && code != 'n') || piece.width > kMostDigits) {
      *error = what + "unknown code '" + pattern.substr(i, j - i + 1) +
               "' (known: %n %f %C %Y %m %d %H %M %S %%)";
      return false;
    }
    piece.code = code;
    pieces_.push_back(piece);
    // The loop's ++i then steps past the code letter.
    i = j;
  }
  return true;
}

std::string FileNamePattern::NameFor(int number, const std::string& cameraName,
                                     const std::tm& started) const {
  // The last dot splits the name. Without one, rfind gives npos, the stem is the whole name and
  // the extension is empty.
  const std::size_t dot = cameraName.rfind('.');
  const std::string stem = cameraName.substr(0, dot);
  const std::string extension = dot == std::string::npos ? "" : cameraName.substr(dot + 1);
  std::string name;
  char digits[32];
  const auto two = [&](int value) {
    std::snprintf(digits, sizeof digits, "%02d", value);
    name += digits;
  };
  for (const Piece& p : pieces_) {
    switch (p.code) {
      case 0:
        name += p.text;
        break;
      case 'n':
        // The 0 is the padding flag and * takes the width: width 3 turns 7 into "007" and leaves
        // 1234 whole. At most 20 characters come out, which fits digits.
        std::snprintf(digits, sizeof digits, "%0*d", p.width, number);
        name += digits;
        break;
      case 'f':
        name += stem;
        break;
      case 'C':
        name += extension;
        break;
      case 'Y':
        name += std::to_string(started.tm_year + 1900);
        break;
      case 'm':
        two(started.tm_mon + 1);
        break;
      case 'd':
        two(started.tm_mday);
        break;
      case 'H':
        two(started.tm_hour);
        break;
      case 'M':
        two(started.tm_min);
        break;
      case 'S':
        two(started.tm_sec);
        break;
      case '%':
        name += '%';
        break;
    }
  }
  return name;
}

}  // namespace klycam
