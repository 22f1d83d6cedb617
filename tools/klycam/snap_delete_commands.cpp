// klycam snap and klycam delete: the commands that change the camera.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "camera_names.h"
#include "camera_session.h"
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
  // The camera does not say whether it took a picture (it takes none when full), so the
  // files are counted before and after.
  StorageMediaInfo before{};
  r = KLY_GetStorageMediaInfo(&before);
  if (r != KLY_OK) {
    KLY_Close();
    return Fail("cannot read the camera's directory: " + DescribeResult(r, Operation::kDirectory));
  }
  r = KLY_Snap();
  if (r != KLY_OK) {
    KLY_Close();
    return Fail("snap: " + DescribeResult(r, Operation::kSnap));
  }
  if (!ListNamedFiles(&error)) {
    // The picture may have been taken: it is kept, as on the camera itself.
    inv.cameraChanged = true;
    inv.keepChange = true;
    KLY_Close();
    return Fail("snap: the directory cannot be read after it: " + error);
  }
  const std::vector<kly::names::NamedFile>& files = CameraNames().files();
  if (files.size() <= static_cast<std::size_t>(before.fileCount)) {
    KLY_Close();
    return Fail("snap: the camera took no picture (it still holds " +
                CountOf(files.size(), "file") + ", " +
                std::to_string(CameraNames().media().freeBytes) + " bytes free: is it full?)" +
                (download ? "; nothing downloaded" : ""));
  }
  // The picture is the camera's from here on, whatever happens to its download, and it
  // is said to be taken once it is saved.
  inv.cameraChanged = true;
  inv.keepChange = true;
  if (!SaveCameraChange(inv, &error)) {
    KLY_Close();
    return Fail(error + " (the picture is not kept)");
  }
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

// What deleting `numbers` (or all) would take from the camera: "file 3 (Pict0003.jpg)",
// "all 11 files". The camera is left open with its directory read, ready to delete;
// closed on failure. False with a message.
// `identity` is the lasting numbers concerned: for --all every file's, so that a picture
// taken meanwhile shows as a change.
// `numbers` gets the files `ranges` select.
bool DescribeDeletion(const std::vector<FileNumberRange>& ranges, bool all,
                      std::vector<int>* numbers, std::string* what, std::string* identity,
                      std::string* error) {
  const std::int32_t r = OpenCamera();
  if (r != KLY_OK) {
    *error = "cannot open the camera: " + DescribeResult(r, Operation::kOpen);
    return false;
  }
  if (!ListNamedFiles(error)) {
    KLY_Close();
    return false;
  }
  const kly::names::LastingNames& names = CameraNames();
  const std::size_t held = names.files().size();
  std::vector<int> listed;
  for (const kly::names::NamedFile& f : names.files()) listed.push_back(f.number);
  std::string missing;
  if (!all && !SelectFiles(ranges, listed, numbers, &missing)) {
    KLY_Close();
    *error = missing + " (the camera holds " + CountOf(held, "file") + "); nothing deleted";
    return false;
  }
  identity->clear();
  if (all) {
    *what = held == 1 ? "the camera's only file" : "all " + CountOf(held, "file");
    for (const kly::names::NamedFile& f : names.files()) *identity += f.name + " ";
    return true;
  }
  what->clear();
  for (int n : *numbers) {
    const std::string& name = names.Find(n)->name;
    *identity += name + " ";
    *what += (what->empty() ? "" : ", ") + std::to_string(n) + " (" + name + ")";
  }
  *what = (numbers->size() == 1 ? "file " : "files ") + *what;
  return true;
}

}  // namespace

int RunDelete(Invocation& inv) {
  Options options;
  std::string error;
  if (!options.Parse(inv, {{"all", 0, false}, {"yes", 'y', false}}, &error))
    return UsageError(inv, error);
  const bool all = options.Has("all");
  const bool yes = options.Has("yes");
  std::vector<FileNumberRange> ranges;
  if (!ParseFileNumbers(options.arguments(), &ranges, &error)) return UsageError(inv, error);
  if (all == !ranges.empty())
    return UsageError(inv, all ? "delete: give file numbers or --all, not both"
                               : "delete needs file numbers or --all");
  if (const int refused = RefuseReadOnlyCamera(inv); refused != kExitOk) return refused;

  // The user is asked before the camera is locked, so that a run waiting for an answer
  // holds up no other; once it is locked, the files are looked at again.
  std::string what, identity;
  std::vector<int> numbers;
  if (!yes) {
    if (!DescribeDeletion(ranges, all, &numbers, &what, &identity, &error)) return Fail(error);
    // The files asked about, and no others: a file put in a range meanwhile is not.
    ranges.clear();
    for (int n : numbers) ranges.push_back({n, n});
    KLY_Close();
    CameraNames().Release();
    if (!Confirm("Delete " + what + " from the camera?"))
      return Fail("nothing deleted (answer 'y' to delete, or give --yes)");
    CameraNames().Hold();
  }
  if (inv.lockCamera && !inv.lockCamera(&error)) return Fail(error);
  std::string now, identityNow;
  if (!DescribeDeletion(ranges, all, &numbers, &now, &identityNow, &error)) return Fail(error);
  kly::names::LastingNames& names = CameraNames();
  if (!yes && identityNow != identity) {
    KLY_Close();
    return Fail(
        "the camera changed while you were asked (it holds other files now); nothing "
        "deleted");
  }
  std::int32_t r = KLY_OK;

  // Each deletion is reported once the camera's file holds it; a failure on the way
  // keeps the camera as it was.
  std::vector<std::string> done;
  if (all) {
    r = KLY_DeleteAllFiles();
    if (r != KLY_OK) {
      KLY_Close();
      return Fail("delete all: " + DescribeResult(r, Operation::kDelete));
    }
    inv.cameraChanged = true;
    names.Changed();
    done.push_back("deleted all files");
  } else {
    // Each name is checked before its delete: the names stay with their files whatever
    // the camera renumbers.
    std::vector<int> order = numbers;
    std::sort(order.begin(), order.end());
    order.erase(std::unique(order.begin(), order.end()), order.end());
    std::string before;  // the numbers this command deleted so far
    for (int n : order) {
      std::string why;
      const int deleted = names.Delete(n, &r, &why);
      // A delete the camera carried out stays, whatever came after it: its file is gone
      // from the camera and from the names.
      if (deleted > 0 || (deleted < 0 && names.Find(n) == nullptr))
        inv.cameraChanged = inv.keepChange = true;
      if (deleted < 0) {
        KLY_Close();
        return Fail(
            "file " + std::to_string(n) + ": delete: " + DescribeResult(r, Operation::kDelete) +
            (before.empty() ? "; nothing deleted"
                            : "; the files deleted before it stay deleted (" + before + ")"));
      }
      if (deleted == 0) {
        KLY_Close();
        return Fail("file " + std::to_string(n) + ": no such file");
      }
      before += (before.empty() ? "" : ", ") + std::to_string(n);
      done.push_back("deleted file " + std::to_string(n));
    }
  }
  if (!SaveCameraChange(inv, &error)) {
    KLY_Close();
    return Fail(error + " (nothing deleted)");
  }
  if (!inv.quiet)
    for (const std::string& line : done) std::printf("%s\n", line.c_str());
  KLY_Close();
  return kExitOk;
}

}  // namespace klycam
