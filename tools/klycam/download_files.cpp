#include "download_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "kly4qzt/kly4qzt.h"

namespace klycam {

bool ParseDownloadRequest(const Options& options, const char* command, DownloadRequest* request,
                          std::string* error) {
  request->all = options.Has("all");
  request->force = options.Has("force");
  if (const std::string* directory = options.Value("output")) request->directory = *directory;
  if (!ParseFileNumbers(options.arguments(), &request->numbers, error)) return false;
  if (request->all == !request->numbers.empty()) {
    *error = request->all ? std::string(command) + ": give file numbers or --all, not both"
                          : std::string(command) + " needs file numbers or --all";
    return false;
  }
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
  std::int32_t r = KLY_Open();
  if (r != KLY_OK) {
    *error = "cannot open the camera: " + DescribeResult(r, Operation::kOpen);
    return false;
  }
  StorageMediaInfo media{};
  r = KLY_GetStorageMediaInfo(&media);
  if (r != KLY_OK) {
    *error = "cannot read the camera's directory: " + DescribeResult(r, Operation::kDirectory);
    return false;
  }
  if (request->all) {
    for (int n = 1; n <= media.fileCount; ++n) request->numbers.push_back(n);
  }
  for (int n : request->numbers) {
    if (n > media.fileCount) {
      *error = "file " + std::to_string(n) + ": the camera has " + CountOf(media.fileCount, "file");
      return false;
    }
  }
  return true;
}

bool MakeOutputDirectory(const std::string& directory, std::string* error) {
  std::error_code ec;
  std::filesystem::create_directories(directory, ec);
  if (ec || !std::filesystem::is_directory(directory, ec)) {
    *error = "cannot make the folder " + directory + ": " +
             (ec ? ec.message() : std::string("not a folder"));
    return false;
  }
  return true;
}

bool PlanOutputFile(const DownloadRequest& request, const std::string& name, std::string* path,
                    std::string* part, std::string* error) {
  const std::filesystem::path target = std::filesystem::path(request.directory) / name;
  *path = target.string();
  std::error_code ec;
  if (!request.force && std::filesystem::exists(target, ec)) {
    *error = *path + " exists (use --force to replace it)";
    return false;
  }
  // Written beside the target and renamed over it, so that a failed write leaves
  // neither a cut file nor a damaged old one.
  *part = *path + ".part";
  return true;
}

bool CommitOutputFile(const std::string& part, const std::string& path, std::string* error) {
  std::error_code ec;
  std::filesystem::rename(part, path, ec);
  if (ec) {
    std::filesystem::remove(part, ec);
    *error = "file not written: cannot rename " + part + ": " + ec.message();
    return false;
  }
  return true;
}

bool WriteOutputFile(const DownloadRequest& request, const std::string& name,
                     const std::uint8_t* data, std::size_t size, std::string* path,
                     std::string* error) {
  std::string part;
  if (!PlanOutputFile(request, name, path, &part, error)) return false;
  std::FILE* out = std::fopen(part.c_str(), "wb");
  if (out == nullptr) {
    *error = "file not written: cannot create " + part + ": " + std::strerror(errno);
    return false;
  }
  const bool written = std::fwrite(data, 1, size, out) == size && std::fflush(out) == 0;
  const int writeErrno = errno;
  const bool closed = std::fclose(out) == 0;
  if (!written || !closed) {
    std::error_code ec;
    std::filesystem::remove(part, ec);
    *error = "file not written: cannot write " + *path + ": " +
             std::strerror(written ? errno : writeErrno);
    return false;
  }
  return CommitOutputFile(part, *path, error);
}

}  // namespace klycam
