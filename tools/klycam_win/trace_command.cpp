// klycam trace on Windows: becomes the trace viewer itself, a window titled "VIDezodar",
// and prints each line the DLL sends until interrupted (or N lines).
#include <cstdio>
#include <string>

#include "command.h"
#include "trace_window.h"

namespace klycam {

int RunTrace(Invocation& inv) {
  long limit = -1;  // lines to print before leaving; -1 until interrupted
  if (const int status = ParseTraceOptions(inv, &limit); status != kExitOk) return status;

  if (inv.progress) std::fprintf(stderr, "klycam: showing trace lines in the VIDezodar window\n");
  std::fflush(stderr);
  const int r = videzodar::RunTraceWindow(
      [](const COPYDATASTRUCT& copy) {
        std::printf("%s\n", videzodar::LineOf(copy).c_str());
        std::fflush(stdout);
      },
      limit);
  if (r != 0) return Fail("cannot make the VIDezodar window");
  return kExitOk;
}

}  // namespace klycam
