/*
 * Identifies files by a hash and size of their content and keeps the known keys in a set backed by
 * a text file. Load fills the set from that file; Add rereads the file under a lock, appends a
 * line, writes the whole text back and merges it into the set. Both go through ParseRecord, so
 * they accept the same lines. KeyOf and KeyOfFile give equal keys for equal bytes, which lets data
 * in memory be compared with files on disk.
 */
#include "download_record.h"

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "exclusive_file_lock.h"
#include "safe_output_file.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace klycam {
namespace {

constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ull;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ull;

// Takes the running hash, so content fed in pieces gives the same result as in one call. The
// product wraps modulo 2^64. Changing the constants or the order of XOR and multiply would make
// recorded hashes stop matching.
std::uint64_t Fnv1a(std::uint64_t hash, const std::uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) hash = (hash ^ p[i]) * kFnvPrime;
  return hash;
}

// Lines of the record; anything that is not one is skipped, so a damaged record costs
// at most a download again.
void ParseRecord(const std::string& text, std::set<ContentKey>* keys) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    unsigned long long hash = 0, size = 0;
    // "00000000000000ff 120 a.jpg" yields hash 255 and size 120; the name is not read. The heading
    // line fails at its "#" and adds nothing.
    if (std::sscanf(line.c_str(), "%16llx %llu", &hash, &size) == 2) keys->insert({hash, size});
  }
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

ContentKey KeyOf(const void* data, std::size_t size) {
  return {Fnv1a(kFnvOffset, static_cast<const std::uint8_t*>(data), size), size};
}

bool KeyOfFile(const std::string& path, ContentKey* key) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::vector<char> buffer(1 << 16);
  ContentKey k{kFnvOffset, 0};
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // The last read usually falls short and sets the fail bit, yet its bytes count; gcount says
    // how many there are. Only bad() is treated as a read error after the loop.
    const auto got = static_cast<std::size_t>(in.gcount());
    k.hash = Fnv1a(k.hash, reinterpret_cast<const std::uint8_t*>(buffer.data()), got);
    k.size += got;
  }
  if (in.bad()) return false;
  *key = k;
  return true;
}

bool DownloadRecord::Load(std::string* error) {
  const std::filesystem::path path = std::filesystem::path(directory_) / kDownloadRecordName;
  std::error_code ec;
  // symlink_status does not follow links, so a link under this name counts as present, even a
  // dangling one, and is refused by the next test.
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return true;
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec))) {
    *error = path.string() + " is not a file klycam wrote";
    return false;
  }
  ParseRecord(ReadAll(path.string()), &keys_);
  return true;
}

bool DownloadRecord::Add(const ContentKey& key, const std::string& name, std::string* error) {
  const std::string path = (std::filesystem::path(directory_) / kDownloadRecordName).string();
  // Held until the new record is in place: a run adding at the same time waits and then
  // reads this run's lines.
  ExclusiveFileLock lock;
  if (!lock.Lock(path, LockWaitSeconds(), true, error)) {
    *error = "cannot update " + path + ": " + *error;
    return false;
  }
  std::string text;
#if !defined(_WIN32)
  // Reads through the locked descriptor, so the text is that of the very file the lock is held on.
  char buffer[1 << 14];
  for (ssize_t n; (n = read(lock.fd(), buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
#else
  text = ReadAll(path);
#endif
  if (text.empty()) text = "# klycam: the files downloaded into this folder (get --new)\n";
  // Without this, a last line cut off before its newline would run into the new one.
  if (!text.empty() && text.back() != '\n') text += '\n';
  char line[64];
  // At most 16 + 1 + 20 + 1 = 38 characters, so the buffer holds it; the name has no fixed limit
  // and is appended separately.
  std::snprintf(line, sizeof line, "%016" PRIx64 " %" PRIu64 " ", key.hash, key.size);
  text += line + name + "\n";
  std::string written;
  const Placement placed = WriteOutputFileSafely(directory_, kDownloadRecordName, text.data(),
                                                 text.size(), true, &written, error);
  if (placed != Placement::kPlaced) {
    *error = "cannot write " + written + ": " + *error;
    return false;
  }
  // Parses the merged text, so Contains also knows what other runs added. Coming after the write,
  // it leaves the set unchanged when that fails.
  ParseRecord(text, &keys_);
  return true;
}

}  // namespace klycam
