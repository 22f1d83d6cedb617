// The thumbnail cache folder as the DLL builds it: the Windows temporary path + "4qzt".
#pragma once

#include <string>

namespace wt {

std::string CacheFolder();
bool IsDirectory(const std::string& path);
bool FileExists(const std::string& path);
void WriteTextFile(const std::string& path, const std::string& text);
// Deletes the folder's files and subfolders (one level) and the folder.
void RemoveCacheFolderByHand();

}  // namespace wt
