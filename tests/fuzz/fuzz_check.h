// A property that failed aborts the fuzz run, naming itself.
#pragma once

#include <cstdio>
#include <cstdlib>

// Unlike assert, the check stays on under NDEBUG. The condition's text goes through %s, so the %
// in "clip.width % 16 == 0" is not read as a format. do/while (0) makes it one statement, usable
// in an unbraced if/else.
#define KLY_FUZZ_CHECK(condition)                                                        \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "%s:%d: %s does not hold\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (0)
