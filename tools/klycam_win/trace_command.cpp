// klycam trace on Windows: becomes the trace viewer itself, a window titled "VIDezodar",
// and prints each line the DLL sends until interrupted (or N lines).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "command.h"
#include "trace_window.h"

namespace klycam {

int RunTrace(Invocation& inv) {
  std::string countText, error;
  long limit = -1;  // lines to print before leaving; -1 until interrupted
  if (TakeValue(inv.args, "-n", "--count", &countText, &error)) limit = std::atol(countText.c_str());
  if (!error.empty()) return UsageError(inv, error);
  if (!inv.args.empty()) return UsageError(inv, "trace takes no file numbers");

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
