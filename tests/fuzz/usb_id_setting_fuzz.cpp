// The USB id setting as the user writes it, in the variable or in usb.conf: whatever
// the text, parsing ends with entries and problems, never a crash. Every entry kept reads
// back the same when written out again, its ids stand in the text as they are (not cut
// out of longer digits), the first entry of an id is the one found, and an id that is no
// entry is not found.
//
// Input: 1 byte, then the text. Bit 0 of the byte: the text is a usb.conf file (else the
// variable's value).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "platform/usb/usb_camera_ids.h"

namespace {

std::string Written(const kly::usb::UsbCameraId& id) {
  using kly::usb::Recipient;
  using kly::usb::RequestType;
  return kly::usb::FormatUsbId(id.vendor, id.product) +
         (id.form.type == RequestType::kClass ? " type=class" : " type=vendor") +
         (id.form.recipient == Recipient::kInterface ? " recipient=interface"
                                                     : " recipient=device") +
         " interface=" + std::to_string(id.interfaceNumber);
}

// The file the usb.conf texts are written to: one per run, in the temporary folder,
// removed when the run ends.
const std::string& ScratchFile() {
  static const std::string path = [] {
    std::string name = (std::filesystem::temp_directory_path() / "kly-usb-ids-XXXXXX").string();
    const int fd = mkstemp(name.data());
    if (fd < 0) std::abort();
    close(fd);
    return name;
  }();
  static const int removed = std::atexit([] { std::remove(path.c_str()); });
  (void)removed;
  return path;
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The ids VVVV:PPPP appear in the text (any case) with no hexadecimal digit beside them.
bool StandsInText(const std::string& lower, const kly::usb::UsbCameraId& id) {
  const std::string ids = kly::usb::FormatUsbId(id.vendor, id.product);
  for (std::size_t at = lower.find(ids); at != std::string::npos; at = lower.find(ids, at + 1)) {
    const std::size_t end = at + ids.size();
    if ((at == 0 || !IsHexDigit(lower[at - 1])) && (end == lower.size() || !IsHexDigit(lower[end])))
      return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  kly::usb::UsbIdSetting setting;
  if ((data[0] & 1) != 0) {
    std::FILE* f = std::fopen(ScratchFile().c_str(), "wb");
    KLY_FUZZ_CHECK(f != nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    kly::usb::ParseUsbIdFile(ScratchFile(), &setting);
  } else {
    kly::usb::ParseUsbIdVariable(text, &setting);
  }
  std::string lower(text);
  for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  for (std::size_t i = 0; i < setting.cameras.size(); ++i) {
    const kly::usb::UsbCameraId& id = setting.cameras[i];
    KLY_FUZZ_CHECK(StandsInText(lower, id));
    kly::usb::UsbCameraId again;
    std::string error;
    KLY_FUZZ_CHECK(kly::usb::ParseUsbCameraEntry(Written(id), &again, &error));
    KLY_FUZZ_CHECK(again.vendor == id.vendor && again.product == id.product &&
                   again.form == id.form && again.interfaceNumber == id.interfaceNumber);
    const kly::usb::UsbCameraId* found = setting.Find(id.vendor, id.product);
    KLY_FUZZ_CHECK(found != nullptr);
    bool earlier = false;
    for (std::size_t j = 0; j < i; ++j)
      earlier = earlier || (setting.cameras[j].vendor == id.vendor &&
                            setting.cameras[j].product == id.product);
    if (!earlier) KLY_FUZZ_CHECK(found == &id);
  }
  // An id that no entry names.
  for (std::uint32_t v = 0; v <= 0xFFFF; v += 0x1111) {
    bool named = false;
    for (const auto& id : setting.cameras) named = named || (id.vendor == v && id.product == v);
    if (!named)
      KLY_FUZZ_CHECK(setting.Find(static_cast<std::uint16_t>(v), static_cast<std::uint16_t>(v)) ==
                     nullptr);
  }
  return 0;
}
