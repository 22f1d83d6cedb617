// The USB bus against a device that misbehaves anywhere: the input scripts the device's
// descriptors, whether it opens and lets its interface be claimed, and then, call by
// call, whether each control request and bulk read goes through to the emulated camera
// or stalls, times out, comes back short or too long, or finds the device gone. The
// library's directory, version and file-info calls must end in result codes with every
// handle closed and every interface released, never a crash, hang or stray read; and
// what a call reports done must be what the camera answers when reached without USB (an
// answer shorter than asked for taken as success would deliver bytes never received).
//
// With bit 4 of the request-form byte, a picture's thumbnail is asked for too (a memory
// transfer of several units), and the device takes asynchronous transfers: the bus's
// bulk queue keeps units in flight, which complete in the order they were submitted,
// each with the camera's next bytes or refused, short, failed, too long or never back,
// as the input says. Every unit the bus hands over must be the one awaited, awaited in
// order, and once a unit fails or comes back short nothing may still be in flight.
#include <libusb.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "emulator/camera_emulator.h"
#include "kly4qzt/host.h"
#include "kly4qzt/kly4qzt.h"
#include "platform/delegating_platform.h"
#include "platform/usb/usb_device_bus.h"
#include "support/camera_fixture.h"
#include "support/scripted_usb_access.h"

namespace {

class NoSleep final : public kly::DelegatingPlatform {
 public:
  NoSleep() : DelegatingPlatform(kly::DefaultPlatform()) {}
  void Sleep(std::uint32_t) override {}
};

class Script {
 public:
  Script(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  // The next byte; once the input is used up, the device behaves.
  std::uint8_t Next(std::uint8_t otherwise = 0) {
    return size_ > 0 ? (--size_, *data_++) : otherwise;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

constexpr int kResults[] = {LIBUSB_SUCCESS,         LIBUSB_ERROR_IO,      LIBUSB_ERROR_ACCESS,
                            LIBUSB_ERROR_NO_DEVICE, LIBUSB_ERROR_BUSY,    LIBUSB_ERROR_TIMEOUT,
                            LIBUSB_ERROR_PIPE,      LIBUSB_ERROR_OVERFLOW};

// Mostly success, so that inputs get past the open.
int Result(std::uint8_t b) { return b < 0xC0 ? LIBUSB_SUCCESS : kResults[b & 7]; }

// What the calls deliver.
struct Answers {
  std::int32_t media = -1;
  StorageMediaInfo info{};
  std::int32_t file = -1;
  FileInfo first{};
  std::int32_t version = -1;
  char text[5] = {};
  std::int32_t thumbnail = -1;
  std::vector<std::uint8_t> bitmap;
};

constexpr std::size_t kBitmapBytes = 14454;

Answers Ask(bool thumbnail) {
  Answers a;
  a.media = KLY_GetStorageMediaInfo(&a.info);
  if (a.media == KLY_OK) a.file = KLY_GetFileInfo(1, &a.first);
  if (thumbnail && a.media == KLY_OK) {
    KLY_HGLOBAL block = KLY_HostAlloc(kBitmapBytes);
    a.thumbnail = KLY_GetThumbnail(1, block);
    const auto* bytes = static_cast<const std::uint8_t*>(KLY_HostLock(block));
    a.bitmap.assign(bytes, bytes + kBitmapBytes);
    KLY_HostUnlock(block);
    KLY_HostFree(block);
  }
  a.version = KLY_GetFWVersion(a.text);
  return a;
}

// Each answer reported done equals the camera's own, whichever request failed on the
// way (the chip's preparation for the directory read among them).
bool SameWhereDone(const Answers& a, const Answers& camera) {
  if (a.media == KLY_OK && std::memcmp(&a.info, &camera.info, sizeof a.info) != 0) return false;
  if (a.file == KLY_OK && std::memcmp(&a.first, &camera.first, sizeof a.first) != 0) return false;
  if (a.thumbnail == KLY_OK && a.bitmap != camera.bitmap) return false;
  return a.version != KLY_OK || std::memcmp(a.text, camera.text, sizeof a.text) == 0;
}

// The bus as the library sees it, checking what the queue promises at every read.
class CheckedBus final : public kly::host::DeviceBus {
 public:
  CheckedBus(kly::usb::UsbDeviceBus& bus, kly::test::ScriptedUsbAccess& usb)
      : bus_(bus), usb_(usb) {}
  Enumerated Interface(std::uint32_t index, std::string* path) override {
    return bus_.Interface(index, path);
  }
  int Open(const std::string& path) override { return bus_.Open(path); }
  void Close(int connection) override { bus_.Close(connection); }
  bool Control(int connection, std::uint8_t request, std::uint16_t value, std::uint16_t index,
               std::uint8_t direction, std::uint8_t* data, std::uint32_t length) override {
    return bus_.Control(connection, request, value, index, direction, data, length);
  }
  void PlanReads(int connection, std::uint32_t units, std::uint32_t unitBytes,
                 std::uint32_t tail) override {
    bus_.PlanReads(connection, units, unitBytes, tail);
  }
  ReadOutcome Read(int connection, std::uint8_t* buffer, std::uint32_t length,
                   std::uint32_t* got) override {
    usb_.completed.reset();
    *got = 0;
    const ReadOutcome r = bus_.Read(connection, buffer, length, got);
    // A unit that failed or came back short ends the queue: none of its units is out.
    if ((r != ReadOutcome::kCompleted || *got < length) && usb_.inFlight != 0) __builtin_trap();
    if (usb_.awaitedOutOfOrder != 0) __builtin_trap();
    // A unit from the queue: its bytes are those of the transfer awaited, all of them.
    if (r == ReadOutcome::kCompleted && usb_.completed &&
        (usb_.completed->size() != *got ||
         (*got != 0 && std::memcmp(buffer, usb_.completed->data(), *got) != 0)))
      __builtin_trap();
    return r;
  }

 private:
  kly::usb::UsbDeviceBus& bus_;
  kly::test::ScriptedUsbAccess& usb_;
};

void Reset(kly::sim::CameraEmulator& camera) {
  camera.recordTranscript = false;
  camera.Register(0x2000) = 0;
  camera.Register(0x2705) = camera.memory().memoryConfiguration;
  for (std::uint16_t r = 0x2713; r <= 0x2715; ++r) camera.Register(r) = 0;
}

// The camera's answers, reached directly.
Answers Direct(kly::sim::CameraEmulator& camera) {
  Reset(camera);
  kly::host::AttachDeviceBus(&camera);
  const Answers a = Ask(true);
  KLY_Close();
  kly::host::AttachDeviceBus(nullptr);
  if (a.media != KLY_OK || a.file != KLY_OK || a.version != KLY_OK || a.thumbnail != KLY_OK)
    __builtin_trap();
  return a;
}

// The sample with its directory moved to the small configuration's place, and an empty
// directory at the large one's.
kly::sim::CameraMemory SmallMemorySample() {
  kly::sim::CameraMemory m = kly::test::SampleCameraMemory();
  const std::uint32_t records = m.RecordCount() + 1;  // the end record too
  std::vector<std::uint8_t> directory(records * kly::sim::kRecordBytes);
  for (std::uint32_t k = 1; k <= records; ++k)
    std::memcpy(&directory[(k - 1) * kly::sim::kRecordBytes], m.Record(k), kly::sim::kRecordBytes);
  m.Record(1)[0] = kly::sim::kRecordEnd;
  m.memoryConfiguration = 3;
  const kly::sim::CameraMemory& read = m;
  for (std::uint32_t k = 1; k <= records; ++k) {
    const std::uint8_t* at = read.Record(k);
    for (std::size_t i = 0; i < kly::sim::kRecordBytes; ++i)
      if (at[i] != 0) __builtin_trap();  // the new place must hold none of the files
    std::memcpy(m.Record(k), &directory[(k - 1) * kly::sim::kRecordBytes], kly::sim::kRecordBytes);
  }
  return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static NoSleep clock;
  kly::SetPlatform(&clock);
  // Two cameras for the run, the sample as it is and the sample with the small memory
  // configuration (its directory at the other place, the usual place holding none), so
  // that a directory read from a guessed place shows. Requests do not change their
  // memory, only their registers.
  static kly::sim::CameraEmulator large(kly::test::SampleCameraMemory());
  static kly::sim::CameraEmulator small(SmallMemorySample());
  static const Answers directLarge = Direct(large);
  static const Answers directSmall = Direct(small);

  Script script(data, size);
  kly::test::ScriptedUsbAccess usb;
  kly::test::ScriptedUsbDevice device;
  device.entry = {1, 2, 0x1234, 0x5678, 0};
  device.openResult = Result(script.Next());
  device.claimResult = Result(script.Next());
  device.descriptorResult = Result(script.Next());
  const std::uint8_t shape = script.Next(0x10);
  if (shape == 0x10) {
    device.interfaces = {kly::test::CameraInterface()};
  } else {
    for (int i = 0; i < (shape & 3); ++i) {
      kly::usb::UsbInterfaceSetting s;
      s.number = script.Next() & 3;
      s.alternate = script.Next() & 1;
      const int endpoints = script.Next() & 3;
      for (int e = 0; e < endpoints; ++e) {
        const std::uint8_t address = script.Next();
        const std::uint8_t attributes = script.Next();
        s.endpoints.push_back({address, attributes, 64});
      }
      device.interfaces.push_back(s);
    }
  }
  usb.devices = {device};
  kly::usb::UsbCameraId id;
  id.vendor = 0x1234;
  id.product = 0x5678;
  const std::uint8_t form = script.Next();
  id.form = {(form & 1) ? kly::usb::RequestType::kClass : kly::usb::RequestType::kVendor,
             (form & 2) ? kly::usb::Recipient::kInterface : kly::usb::Recipient::kDevice};
  id.interfaceNumber = (form >> 2) & 1;
  kly::sim::CameraEmulator& camera = (form & 8) ? small : large;
  const Answers& direct = (form & 8) ? directSmall : directLarge;
  const bool thumbnail = (form & 0x10) != 0;
  Reset(camera);

  const int connection =
      camera.Open(std::string(kly::sim::kDefaultInterfacePath) + kly::sim::kPipeSuffix);
  bool gone = false;
  usb.control = [&](const kly::usb::UsbSetupPacket& s, std::uint8_t* bytes) {
    if (gone) {
      return static_cast<int>(LIBUSB_ERROR_NO_DEVICE);
    }
    const std::uint8_t b = script.Next();
    if (b >= 0xC0) {
      const int r = kResults[b & 7];
      if (r == LIBUSB_ERROR_NO_DEVICE) gone = true;
      if (r != LIBUSB_SUCCESS) return r;
      // Done by the camera, but fewer bytes came back than were asked for (a request
      // without data is simply done).
      std::uint8_t answer[256] = {};
      const std::uint8_t direction = (s.requestType & 0x80) ? 1 : 0;
      const std::uint16_t asked = s.length < sizeof answer ? s.length : sizeof answer;
      if (!camera.Control(connection, s.request, s.value, s.index, direction, answer, asked))
        return static_cast<int>(LIBUSB_ERROR_PIPE);
      if (asked == 0) return 0;
      const int got = script.Next() % asked;
      if (direction == 1) std::memcpy(bytes, answer, static_cast<std::size_t>(got));
      return got;
    }
    const std::uint8_t direction = (s.requestType & 0x80) ? 1 : 0;
    if (!camera.Control(connection, s.request, s.value, s.index, direction, bytes, s.length))
      return static_cast<int>(LIBUSB_ERROR_PIPE);
    return static_cast<int>(s.length);
  };
  usb.bulk = [&](std::uint8_t, std::uint8_t* bytes, int length, int* transferred, std::uint32_t) {
    if (gone) return static_cast<int>(LIBUSB_ERROR_NO_DEVICE);
    const std::uint8_t b = script.Next();
    std::uint32_t got = 0;
    if (b < 0xC0) {
      if (camera.Read(connection, bytes, static_cast<std::uint32_t>(length), &got) !=
          kly::host::DeviceBus::ReadOutcome::kCompleted)
        return static_cast<int>(LIBUSB_ERROR_TIMEOUT);
      *transferred = static_cast<int>(got);
      return static_cast<int>(LIBUSB_SUCCESS);
    }
    const int r = kResults[b & 7];
    if (r == LIBUSB_ERROR_NO_DEVICE) gone = true;
    if (r == LIBUSB_SUCCESS && (b & 8) == 0) {
      // A short packet: the camera's next bytes, fewer than were asked for.
      const auto n = static_cast<std::uint32_t>(script.Next() % length);
      if (camera.Read(connection, bytes, n, &got) != kly::host::DeviceBus::ReadOutcome::kCompleted)
        return static_cast<int>(LIBUSB_ERROR_TIMEOUT);
      *transferred = static_cast<int>(got);
      return r;
    }
    // A count beyond what was asked for (the bus must not trust it), or a failure.
    *transferred = r == LIBUSB_SUCCESS ? length + script.Next() + 1 : script.Next() % (length + 1);
    return r;
  };

  if (thumbnail) {
    usb.submit = [&](std::uint8_t, std::uint32_t length, kly::test::ScriptedBulkUnit* unit) {
      if (gone) return static_cast<int>(LIBUSB_ERROR_NO_DEVICE);
      const std::uint8_t b = script.Next();
      if (b >= 0xF0) {  // the submission refused
        const int r = kResults[b & 7];
        if (r == LIBUSB_ERROR_NO_DEVICE) gone = true;
        if (r != LIBUSB_SUCCESS) return r;
      }
      // What the device sends into the transfer, in the order they were submitted.
      std::uint32_t take = length;
      if (b >= 0xC0 && b < 0xF0) {
        switch (b & 3) {
          case 0:  // short
            take = script.Next() % length;
            break;
          case 1:  // failed on the way
            unit->status = kResults[1 + (b >> 2) % 7];
            if (unit->status == LIBUSB_ERROR_NO_DEVICE) gone = true;
            take = script.Next() % (length + 1);
            break;
          case 2:  // never back
            unit->never = true;
            return static_cast<int>(LIBUSB_SUCCESS);
          default:  // babble: more than asked for
            unit->data.assign(length + 1 + script.Next(), 0xBB);
            return static_cast<int>(LIBUSB_SUCCESS);
        }
      }
      unit->data.resize(take);
      std::uint32_t got = 0;
      if (take != 0 && camera.Read(connection, unit->data.data(), take, &got) !=
                           kly::host::DeviceBus::ReadOutcome::kCompleted)
        got = 0;
      unit->data.resize(got);
      return static_cast<int>(LIBUSB_SUCCESS);
    };
  }

  kly::usb::UsbDeviceBus bus(usb, {id});
  CheckedBus checked(bus, usb);
  kly::host::AttachDeviceBus(&checked);
  const Answers answers = Ask(thumbnail);
  KLY_Close();
  kly::host::AttachDeviceBus(nullptr);
  camera.Close(connection);
  if (usb.openHandles != 0 || usb.claims != 0 || usb.inFlight != 0) __builtin_trap();
  if (!SameWhereDone(answers, direct)) __builtin_trap();
  return 0;
}
