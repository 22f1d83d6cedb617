/*
 * Plays the camera at the far end of the library's device bus. Requests enter through `Control`,
 * which settles faults and pipe state before `Carry` sends them either to the registers or to
 * `Command`; bulk data leaves through `Read`. The two paths meet in the registers and the stream:
 * address, count and mode are written first, then the preparation, then the start, and later reads
 * drain the stream while moving the address registers on. Opens, closes, requests and reads go to
 * the transcript, refused ones included.
 */
#include "emulator/camera_emulator.h"

#include <algorithm>
#include <utility>

#include "device/bridge_registers.h"
#include "emulator/camera_commands.h"

namespace kly::sim {
namespace {

constexpr std::uint8_t kRegisterRead = 1;     // direction of a register read's data stage
constexpr std::uint8_t kFileCountMax = 0xFF;  // the file count register is one byte

bool IsVersionRegister(std::uint16_t number) {
  return number >= bridge::kVersion && number < bridge::kVersion + 4;
}

}  // namespace

CameraEmulator::CameraEmulator() : CameraEmulator(CameraMemory{}) {}

CameraEmulator::CameraEmulator(CameraMemory memory)
    : memory_(std::move(memory)), interfaces_{DeviceInterface{kDefaultInterfacePath}} {}

// The memory configuration lives with the memory, not in `registers_`, so it travels when a memory
// is moved in or out. The slot of that number in `registers_` is therefore never reached through
// here.
std::uint8_t& CameraEmulator::Register(std::uint16_t number) {
  if (number == bridge::kMemoryConfiguration) return memory_.memoryConfiguration;
  return registers_[number];
}

std::uint8_t CameraEmulator::Register(std::uint16_t number) const {
  if (number == bridge::kMemoryConfiguration) return memory_.memoryConfiguration;
  return registers_[number];
}

// A write to a version register changes what `Register` returns at once, but the bus keeps showing
// the old copy until the next version latch.
std::uint8_t CameraEmulator::RegisterOnBus(std::uint16_t number) const {
  if (IsVersionRegister(number)) return latchedVersion_[number - bridge::kVersion];
  return Register(number);
}

// Open connections and the plugged state are left alone too, so a pipe opened before the switch-on
// still works after it.
void CameraEmulator::PowerOn(CameraMemory memory, const RegisterFile& registers) {
  memory_ = std::move(memory);
  registers_ = registers;
  latchedVersion_ = {};
  transferArmed_ = false;
  stream_.End();
}

std::vector<std::string> CameraEmulator::Rendered(RenderWhat what) const {
  return Render(transcript_, what);
}

void CameraEmulator::Unplug() {
  plugged_ = false;
  // Connections are marked dead rather than erased, so the library can still close them and the
  // transcript can still name their paths.
  for (auto& [id, c] : connections_) c.alive = false;
  stream_.End();
  transferArmed_ = false;
}

void CameraEmulator::Replug() { plugged_ = true; }

void CameraEmulator::Record(const TranscriptEntry& entry) {
  if (recordTranscript) transcript_.push_back(entry);
}

// Null unless the camera is plugged in and the connection is known, alive and opened on the pipe
// path; one opened on the bare interface path carries no requests or reads. The pointer goes into
// the map and holds until that connection is closed.
const CameraEmulator::Connection* CameraEmulator::UsablePipe(int connection) const {
  const auto it = connections_.find(connection);
  if (!plugged_ || it == connections_.end() || !it->second.alive || !it->second.pipe)
    return nullptr;
  return &it->second;
}

// ---- host::DeviceBus

host::DeviceBus::Enumerated CameraEmulator::Interface(std::uint32_t index, std::string* path) {
  if (!plugged_) return Enumerated::kNoMoreItems;
  // Asked before the end of the list is checked, so a planned fault can also strike at the index
  // that would have ended the enumeration.
  if (faults_.EnumerationFails(index)) return Enumerated::kError;
  if (index >= interfaces_.size()) return Enumerated::kNoMoreItems;
  if (path != nullptr) *path = interfaces_[index].path;
  return Enumerated::kFound;
}

int CameraEmulator::Open(const std::string& path) {
  TranscriptEntry entry;
  entry.kind = TranscriptEntry::Kind::kOpen;
  entry.path = path;
  std::optional<Connection> opened;
  if (plugged_) {
    // An interface that matches but is set not to open does not end the search; a later one with
    // the same path may still answer.
    for (const DeviceInterface& i : interfaces_) {
      if (path == i.path && i.opens) opened = Connection{path, false, true};
      if (path == i.path + kPipeSuffix && i.pipeOpens) opened = Connection{path, true, true};
      if (opened) break;
    }
  }
  if (opened) {
    // Numbers only count up, so a closed connection's number does not come back to life with a
    // later open.
    entry.connection = nextConnection_++;
    entry.accepted = true;
    connections_.emplace(entry.connection, *opened);
  }
  Record(entry);
  return entry.connection;
}

void CameraEmulator::Close(int connection) {
  TranscriptEntry entry;
  entry.kind = TranscriptEntry::Kind::kClose;
  entry.connection = connection;
  const auto it = connections_.find(connection);
  if (it != connections_.end()) {
    entry.path = it->second.path;
    entry.accepted = true;
    connections_.erase(it);
  }
  Record(entry);
}

bool CameraEmulator::Control(int connection, std::uint8_t request, std::uint16_t value,
                             std::uint16_t index, std::uint8_t direction, std::uint8_t* data,
                             std::uint32_t length) {
  // The fault plan counts every request that reaches the bus, usable or not.
  const bool fails = faults_.NextControlFails(request, index);
  const Connection* c = UsablePipe(connection);
  std::uint8_t shown = 0;
  // The order matters. A planned failure stops the request before the camera sees it, while a lost
  // answer is asked about only after `Carry` has done the work: the caller gets false although the
  // register is written or the file deleted.
  const bool accepted = c != nullptr && !fails &&
                        Carry(request, value, index, direction, data, length, &shown) &&
                        !faults_.AnswerLost(request, index);
  // Long runs (fuzzing, fault sweeps) keep no transcript and pay for none.
  if (recordTranscript) {
    TranscriptEntry entry;
    entry.kind = TranscriptEntry::Kind::kControl;
    entry.connection = connection;
    entry.request = request;
    entry.value = value;
    entry.index = index;
    entry.direction = direction;
    entry.data = shown;
    entry.accepted = accepted;
    if (c != nullptr) {
      entry.path = c->path;
    } else if (const auto it = connections_.find(connection); it != connections_.end()) {
      entry.path = it->second.path;
    }
    Record(entry);
  }
  return accepted;
}

host::DeviceBus::ReadOutcome CameraEmulator::Read(int connection, std::uint8_t* buffer,
                                                  std::uint32_t length, std::uint32_t* got) {
  TranscriptEntry entry;
  entry.kind = TranscriptEntry::Kind::kBulkRead;
  entry.connection = connection;
  entry.asked = length;
  entry.outcome = ReadOutcome::kFailed;
  if (got != nullptr) *got = 0;

  std::uint32_t shortBytes = 0;
  // Taken from the plan before the pipe is looked at, so reads on a dead or unknown connection use
  // up planned faults too.
  const ReadFault fault = faults_.NextRead(&shortBytes);
  const Connection* c = UsablePipe(connection);
  if (c != nullptr && recordTranscript) entry.path = c->path;

  if (c == nullptr || fault == ReadFault::kRefused) {
    // refused
  } else if (fault == ReadFault::kNever || !stream_.active() || stream_.left() == 0) {
    // Nothing comes: the read waits until the library gives up on it.
    entry.accepted = true;
    entry.outcome = ReadOutcome::kNever;
  } else {
    std::uint32_t bytes = std::min(length, stream_.left());
    // With 128 bytes left, a read of 100 is refused and the stream stays where it was; with 64
    // left, the same read gets all 64. A read of 0 passes and completes with no bytes.
    if (bytes < stream_.left() && bytes % kPacketBytes != 0) {
      // The next packet does not fit the buffer: the host controller reports an overflow.
    } else {
      // Cut after the packet check, so a short read may end inside a packet.
      if (fault == ReadFault::kShort) bytes = std::min(bytes, shortBytes);
      stream_.Take(memory_, buffer, bytes);
      ShowStreamAddress();
      entry.accepted = true;
      entry.got = bytes;
      // A pending read has already filled the buffer and `got`; only the outcome differs.
      entry.outcome =
          fault == ReadFault::kPending ? ReadOutcome::kPending : ReadOutcome::kCompleted;
      if (got != nullptr) *got = bytes;
    }
  }
  Record(entry);
  return entry.outcome;
}

// ---- the chip

bool CameraEmulator::Carry(std::uint8_t request, std::uint16_t value, std::uint16_t index,
                           std::uint8_t direction, std::uint8_t* data, std::uint32_t length,
                           std::uint8_t* shown) {
  // Commands ignore the direction and the data buffer.
  if (request != bridge::kRequestRegister) return Command(request, value, index);
  if (direction == kRegisterRead) {
    const std::uint8_t byte = RegisterOnBus(index);
    // A missing or empty buffer does not fail the read; the byte still reaches the transcript
    // through `shown`.
    if (data != nullptr && length >= 1) data[0] = byte;
    *shown = byte;
    return true;
  }
  WriteRegister(index, static_cast<std::uint8_t>(value));
  return true;
}

void CameraEmulator::WriteRegister(std::uint16_t number, std::uint8_t value) {
  // Stored before the side effects, whatever they turn out to be: a start that is not ready still
  // leaves its value in the register.
  Register(number) = value;
  switch (number) {
    case bridge::kTransferMode:
      if (value != bridge::kModeTransfer) stream_.End();
      break;
    case bridge::kTransferPrepare:
      // Any other value takes back an earlier preparation.
      transferArmed_ = value == bridge::kPrepareValue;
      break;
    case bridge::kTransferStart:
      if (value == bridge::kStartValue) {
        const bool ready =
            Register(bridge::kTransferMode) == bridge::kModeTransfer && transferArmed_;
        transferArmed_ = false;  // every start needs its own preparation
        // A start in the wrong mode does nothing more, yet it has used up the preparation.
        if (ready) {
          stream_.Start(RegisterTriple(bridge::kAddress), RegisterTriple(bridge::kByteCount));
        }
      }
      break;
    default:
      break;
  }
}

// Bytes 0x40, 0x01, 0x00 give 0x000140, that is 320.
std::uint32_t CameraEmulator::RegisterTriple(std::uint16_t first) const {
  std::uint32_t v = 0;
  for (std::uint16_t i = 0; i < 3; ++i)
    v |= std::uint32_t{Register(static_cast<std::uint16_t>(first + i))} << (8 * i);
  return v;
}

// The reverse of `RegisterTriple`, in words: 64 bytes sent move the address on by 32. A new start
// that leaves the address alone thus begins where the last read stopped.
void CameraEmulator::ShowStreamAddress() {
  const std::uint32_t word = stream_.wordAddress();
  for (std::uint16_t i = 0; i < 3; ++i)
    Register(static_cast<std::uint16_t>(bridge::kAddress + i)) =
        static_cast<std::uint8_t>(word >> (8 * i));
}

bool CameraEmulator::Command(std::uint8_t request, std::uint16_t value, std::uint16_t index) {
  if (request == bridge::kRequestLatch) {
    switch (index) {
      case bridge::kLatchFileCount:
        // Capped before the cast: 300 files report 255, where the bare cast would give 44.
        Register(bridge::kFileCount) = reportedFileCount.value_or(
            static_cast<std::uint8_t>(std::min<std::uint32_t>(memory_.FileCount(), kFileCountMax)));
        return true;
      case bridge::kLatchRecordCount: {
        const std::uint16_t records =
            reportedRecordCount.value_or(static_cast<std::uint16_t>(memory_.RecordCount()));
        // The two registers are not neighbours, so each is written by name; 0x0123 records give
        // 0x23 low and 0x01 high.
        Register(bridge::kRecordCountLow) = static_cast<std::uint8_t>(records);
        Register(bridge::kRecordCountHigh) = static_cast<std::uint8_t>(records >> 8);
        return true;
      }
      case bridge::kLatchVersion:
        for (std::size_t i = 0; i < latchedVersion_.size(); ++i)
          latchedVersion_[i] = Register(static_cast<std::uint16_t>(bridge::kVersion + i));
        return true;
      default:
        return false;
    }
  }
  if (request == bridge::kRequestCamera && index == bridge::kCameraSnap) {
    if (pictureMaker)
      pictureMaker(memory_);
    else
      TakePlaceholderPicture(memory_);
    return true;  // taken or not: the camera does not say
  }
  if (request == bridge::kRequestCamera && index == bridge::kCameraDelete) {
    // Undoes the library's coding of the record number: for record 5 it sends 0xD801 - 5 = 0xD7FC,
    // and 0xD801 - 0xD7FC is 5 again. The mask keeps larger values within 16 bits, so 0xD802
    // becomes 0xFFFF.
    const std::uint32_t first = (bridge::kDeleteValueBase + 1 - value) & 0xFFFF;
    DeleteCameraFile(memory_, first);
    return true;
  }
  if (request == bridge::kRequestDeleteAll && index == bridge::kDeleteAllIndex) {
    DeleteAllCameraFiles(memory_);
    return true;
  }
  return false;
}

}  // namespace kly::sim
