// klycam snap and klycam delete: the commands that change the camera.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "camera_session.h"
#include "camera_names.h"
#include "command.h"
#include "download_files.h"
#include "kly4qzt/kly4qzt.h"

namespace klycam {

int RunSnap(Invocation& inv) {
  Options options;
  std::string error;
  if (!options.Parse(inv, {{"download", 0, false}, kForceOption, kOutputOption}, &error) ||
      !options.NoArguments(inv, &error))
    return UsageError(inv, error);
  const bool download = options.Has("download");
  if (!download && (options.Has("force") || options.Value("output") != nullptr))
    return UsageError(inv, "snap: -o and --force go with --download");
  DownloadRequest request;
  request.force = options.Has("force");
  if (const std::string* directory = options.Value("output")) request.directory = *directory;
  if (request.directory.empty()) return UsageError(inv, "-o needs a folder");
  if (const int refused = RefuseReadOnlyCamera(inv); refused != kExitOk) return refused;
  if (download && !MakeOutputDirectory(request.directory, &error)) return Fail(error);
  std::int32_t r = OpenCamera();
  if (r != KLY_OK) return Fail("cannot open the camera: " + DescribeResult(r, Operation::kOpen));
  r = KLY_Snap();
  if (r != KLY_OK) return Fail("snap: " + DescribeResult(r, Operation::kSnap));
  // The picture is the camera's from here on, whatever happens to its download.
  inv.cameraChanged = true;
  inv.keepChange = true;
  if (!ListNamedFiles(&error)) {
    KLY_Close();
    return Fail("picture taken, but " + error);
  }
  const std::vector<kly::names::NamedFile>& files = CameraNames().files();
  if (!inv.quiet)
    std::printf("picture taken; the camera holds %s\n", CountOf(files.size(), "file").c_str());
  int status = kExitOk;
  if (download && !files.empty()) {
    // The new picture is the camera's last file.
    request.numbers.push_back(files.back().number);
    GetOptions get;
    if (!get.pattern.Parse("%f.%C", &error)) return Fail(error);
    status = GetFiles(inv, request, get);
  }
  KLY_Close();
  return status;
}

namespace {

// The question goes to stderr and the answer comes from stdin, a terminal or not: a
// script answers through a pipe or gives --yes. No answer is a no.
bool Confirm(const std::string& question) {
  std::fprintf(stderr, "%s [y/N] ", question.c_str());
  std::fflush(stderr);
  std::string answer;
  const bool answered = static_cast<bool>(std::getline(std::cin, answer));
  if (!isatty(STDIN_FILENO)) std::fprintf(stderr, "%s\n", answered ? answer.c_str() : "");
  return answered && (answer == "y" || answer == "Y" || answer == "yes");
}

}  // namespace

int RunDelete(Invocation& inv) {
  Options options;
  std::string error;
  if (!options.Parse(inv, {{"all", 0, false}, {"yes", 'y', false}}, &error))
    return UsageError(inv, error);
  const bool all = options.Has("all");
  const bool yes = options.Has("yes");
  std::vector<int> numbers;
  if (!ParseFileNumbers(options.arguments(), &numbers, &error)) return UsageError(inv, error);
  if (all == !numbers.empty())
    return UsageError(inv, all ? "delete: give file numbers or --all, not both"
                               : "delete needs file numbers or --all");
  if (const int refused = RefuseReadOnlyCamera(inv); refused != kExitOk) return refused;

  std::int32_t r = OpenCamera();
  if (r != KLY_OK) return Fail("cannot open the camera: " + DescribeResult(r, Operation::kOpen));
  if (!ListNamedFiles(&error)) {
    KLY_Close();
    return Fail(error);
  }
  kly::names::LastingNames& names = CameraNames();
  const std::size_t held = names.files().size();
  for (int n : numbers) {
    if (names.Find(n) == nullptr) {
      KLY_Close();
      return Fail("file " + std::to_string(n) + ": no such file (the camera holds " +
                  CountOf(held, "file") + "); nothing deleted");
    }
  }
  std::string what = held == 1 ? "the camera's only file" : "all " + CountOf(held, "file");
  if (!all) {
    what.clear();
    for (int n : numbers)
      what += (what.empty() ? "" : ", ") + std::to_string(n) + " (" + names.Find(n)->name + ")";
    what = (numbers.size() == 1 ? "file " : "files ") + what;
  }
  if (!yes && !Confirm("Delete " + what + " from the camera?")) {
    KLY_Close();
    return Fail("nothing deleted (answer 'y' to delete, or give --yes)");
  }

  if (all) {
    r = KLY_DeleteAllFiles();
    if (r != KLY_OK) {
      KLY_Close();
      return Fail("delete all: " + DescribeResult(r, Operation::kDelete));
    }
    inv.cameraChanged = true;
    names.Changed();
    if (!inv.quiet) std::printf("deleted all files\n");
  } else {
    // Each name is checked before its delete: the names stay with their files whatever
    // the camera renumbers.
    std::vector<int> order = numbers;
    std::sort(order.begin(), order.end());
    order.erase(std::unique(order.begin(), order.end()), order.end());
    for (int n : order) {
      std::string why;
      const int done = names.Delete(n, &r, &why);
      // A delete the camera carried out stays, whatever came after it: its file is gone
      // from the camera and from the names.
      if (done > 0 || (done < 0 && names.Find(n) == nullptr))
        inv.cameraChanged = inv.keepChange = true;
      if (done < 0) {
        KLY_Close();
        return Fail("file " + std::to_string(n) +
                    ": delete: " + DescribeResult(r, Operation::kDelete));
      }
      if (done == 0) {
        KLY_Close();
        return Fail("file " + std::to_string(n) + ": no such file");
      }
      if (!inv.quiet) std::printf("deleted file %d\n", n);
    }
  }
  KLY_Close();
  return kExitOk;
}

}  // namespace klycam
