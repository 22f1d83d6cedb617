// get --playable: the Motion-JPEG copy of a clip, made from the AVI that KLY_GetAVIFile
// wrote. That file stores each frame padded to 512 bytes with whatever followed it in
// camera memory; a JPEG decoder would stumble over the padding, so each frame is cut
// where its last MCU ends.
#pragma once

#include <string>

#include "mjpeg_avi.h"

namespace klycam {

// The library's AVI of a clip as the frames of a playable copy. False with a reason
// when the file is not such an AVI or a frame is cut short or corrupt.
bool ReadPlayableClip(const std::string& libraryAvi, MjpegClip* clip, std::string* error);

// The playable copy's name beside the clip's own: Pict0003.avi -> Pict0003-playable.avi.
std::string PlayableName(const std::string& clipName);

}  // namespace klycam
