#include "api/trace_channel.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace kly {
namespace {

// The viewer's copy data: dwData, cbData and lpData as WM_COPYDATA carries them.
struct TraceChannel {
  char text[kTraceTextBytes] = {};
  std::uint32_t dwData = 0;
  std::uint32_t cbData = 1;
  const char* lpData = "";
  TraceTarget viewer = 0;
};

TraceChannel& Channel() {
  static TraceChannel channel;
  return channel;
}

}  // namespace

void TraceLine(const char* format, ...) {
  TraceChannel& c = Channel();
  c.viewer = Os().FindTraceViewer(kTraceViewerTitle);
  if (c.viewer == 0) return;  // nothing is formatted without a viewer
  va_list args;
  va_start(args, format);
  // A longer line is cut. (The analyzer does not see va_start above.)
  std::vsnprintf(c.text, sizeof c.text, format, args);  // NOLINT(clang-analyzer-valist.Uninitialized)
  va_end(args);
  c.dwData = 0;
  c.cbData = static_cast<std::uint32_t>(std::strlen(c.text) + 1);
  c.lpData = c.text;
  Os().SendTraceData(c.viewer, c.dwData, c.cbData, c.lpData);
}

}  // namespace kly
