// The library's fixed waits: plain sleeps of the calling thread.
#include "platform/system_platform.h"
#include "platform/win32/windows_api.h"

namespace kly {

void SystemPlatform::Sleep(std::uint32_t milliseconds) { ::Sleep(milliseconds); }

}  // namespace kly
