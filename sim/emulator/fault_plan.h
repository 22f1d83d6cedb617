// What the emulated camera does wrong on purpose: a control request it refuses, a bulk
// read that is refused, short, never completes or completes later, an enumeration
// error. Counters run from the moment a fault is set, so a test can run a scenario once,
// read how many requests and reads it made, then fail each of them in turn.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace kly::sim {

enum class ReadFault {
  kNone,
  kRefused,  // the read is refused at once (ReadOutcome::kFailed)
  kShort,    // completes with fewer bytes than the stream would give
  kNever,    // pends and never completes; nothing of the stream is consumed
  kPending,  // delivers as usual, but completes later rather than at once
};

class FaultPlan {
 public:
  // Fails the k-th control request (1-based) counted from this call; 0 disarms.
  void FailControl(std::uint32_t k);
  // Fails every control request with this request code and index (register number for
  // register reads and writes) until ClearRequestFaults.
  void FailRequest(std::uint8_t request, std::uint16_t index);
  void ClearRequestFaults() { failingRequests_.clear(); }
  // The next control request with this request code and index is carried out, but its
  // answer is lost on the way back: the host sees a failure of a request done.
  void LoseAnswerOf(std::uint8_t request, std::uint16_t index) {
    lostAnswer_ = std::make_pair(request, index);
  }
  // Called by the emulator after carrying out a request: whether its answer is lost.
  bool AnswerLost(std::uint8_t request, std::uint16_t index);

  // Bulk read k (1-based) counted from this call gets `fault`; a short read delivers
  // `shortBytes` (never more than the stream would). k = 0 disarms.
  void FailRead(std::uint32_t k, ReadFault fault, std::uint32_t shortBytes = 0);

  // Reads without a fault complete later (ReadOutcome::kPending) rather than at once.
  bool readsPend = false;
  // Interface enumeration answers kError at this index instead of the interface there,
  // and at the enumerationErrors - 1 indexes after it; kWithoutEnd: at every index from
  // there on, a set that never says it has no more.
  std::optional<std::uint32_t> enumerationErrorAt;
  static constexpr std::uint32_t kWithoutEnd = UINT32_MAX;
  std::uint32_t enumerationErrors = 1;
  bool EnumerationFails(std::uint32_t index) const {
    if (!enumerationErrorAt || index < *enumerationErrorAt) return false;
    return enumerationErrors == kWithoutEnd || index - *enumerationErrorAt < enumerationErrors;
  }

  // Everything off, counters to zero.
  void Clear();

  // Requests and reads seen since the last FailControl / FailRead (or Clear).
  std::uint32_t controlsSeen() const { return controls_; }
  std::uint32_t readsSeen() const { return reads_; }

  // Called by the emulator once per request / read: what happens to it.
  bool NextControlFails(std::uint8_t request, std::uint16_t index);
  ReadFault NextRead(std::uint32_t* shortBytes);

 private:
  std::uint32_t failControlAt_ = 0;
  std::uint32_t controls_ = 0;
  std::vector<std::pair<std::uint8_t, std::uint16_t>> failingRequests_;
  std::optional<std::pair<std::uint8_t, std::uint16_t>> lostAnswer_;
  std::uint32_t failReadAt_ = 0;
  ReadFault readFault_ = ReadFault::kNone;
  std::uint32_t shortBytes_ = 0;
  std::uint32_t reads_ = 0;
};

}  // namespace kly::sim
