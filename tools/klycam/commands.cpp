// The table of klycam's subcommands.
#include <cstdio>

#include "command.h"

namespace klycam {

int RunInfo(Invocation&);
int RunList(Invocation&);
int RunSnap(Invocation&);
int RunDelete(Invocation&);
int RunTrace(Invocation&);
int RunGet(Invocation&);
int RunThumbs(Invocation&);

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
      {"get", "(N|A-B)... | --all [-o DIR] [--force]",
       "download pictures as JPEG files and clips as AVI files",
       "Each file is named as the camera names it (Pict0001.jpg, Pict0002.avi, ...) and\n"
       "written into DIR (default: the current folder, made if missing). Existing files\n"
       "are kept unless --force is given.",
       RunGet, true},
      {"thumbs", "(N|A-B)... | --all [-o DIR] [--force]",
       "write each file's 80 x 60 thumbnail as a bitmap (Pict0001.bmp, ...)",
       "Written into DIR (default: the current folder, made if missing). Existing files are\n"
       "kept unless --force is given.",
       RunThumbs, true},
      {"trace", "[--count N]", "print the library's trace lines as they arrive",
       "Listens on the per-user trace socket until interrupted (or N lines).", RunTrace, false},
      {"version", "", "print klycam's version", "", RunVersion, false},
  };
  return commands;
}

}  // namespace klycam
