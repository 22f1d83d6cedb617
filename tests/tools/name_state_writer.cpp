// Writes a camera's name state through NameStateFile, as klycam and the driver do, for
// the tests that stop or watch a writer from outside (tests/cli/shim/stop_at_call.c).
//
// usage: kly_name_state_writer CAMERA FILE [FILE2 TIMES]
// Writes FILE's text as CAMERA's state under its lock; with FILE2 and TIMES, then writes
// FILE2's and FILE's text in turn, TIMES times each. The state folder is the usual one
// ($XDG_STATE_HOME/kly4qzt).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "name_state.h"

namespace {

std::string Slurp(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 5) {
    std::fprintf(stderr, "usage: %s CAMERA FILE [FILE2 TIMES]\n", argv[0]);
    return 2;
  }
  kly::names::NameStateFile state;
  std::string why;
  bool busy = false;
  if (!state.Open(argv[1], &why) || !state.Lock(30, &busy, &why)) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 1;
  }
  const std::string first = Slurp(argv[2]);
  if (!state.Write(first, &why)) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 1;
  }
  if (argc == 5) {
    const std::string second = Slurp(argv[3]);
    for (long i = std::atol(argv[4]); i > 0; --i) {
      if (!state.Write(second, &why) || !state.Write(first, &why)) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
      }
    }
  }
  return 0;
}
