// Moveable global memory for the library's blocks and the caller's, and the process
// heap for small working records.
#include "platform/win32/win32_platform.h"
#include "platform/win32/windows_api.h"

namespace kly::win32 {
namespace {
HGLOBAL ToGlobal(MemHandle block) { return static_cast<HGLOBAL>(block); }
}  // namespace

MemHandle Win32Platform::GlobalAllocZeroed(std::size_t bytes) {
  return ::GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
}

void* Win32Platform::GlobalLock(MemHandle block) { return ::GlobalLock(ToGlobal(block)); }

void Win32Platform::GlobalUnlock(MemHandle block) { ::GlobalUnlock(ToGlobal(block)); }

void Win32Platform::GlobalFree(MemHandle block) { ::GlobalFree(ToGlobal(block)); }

std::size_t Win32Platform::GlobalSize(MemHandle block) { return ::GlobalSize(ToGlobal(block)); }

void* Win32Platform::HeapAlloc(std::size_t bytes) {
  return ::HeapAlloc(GetProcessHeap(), 0, bytes);
}

void Win32Platform::HeapFree(void* memory) { ::HeapFree(GetProcessHeap(), 0, memory); }

}  // namespace kly::win32
