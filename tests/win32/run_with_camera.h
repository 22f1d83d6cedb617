// Runs a program as shipped (the release's klycam.exe) against the emulated camera: the
// program is started under this one as its debugger, and at its first breakpoint (its
// DLLs loaded, its main not yet run) its thread is held while camera_injection.dll is
// loaded into it, which wires its Kly4qzt.dll to the emulated driver. Then it runs to
// its end.
#pragma once

#include <string>

namespace wt {

// The program's exit code, or -1 when it could not be started or the camera not put in.
// Its output (both streams) goes to `output`.
int RunWithEmulatedCamera(const std::string& exe, const std::string& arguments,
                          const std::string& output);

}  // namespace wt
