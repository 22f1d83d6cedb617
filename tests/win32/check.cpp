/*
 * Keeps the registered cases in one list and runs them in turn, judging each by a failure count
 * reset before it starts. Fail adds to the count and returns, while Abort and Skip leave the case
 * by throwing. RunAll catches both, so the next case still runs.
 */
#include "check.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace wt {
namespace {

struct Case {
  const char* name;
  CaseFn fn;
};

std::vector<Case>& Cases() {
  // Built on first use, because cases register from static initialisers of other files, whose
  // order is not fixed.
  static std::vector<Case> cases;
  return cases;
}

int failuresInCase = 0;

struct AbortCase {};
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
    if (filter != nullptr && std::strstr(c.name, filter) == nullptr) continue;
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
    // A check that failed before the skip still makes the case a failure.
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
  // A run where nothing passed, such as a filter that matches no case, also returns 1.
  return failed == 0 && passed > 0 ? 0 : 1;
}

}  // namespace wt
