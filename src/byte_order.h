// Little- and big-endian access to fixed-layout records (directory records, FileInfo,
// bitmap and AVI headers, JPEG marker segments), by offset, never by casting structs.
#pragma once

#include <cstdint>

namespace kly {

inline std::uint32_t LoadLe16(const std::uint8_t* p) { return p[0] | (std::uint32_t{p[1]} << 8); }
inline std::uint32_t LoadLe24(const std::uint8_t* p) {
  return p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16);
}
inline std::uint32_t LoadLe32(const std::uint8_t* p) {
  return p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}
inline void StoreLe16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void StoreLe24(std::uint8_t* p, std::uint32_t v) {
  StoreLe16(p, v);
  p[2] = static_cast<std::uint8_t>(v >> 16);
}
inline void StoreLe32(std::uint8_t* p, std::uint32_t v) {
  StoreLe16(p, v);
  StoreLe16(p + 2, v >> 16);
}
inline void StoreBe16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}
inline void StoreFourCc(std::uint8_t* p, const char (&code)[5]) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(code[i]);
}

}  // namespace kly
