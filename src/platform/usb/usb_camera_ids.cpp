/*
 * Gathers the USB ids that count as cameras from an environment variable and a few setting files.
 * FromEnvironment names the sources, and LoadUsbIdSetting reads the variable and then the files in
 * order. Both parsers send each entry through ParseUsbCameraEntry and then Add, where the first
 * mention of an id wins, so the order of the sources is their priority. A bad entry or an
 * unreadable file adds a message to the setting's problems and reading goes on. File access has a
 * Windows half and a POSIX half with matching functions.
 */
#include "platform/usb/usb_camera_ids.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kly::usb {
namespace {

// A setting file is a few lines; anything much larger is not one.
constexpr std::size_t kMaxFileBytes = 64 * 1024;

// Unlike isspace this does not depend on the locale and accepts negative char values. Counting
// '\r' as blank lets files with Windows line ends parse alike.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// The fields are views into the caller's text, which must outlive them.
std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsBlank(s[i])) ++i;
    const std::size_t start = i;
    while (i < s.size() && !IsBlank(s[i])) ++i;
    // Blanks at the end leave an empty stretch, which is not a field: "1234:abcd  type=class "
    // gives two.
    if (i > start) fields.push_back(s.substr(start, i - start));
  }
  return fields;
}

bool ParseHex16(std::string_view s, std::uint16_t* out) {
  // Exactly four digits are taken, so leading zeros are required and the value cannot overflow 16
  // bits.
  if (s.size() != 4) return false;
  std::uint16_t v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return false;
    }
    // "12ab" grows as 0x1, 0x12, 0x12a, 0x12ab.
    v = static_cast<std::uint16_t>(v << 4 | d);
  }
  *out = v;
  return true;
}

bool ParseInterfaceNumber(std::string_view s, std::uint8_t* out) {
  // Three digits reach 999 at most, so the sum cannot overflow, and 256 to 999 are refused below.
  // Leading zeros pass: "007" is 7.
  if (s.empty() || s.size() > 3) return false;
  unsigned v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > 255) return false;
  *out = static_cast<std::uint8_t>(v);
  return true;
}

std::string Quoted(std::string_view s) {
  std::string q(1, '"');
  q.append(s);
  q += '"';
  return q;
}

// scope is the beginning shared by the origins of one source, which is how a repeat within a
// source is told from one across sources.
void Add(UsbIdSetting* setting, UsbCameraId id, const std::string& scope) {
  // The same id twice in one place is a mistake: one of the two would be ignored.
  // Across places the earlier one wins on purpose (the variable over the files), and the
  // later one adds nothing: the id is listed once.
  for (const UsbCameraId& known : setting->cameras) {
    // Only the two ids are compared. A repeat with another type, recipient or interface is still a
    // repeat, and its options are dropped.
    if (known.vendor != id.vendor || known.product != id.product) continue;
    // rfind from position 0 tests whether the origin starts with scope.
    if (known.origin.rfind(scope, 0) == 0)
      setting->problems.push_back(id.origin + ": " + FormatUsbId(id.vendor, id.product) +
                                  " is already listed (" + known.origin + ")");
    return;
  }
  setting->cameras.push_back(std::move(id));
}

// Where a file was read from: the same file under two names is read once.
struct FileIdentity {
  // The device and inode numbers on POSIX, the volume serial number and file index on Windows.
  // Only the pair identifies a file, since an index can recur on another volume.
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool operator==(const FileIdentity&) const = default;
};

#if defined(_WIN32)

std::string SystemError(DWORD code) {
  char text[256];
  // No arguments are supplied for placeholders in the system's text, so they must be left as they
  // are.
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           code, 0, text, sizeof text, nullptr);
  while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == '.')) --n;
  return n > 0 ? std::string(text, n) : "error " + std::to_string(code);
}

bool ReadSmallFile(const std::string& path, std::string* text, std::string* problem) {
  // Sharing for writing lets the file be read while an editor has it open for writing.
  const HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    // A missing file is success with no text, since each setting file is optional.
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return true;
    *problem = path + ": cannot be read: " + SystemError(e);
    return false;
  }
  bool ok = true;
  LARGE_INTEGER size{};
  // A device or pipe name can be opened like a file, and reading from one could block, so the type
  // is checked before any read.
  if (GetFileType(h) != FILE_TYPE_DISK) {
    *problem = path + ": is not a regular file";
    ok = false;
  } else if (!GetFileSizeEx(h, &size)) {
    *problem = path + ": cannot be read: " + SystemError(GetLastError());
    ok = false;
  } else if (static_cast<std::uint64_t>(size.QuadPart) > kMaxFileBytes) {
    *problem =
        path + ": is too large for a setting file (" + std::to_string(size.QuadPart) + " bytes)";
    ok = false;
  }
  while (ok) {
    char buffer[4096];
    DWORD n = 0;
    if (!ReadFile(h, buffer, sizeof buffer, &n, nullptr)) {
      *problem = path + ": cannot be read: " + SystemError(GetLastError());
      ok = false;
      break;
    }
    if (n == 0) break;
    text->append(buffer, n);
    // The size was checked above, but the file may have grown since, so the bytes really read are
    // counted as well.
    if (text->size() > kMaxFileBytes) {
      *problem = path + ": is too large for a setting file";
      ok = false;
    }
  }
  CloseHandle(h);
  return ok;
}

bool IdentifyFile(const std::string& path, FileIdentity* identity) {
  // Access 0 is enough to query a file's identity and asks for no right to read its contents.
  const HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool ok = GetFileInformationByHandle(h, &info) != FALSE;
  CloseHandle(h);
  if (!ok) return false;
  identity->volume = info.dwVolumeSerialNumber;
  // The index comes in two 32-bit halves: high 1 and low 2 make 0x100000002.
  identity->index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

// A folder from the environment, when it is set and absolute ("C:\..." or "\\server\...").
std::optional<std::string> WindowsFolder(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || v[0] == '\0') return std::nullopt;
  // The length is tested before v[2] is looked at. "C:dir" is refused because it depends on the
  // current folder of that drive.
  const bool drive = std::strlen(v) >= 3 && v[1] == ':' && (v[2] == '\\' || v[2] == '/');
  const bool unc = v[0] == '\\' && v[1] == '\\';
  if (!drive && !unc) return std::nullopt;
  // Copied because getenv's text may change when the environment does.
  return std::string(v);
}

#else

bool ReadSmallFile(const std::string& path, std::string* text, std::string* problem) {
  // O_NONBLOCK: a FIFO planted at the name must not hang the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return true;  // no such file: nothing to add
    *problem = path + ": cannot be read: " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  // Asked of the open descriptor rather than the path, so the file checked is the one that is read
  // even if the name is replaced meanwhile.
  bool ok = ::fstat(fd, &st) == 0;
  if (!ok) {
    *problem = path + ": cannot be read: " + std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    *problem = path + ": is not a regular file";
    ok = false;
  } else if (static_cast<std::size_t>(st.st_size) > kMaxFileBytes) {
    *problem =
        path + ": is too large for a setting file (" + std::to_string(st.st_size) + " bytes)";
    ok = false;
  }
  if (ok) {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      // A signal that interrupts the read is no error, so the read is tried again.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        *problem = path + ": cannot be read: " + std::strerror(errno);
        ok = false;
        break;
      }
      if (n == 0) break;
      text->append(buffer, static_cast<std::size_t>(n));
      // Some files report a size of 0 yet deliver data, and others grow. At most one buffer beyond
      // the limit is held: 65536 + 4096 bytes.
      if (text->size() > kMaxFileBytes) {
        *problem = path + ": is too large for a setting file";
        ok = false;
        break;
      }
    }
  }
  ::close(fd);
  return ok;
}

// stat follows symbolic links, so a link and its target give the same pair.
bool IdentifyFile(const std::string& path, FileIdentity* identity) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  identity->volume = static_cast<std::uint64_t>(st.st_dev);
  identity->index = static_cast<std::uint64_t>(st.st_ino);
  return true;
}

std::optional<std::string> AbsoluteVariable(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || v[0] != '/') return std::nullopt;  // relative ones are ignored (XDG)
  return std::string(v);
}

#endif

}  // namespace

// Reads one entry, such as "1234:abcd type=class interface=2": the id first, then options in any
// order. Options left out keep the defaults of UsbCameraId.
bool ParseUsbCameraEntry(std::string_view text, UsbCameraId* id, std::string* error) {
  const std::vector<std::string_view> fields = Fields(text);
  if (fields.empty()) {
    *error = "empty entry";
    return false;
  }
  // Filled apart from *id, which stays unchanged when the entry is refused.
  UsbCameraId out;
  const std::string_view ids = fields[0];
  // Nine characters are four digits, a colon and four digits. The length test comes first, so
  // ids[4] and both substr calls stay in range.
  if (ids.size() != 9 || ids[4] != ':' || !ParseHex16(ids.substr(0, 4), &out.vendor) ||
      !ParseHex16(ids.substr(5), &out.product)) {
    *error = Quoted(ids) + " is not a camera id: expected VVVV:PPPP, four hexadecimal digits each";
    return false;
  }
  bool haveType = false, haveRecipient = false, haveInterface = false;
  for (std::size_t i = 1; i < fields.size(); ++i) {
    const std::string_view f = fields[i];
    // The split is at the first '=', so "type=a=b" has the value "a=b". A bare "type" has an empty
    // value and is reported as a wrong type.
    const std::size_t eq = f.find('=');
    const std::string_view key = eq == std::string_view::npos ? f : f.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? "" : f.substr(eq + 1);
    bool* seen;
    if (key == "type") {
      seen = &haveType;
      if (value == "vendor") {
        out.form.type = RequestType::kVendor;
      } else if (value == "class") {
        out.form.type = RequestType::kClass;
      } else {
        *error = "type must be vendor or class, not " + Quoted(value);
        return false;
      }
    } else if (key == "recipient") {
      seen = &haveRecipient;
      if (value == "device") {
        out.form.recipient = Recipient::kDevice;
      } else if (value == "interface") {
        out.form.recipient = Recipient::kInterface;
      } else {
        *error = "recipient must be device or interface, not " + Quoted(value);
        return false;
      }
    } else if (key == "interface") {
      seen = &haveInterface;
      if (!ParseInterfaceNumber(value, &out.interfaceNumber)) {
        *error = "interface must be a number from 0 to 255, not " + Quoted(value);
        return false;
      }
    } else {
      *error = "unknown option " + Quoted(f) + " (expected type=, recipient= or interface=)";
      return false;
    }
    // The value has been checked by now, so a second option with a bad value is reported for the
    // value and not for the repeat.
    if (*seen) {
      *error = std::string(key) + "= is given twice";
      return false;
    }
    *seen = true;
  }
  *id = std::move(out);
  return true;
}

// The pointer leads into cameras and is good only until that vector changes. Null means the id is
// not listed.
const UsbCameraId* UsbIdSetting::Find(std::uint16_t vendor, std::uint16_t product) const {
  for (const UsbCameraId& c : cameras) {
    if (c.vendor == vendor && c.product == product) return &c;
  }
  return nullptr;
}

UsbIdSources UsbIdSources::FromEnvironment() {
  UsbIdSources s;
  if (const char* v = std::getenv(kUsbIdVariable)) s.variable = v;
#if defined(_WIN32)
  // The user's roaming settings, then the machine's.
  for (const char* folder : {"APPDATA", "ProgramData"}) {
    if (std::optional<std::string> f = WindowsFolder(folder))
      s.files.push_back(*f + "\\" + kWindowsUsbIdFileName);
  }
  return s;
#else
  std::optional<std::string> config = AbsoluteVariable("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME counts as unset, so HOME is tried next: /home/user gives
  // /home/user/.config. With neither usable there is no user file.
  if (!config) {
    if (std::optional<std::string> home = AbsoluteVariable("HOME")) config = *home + "/.config";
  }
  if (config) s.files.push_back(*config + "/" + kUsbIdFileName);
  // The system's file follows the user's, so the user's entry for an id takes precedence.
  if (std::optional<std::string> system = AbsoluteVariable(kSystemFolderVariable)) {
    s.files.push_back(*system + "/" + kUsbIdFileName);
  } else {
    s.files.push_back(kSystemUsbIdFile);
  }
  return s;
#endif
}

void ParseUsbIdVariable(std::string_view value, UsbIdSetting* setting) {
  const std::string scope = kUsbIdVariable;
  int entry = 0;
  std::size_t start = 0;
  // With <= a start equal to the size gets one more pass, where the item is empty and is skipped.
  // For "a,b" start goes 0, 2, 4 and the loop ends.
  while (start <= value.size()) {
    std::size_t comma = value.find(',', start);
    if (comma == std::string_view::npos) comma = value.size();
    const std::string_view item = Trim(value.substr(start, comma - start));
    start = comma + 1;
    if (item.empty()) continue;
    // Empty items are not counted, so in "a,,b" the problem text calls b entry 2.
    ++entry;
    UsbCameraId id;
    std::string error;
    if (ParseUsbCameraEntry(item, &id, &error)) {
      id.origin = scope + " entry " + std::to_string(entry);
      Add(setting, std::move(id), scope);
    } else {
      setting->problems.push_back(scope + " entry " + std::to_string(entry) + ": " + error);
    }
  }
}

void ParseUsbIdFile(const std::string& path, UsbIdSetting* setting) {
  std::string text, problem;
  // A file that does not exist comes back as success with empty text, so it adds neither entries
  // nor a problem.
  if (!ReadSmallFile(path, &text, &problem)) {
    setting->problems.push_back(problem);
    return;
  }
  int lineNumber = 0;
  // Editors on some systems begin a UTF-8 file with a byte-order mark; it is no part of
  // the first entry.
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  std::size_t start = std::string_view(text).substr(0, 3) == kByteOrderMark ? 3 : 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line = std::string_view(text).substr(start, end - start);
    start = end + 1;
    // Counted before blank and comment lines are skipped, so the number matches what an editor
    // shows.
    ++lineNumber;
    // A '#' starts a comment wherever it stands in the line, so an entry can have a remark after
    // it.
    if (const std::size_t hash = line.find('#'); hash != std::string_view::npos)
      line = line.substr(0, hash);
    line = Trim(line);
    if (line.empty()) continue;
    const std::string where = path + " line " + std::to_string(lineNumber);
    UsbCameraId id;
    std::string error;
    if (ParseUsbCameraEntry(line, &id, &error)) {
      id.origin = where;
      Add(setting, std::move(id), path + " line ");
    } else {
      setting->problems.push_back(where + ": " + error);
    }
  }
}

UsbIdSetting LoadUsbIdSetting(const UsbIdSources& sources) {
  UsbIdSetting setting;
  if (sources.variable) ParseUsbIdVariable(*sources.variable, &setting);
  // One file under two names (XDG_CONFIG_HOME=/etc, a link) is read once: read again,
  // every entry would be "already listed".
  std::vector<FileIdentity> read;
  for (const std::string& file : sources.files) {
    // A file that cannot be identified still goes to ParseUsbIdFile, which decides between a
    // missing file and one worth reporting.
    if (FileIdentity identity; IdentifyFile(file, &identity)) {
      if (std::find(read.begin(), read.end(), identity) != read.end()) continue;
      read.push_back(identity);
    }
    ParseUsbIdFile(file, &setting);
  }
  return setting;
}

std::string FormatUsbId(std::uint16_t vendor, std::uint16_t product) {
  // Nine characters and the terminating zero. Short values are padded and letters are lower case:
  // 0xB and 0x102 give "000b:0102".
  char text[10];
  std::snprintf(text, sizeof text, "%04x:%04x", vendor, product);
  return text;
}

}  // namespace kly::usb
