// klycam snap and klycam delete: the commands that change the camera.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "command.h"
#include "download_files.h"
#include "kly4qzt/kly4qzt.h"

namespace klycam {

int RunSnap(Invocation& inv) {
  const bool download = TakeFlag(inv.args, "--download");
  DownloadRequest request;
  std::string error;
  if (download) {
    request.force = TakeFlag(inv.args, "--force") || TakeFlag(inv.args, "-f");
    if (!TakeValue(inv.args, "-o", "--output", &request.directory, &error) && !error.empty())
      return UsageError(inv, error);
  }
  if (!inv.args.empty())
    return UsageError(inv, "snap: unexpected argument '" + inv.args.front() + "'");
  if (download && !MakeOutputDirectory(request.directory, &error)) return Fail(error);
  std::int32_t r = KLY_Open();
  if (r != KLY_OK) return Fail("cannot open the camera: " + DescribeResult(r, Operation::kOpen));
  r = KLY_Snap();
  if (r != KLY_OK) return Fail("snap: " + DescribeResult(r, Operation::kSnap));
  // The picture is the camera's from here on, whatever happens to its download.
  inv.cameraChanged = true;
  inv.keepChange = true;
  StorageMediaInfo media{};
  r = KLY_GetStorageMediaInfo(&media);
  if (r != KLY_OK) {
    KLY_Close();
    return Fail("picture taken, but the directory cannot be read: " +
                DescribeResult(r, Operation::kDirectory));
  }
  if (!inv.quiet) std::printf("picture taken; the camera holds %d files\n", media.fileCount);
  int status = kExitOk;
  if (download) {
    // The new picture is the camera's last file.
    request.numbers.push_back(media.fileCount);
    status = GetFiles(inv, request, GetOptions{});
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
  const bool all = TakeFlag(inv.args, "--all");
  const bool yes = TakeFlag(inv.args, "--yes") || TakeFlag(inv.args, "-y");
  std::vector<int> numbers;
  std::string error;
  if (!ParseFileNumbers(inv.args, &numbers, &error)) return UsageError(inv, error);
  if (all == !numbers.empty()) return UsageError(inv, "delete needs file numbers or --all");

  std::int32_t r = KLY_Open();
  if (r != KLY_OK) return Fail("cannot open the camera: " + DescribeResult(r, Operation::kOpen));
  StorageMediaInfo media{};
  r = KLY_GetStorageMediaInfo(&media);
  if (r != KLY_OK) {
    KLY_Close();
    return Fail("cannot read the camera's directory: " + DescribeResult(r, Operation::kDirectory));
  }
  for (int n : numbers) {
    if (n > media.fileCount) {
      KLY_Close();
      return Fail("file " + std::to_string(n) + ": no such file (the camera holds " +
                  std::to_string(media.fileCount) + "); nothing deleted");
    }
  }
  std::string what = "all " + std::to_string(media.fileCount) + " files";
  if (!all) {
    what.clear();
    for (int n : numbers) {
      FileInfo info{};
      KLY_GetFileInfo(n, &info);
      what += (what.empty() ? "" : ", ") + std::to_string(n) + " (" + info.name + ")";
    }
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
    std::printf("deleted all files\n");
  } else {
    // The camera renumbers behind a deleted file, so delete from the highest number
    // down: the numbers still to go keep naming the files the user meant.
    std::vector<int> order = numbers;
    std::sort(order.begin(), order.end(), std::greater<int>());
    order.erase(std::unique(order.begin(), order.end()), order.end());
    for (int n : order) {
      r = KLY_DeleteFile(n);
      if (r != KLY_OK) {
        KLY_Close();
        return Fail("file " + std::to_string(n) +
                    ": delete: " + DescribeResult(r, Operation::kDelete));
      }
      inv.cameraChanged = true;
      std::printf("deleted file %d\n", n);
    }
  }
  KLY_Close();
  return kExitOk;
}

}  // namespace klycam
