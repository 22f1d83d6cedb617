// The Windows test program. With no argument it runs every case; an argument runs the
// cases whose names contain it; "--child-<role> ..." runs one side of a two-process
// case (see lock_test.cpp).
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "check.h"
#include "child_process.h"

int main(int argc, char** argv) {
  // KLY_TEST_TEMP (a Windows path): this run's own temporary folder, for the DLL's
  // thumbnail cache and everything else it keeps there, so that no other program using
  // the library at the same time meets it. Child processes inherit it.
  if (const char* own = std::getenv("KLY_TEST_TEMP"); own != nullptr && *own != '\0') {
    SetEnvironmentVariableA("TMP", own);
    SetEnvironmentVariableA("TEMP", own);
  }
  if (argc >= 2 && std::strncmp(argv[1], "--child-", 8) == 0) {
    return wt::RunChild(argv[1] + 8, argc - 2, argv + 2);
  }
  return wt::RunAll(argc >= 2 ? argv[1] : nullptr);
}
