// The Windows test program. With no argument it runs every case; an argument runs the
// cases whose names contain it; "--child-<role> ..." runs one side of a two-process
// case (see lock_test.cpp).
#include <cstring>

#include "check.h"
#include "child_process.h"

int main(int argc, char** argv) {
  if (argc >= 2 && std::strncmp(argv[1], "--child-", 8) == 0) {
    return wt::RunChild(argv[1] + 8, argc - 2, argv + 2);
  }
  return wt::RunAll(argc >= 2 ? argv[1] : nullptr);
}
