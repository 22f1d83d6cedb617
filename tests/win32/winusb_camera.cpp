/*
 * Points the settings variables at a private folder tree under the temporary path for as long as
 * one object lives. The constructor saves the old values before replacing them, and the destructor
 * deletes the tree and puts them back.
 */
#include "winusb_camera.h"

#include <windows.h>

#include <cstdlib>

#include "cache_folder.h"

namespace wt {
namespace {

// The DLL reads the variables through msvcrt, whose copy of the environment _putenv
// changes as well as the process's.
void Put(const std::string& name, const char* value) {
  // An empty value after "=" removes the variable, so null unsets it.
  _putenv((name + "=" + (value != nullptr ? value : "")).c_str());
}

}  // namespace

UsbSettingFolders::UsbSettingFolders(const char* ids, const char* usbConf) {
  if (const char* v = std::getenv("APPDATA")) appData_ = v;
  if (const char* v = std::getenv("ProgramData")) programData_ = v;
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  root_ = std::string(temp) + "kly-winusb-setting";
  CreateDirectoryA(root_.c_str(), nullptr);
  CreateDirectoryA((root_ + "\\roaming").c_str(), nullptr);
  CreateDirectoryA((root_ + "\\roaming\\kly4qzt").c_str(), nullptr);
  CreateDirectoryA((root_ + "\\machine").c_str(), nullptr);
  const std::string conf = root_ + "\\roaming\\kly4qzt\\usb.conf";
  // A usb.conf left by a run that ended early would otherwise still apply when `usbConf` is null.
  DeleteFileA(conf.c_str());
  if (usbConf != nullptr) WriteTextFile(conf, usbConf);
  Put("APPDATA", (root_ + "\\roaming").c_str());
  Put("ProgramData", (root_ + "\\machine").c_str());
  Put("KLY4QZT_USB", ids);
}

UsbSettingFolders::~UsbSettingFolders() {
  // RemoveDirectoryA takes only empty folders, so the tree goes from the inside out.
  DeleteFileA((root_ + "\\roaming\\kly4qzt\\usb.conf").c_str());
  RemoveDirectoryA((root_ + "\\roaming\\kly4qzt").c_str());
  RemoveDirectoryA((root_ + "\\roaming").c_str());
  RemoveDirectoryA((root_ + "\\machine").c_str());
  RemoveDirectoryA(root_.c_str());
  Put("KLY4QZT_USB", nullptr);
  // A variable that was unset was saved as "", which unsets it again here.
  Put("APPDATA", appData_.c_str());
  Put("ProgramData", programData_.c_str());
}

}  // namespace wt
