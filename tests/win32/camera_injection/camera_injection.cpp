// Put into a program that uses Kly4qzt.dll (the release's klycam.exe) before its main
// runs: on load it wires that DLL to the emulated driver, the camera bound to WinUSB and
// holding the camera image of KLY_INJECT_IMAGE, so that the program as shipped runs
// against the emulated camera. See RunWithEmulatedCamera (child_process.h).
#include <windows.h>

#include <cstdlib>
#include <string>

#include "emulated_driver.h"
#include "emulator/camera_emulator.h"
#include "emulator/camera_image_file.h"
#include "winusb_camera.h"

namespace {

// Kept for the life of the process: the DLL calls into them until it exits.
kly::sim::CameraEmulator* camera = nullptr;
wt::EmulatedDriver* driver = nullptr;

bool Wire() {
  const char* image = std::getenv("KLY_INJECT_IMAGE");
  const HMODULE dll = GetModuleHandleA("Kly4qzt.dll");
  if (image == nullptr || dll == nullptr) return false;
  camera = new kly::sim::CameraEmulator;
  std::string error;
  if (!kly::sim::LoadCameraImage(image, *camera, &error)) return false;
  driver = new wt::EmulatedDriver(camera);
  if (!driver->Install(dll).empty()) return false;
  wt::WinUsbSetup bound;
  bound.found = wt::WinUsbSetup::Found::kByCameraClass;
  bound.path = wt::kWinUsbClassPath;
  driver->PresentWinUsb(bound);
  return true;
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  // The loader of the injected thread reports the result as the thread's exit code.
  if (reason == DLL_PROCESS_ATTACH && !Wire()) return FALSE;
  return TRUE;
}
