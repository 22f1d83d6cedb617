#include "run_with_camera.h"

#include <windows.h>

#include <cstdint>

#include "kly_dll.h"

namespace wt {
namespace {

// Loads the DLL into the process by a thread of its own that runs LoadLibraryA (whose
// address is the same in every process: kernel32 is mapped alike); true when it loaded.
bool Inject(HANDLE process, const std::string& dll, DWORD* threadId, HANDLE* thread) {
  void* remote =
      VirtualAllocEx(process, nullptr, dll.size() + 1, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  if (remote == nullptr ||
      !WriteProcessMemory(process, remote, dll.c_str(), dll.size() + 1, nullptr))
    return false;
  auto* load = reinterpret_cast<LPTHREAD_START_ROUTINE>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "LoadLibraryA")));
  *thread = CreateRemoteThread(process, nullptr, 0, load, remote, 0, threadId);
  return *thread != nullptr;
}

}  // namespace

int RunWithEmulatedCamera(const std::string& exe, const std::string& arguments,
                          const std::string& output) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  const HANDLE out = CreateFileA(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &sa, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return -1;
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = out;
  si.hStdError = out;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION pi{};
  std::string line = "\"" + exe + "\" " + arguments;
  const BOOL started = CreateProcessA(exe.c_str(), line.data(), nullptr, nullptr, TRUE,
                                      DEBUG_ONLY_THIS_PROCESS, nullptr, nullptr, &si, &pi);
  CloseHandle(out);
  if (!started) return -1;
  // The camera goes in at the program's entry point: its DLLs are loaded and set up by
  // then and the loader is free, and its main has not run. A breakpoint put there stops
  // it; its thread is held until the camera is in.
  bool wired = false;
  std::uintptr_t entry = 0;
  unsigned char original = 0;
  DWORD injector = 0;
  HANDLE injectorThread = nullptr;
  for (;;) {
    DEBUG_EVENT e{};
    if (!WaitForDebugEvent(&e, 120000)) break;  // a last guard; the program ends long before
    DWORD how = DBG_CONTINUE;
    if (e.dwDebugEventCode == CREATE_PROCESS_DEBUG_EVENT) {
      if (e.u.CreateProcessInfo.hFile != nullptr) CloseHandle(e.u.CreateProcessInfo.hFile);
      entry = reinterpret_cast<std::uintptr_t>(e.u.CreateProcessInfo.lpStartAddress);
      const unsigned char trap = 0xCC;
      if (!ReadProcessMemory(pi.hProcess, reinterpret_cast<void*>(entry), &original, 1, nullptr) ||
          !WriteProcessMemory(pi.hProcess, reinterpret_cast<void*>(entry), &trap, 1, nullptr)) {
        TerminateProcess(pi.hProcess, 1);
      }
      FlushInstructionCache(pi.hProcess, reinterpret_cast<void*>(entry), 1);
    } else if (e.dwDebugEventCode == EXCEPTION_DEBUG_EVENT) {
      const EXCEPTION_RECORD& x = e.u.Exception.ExceptionRecord;
      if (x.ExceptionCode == EXCEPTION_BREAKPOINT &&
          reinterpret_cast<std::uintptr_t>(x.ExceptionAddress) == entry && entry != 0) {
        // Back to the instruction as it was, and the thread to its start.
        WriteProcessMemory(pi.hProcess, reinterpret_cast<void*>(entry), &original, 1, nullptr);
        FlushInstructionCache(pi.hProcess, reinterpret_cast<void*>(entry), 1);
        CONTEXT context{};
        context.ContextFlags = CONTEXT_CONTROL;
        const HANDLE thread = OpenThread(THREAD_ALL_ACCESS, FALSE, e.dwThreadId);
        GetThreadContext(thread, &context);
#if defined(_WIN64)
        context.Rip = entry;
#else
        context.Eip = static_cast<DWORD>(entry);
#endif
        SetThreadContext(thread, &context);
        CloseHandle(thread);
        entry = 0;
        SuspendThread(pi.hThread);
        if (!Inject(pi.hProcess, ProgramDirectory() + "camera_injection.dll", &injector,
                    &injectorThread)) {
          TerminateProcess(pi.hProcess, 1);
        }
      } else if (x.ExceptionCode != EXCEPTION_BREAKPOINT) {
        how = DBG_EXCEPTION_NOT_HANDLED;  // the program's own to handle
      }
    } else if (e.dwDebugEventCode == EXIT_THREAD_DEBUG_EVENT && injector != 0 &&
               e.dwThreadId == injector) {
      wired = e.u.ExitThread.dwExitCode != 0;  // the module handle LoadLibraryA returned
      if (!wired) TerminateProcess(pi.hProcess, 1);
      ResumeThread(pi.hThread);
    } else if (e.dwDebugEventCode == LOAD_DLL_DEBUG_EVENT && e.u.LoadDll.hFile != nullptr) {
      CloseHandle(e.u.LoadDll.hFile);
    }
    const bool exited = e.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT;
    ContinueDebugEvent(e.dwProcessId, e.dwThreadId, how);
    if (exited) break;
  }
  WaitForSingleObject(pi.hProcess, 120000);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  if (injectorThread != nullptr) CloseHandle(injectorThread);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return wired ? static_cast<int>(code) : -1;
}

}  // namespace wt
