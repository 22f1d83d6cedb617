/*
 * Turns the text of an image option into an ImageItem, and the source of a clip into an ordered
 * list of frame files. ParseImageItem strips key=value options from the right end of the text, and
 * ApplyOption checks each value before storing it. What remains is the source, which
 * ListClipFrames later tries as a numbered pattern, then as a folder, then as a comma-separated
 * list. Both entry points return false with a message in *error. Image contents are not looked at
 * here, only names and file types.
 */
#include "mkimage_sources.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace klycam {
namespace {

namespace fs = std::filesystem;

// Whole positive numbers only; false on anything else.
bool ParseInt(const std::string& text, int low, int high, int* value) {
  // Six digits at most keep atoi within the range of int. Signs and spaces fail the digit test,
  // while leading zeros pass. *value is written only on success, so a refused option leaves the
  // item's default in place.
  if (text.empty() || text.size() > 6) return false;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  const int v = std::atoi(text.c_str());
  if (v < low || v > high) return false;
  *value = v;
  return true;
}

// The largest frame the directory can state is 255 units of 16 pixels.
constexpr int kMaxSide = 255 * 16;

bool ParseSize(const std::string& text, int* width, int* height) {
  // The text is split at the first "x". In "640x480x2" the second part is "480x2", which ParseInt
  // refuses. Both sides must pass before either is stored.
  const std::size_t x = text.find('x');
  if (x == std::string::npos) return false;
  int w = 0;
  int h = 0;
  if (!ParseInt(text.substr(0, x), 16, kMaxSide, &w) ||
      !ParseInt(text.substr(x + 1), 16, kMaxSide, &h) || w % 16 != 0 || h % 16 != 0)
    return false;
  *width = w;
  *height = h;
  return true;
}

bool ApplyOption(const std::string& key, const std::string& value, ImageItem* item,
                 std::string* error) {
  // Animations count as clips. For a picture, fps falls through to the "unknown option" message.
  const bool clip = item->kind != ImageItem::Kind::kPicture;
  if (key == "q") {
    if (ParseInt(value, 0, 7, &item->quantIndex)) return true;
    *error = "q must be a quantisation index 0..7, not '" + value + "'";
  } else if (key == "res") {
    if (ParseInt(value, 0, 3, &item->resolutionCode)) return true;
    *error = "res must be a resolution code 0..3, not '" + value + "'";
  } else if (key == "size") {
    if (ParseSize(value, &item->width, &item->height)) return true;
    *error = "size must be WxH, multiples of 16 from 16 to 4080, not '" + value + "'";
  } else if (key == "fps" && clip) {
    // Digits and one decimal point, as people write a rate; strtod alone would take
    // " 5", "1e1" and "0x10".
    const bool plain = !value.empty() && value.size() <= 12 &&
                       value.find_first_not_of("0123456789.") == std::string::npos &&
                       std::count(value.begin(), value.end(), '.') <= 1 && value != ".";
    char* end = nullptr;
    const double fps = plain ? std::strtod(value.c_str(), &end) : 0;
    // plain has to be tested first: when it is false, strtod was not called and end is still null.
    if (plain && *end == '\0' && fps >= 0.01 && fps <= 1000) {
      item->fps = fps;
      return true;
    }
    *error = "fps must be a frame rate from 0.01 to 1000, not '" + value + "'";
  } else {
    *error = "unknown option '" + key + "'";
  }
  return false;
}

// Must name the same keys as ApplyOption, since a key missing here would be taken as part of the
// file name. fps is listed for pictures too, so "a.png:fps=5" is reported as a bad option and not
// as a missing file.
bool IsOptionKey(const std::string& key) {
  return key == "q" || key == "res" || key == "size" || key == "fps";
}

bool IsImageFile(const fs::path& p) {
  std::string ext = p.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext == ".jpg" || ext == ".jpeg" || ext == ".png" || ext == ".ppm";
}

// "frame%03d.png" -> prefix "frame", width 3, suffix ".png". False when the text has no
// %d conversion or any other '%'.
bool SplitPattern(const std::string& pattern, std::string* prefix, int* width,
                  std::string* suffix) {
  const std::size_t at = pattern.find('%');
  if (at == std::string::npos) return false;
  std::size_t i = at + 1;
  while (i < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[i]))) ++i;
  // i - at - 1 is the number of width digits, at most two. A false result is no error: the text is
  // then tried as a folder or a list.
  if (i >= pattern.size() || pattern[i] != 'd' || i - at - 1 > 2) return false;
  if (pattern.find('%', i) != std::string::npos) return false;
  *prefix = pattern.substr(0, at);
  *width = i > at + 1 ? std::atoi(pattern.substr(at + 1, i - at - 1).c_str()) : 0;
  *suffix = pattern.substr(i + 1);
  return true;
}

// The width is a minimum, as in printf: with width 3, 7 becomes "007" and 1000 stays "1000".
std::string Numbered(const std::string& prefix, int width, int n, const std::string& suffix) {
  std::string digits = std::to_string(n);
  if (static_cast<int>(digits.size()) < width)
    digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
  return prefix + digits + suffix;
}

}  // namespace

bool ParseImageItem(ImageItem::Kind kind, const std::string& text, ImageItem* item,
                    std::string* error) {
  *item = ImageItem{};
  item->kind = kind;
  std::string rest = text;
  std::vector<std::pair<std::string, std::string>> options;
  // Options are taken from the right until a tail is not a known key, so colons inside a path
  // survive: "shots:2/a.png:q=3" gives q=3 and the source "shots:2/a.png". As they are also
  // applied from right to left, the leftmost of a repeated key is the one that stays.
  for (;;) {
    const std::size_t colon = rest.rfind(':');
    if (colon == std::string::npos) break;
    const std::string tail = rest.substr(colon + 1);
    const std::size_t eq = tail.find('=');
    if (eq == std::string::npos || !IsOptionKey(tail.substr(0, eq))) break;
    options.emplace_back(tail.substr(0, eq), tail.substr(eq + 1));
    rest.resize(colon);
  }
  if (rest.empty()) {
    *error = "'" + text + "' names no image";
    return false;
  }
  item->source = rest;
  for (const auto& [key, value] : options) {
    if (!ApplyOption(key, value, item, error)) {
      *error = "'" + text + "': " + *error;
      return false;
    }
  }
  return true;
}

bool ListClipFrames(const std::string& source, std::vector<std::string>* files,
                    std::string* error) {
  files->clear();
  std::error_code ec;
  std::string prefix, suffix;
  int width = 0;
  if (SplitPattern(source, &prefix, &width, &suffix)) {
    // Numbering starts at 0 if that file exists, else at 1.
    int n = fs::exists(Numbered(prefix, width, 0, suffix), ec) ? 0 : 1;
    for (;; ++n) {
      const std::string name = Numbered(prefix, width, n, suffix);
      // The first gap ends the clip: with frames 1, 2 and 4 present, only 1 and 2 are used.
      if (!fs::is_regular_file(name, ec)) break;
      files->push_back(name);
    }
    if (files->empty()) *error = "no frames match " + source + " (numbered from 0 or 1)";
  } else if (fs::is_directory(source, ec)) {
    for (const fs::directory_entry& e : fs::directory_iterator(source, ec)) {
      if (e.is_regular_file(ec) && IsImageFile(e.path())) files->push_back(e.path().string());
    }
    // Directory iteration has no defined order, so the names are sorted. The comparison goes by
    // character, which puts "10.png" before "9.png".
    std::sort(files->begin(), files->end());
    if (files->empty()) *error = "the folder " + source + " holds no JPEG, PNG or PPM files";
  } else {
    std::size_t from = 0;
    while (from <= source.size()) {
      // After the last comma find returns npos; min turns that into the end of the text, and from
      // then moves past it and ends the loop. Empty names, as in "a.png,,b.png", are skipped.
      const std::size_t comma = std::min(source.find(',', from), source.size());
      const std::string name = source.substr(from, comma - from);
      if (!name.empty()) files->push_back(name);
      from = comma + 1;
    }
    // Every listed name is checked before the caller decodes the first one.
    for (const std::string& f : *files) {
      const fs::file_status st = fs::status(f, ec);
      if (!fs::is_regular_file(st)) {
        // The system's word for it, as for a --picture that cannot be opened.
        const std::string why = fs::is_directory(st) ? std::strerror(EISDIR)
                                : ec                 ? ec.message()
                                                     : std::string("not a regular file");
        *error = "cannot open " + f + ": " + why;
        return false;
      }
    }
    if (files->empty()) *error = "'" + source + "' names no frames";
  }
  return !files->empty();
}

}  // namespace klycam
