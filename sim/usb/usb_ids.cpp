/*
 * Converts a pair of 16-bit ids to and from nine characters of text, reading either letter case
 * and writing lower case.
 */
#include "usb/usb_ids.h"

#include <cstdio>

namespace kly::sim::usb {
namespace {

std::optional<std::uint16_t> ParseHex4(const std::string& text, std::size_t at) {
  std::uint16_t v = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return std::nullopt;
    // Each digit moves the earlier ones up four bits: "4b51" grows through 0x4, 0x4B and 0x4B5 to
    // 0x4B51.
    v = static_cast<std::uint16_t>(v << 4 | digit);
  }
  return v;
}

}  // namespace

std::optional<UsbIds> ParseUsbIds(const std::string& text) {
  // Must come first, because ParseHex4 indexes four characters without checking the length.
  if (text.size() != 9 || text[4] != ':') return std::nullopt;
  const auto vendor = ParseHex4(text, 0);
  const auto product = ParseHex4(text, 5);
  if (!vendor || !product) return std::nullopt;
  return UsbIds{*vendor, *product};
}

std::string FormatUsbIds(UsbIds ids) {
  char text[10];
  std::snprintf(text, sizeof text, "%04x:%04x", ids.vendor, ids.product);
  return text;
}

}  // namespace kly::sim::usb
