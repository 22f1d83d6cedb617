// Trace lines go to the viewer's top-level window as WM_COPYDATA.
#include "platform/system_platform.h"
#include "platform/win32/windows_api.h"

namespace kly {

TraceTarget SystemPlatform::FindTraceViewer(const char* title) {
  return reinterpret_cast<TraceTarget>(FindWindowA(nullptr, title));
}

void SystemPlatform::SendTraceData(TraceTarget viewer, std::uint32_t dwData, std::uint32_t cbData,
                                  const void* lpData) {
  COPYDATASTRUCT copy;
  copy.dwData = dwData;
  copy.cbData = cbData;
  copy.lpData = const_cast<void*>(lpData);
  // Synchronous; the viewer's answer means nothing to the library.
  SendMessageA(reinterpret_cast<HWND>(viewer), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy));
}

}  // namespace kly
