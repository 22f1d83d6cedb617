// The camera as the library sees it through its driver: a bridge chip with a register
// file, command requests, a bulk stream of camera memory, and 16 MiB of memory with
// the directory at the top. It stands below the library as its device bus on the host
// and in the Windows tests, and it is the tests' instrument: it presents any set of
// device interfaces, records a transcript of everything asked of it, follows a fault
// plan, and can be unplugged.
//
// How the chip behaves (docs/emulated-camera.md has the whole story):
// - Register writes (request 0, direction 0) store the low byte of the value; reads
//   (request 0, direction 1) return one byte. 0x2705 is the memory's configuration.
// - The count registers 0x0E15 (files), 0x0E19/0x0E20 (records, low/high) change only
//   when the command 5/0/0 or 5/0/8 latches them from the directory; until then they
//   hold what the last latch put there (0 at power-on).
// - Register(0x0E09..0x0E0C) are the firmware's version bytes; a register read on the
//   bus returns the copy that the last command 5/0/4 latched (0 before the first).
// - A write of 2 to 0x27A1 starts a stream only when 0x2000 is 4 and 0x2301 was written
//   0x13 since the previous start; it streams the byte count of 0x2710..0x2712 rounded
//   up to whole 64-byte packets, from byte address 2 x the word address of
//   0x2713..0x2715, and those address registers advance as the bytes go out. Any write
//   of 0x2000 other than 4 ends the stream.
// - A bulk read of L bytes delivers min(L, what is left); with nothing to send it pends
//   for ever. A read that ends inside a packet (L not a multiple of 64 with more left)
//   overflows and is refused.
// - Command 6/0/3 takes a picture, 6/(0xD800 + 1 - first)/7 deletes the file whose first
//   record is `first`, 2/0/5 deletes all files. Unknown commands are refused; known ones
//   are accepted even when there is nothing to do (memory full, no such file).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "emulator/bulk_stream.h"
#include "emulator/camera_memory.h"
#include "emulator/fault_plan.h"
#include "emulator/register_file.h"
#include "emulator/transcript.h"
#include "kly4qzt/host.h"

namespace kly::sim {

// A device interface of the camera class as enumeration presents it.
struct DeviceInterface {
  std::string path;
  bool opens = true;      // the interface path itself opens
  bool pipeOpens = true;  // path + "\PIPE00" opens
};

// The device path of the emulator's one interface unless a test sets others.
inline constexpr char kDefaultInterfacePath[] =
    "\\\\?\\usb#vid_0000&pid_0000#kly4qzt#{cb519fa1-e908-11d2-aadd-0060673487b7}";
// The only pipe there is; the library appends it to the interface path.
inline constexpr char kPipeSuffix[] = "\\PIPE00";

class CameraEmulator : public host::DeviceBus {
 public:
  using DeviceInterface = sim::DeviceInterface;
  using TranscriptEntry = sim::TranscriptEntry;
  using FaultPlan = sim::FaultPlan;

  CameraEmulator();  // an empty camera
  explicit CameraEmulator(CameraMemory memory);

  CameraMemory& memory() { return memory_; }
  const CameraMemory& memory() const { return memory_; }

  // The chip's register as the camera holds it (see above for the latched ones).
  // 0x2705 is the same byte as memory().memoryConfiguration.
  std::uint8_t& Register(std::uint16_t number);
  std::uint8_t Register(std::uint16_t number) const;
  // What a register read over the bus returns now.
  std::uint8_t RegisterOnBus(std::uint16_t number) const;

  // Puts the camera in the given state as if just switched on: the stream ends, the
  // version latch is empty, transfer arming is cleared. The memory's configuration
  // wins over the register file's 0x2705. Transcript, faults, interfaces stay.
  void PowerOn(CameraMemory memory, const RegisterFile& registers);
  const RegisterFile& registers() const { return registers_; }

  // Counts that the latches report instead of the directory's, for cameras whose
  // firmware miscounts.
  std::optional<std::uint8_t> reportedFileCount;
  std::optional<std::uint16_t> reportedRecordCount;

  // Takes the picture for command 6/0/3: places it behind the last file (the
  // free-space rule) and returns false when it does not fit. Empty: the stand-in grey
  // picture of camera_commands.h.
  std::function<bool(CameraMemory&)> pictureMaker;

  // The interfaces enumeration presents, in order; by default one.
  std::vector<DeviceInterface>& interfaces() { return interfaces_; }

  std::vector<TranscriptEntry>& transcript() { return transcript_; }
  const std::vector<TranscriptEntry>& transcript() const { return transcript_; }
  void ClearTranscript() { transcript_.clear(); }
  // The transcript rendered (transcript.h).
  std::vector<std::string> Rendered(RenderWhat what = RenderWhat::kRequests) const;
  bool recordTranscript = true;  // off for long runs that need no record

  FaultPlan& faults() { return faults_; }

  // Unplugged, enumeration finds nothing and every open, request and read fails; the
  // connections open at the time stay dead after Replug (a new open is needed).
  void Unplug();
  void Replug();
  bool plugged() const { return plugged_; }

  // Connections opened and not closed (dead ones included).
  std::size_t openConnections() const { return connections_.size(); }
  const BulkStream& stream() const { return stream_; }

  // host::DeviceBus
  Enumerated Interface(std::uint32_t index, std::string* path) override;
  int Open(const std::string& path) override;
  void Close(int connection) override;
  bool Control(int connection, std::uint8_t request, std::uint16_t value, std::uint16_t index,
               std::uint8_t direction, std::uint8_t* data, std::uint32_t length) override;
  ReadOutcome Read(int connection, std::uint8_t* buffer, std::uint32_t length,
                   std::uint32_t* got) override;

 private:
  struct Connection {
    std::string path;
    bool pipe = false;
    bool alive = true;
  };

  const Connection* UsablePipe(int connection) const;
  void Record(const TranscriptEntry& entry);
  bool Carry(std::uint8_t request, std::uint16_t value, std::uint16_t index, std::uint8_t direction,
             std::uint8_t* data, std::uint32_t length, std::uint8_t* shown);
  void WriteRegister(std::uint16_t number, std::uint8_t value);
  bool Command(std::uint8_t request, std::uint16_t value, std::uint16_t index);
  // A 24-bit value kept low byte first in three registers (count, address).
  std::uint32_t RegisterTriple(std::uint16_t first) const;
  void ShowStreamAddress();

  CameraMemory memory_;
  RegisterFile registers_;
  std::array<std::uint8_t, 4> latchedVersion_{};
  bool transferArmed_ = false;
  BulkStream stream_;

  std::vector<DeviceInterface> interfaces_;
  std::map<int, Connection> connections_;
  int nextConnection_ = 1;
  bool plugged_ = true;

  std::vector<TranscriptEntry> transcript_;
  FaultPlan faults_;
};

}  // namespace kly::sim
