// Trace lines for an external viewer (a window titled "VIDezodar" on Windows, a
// per-user datagram socket of that name on the host). Nothing is formatted or sent
// when no viewer listens.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kly {

inline constexpr char kTraceViewerTitle[] = "VIDezodar";
inline constexpr std::size_t kTraceTextBytes = 260;

// One line, printf-formatted; a line longer than the text holds is cut to 259 bytes.
void TraceLine(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

}  // namespace kly
