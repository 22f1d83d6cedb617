/*
 * Maps lasting file numbers to numbered folders and checks paths against that mapping. Nothing is
 * stored: FindFolder works out the shown folders afresh from the numbers its caller passes, so its
 * answer is only as current as that list. The listing and HoldsFile both go through
 * FolderNumberFor, so they agree on where a file lives.
 */
#include "dcf_folders.h"

#include <gphoto2/gphoto2-result.h>

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace kly::gphoto2 {
namespace {

constexpr int kFirstFolder = 100;
constexpr int kLastFolder = 999;
constexpr int kFilesPerFolder = 10000;
constexpr std::string_view kFolderSuffix = "KLY4Q";

// The folder number in "NNNKLY4Q", or 0.
int NumberedFolderIn(std::string_view name) {
  if (name.size() != 3 + kFolderSuffix.size() || name.substr(3) != kFolderSuffix) return 0;
  int n = 0;
  for (char c : name.substr(0, 3)) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  // 099KLY4Q parses to 99 and is turned down, which leaves 0 free to mean no match.
  return n >= kFirstFolder ? n : 0;
}

}  // namespace

int FolderNumberFor(int lastingNumber) {
  // A negative number counts as 0 and lands in 100; 12345 gives 100 + 1 = 101; 9000000 gives 1000,
  // cut to 999 below.
  const int n = kFirstFolder + std::max(lastingNumber, 0) / kFilesPerFolder;
  return std::min(n, kLastFolder);
}

std::string FolderName(int folderNumber) {
  char name[16];
  std::snprintf(name, sizeof name, "%03d%s", folderNumber, kFolderSuffix.data());
  return name;
}

std::string FolderPath(int folderNumber) {
  return std::string("/") + kDcimName + "/" + FolderName(folderNumber);
}

std::vector<int> ShownFolders(const std::vector<int>& lastingNumbers) {
  std::vector<int> folders{kFirstFolder};
  for (int number : lastingNumbers) folders.push_back(FolderNumberFor(number));
  // Sorting comes first because unique drops only neighbouring repeats, and FindFolder's binary
  // search needs the order.
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  return folders;
}

// `*folder` is written only on success, so a caller must check the result before using it.
int FindFolder(const char* path, const std::vector<int>& lastingNumbers, Folder* folder) {
  if (path == nullptr || path[0] != '/') return GP_ERROR_DIRECTORY_NOT_FOUND;
  std::vector<std::string_view> parts;
  for (std::string_view rest(path); !rest.empty();) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (!part.empty()) parts.push_back(part);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }
  if (parts.empty()) {
    *folder = {FolderKind::kRoot, 0};
    return GP_OK;
  }
  if (parts[0] != kDcimName || parts.size() > 2) return GP_ERROR_DIRECTORY_NOT_FOUND;
  if (parts.size() == 1) {
    *folder = {FolderKind::kDcim, 0};
    return GP_OK;
  }
  const int number = NumberedFolderIn(parts[1]);
  const std::vector<int> shown = ShownFolders(lastingNumbers);
  if (number == 0 || !std::binary_search(shown.begin(), shown.end(), number))
    return GP_ERROR_DIRECTORY_NOT_FOUND;
  *folder = {FolderKind::kNumbered, number};
  return GP_OK;
}

bool HoldsFile(const Folder& folder, int lastingNumber) {
  return folder.kind == FolderKind::kNumbered && FolderNumberFor(lastingNumber) == folder.number;
}

}  // namespace kly::gphoto2
