/*
 * Carries a download from the parsed options to finished files in a folder. One DownloadRequest
 * goes through the steps: ParseDownloadRequest fills in the folder, the flags and the ranges,
 * OpenCameraFiles turns the ranges into numbers the camera holds, and WriteOutputFile reads the
 * folder and the force flag for each file. The functions print nothing; they return false and
 * leave the message to the caller.
 */
#include "download_files.h"

#include <filesystem>
#include <system_error>

#include "camera_session.h"
#include "camera_names.h"
#include "kly4qzt/kly4qzt.h"
#include "existing_download.h"
#include "safe_output_file.h"

namespace klycam {

bool ParseDownloadRequest(const Options& options, const char* command, DownloadRequest* request,
                          std::string* error) {
  request->all = options.Has("all");
  request->force = options.Has("force");
  if (const std::string* directory = options.Value("output")) request->directory = *directory;
  if (!ParseFileNumbers(options.arguments(), &request->selection, error)) return false;
  // True for both wrong cases: --all together with numbers (true == true), and neither of them
  // (false == false).
  if (request->all == !request->selection.empty()) {
    *error = request->all ? std::string(command) + ": give file numbers or --all, not both"
                          : std::string(command) + " needs file numbers or --all";
    return false;
  }
  // Reached with "--output=" or an empty word after -o; without the option the default "." stands.
  if (request->directory.empty()) {
    *error = "-o needs a folder";
    return false;
  }
  return true;
}

bool ParseFileNamePattern(const Options& options, const char* fallback, FileNamePattern* pattern,
                          std::string* error) {
  const std::string* given = options.Value("filename");
  // An empty pattern that was given still goes to Parse; the fallback is for a missing option.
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
  std::vector<int> listed;
  for (const kly::names::NamedFile& f : names.files()) listed.push_back(f.number);
  // --all keeps the order of the camera's list, and an empty camera gives no numbers and no error.
  // SelectFiles instead follows the order in which the user named the files.
  if (request->all) {
    request->numbers = listed;
    return true;
  }
  std::string missing;
  if (!SelectFiles(request->selection, listed, &request->numbers, &missing)) {
    *error = missing + " (the camera holds " + CountOf(names.files().size(), "file") + ")";
    return false;
  }
  return true;
}

bool MakeOutputDirectory(const std::string& directory, std::string* error) {
  std::error_code ec;
  // The return value is not used, since it is also false for a folder that was already there; ec
  // and is_directory decide instead.
  std::filesystem::create_directories(directory, ec);
  if (ec || !std::filesystem::is_directory(directory, ec)) {
    *error = "cannot make the folder " + directory + ": " +
             (ec ? ec.message() : std::string("not a folder"));
    return false;
  }
  return true;
}

bool WriteOutputFile(const DownloadRequest& request, const std::string& name,
                     const std::uint8_t* data, std::size_t size, std::string* path,
                     std::string* error, bool* same) {
  *same = false;
  *path = (std::filesystem::path(request.directory) / name).string();
  SafeOutputFile file;
  std::string why;
  // The data is written out before the name is checked, so that the new file can be compared with
  // the one that has the name.
  if (!file.Create(request.directory, name, &why) || !file.Write(data, size, &why)) {
    *error = "file not written: cannot write " + *path + ": " + why;
    return false;
  }
  const bool taken = OutputNameTaken(request.directory, name);
  // A file that already holds these very bytes is left as it is, as get does.
  if (!request.force && taken && SameDownload(file.WriterPath(), *path, false)) {
    *same = true;
    return true;
  }
  // Has to come before Place, which puts the new file where the old one, whose mode and owner are
  // copied, still is.
  if (request.force && taken) file.MatchModeAndOwner(*path);
  // Without force, a taken name with other bytes is not refused above but here, through kExists.
  // That also covers a name taken after the check.
  switch (file.Place(request.force, &why)) {
    case Placement::kPlaced:
      return true;
    case Placement::kExists:
      // Put there meanwhile, by another run: the same bytes are as good as written.
      if (SameDownload(file.WriterPath(), *path, false)) {
        *same = true;
        return true;
      }
      *error = *path + " exists (use --force to replace it)";
      return false;
    case Placement::kFailed:
      break;
  }
  *error = "file not written: cannot write " + *path + ": " + why;
  return false;
}

}  // namespace klycam
