// What klycam get and thumbs share: which files, where to, and writing each one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "command.h"
#include "file_name_pattern.h"

namespace klycam {

struct DownloadRequest {
  std::string directory = ".";
  bool force = false;        // replace files that exist
  std::vector<FileNumberRange> selection;  // as given; empty with all
  std::vector<int> numbers;                // the files chosen, once the camera's files are listed
  bool all = false;
};

// The options that get and thumbs share, parsed with these specs among the command's own.
inline constexpr OptionSpec kAllOption{"all", 0, false};
inline constexpr OptionSpec kForceOption{"force", 'f', false};
inline constexpr OptionSpec kOutputOption{"output", 'o', true};
inline constexpr OptionSpec kFileNameOption{"filename", 0, true};
inline constexpr OptionSpec kJsonOption{"json", 0, false};

// Takes "N... | --all", "-o DIR" and "--force" from parsed options; false with a usage
// error text.
bool ParseDownloadRequest(const Options& options, const char* command, DownloadRequest* request,
                          std::string* error);

// --filename PATTERN, or `fallback` without it; false with a usage error text.
bool ParseFileNamePattern(const Options& options, const char* fallback, FileNamePattern* pattern,
                          std::string* error);

// Opens the camera and reads its directory, then resolves --all and the ranges and
// checks that every single number names a file. False with a message.
bool OpenCameraFiles(DownloadRequest* request, std::string* error);

// Creates the output folder (and its parents) when missing.
bool MakeOutputDirectory(const std::string& directory, std::string* error);

// Writes a file, refusing to replace one unless forced; the path written on success.
// A file of that name that holds the same bytes is kept, and `same` set.
bool WriteOutputFile(const DownloadRequest& request, const std::string& name,
                     const std::uint8_t* data, std::size_t size, std::string* path,
                     std::string* error, bool* same);

// What get does beyond writing files.
struct GetOptions {
  bool playable = false;      // clips also as Motion-JPEG AVIs
  bool skipExisting = false;  // a name already taken is skipped without a transfer
  bool onlyNew = false;       // only files not recorded as downloaded into the folder
  bool json = false;          // one record per file on stdout
  FileNamePattern pattern;    // --filename, or the camera's names
};

// Downloads the request's files from the open camera whose directory has been read;
// reports each one and returns the exit status. The camera stays open.
int GetFiles(const Invocation& inv, const DownloadRequest& request, const GetOptions& options);

}  // namespace klycam
