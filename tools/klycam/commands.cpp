// The table of klycam's subcommands.
#include <cstdio>

#include "command.h"

namespace klycam {

int RunInfo(Invocation&);
int RunList(Invocation&);
int RunSnap(Invocation&);
int RunDelete(Invocation&);
int RunTrace(Invocation&);

namespace {

int RunVersion(Invocation& inv) {
  if (!inv.args.empty()) return UsageError(inv, "version takes no arguments");
  std::printf("klycam %s (Kly4qzt library)\n", KLYCAM_VERSION);
  return kExitOk;
}

}  // namespace

const std::vector<Command>& Commands() {
  static const std::vector<Command> commands = {
      {"info", "[--json]", "firmware version, media type, file count, free and used bytes", "",
       RunInfo, true},
      {"list", "[--json]", "one line per file: number, name, kind, size, delivered size, bytes",
       "", RunList, true},
      {"snap", "", "make the camera take a picture", "", RunSnap, true},
      {"delete", "(N|A-B)... | --all [--yes]", "delete files from the camera",
       "Asks for confirmation on a terminal unless --yes is given.", RunDelete, true},
      {"trace", "[--count N]", "print the library's trace lines as they arrive",
       "Listens on the per-user trace socket until interrupted (or N lines).", RunTrace, false},
      {"version", "", "print klycam's version", "", RunVersion, false},
  };
  return commands;
}

}  // namespace klycam
