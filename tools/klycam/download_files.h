// What klycam get and thumbs share: which files, where to, and writing each one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "command.h"

namespace klycam {

struct DownloadRequest {
  std::string directory = ".";
  bool force = false;        // replace files that exist
  std::vector<int> numbers;  // empty with all: every file of the camera
  bool all = false;
};

// Parses "N... | --all", "-o DIR" and "--force"; false with a usage error text.
bool ParseDownloadRequest(Invocation& inv, const char* command, DownloadRequest* request,
                          std::string* error);

// Opens the camera and reads its directory, then resolves --all and checks that every
// number names a file. False with a message.
bool OpenCameraFiles(DownloadRequest* request, std::string* error);

// Creates the output folder (and its parents) when missing.
bool MakeOutputDirectory(const std::string& directory, std::string* error);

// Writes a file, refusing to replace one unless forced; the path written on success.
bool WriteOutputFile(const DownloadRequest& request, const std::string& name,
                     const std::uint8_t* data, std::size_t size, std::string* path,
                     std::string* error);

// What get does beyond writing files.
struct GetOptions {
  bool playable = false;      // clips also as Motion-JPEG AVIs
  bool skipExisting = false;  // a name already taken is skipped without a transfer
  bool onlyNew = false;       // only files not recorded as downloaded into the folder
};

// Downloads the request's files from the open camera whose directory has been read;
// reports each one and returns the exit status. The camera stays open.
int GetFiles(const Invocation& inv, const DownloadRequest& request, const GetOptions& options);

}  // namespace klycam
