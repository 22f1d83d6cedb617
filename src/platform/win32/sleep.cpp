// The library's fixed waits: plain sleeps of the calling thread.
#include "platform/win32/win32_platform.h"
#include "platform/win32/windows_api.h"

namespace kly::win32 {

void Win32Platform::Sleep(std::uint32_t milliseconds) { ::Sleep(milliseconds); }

}  // namespace kly::win32
