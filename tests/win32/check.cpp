/*
 * Runs the Windows test cases one after another and counts how each ends. The static initialisers
 * of WIN_TEST fill the case list through Register, and RunAll then calls each selected case with
 * failuresInCase set back to zero. Fail adds to that counter and returns, while Abort and Skip
 * leave the case by throwing types that RunAll catches.
 */
#include "check.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace wt {
namespace {

struct Case {
  const char* name;
  CaseFn fn;
};

// A local static is built on first use, so cases can register from any source file whatever the
// order of static initialisation.
std::vector<Case>& Cases() {
  static std::vector<Case> cases;
  return cases;
}

int failuresInCase = 0;

struct AbortCase {};

// A filter is one or more parts separated by commas; a case runs when its name holds any.
bool Selected(const char* name, const char* filter) {
  const std::string all = filter;
  std::size_t start = 0;
  while (start <= all.size()) {
    std::size_t comma = all.find(',', start);
    if (comma == std::string::npos) comma = all.size();
    const std::string part = all.substr(start, comma - start);
    // An empty part, as in "a,,b", is passed over because strstr would find it in every name.
    if (!part.empty() && std::strstr(name, part.c_str()) != nullptr) return true;
    start = comma + 1;
  }
  return false;
}
struct SkipCase {};

}  // namespace

bool Register(const char* name, CaseFn fn) {
  Cases().push_back({name, fn});
  return true;
}

void Fail(const char* file, int line, const std::string& what) {
  const char* base = std::strrchr(file, '/');
  std::printf("  %s:%d: %s\n", base != nullptr ? base + 1 : file, line, what.c_str());
  std::fflush(stdout);
  ++failuresInCase;
}

void Abort(const char* file, int line, const std::string& what) {
  Fail(file, line, what);
  throw AbortCase{};
}

void Skip(const std::string& why) {
  std::printf("  skipped: %s\n", why.c_str());
  throw SkipCase{};
}

int RunAll(const char* filter) {
  int passed = 0;
  int failed = 0;
  int skipped = 0;
  for (const Case& c : Cases()) {
    if (filter != nullptr && !Selected(c.name, filter)) continue;
    std::printf("[ RUN      ] %s\n", c.name);
    std::fflush(stdout);
    failuresInCase = 0;
    bool skip = false;
    try {
      c.fn();
    } catch (const AbortCase&) {
    } catch (const SkipCase&) {
      skip = true;
    } catch (...) {
      Fail(__FILE__, __LINE__, "unexpected exception");
    }
    // A case that failed a check before skipping counts as failed.
    if (skip && failuresInCase == 0) {
      ++skipped;
      std::printf("[  SKIPPED ] %s\n", c.name);
    } else if (failuresInCase == 0) {
      ++passed;
      std::printf("[       OK ] %s\n", c.name);
    } else {
      ++failed;
      std::printf("[  FAILED  ] %s\n", c.name);
    }
    std::fflush(stdout);
  }
  std::printf("%d passed, %d failed, %d skipped\n", passed, failed, skipped);
  // A filter that matches nothing, or a run of skips only, also returns 1.
  return failed == 0 && passed > 0 ? 0 : 1;
}

}  // namespace wt
