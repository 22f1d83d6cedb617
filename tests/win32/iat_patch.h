// Redirects a loaded module's imports by rewriting its import address table, so that the
// unmodified DLL's own calls reach the test's functions.
#pragma once

#include <string>
#include <vector>

#include <windows.h>

namespace wt {

struct ImportHook {
  const char* function;
  void* replacement;
};

// Rewrites every import of each named function, from whichever DLL it comes. Returns the
// names of the hooks that found no import to rewrite.
std::vector<std::string> PatchImports(HMODULE module, const std::vector<ImportHook>& hooks);

}  // namespace wt
