// The commands hand the DLL moveable blocks through the host build's names for them;
// on Windows those are simply GlobalAlloc blocks, as every application of the DLL uses.
#include <windows.h>

#include "kly4qzt/host.h"

extern "C" {

KLY_HGLOBAL KLY_HostAlloc(size_t bytes) noexcept {
  return GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
}

void* KLY_HostLock(KLY_HGLOBAL block) noexcept {
  return block != nullptr ? GlobalLock(block) : nullptr;
}

void KLY_HostUnlock(KLY_HGLOBAL block) noexcept {
  if (block != nullptr) GlobalUnlock(block);
}

size_t KLY_HostSize(KLY_HGLOBAL block) noexcept {
  return block != nullptr ? GlobalSize(block) : 0;
}

void KLY_HostFree(KLY_HGLOBAL block) noexcept {
  if (block != nullptr) GlobalFree(block);
}

}  // extern "C"
