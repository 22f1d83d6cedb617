// A file already under the name of a download: does it hold that download, and could it
// be any file of the camera at all? A file cut short (a clip without its index, a
// picture without its end) is neither the same nor the camera's.
#pragma once

#include <string>

#include "download_record.h"

namespace klycam {

// Whether the regular file `theirs` holds the download at `ours` (a complete temporary).
// Pictures are compared byte for byte; clips by their frames, size and rate (earlier
// versions of the library padded a clip's last frame with whatever its buffer held), and
// both files must be whole: the same size, each as long as its RIFF header says.
bool SameDownload(const std::string& ours, const std::string& theirs, bool clip);

// What makes two downloads of one camera file the same, for `--new`'s record. A
// picture's JPEG is the same bytes every time; a clip is known by its frames, cut where
// their scans end, and its size and rate, so that copies made before the library zeroed
// the padding behind the frames still count as this clip.
bool DownloadKey(const std::string& path, bool clip, ContentKey* key);

// False for what cannot be a camera's picture (a JPEG: FF D8 FF ... FF D9) or AVI (a
// RIFF "AVI " form exactly as long as its header says): an empty file, a leftover cut
// short, anything else. Also false for what is not a regular file or cannot be read.
bool CouldBeCameraFile(const std::string& path, bool clip);

}  // namespace klycam
