/*
 * Keeps moveable blocks locked while their owner object lives, and locks borrowed blocks for one
 * scope.
 */
#include "platform/moveable_block.h"

namespace kly {

bool OwnedBlock::Allocate(std::size_t bytes) {
  Release();
  MemHandle handle = Os().GlobalAllocZeroed(bytes);
  if (handle == nullptr) return false;
  void* address = Os().GlobalLock(handle);
  if (address == nullptr) {
    // The members are not set yet, so Release() would not find this handle.
    Os().GlobalFree(handle);
    return false;
  }
  handle_ = handle;
  address_ = static_cast<std::uint8_t*>(address);
  size_ = bytes;
  return true;
}

void OwnedBlock::Release() {
  if (handle_ == nullptr) return;
  Os().GlobalUnlock(handle_);
  Os().GlobalFree(handle_);
  handle_ = nullptr;
  address_ = nullptr;
  size_ = 0;
}

// Relies on address_ being declared before size_, as members are initialised in declaration order.
BlockLock::BlockLock(MemHandle block)
    : block_(block),
      address_(block != nullptr ? static_cast<std::uint8_t*>(Os().GlobalLock(block)) : nullptr),
      size_(address_ != nullptr ? Os().GlobalSize(block) : 0) {}

BlockLock::~BlockLock() {
  if (address_ != nullptr) Os().GlobalUnlock(block_);
}

}  // namespace kly
