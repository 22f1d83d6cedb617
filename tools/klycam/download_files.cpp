/*
 * Turns parsed options into a checked request, matches it with the files in the camera and writes
 * results to disk. ParseDownloadRequest has to run before OpenCameraFiles, which relies on its
 * choice between --all and explicit numbers. Each function returns false with a message in error,
 * so a caller can stop at the first failure.
 */
#include "download_files.h"

#include <filesystem>
#include <system_error>

#include "camera_session.h"
#include "camera_names.h"
#include "kly4qzt/kly4qzt.h"
#include "safe_output_file.h"

namespace klycam {

bool ParseDownloadRequest(const Options& options, const char* command, DownloadRequest* request,
                          std::string* error) {
  request->all = options.Has("all");
  request->force = options.Has("force");
  if (const std::string* directory = options.Value("output")) request->directory = *directory;
  if (!ParseFileNumbers(options.arguments(), &request->numbers, error)) return false;
  // The two sides are equal in just the two wrong cases: --all together with numbers, and neither
  // of them.
  if (request->all == !request->numbers.empty()) {
    *error = request->all ? std::string(command) + ": give file numbers or --all, not both"
                          : std::string(command) + " needs file numbers or --all";
    return false;
  }
  // The request starts with "." as its folder, so an empty one here comes from an empty -o value.
  if (request->directory.empty()) {
    *error = "-o needs a folder";
    return false;
  }
  return true;
}

bool ParseFileNamePattern(const Options& options, const char* fallback, FileNamePattern* pattern,
                          std::string* error) {
  const std::string* given = options.Value("filename");
  return pattern->Parse(given != nullptr ? *given : fallback, error);
}

bool OpenCameraFiles(DownloadRequest* request, std::string* error) {
  std::int32_t r = OpenCamera();
  if (r != KLY_OK) {
    *error = "cannot open the camera: " + DescribeResult(r, Operation::kOpen);
    return false;
  }
  if (!ListNamedFiles(error)) return false;
  const kly::names::LastingNames& names = CameraNames();
  if (request->all) {
    // The list is empty at this point, since parsing refuses --all with numbers, so no file is
    // entered twice.
    for (const kly::names::NamedFile& f : names.files()) request->numbers.push_back(f.number);
  }
  // The whole list is checked before success is reported, so a bad last number stops the run
  // before its first transfer.
  for (int n : request->numbers) {
    if (names.Find(n) == nullptr) {
      *error = "file " + std::to_string(n) + ": no such file (the camera holds " +
               CountOf(names.files().size(), "file") + ")";
      return false;
    }
  }
  return true;
}

bool MakeOutputDirectory(const std::string& directory, std::string* error) {
  std::error_code ec;
  std::filesystem::create_directories(directory, ec);
  // An existing folder is no error for create_directories. The second test also resets ec, so "not
  // a folder" is reported only when the system gave no error of its own.
  if (ec || !std::filesystem::is_directory(directory, ec)) {
    *error = "cannot make the folder " + directory + ": " +
             (ec ? ec.message() : std::string("not a folder"));
    return false;
  }
  return true;
}

bool WriteOutputFile(const DownloadRequest& request, const std::string& name,
                     const std::uint8_t* data, std::size_t size, std::string* path,
                     std::string* error) {
  std::string why;
  // Only kFailed leaves the switch, for the message below that carries the reason; an existing
  // file gets a message naming the option that replaces it.
  switch (WriteOutputFileSafely(request.directory, name, data, size, request.force, path, &why)) {
    case Placement::kPlaced:
      return true;
    case Placement::kExists:
      *error = *path + " exists (use --force to replace it)";
      return false;
    case Placement::kFailed:
      break;
  }
  *error = "file not written: cannot write " + *path + ": " + why;
  return false;
}

}  // namespace klycam
