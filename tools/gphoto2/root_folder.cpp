/*
 * Accepts one or more slashes alone; null, "" and "/a" fail.
 */
#include "root_folder.h"

namespace kly::gphoto2 {

bool IsRootFolder(const char* folder) {
  if (folder == nullptr || *folder != '/') return false;
  while (*folder == '/') ++folder;
  return *folder == '\0';
}

}  // namespace kly::gphoto2
