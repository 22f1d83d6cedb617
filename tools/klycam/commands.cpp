// The table of klycam's subcommands.
#include <cstdio>
#include <string>

#include "command.h"

namespace klycam {

// These functions are declared outside the unnamed namespace below because the table takes the
// addresses of functions defined elsewhere; inside it they would be names local to this file and
// would not link. Each must keep the CommandFn signature, an Invocation reference in and an int
// exit status out.
int RunInfo(Invocation&);
int RunList(Invocation&);
int RunSnap(Invocation&);
int RunDelete(Invocation&);
// Its table entry has needsCamera false: it listens on a socket, so no camera is attached for it.
int RunTrace(Invocation&);
int RunGet(Invocation&);
int RunThumbs(Invocation&);
// Runs without an attached camera although it deals in camera images, since OUT and the image
// after --from are its own arguments and not the one given with --camera.
int RunMkimage(Invocation&);
#if !defined(_WIN32)
// The three commands from here on are left out on Windows. The same condition encloses their
// entries in the table, and both must change together: an entry without its declaration does not
// compile.
int RunDetect(Invocation&);
int RunUdevRule(Invocation&);
int RunSetup(Invocation&);
#endif

namespace {

// --filename, as get and thumbs take it.
#define FILENAME_HELP(fallback)                                                         \
  "  --filename PATTERN  name each file by PATTERN (default " fallback                  \
  "):\n"                                                                                \
  "              %n the file number (%03n: three digits), %f the camera's name\n"       \
  "              without extension (Pict0001), %C its extension (jpg, avi), %Y %m %d\n" \
  "              %H %M %S the date and time the run started, %% a percent sign;\n"      \
  "              no folders (that is -o), and no two files of one name\n"

// Sits in the unnamed namespace, unlike the other command functions, because it is defined here
// and reached only through the table.
int RunVersion(Invocation& inv) {
  Options options;
  std::string error;
  // The empty option list makes any option a usage error, and NoArguments refuses the rest, so
  // "version --json" and "version 3" both end with status 2. The || matters: NoArguments runs only
  // after a successful parse, so the error text is that of the first check that failed.
  if (!options.Parse(inv, {}, &error) || !options.NoArguments(inv, &error))
    return UsageError(inv, error);
  // Printing is a function of its own, declared in command.h, so that the same line can be shown
  // without building an Invocation for this command.
  PrintVersion();
  return kExitOk;
}

}  // namespace

// KLYCAM_VERSION is printed with %s, so it has to be a C string and not a bare number.
void PrintVersion() { std::printf("klycam %s (Kly4qzt library)\n", KLYCAM_VERSION); }

// The entries are filled by position, in the order of Command's fields: name, usage, summary,
// details, run, needsCamera, then the optional changesCamera and locksLater, which stay false when
// left out. Thus "list" ends in RunList, true and gets a camera without the lock for changes,
// while "snap" ends in RunSnap, true, true and gets both. A new command needs a declaration above
// and an entry here; if one of its options takes the next argument as its value, that option also
// belongs in TakesNextAsValue's list.
const std::vector<Command>& Commands() {
  // Built once, on the first call. The help texts are adjacent string literals that the compiler
  // joins, with FILENAME_HELP expanding to more of them, so its argument must be a literal as
  // well, and a stray comma between two pieces would start the next field. They contain sequences
  // such as %n, %Y and %03d meant for the reader, so they must be printed as plain strings and
  // never passed as a printf format. Lines carry their own newlines, but the last line of a
  // details text has none, so whoever prints it has to end the line.
  static const std::vector<Command> commands = {
      {"info", "[--json]", "firmware version, media type, file count, free and used bytes", "",
       RunInfo, true},
      {"list", "[--json]",
       "one line per file: number, name, kind, size, delivered size, reported size",
       "  size       the size the picture or clip is stored at\n"
       "  delivered  the size the camera's own application shows: 2048x1536 for a picture\n"
       "             of resolution code 1, which is downloaded at its stored size (such\n"
       "             as 1280x960); otherwise the stored size\n"
       "  reported   the file size the library reports, which is not the download's: for\n"
       "             a picture the room its download needs (twice its stored data; the\n"
       "             JPEG is smaller), for a clip the camera memory it takes (its AVI is\n"
       "             larger)\n"
       "\n"
       "--json gives an array of objects: number, name, kind, width, height,\n"
       "deliveredWidth, deliveredHeight and fileSize (the reported size).",
       RunList, true},
      {"snap", "[--download [-o DIR] [--force]]", "make the camera take a picture",
       "  --download  also download the new picture into DIR (default: the current\n"
       "              folder), as get does\n"
       "\n"
       "examples:\n"
       "  klycam --camera my.img snap --download -o photos",
       RunSnap, true, true},
      {"delete", "(N|A-B)... | --all [--yes]", "delete files from the camera",
       "Asks first unless --yes is given: the question goes to stderr and the answer is\n"
       "read from stdin, so a script answers through a pipe (echo y | klycam delete 3);\n"
       "no answer deletes nothing. Several numbers are deleted from the highest down,\n"
       "so each still names the file it named when the command started.\n"
       "\n"
       "examples:\n"
       "  klycam --camera my.img delete 3 5-7\n"
       "  klycam --camera my.img delete --all --yes",
       RunDelete, true, true},
      {"get",
       "(N|A-B)... | --all [-o DIR] [--force | --skip-existing] [--new] [--playable]\n"
       "               [--filename PATTERN] [--json]",
       "download pictures as JPEG files and clips as AVI files",
       "Each file is named as the camera names it (Pict0001.jpg, Pict0002.avi, ...) and\n"
       "written into DIR (default: the current folder, made if missing). Existing files\n"
       "are kept unless --force is given; one that already holds the same download is\n"
       "left as it is. With --all, a file that fails does not stop the others; the\n"
       "failed numbers are listed at the end. Numbers may be listed with commas\n"
       "(1,3-5 7); each file is fetched once.\n"
       "\n"
       "  --skip-existing  skip files whose name is taken in DIR, without reading them\n"
       "  --new       only files not downloaded into DIR before by get --new (recorded\n"
       "              in DIR/.klycam-downloaded by their content)\n"
       "  --playable  also write each clip as a Motion-JPEG AVI that ordinary players\n"
       "              open, beside the camera's own AVI: Pict0002-playable.avi\n" FILENAME_HELP(
           "%f.%C") "  --json      one JSON record per line for each file written, skipped or\n"
                    "              failed: number, name, path, bytes (written; 0 otherwise),\n"
                    "              result (written, skipped, failed), error or reason\n"
                    "\n"
                    "examples:\n"
                    "  klycam get --all -o photos\n"
                    "  klycam get 2-5 9 --playable -o clips\n"
                    "  klycam get --all --filename '%Y%m%d-%03n.%C' -o photos",
       RunGet, true},
      {"thumbs",
       "(N|A-B)... | --all [-o DIR] [--force] [--sheet FILE] [--filename PATTERN] [--json]",
       "write each file's 80 x 60 thumbnail as a bitmap (Pict0001.bmp, ...)",
       "Written into DIR (default: the current folder, made if missing). Existing files are\n"
       "kept unless --force is given.\n"
       "\n"
       "  --sheet FILE  write one contact sheet of the thumbnails instead, with each file's\n"
       "                number under its picture, eight to a row, as FILE's extension says\n"
       "                (.bmp or .png); with -o the single bitmaps are written too\n" FILENAME_HELP(
           "%f.bmp") "  --json        one JSON record per line for each file written or failed (as "
                     "get)\n"
                     "\n"
                     "examples:\n"
                     "  klycam thumbs --all -o thumbs\n"
                     "  klycam thumbs --all --sheet sheet.bmp",
       RunThumbs, true},
      {"mkimage",
       "OUT [--from-sample | --from IMAGE] [--picture FILE[:OPT]...]...\n"
       "               [--clip FRAMES[:OPT]...]... [--animation N[:OPT]...]... [--raw] [--force]",
       "build a camera image file from image files and image sequences",
       "Files go into the camera in the order given, behind those of --from IMAGE or the\n"
       "built-in sample camera (--from-sample); without either the camera starts empty.\n"
       "Use the result with 'klycam --camera OUT ...'.\n"
       "\n"
       "  --picture FILE      a picture from a JPEG, PNG or PPM file\n"
       "  --clip FRAMES       a clip; FRAMES is a pattern with %d or %0Nd (frame%03d.png,\n"
       "                      numbered from 0 or 1 to the first gap), a folder (its JPEG,\n"
       "                      PNG and PPM files in name order) or a list a.png,b.png,...\n"
       "  --animation N       a clip of N generated frames\n"
       "  --raw               write a raw 16 MiB memory dump instead of a klycam image\n"
       "  --force             replace OUT if it exists\n"
       "\n"
       "OPT, appended with ':' (taken from the right, so paths may hold colons):\n"
       "  q=N       quantisation index 0..7 (default 0)\n"
       "  res=C     resolution code 0..3 (default 2 for 640 x 480, else 0)\n"
       "  size=WxH  stored size, multiples of 16 (default: res=1 1280x960, res=2\n"
       "            640x480, else the image's own size cut to multiples of 16; for\n"
       "            --animation 320x240); images are scaled and cropped to fit\n"
       "  fps=F     clips: frames per second (default 10), which sets the duration\n"
       "\n"
       "examples:\n"
       "  klycam mkimage my.img --from-sample --picture cat.jpg:q=2\n"
       "  klycam mkimage my.img --picture big.png:res=1:q=5 --clip 'shots/f%03d.png:fps=15'\n"
       "  klycam mkimage dump.bin --raw --animation 24:size=160x112:q=3",
       RunMkimage, false},
      {"trace", "[--count N]", "print the library's trace lines as they arrive",
       "Listens on the per-user trace socket until interrupted (or N lines).", RunTrace, false},
#if !defined(_WIN32)
      {"detect", "[--json]", "list the USB cameras present: bus, device, ids, firmware version",
       "Lists the cameras named in the USB id setting (or the one given with --usb=VVVV:PPPP)\n"
       "that are plugged in, in bus order, each with the firmware version it reports.",
       RunDetect, false},
      {"udev-rule", "[VVVV:PPPP]...",
       "print a udev rule that lets the logged-in user open the USB camera",
       "For the ids given, else those of the USB id setting. Install it with\n"
       "  klycam udev-rule | sudo tee /etc/udev/rules.d/70-kly4qzt.rules\n"
       "  sudo udevadm control --reload\n"
       "and plug the camera in again.",
       RunUdevRule, false},
      {"setup", "VVVV:PPPP... | --remove [VVVV:PPPP]... [--root DIR]",
       "name a USB camera for the whole system and let the logged-in user open it",
       "As root: adds the ids to /etc/kly4qzt/usb.conf, installs the udev rule for every\n"
       "camera named there as /etc/udev/rules.d/70-kly4qzt.rules and reloads udev (where\n"
       "udev runs); then plug the camera in again. Anyone else is shown the commands.\n"
       "\n"
       "  --remove    take the ids out again (without ids: remove both files); the rule\n"
       "              is written anew for the cameras left, or removed with the last\n"
       "  --root DIR  change the files below DIR instead (an image or a chroot being\n"
       "              prepared); udev is not reloaded\n"
       "\n"
       "examples:\n"
       "  sudo klycam setup 0a1b:0102\n"
       "  sudo klycam setup --remove",
       RunSetup, false},
#endif
      {"version", "", "print klycam's version", "", RunVersion, false},
  };
  // The table lives until the program ends and is const, so a pointer to an entry, such as
  // Invocation::command, stays valid after this returns. Returning a copy instead would leave such
  // pointers dangling.
  return commands;
}

}  // namespace klycam
