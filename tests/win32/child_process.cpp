/*
 * Starts second processes for tests and runs the role they are given. WIN_CHILD fills a role table
 * during static initialisation, StartChild puts a role name on the command line of a new copy of
 * this program, and RunChild looks a role up in the table and calls it. StartChild and
 * StartProgram both end in Start, which creates the process.
 */
#include "child_process.h"

#include <cstdio>
#include <cstring>
#include <map>

namespace wt {
namespace {

// A static inside the function is built at first use, so registrations from other files' static
// initialisers find a live map whatever order they run in.
std::map<std::string, ChildFn>& Roles() {
  static std::map<std::string, ChildFn> roles;
  return roles;
}

std::string ProgramPath() {
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  return std::string(path, n);
}

HANDLE Start(const std::string& exe, const std::string& commandLine, const std::string& output) {
  STARTUPINFOA si{};
  si.cb = sizeof si;
  HANDLE out = nullptr;
  if (!output.empty()) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    out = CreateFileA(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) return nullptr;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = out;
    si.hStdError = out;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  }
  PROCESS_INFORMATION pi{};
  std::string line = commandLine;
  const BOOL ok = CreateProcessA(exe.c_str(), line.data(), nullptr, nullptr, out != nullptr, 0,
                                 nullptr, nullptr, &si, &pi);
  // The child has its own inherited handle; ours would keep the file open after the child ends.
  if (out != nullptr) CloseHandle(out);
  if (!ok) return nullptr;
  CloseHandle(pi.hThread);
  return pi.hProcess;
}

}  // namespace

bool RegisterChild(const char* role, ChildFn fn) {
  Roles()[role] = fn;
  return true;
}

int RunChild(const char* role, int argc, char** argv) {
  auto it = Roles().find(role);
  if (it == Roles().end()) {
    std::printf("no child role %s\n", role);
    return 99;
  }
  return it->second(argc, argv);
}

HANDLE StartChild(const std::string& role, const std::vector<std::string>& args,
                  const std::string& output) {
  const std::string exe = ProgramPath();
  std::string line = "\"" + exe + "\" --child-" + role;
  for (const std::string& a : args) line += " \"" + a + "\"";
  return Start(exe, line, output);
}

HANDLE StartProgram(const std::string& exe, const std::string& arguments,
                    const std::string& output) {
  std::string dir = ProgramPath();
  // The separator is kept: C:\t\a.exe gives C:\t\, ready for exe to be appended.
  dir = dir.substr(0, dir.find_last_of("\\/") + 1);
  const std::string path = dir + exe;
  return Start(path, "\"" + path + "\" " + arguments, output);
}

HANDLE SharedEvent(const std::string& name) {
  // If the name already exists this opens that event and leaves its state alone, so parent and
  // child may call in either order.
  return CreateEventA(nullptr, TRUE, FALSE, name.c_str());
}

}  // namespace wt
