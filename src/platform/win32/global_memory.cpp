// Moveable global memory for the library's blocks and the caller's, and the process
// heap for small working records.
#include "platform/system_platform.h"
#include "platform/win32/windows_api.h"

namespace kly {
namespace {
HGLOBAL ToGlobal(MemHandle block) { return static_cast<HGLOBAL>(block); }
}  // namespace

MemHandle SystemPlatform::GlobalAllocZeroed(std::size_t bytes) {
  return ::GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
}

void* SystemPlatform::GlobalLock(MemHandle block) { return ::GlobalLock(ToGlobal(block)); }

void SystemPlatform::GlobalUnlock(MemHandle block) { ::GlobalUnlock(ToGlobal(block)); }

void SystemPlatform::GlobalFree(MemHandle block) { ::GlobalFree(ToGlobal(block)); }

std::size_t SystemPlatform::GlobalSize(MemHandle block) { return ::GlobalSize(ToGlobal(block)); }

void* SystemPlatform::HeapAlloc(std::size_t bytes) {
  return ::HeapAlloc(GetProcessHeap(), 0, bytes);
}

void SystemPlatform::HeapFree(void* memory) { ::HeapFree(GetProcessHeap(), 0, memory); }

}  // namespace kly
