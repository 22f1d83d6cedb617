// RAII over moveable memory: blocks the library owns, and locks on blocks it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "platform/platform.h"

namespace kly {

// A zero-filled moveable block that the library allocates, keeps locked and frees.
class OwnedBlock {
 public:
  OwnedBlock() = default;
  ~OwnedBlock() { Release(); }
  OwnedBlock(const OwnedBlock&) = delete;
  OwnedBlock& operator=(const OwnedBlock&) = delete;

  // Releases any block held, then allocates and locks a new one. False (and nothing
  // held) when memory is short.
  bool Allocate(std::size_t bytes);
  void Release();

  bool held() const { return handle_ != nullptr; }
  MemHandle handle() const { return handle_; }
  std::uint8_t* data() const { return address_; }
  std::size_t size() const { return size_; }

 private:
  MemHandle handle_ = nullptr;
  std::uint8_t* address_ = nullptr;
  std::size_t size_ = 0;
};

// A lock held on a block for the length of a scope. data() is null when the block
// could not be locked; size() is the block's size as the system reports it.
class BlockLock {
 public:
  explicit BlockLock(MemHandle block);
  ~BlockLock();
  BlockLock(const BlockLock&) = delete;
  BlockLock& operator=(const BlockLock&) = delete;

  std::uint8_t* data() const { return address_; }
  std::size_t size() const { return size_; }

 private:
  MemHandle block_;
  std::uint8_t* address_;
  std::size_t size_;
};

// Plain heap memory through the platform, so that allocation faults can be injected.
template <typename T>
class HeapArray {
 public:
  HeapArray() = default;
  ~HeapArray() { Release(); }
  HeapArray(const HeapArray&) = delete;
  HeapArray& operator=(const HeapArray&) = delete;

  // Zero-filled; false (and nothing held) when memory is short.
  bool Allocate(std::size_t count) {
    Release();
    void* memory = Os().HeapAlloc(count * sizeof(T) + (count == 0 ? 1 : 0));
    if (memory == nullptr) return false;
    items_ = static_cast<T*>(memory);
    count_ = count;
    if constexpr (std::is_trivially_default_constructible_v<T> && std::is_trivially_copyable_v<T>) {
      std::memset(memory, 0, count * sizeof(T));  // one call, not a store per item
    } else {
      for (std::size_t i = 0; i < count; ++i) items_[i] = T{};
    }
    return true;
  }
  void Release() {
    if (items_ != nullptr) Os().HeapFree(items_);
    items_ = nullptr;
    count_ = 0;
  }
  bool held() const { return items_ != nullptr; }
  std::size_t size() const { return count_; }
  T* data() const { return items_; }
  T& operator[](std::size_t i) const { return items_[i]; }

 private:
  T* items_ = nullptr;
  std::size_t count_ = 0;
};

}  // namespace kly
