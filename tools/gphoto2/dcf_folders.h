// The camera's files where importers look for them, in the folders of the Design rule
// for Camera File system: /DCIM/100KLY4Q/Pict0001.jpg. A file's folder follows from its
// lasting number as on a DCF camera whose counter passes into the next folder: 100KLY4Q
// holds 1-9999, 101KLY4Q 10000-19999, and so on. "/" holds DCIM, DCIM holds the numbered
// folders that hold files (100KLY4Q always, so that an empty camera still shows where
// its pictures go), and only the numbered folders hold files.
#pragma once

#include <string>
#include <vector>

namespace kly::gphoto2 {

inline constexpr char kDcimName[] = "DCIM";

enum class FolderKind { kRoot, kDcim, kNumbered };

struct Folder {
  FolderKind kind = FolderKind::kRoot;
  int number = 0;  // of a numbered folder: 100 to 999
};

// 100 for the numbers 1-9999, 101 for 10000-19999, ...; the last folder, 999, keeps
// whatever comes after it.
int FolderNumberFor(int lastingNumber);
// "100KLY4Q" and "/DCIM/100KLY4Q".
std::string FolderName(int folderNumber);
std::string FolderPath(int folderNumber);

// The numbered folders shown for a camera holding files of these lasting numbers, in order.
std::vector<int> ShownFolders(const std::vector<int>& lastingNumbers);

// The folder `path` names on that camera: GP_OK, or GP_ERROR_DIRECTORY_NOT_FOUND for
// anything else (a relative path, another name, a numbered folder not shown). Runs of
// slashes count as one and a trailing slash is allowed: frontends build paths of their
// own (gvfs asks for "//"). Names are matched exactly, as libgphoto2 matches them.
int FindFolder(const char* path, const std::vector<int>& lastingNumbers, Folder* folder);

// Whether the file of this lasting number lives in `folder`.
bool HoldsFile(const Folder& folder, int lastingNumber);

}  // namespace kly::gphoto2
