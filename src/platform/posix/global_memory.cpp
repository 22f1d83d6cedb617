// Moveable blocks on the host: heap blocks that never move, with a lock count so that
// misuse shows up the way it would with GlobalLock/GlobalUnlock.
#include <cstdlib>
#include <cstring>
#include <new>

#include "kly4qzt/host.h"
#include "platform/posix/posix_platform.h"

namespace kly {
namespace {

// GlobalAllocZeroed writes this mark into a new block, Header checks it on later calls, and
// GlobalFree wipes it.
constexpr std::uint32_t kBlockMagic = 0x4B4C5942;  // "KLYB"

struct BlockHeader {
  std::uint32_t magic;
  std::uint32_t locks;
  std::size_t size;
};
// Rounded up to a multiple of 16 so that the caller's bytes keep the alignment of the heap block:
// a 12-byte header gives 27 / 16 * 16 = 16, and a 16-byte one gives 31 / 16 * 16 = 16.
constexpr std::size_t kHeaderBytes = (sizeof(BlockHeader) + 15) / 16 * 16;

// The handle is the address of the header itself. Null or a wrong mark gives null, which the
// callers turn into a null pointer, a size of 0 or no action.
BlockHeader* Header(MemHandle block) {
  auto* h = static_cast<BlockHeader*>(block);
  return (h != nullptr && h->magic == kBlockMagic) ? h : nullptr;
}

}  // namespace

MemHandle SystemPlatform::GlobalAllocZeroed(std::size_t bytes) {
  // Without this test a huge request would wrap when the header is added and get a tiny block.
  if (bytes > SIZE_MAX - kHeaderBytes) return nullptr;
  // The zero fill also starts the lock count at 0.
  void* memory = std::calloc(1, kHeaderBytes + bytes);
  if (memory == nullptr) return nullptr;
  auto* h = static_cast<BlockHeader*>(memory);
  h->magic = kBlockMagic;
  h->size = bytes;
  return memory;
}

void* SystemPlatform::GlobalLock(MemHandle block) {
  BlockHeader* h = Header(block);
  if (h == nullptr) return nullptr;
  ++h->locks;
  return reinterpret_cast<unsigned char*>(h) + kHeaderBytes;
}

void SystemPlatform::GlobalUnlock(MemHandle block) {
  BlockHeader* h = Header(block);
  // An unlock too many is ignored, since the unsigned count would otherwise wrap from 0 to its
  // maximum.
  if (h != nullptr && h->locks > 0) --h->locks;
}

void SystemPlatform::GlobalFree(MemHandle block) {
  BlockHeader* h = Header(block);
  if (h == nullptr) return;
  h->magic = 0;
  std::free(h);
}

std::size_t SystemPlatform::GlobalSize(MemHandle block) {
  BlockHeader* h = Header(block);
  // This is the size asked for, without header or padding, so 0 can mean an empty block as well as
  // a bad handle.
  return h != nullptr ? h->size : 0;
}

// malloc(0) may return null, so one byte is asked for and null keeps meaning failure.
void* SystemPlatform::HeapAlloc(std::size_t bytes) { return std::malloc(bytes == 0 ? 1 : bytes); }
void SystemPlatform::HeapFree(void* memory) { std::free(memory); }

}  // namespace kly

// The caller's side of moveable blocks, the same blocks the library locks.
extern "C" {
KLY_API KLY_HGLOBAL KLY_HostAlloc(size_t bytes) KLY_NOEXCEPT {
  return kly::DefaultPlatform().GlobalAllocZeroed(bytes);
}
KLY_API void* KLY_HostLock(KLY_HGLOBAL block) KLY_NOEXCEPT {
  return kly::DefaultPlatform().GlobalLock(block);
}
KLY_API void KLY_HostUnlock(KLY_HGLOBAL block) KLY_NOEXCEPT {
  kly::DefaultPlatform().GlobalUnlock(block);
}
KLY_API size_t KLY_HostSize(KLY_HGLOBAL block) KLY_NOEXCEPT {
  return kly::DefaultPlatform().GlobalSize(block);
}
KLY_API void KLY_HostFree(KLY_HGLOBAL block) KLY_NOEXCEPT {
  kly::DefaultPlatform().GlobalFree(block);
}
}
