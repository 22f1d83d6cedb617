// A caller's moveable block for the exports that fill one, freed at the end of scope.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kly4qzt/host.h"

namespace kly::test {

class HostBlock {
 public:
  explicit HostBlock(std::size_t bytes) : handle_(KLY_HostAlloc(bytes)), size_(bytes) {}
  ~HostBlock() { KLY_HostFree(handle_); }
  HostBlock(const HostBlock&) = delete;
  HostBlock& operator=(const HostBlock&) = delete;

  KLY_HGLOBAL handle() const { return handle_; }
  std::size_t size() const { return size_; }

  std::vector<std::uint8_t> Bytes() const {
    const auto* p = static_cast<const std::uint8_t*>(KLY_HostLock(handle_));
    std::vector<std::uint8_t> out(p, p + size_);
    KLY_HostUnlock(handle_);
    return out;
  }
  void Fill(std::uint8_t value) {
    std::memset(KLY_HostLock(handle_), value, size_);
    KLY_HostUnlock(handle_);
  }
  // True when every byte still holds `value`.
  bool AllEqual(std::uint8_t value) const {
    for (std::uint8_t b : Bytes())
      if (b != value) return false;
    return true;
  }

 private:
  KLY_HGLOBAL handle_;
  std::size_t size_;
};

}  // namespace kly::test
