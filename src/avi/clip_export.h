// Writing one clip of the camera to an AVI file: the whole run of frames read in one
// transfer, then written unchanged behind the writer's headers.
#pragma once

#include <cstdint>

namespace kly {

// The work of KLY_GetAVIFile for a file number whose entry is a clip, with the
// connection open. KLY_OK or KLY_ERR_FAIL. No file is created unless the clip's
// records describe frames that fit the WorkBuffer and the camera's data was read.
std::int32_t ExportClip(std::int32_t fileNumber, const char* fileName);

// The length of the file ExportClip writes for that clip, from its records alone: the
// frames' lengths fix the whole layout. False when the number is not a clip of the
// FileTable or ExportClip would refuse its records. The current record changes.
bool ClipFileLength(std::int32_t fileNumber, std::uint64_t* length);

}  // namespace kly
