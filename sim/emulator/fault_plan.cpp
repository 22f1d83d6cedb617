/*
 * Counts control requests and bulk reads separately and picks the fate of each, by its number
 * since arming or, for control requests, also by code and index.
 */
#include "emulator/fault_plan.h"

#include <algorithm>

namespace kly::sim {

void FaultPlan::FailControl(std::uint32_t k) {
  failControlAt_ = k;
  controls_ = 0;
}

void FaultPlan::FailRequest(std::uint8_t request, std::uint16_t index) {
  failingRequests_.emplace_back(request, index);
}

void FaultPlan::FailRead(std::uint32_t k, ReadFault fault, std::uint32_t shortBytes) {
  failReadAt_ = k;
  readFault_ = fault;
  shortBytes_ = shortBytes;
  reads_ = 0;
}

void FaultPlan::Clear() { *this = FaultPlan{}; }

bool FaultPlan::NextControlFails(std::uint8_t request, std::uint16_t index) {
  ++controls_;
  // The count is raised before this test, so k = 2 passes the first request and refuses the
  // second.
  if (controls_ == failControlAt_) return true;
  return !failingRequests_.empty() &&
         std::find(failingRequests_.begin(), failingRequests_.end(),
                   std::make_pair(request, index)) != failingRequests_.end();
}

bool FaultPlan::AnswerLost(std::uint8_t request, std::uint16_t index) {
  if (!lostAnswer_ || *lostAnswer_ != std::make_pair(request, index)) return false;
  // Disarmed on the first match, so a repeated request keeps its answer.
  lostAnswer_.reset();
  return true;
}

ReadFault FaultPlan::NextRead(std::uint32_t* shortBytes) {
  ++reads_;
  // Leaves *shortBytes untouched; only the armed read sets it.
  if (reads_ != failReadAt_) return readsPend ? ReadFault::kPending : ReadFault::kNone;
  *shortBytes = shortBytes_;
  return readFault_;
}

}  // namespace kly::sim
