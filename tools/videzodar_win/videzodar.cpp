// VIDezodar for Windows: the trace viewer. Its top-level window is titled "VIDezodar";
// every line that arrives as WM_COPYDATA is printed to standard output (and shown in
// the window's list).
//
//   VIDezodar.exe            one line per message, as received
//   VIDezodar.exe --sizes    each line preceded by "[dwData cbData] ", and followed by
//                            " (no terminating zero)" when the last of the cbData bytes
//                            is not 0
#include <cstdio>
#include <cstring>

#include "trace_window.h"

int main(int argc, char** argv) {
  bool sizes = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--sizes") == 0) {
      sizes = true;
    } else {
      std::fprintf(stderr, "usage: VIDezodar [--sizes]\n");
      return 2;
    }
  }
  return videzodar::RunTraceWindow(
      [sizes](const COPYDATASTRUCT& copy) {
        const std::string line = videzodar::LineOf(copy);
        if (sizes) {
          std::printf("[%lu %lu] %s%s\n", static_cast<unsigned long>(copy.dwData),
                      static_cast<unsigned long>(copy.cbData), line.c_str(),
                      videzodar::Terminated(copy) ? "" : " (no terminating zero)");
        } else {
          std::printf("%s\n", line.c_str());
        }
        std::fflush(stdout);
      },
      -1);
}
