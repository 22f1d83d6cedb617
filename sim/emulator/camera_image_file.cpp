#include "emulator/camera_image_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <span>
#include <system_error>
#include <utility>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "byte_order.h"
#include "device/bridge_registers.h"

namespace kly::sim {
namespace {

// Layout of our image, little-endian.
constexpr std::size_t kHeaderBytes = 24;
constexpr std::size_t kMagicAt = 0;
constexpr std::size_t kVersionAt = 8;
constexpr std::size_t kConfigurationAt = 10;
constexpr std::size_t kRegisterCountAt = 12;
constexpr std::size_t kChunkCountAt = 16;
constexpr std::size_t kRegisterEntryBytes = 4;  // number (16), value (8), zero (8)
constexpr std::size_t kChunkHeaderBytes = 12;   // kind, fill value, zero (16), offset, length
constexpr std::uint8_t kChunkData = 'D';
constexpr std::uint8_t kChunkFill = 'F';

// Nothing we write comes near this; it keeps a wrong file from being read whole.
constexpr std::uintmax_t kLargestFile = 3 * std::uintmax_t{kCameraMemoryBytes};

constexpr int kNameAttempts = 100;

bool Fail(std::string* error, const std::string& why) {
  if (error != nullptr) *error = why;
  return false;
}

void Append(std::vector<std::uint8_t>& out, const std::uint8_t* p, std::size_t n) {
  out.insert(out.end(), p, p + n);
}

void AppendChunk(std::vector<std::uint8_t>& out, std::uint8_t kind, std::uint8_t fill,
                 std::uint32_t offset, std::uint32_t length, const std::uint8_t* data) {
  std::uint8_t head[kChunkHeaderBytes] = {};
  head[0] = kind;
  head[1] = fill;
  StoreLe32(head + 4, offset);
  StoreLe32(head + 8, length);
  Append(out, head, sizeof head);
  if (kind == kChunkData) Append(out, data, length);
}

// Writes `bytes` to a new file beside `path`, named PATH.XXXXXX.part, created
// exclusively: a file or link already at such a name is never opened, let alone
// written through. On failure nothing is left behind.
bool WriteNewFile(const std::string& path, const std::vector<std::uint8_t>& bytes,
                  std::string* fresh, std::string* why) {
  static std::random_device device;
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    *fresh = path + ".";
    for (int i = 0; i < 6; ++i) *fresh += kChars[device() % (sizeof kChars - 1)];
    *fresh += ".part";
#if defined(_WIN32)
    HANDLE h = CreateFileA(fresh->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      *why = "error " + std::to_string(GetLastError());
      return false;
    }
    DWORD done = 0;
    const bool written =
        WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr) &&
        done == bytes.size();
    *why = "error " + std::to_string(GetLastError());
    CloseHandle(h);
    if (written) return true;
#else
    const int fd = open(fresh->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      *why = std::strerror(errno);
      return false;
    }
    int failure = 0;
    for (std::size_t done = 0; done < bytes.size() && failure == 0;) {
      const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else if (n == 0 || errno != EINTR) {
        failure = n == 0 ? ENOSPC : errno;
      }
    }
    // No fsync: these files are the tests' and the build's, saved in loops (the fuzzer);
    // klycam writes the user's images itself, flushed before the rename.
    if (close(fd) != 0 && failure == 0) failure = errno;
    if (failure == 0) return true;
    *why = std::strerror(failure);
#endif
    std::error_code ignored;
    std::filesystem::remove(*fresh, ignored);
    return false;
  }
  *why = "no free name for a new file beside it";
  return false;
}

// How a 256-byte block of memory is written: not at all, as one fill byte, as data.
enum class BlockForm { kSame, kFill, kData };

BlockForm FormOf(const std::uint8_t* block, const std::uint8_t* empty, std::uint8_t* fill) {
  if (std::memcmp(block, empty, kBlockBytes) == 0) return BlockForm::kSame;
  for (std::size_t i = 1; i < kBlockBytes; ++i)
    if (block[i] != block[0]) return BlockForm::kData;
  *fill = block[0];
  return BlockForm::kFill;
}

}  // namespace

std::vector<std::uint8_t> EncodeCameraImage(const CameraEmulator& camera) {
  const CameraMemory& memory = camera.memory();
  std::vector<std::uint8_t> out(kHeaderBytes, 0);
  std::memcpy(out.data() + kMagicAt, kCameraImageMagic, 8);
  StoreLe16(out.data() + kVersionAt, kCameraImageVersion);
  out[kConfigurationAt] = memory.memoryConfiguration;

  static const RegisterFile powerOn;
  const RegisterFile& now = camera.registers();
  std::uint32_t registers = 0;
  // Few registers differ from power-on: runs that do not are passed over at once.
  static constexpr std::uint32_t kRun = 256;
  for (std::uint32_t n = 0; n < RegisterFile::kRegisters; ++n) {
    const auto number = static_cast<std::uint16_t>(n);
    if (n % kRun == 0 && std::memcmp(now.data() + n, powerOn.data() + n, kRun) == 0) {
      n += kRun - 1;
      continue;
    }
    if (number == bridge::kMemoryConfiguration || now[number] == powerOn[number]) continue;
    std::uint8_t entry[kRegisterEntryBytes] = {};
    StoreLe16(entry, number);
    entry[2] = now[number];
    Append(out, entry, sizeof entry);
    ++registers;
  }

  // Runs of blocks of one form (and one fill byte) become one chunk. An empty camera is
  // zeros but for the end record at record 1, so its blocks need not be built.
  static constexpr std::uint8_t kZeros[kBlockBytes] = {};
  static constexpr std::uint32_t kPageBytes = kMemoryPageBytes;
  static constexpr std::uint8_t kEmptyPage[kPageBytes] = {};
  std::uint8_t endBlock[kBlockBytes] = {};
  endBlock[record::kType] = kRecordEnd;
  const std::size_t endAt = memory.RecordOffset(1);
  const auto emptyAt = [&](std::size_t at) { return at == endAt ? endBlock : kZeros; };
  const std::uint8_t* mem = memory.bytes().data();
  // Most of a camera is empty: whole empty pages are passed over at once, and pages
  // never written without being read. The end record's page is looked at block by block.
  const std::size_t endPage = endAt / kPageBytes;
  const auto skipEmptyPages = [&](std::uint32_t end) {
    while (end < kCameraMemoryBytes && end % kPageBytes == 0 && end / kPageBytes != endPage) {
      const std::size_t page = end / kPageBytes;
      if (memory.PageMayHoldData(page)) {
        if (std::memcmp(mem + end, kEmptyPage, kPageBytes) != 0) break;
        end += kPageBytes;
        continue;
      }
      std::size_t next = memory.NextPageWithData(page);
      if (page < endPage && endPage < next) next = endPage;
      end = static_cast<std::uint32_t>(next * kPageBytes);
    }
    return end;
  };
  std::uint32_t chunks = 0;
  std::uint32_t at = 0;
  while (at < kCameraMemoryBytes) {
    std::uint8_t fill = 0;
    const BlockForm form = FormOf(mem + at, emptyAt(at), &fill);
    std::uint32_t end = at + kBlockBytes;
    while (end < kCameraMemoryBytes) {
      if (form == BlockForm::kSame) end = skipEmptyPages(end);
      if (end == kCameraMemoryBytes) break;
      std::uint8_t nextFill = 0;
      if (FormOf(mem + end, emptyAt(end), &nextFill) != form || nextFill != fill) break;
      end += kBlockBytes;
    }
    if (form != BlockForm::kSame) {
      AppendChunk(out, form == BlockForm::kFill ? kChunkFill : kChunkData, fill, at, end - at,
                  mem + at);
      ++chunks;
    }
    at = end;
  }
  StoreLe32(out.data() + kRegisterCountAt, registers);
  StoreLe32(out.data() + kChunkCountAt, chunks);
  return out;
}

namespace {

// Walks our image's registers and chunks with every check, and lays them into `memory`
// and `registers` when they are given. A first walk without them finds a broken file
// before any memory is touched.
bool WalkImage(std::span<const std::uint8_t> file, CameraMemory* memory, RegisterFile* registers,
               std::string* error) {
  const std::uint64_t registerCount = LoadLe32(file.data() + kRegisterCountAt);
  const std::uint32_t chunkCount = LoadLe32(file.data() + kChunkCountAt);
  std::size_t at = kHeaderBytes;
  if (registerCount * kRegisterEntryBytes > file.size() - at)
    return Fail(error, "camera image cut short in its registers");
  for (std::uint64_t i = 0; i < registerCount; ++i, at += kRegisterEntryBytes) {
    const auto number = static_cast<std::uint16_t>(LoadLe16(file.data() + at));
    if (number == bridge::kMemoryConfiguration)
      return Fail(error, "camera image lists register 2705; the header holds it");
    if (registers != nullptr) (*registers)[number] = file[at + 2];
  }
  for (std::uint32_t i = 0; i < chunkCount; ++i) {
    if (file.size() - at < kChunkHeaderBytes)
      return Fail(error, "camera image cut short in a chunk");
    const std::uint8_t kind = file[at];
    const std::uint8_t fill = file[at + 1];
    const std::uint64_t offset = LoadLe32(file.data() + at + 4);
    const std::uint64_t length = LoadLe32(file.data() + at + 8);
    at += kChunkHeaderBytes;
    if (offset + length > kCameraMemoryBytes)
      return Fail(error, "camera image chunk outside memory");
    std::uint8_t* to = memory != nullptr ? memory->Span(offset, length) : nullptr;
    if (kind == kChunkFill) {
      if (to != nullptr) std::memset(to, fill, length);
    } else if (kind == kChunkData) {
      if (file.size() - at < length) return Fail(error, "camera image cut short in a chunk");
      if (to != nullptr) std::memcpy(to, file.data() + at, length);
      at += length;
    } else {
      return Fail(error, "camera image chunk of an unknown kind");
    }
  }
  if (at != file.size()) return Fail(error, "camera image has bytes behind its last chunk");
  return true;
}

}  // namespace

bool DecodeCameraImage(const std::vector<std::uint8_t>& file, CameraEmulator& camera,
                       std::string* error, CameraImageFormat* loaded) {
  return DecodeCameraImage(std::span<const std::uint8_t>(file), camera, error, loaded);
}

bool DecodeCameraImage(std::span<const std::uint8_t> file, CameraEmulator& camera,
                       std::string* error, CameraImageFormat* loaded) {
  // The camera's old memory is reused wherever the load can no longer fail: loading
  // does not pay for a fresh 16 MiB each time.
  if (file.size() == kCameraMemoryBytes) {
    CameraMemory memory = std::move(camera.memory());
    memory.MakeDump(file.data(), file.size());
    camera.PowerOn(std::move(memory), RegisterFile{});
    if (loaded != nullptr) *loaded = CameraImageFormat::kRawDump;
    return true;
  }
  if (file.size() < kHeaderBytes || std::memcmp(file.data() + kMagicAt, kCameraImageMagic, 8) != 0)
    return Fail(error, "neither a 16 MiB memory dump nor a camera image");
  if (LoadLe16(file.data() + kVersionAt) != kCameraImageVersion)
    return Fail(error, "camera image of an unknown version");
  if (!WalkImage(file, nullptr, nullptr, error)) return false;

  CameraMemory memory = std::move(camera.memory());
  memory.MakeEmpty(file[kConfigurationAt]);
  RegisterFile registers;
  WalkImage(file, &memory, &registers, nullptr);
  camera.PowerOn(std::move(memory), registers);
  if (loaded != nullptr) *loaded = CameraImageFormat::kImage;
  return true;
}

bool LoadCameraImage(const std::string& path, CameraEmulator& camera, std::string* error,
                     CameraImageFormat* loaded) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  // The system's reason, as the user's shell would say it ("Is a directory").
  if (ec) return Fail(error, ec.message());
  if (size > kLargestFile) return Fail(error, "camera image too large");
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail(error, std::strerror(errno));
  std::vector<std::uint8_t> file(static_cast<std::size_t>(size));
  if (!in.read(reinterpret_cast<char*>(file.data()), static_cast<std::streamsize>(size)))
    return Fail(error, "the file ended while it was read");
  return DecodeCameraImage(file, camera, error, loaded);
}

bool SaveCameraImage(const std::string& path, const CameraEmulator& camera,
                     CameraImageFormat format, std::string* error) {
  const std::vector<std::uint8_t> encoded =
      format == CameraImageFormat::kImage ? EncodeCameraImage(camera) : std::vector<std::uint8_t>{};
  const std::vector<std::uint8_t>& bytes =
      format == CameraImageFormat::kImage ? encoded : camera.memory().bytes();

  std::string fresh;
  std::string why;
  if (!WriteNewFile(path, bytes, &fresh, &why)) return Fail(error, why);
  std::error_code ec;
  std::filesystem::rename(fresh, path, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(fresh, ignored);
    return Fail(error, "cannot replace it: " + ec.message());
  }
  return true;
}

}  // namespace kly::sim
