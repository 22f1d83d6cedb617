// The ApiLock, a named mutex shared by every process that loads the library, and the
// library's load and unload, which make and close it.
#include "api/export_frame.h"
#include "platform/system_platform.h"
#include "platform/win32/windows_api.h"

namespace kly {
namespace {
HANDLE apiLock = nullptr;
}

void SystemPlatform::CreateApiLock(const char* name) {
  apiLock = CreateMutexA(nullptr, FALSE, name);
}

void SystemPlatform::AcquireApiLock() {
  // WAIT_ABANDONED also hands the mutex over: a holder that died leaves nothing to undo.
  WaitForSingleObject(apiLock, INFINITE);
}

void SystemPlatform::ReleaseApiLock() { ReleaseMutex(apiLock); }

void SystemPlatform::CloseApiLock() {
  if (apiLock != nullptr) CloseHandle(apiLock);
  apiLock = nullptr;
}

}  // namespace kly

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      kly::OnLibraryLoad();
      break;
    case DLL_PROCESS_DETACH:
      kly::OnLibraryUnload();
      break;
    default:
      break;
  }
  return TRUE;
}
