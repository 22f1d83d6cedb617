// The other side of a two-process case: this same program started again with
// "--child-<role> args...". Roles register with WIN_CHILD.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace wt {

using ChildFn = int (*)(int argc, char** argv);
bool RegisterChild(const char* role, ChildFn fn);
int RunChild(const char* role, int argc, char** argv);

// Starts this program as `role` with `args`; the process handle, or null. Its output
// goes to `output` when given (created or truncated), else to ours.
HANDLE StartChild(const std::string& role, const std::vector<std::string>& args,
                  const std::string& output = "");

// Starts another program of the build (beside this one) with a command line tail.
HANDLE StartProgram(const std::string& exe, const std::string& arguments,
                    const std::string& output = "");

// A named event shared with a child: manual reset, initially clear.
HANDLE SharedEvent(const std::string& name);

}  // namespace wt

#define WIN_CHILD(role)                                                                 \
  static int role##_child(int argc, char** argv);                                       \
  [[maybe_unused]] static const bool role##_registered = wt::RegisterChild(#role, role##_child); \
  static int role##_child([[maybe_unused]] int argc, [[maybe_unused]] char** argv)
