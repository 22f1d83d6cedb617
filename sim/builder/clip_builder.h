// The clip half of the camera image builder: turns a sequence of images into a camera
// clip. Frames are encoded by libjpeg-turbo as baseline 4:2:0 with the clip's
// quantisation set and the typical Huffman tables; headers, markers and byte stuffing
// are stripped, which leaves the raw entropy-coded data the camera stores. The frames
// are laid out one behind the other, each taking its length rounded up to 8 bytes, and
// described by a first directory record (type 0x08) and as many continuation records
// (type 0x80) as the frame lengths need, at most 68 to a record.
#pragma once

#include <cstdint>
#include <vector>

#include "builder/rgb_image.h"
#include "emulator/camera_memory.h"

namespace kly::sim {

// Frame `index` of a generated animation of `count` frames: a gradient that drifts, a
// square that crosses the picture and a fine texture, so that frames differ and every
// coefficient band is exercised.
RgbImage AnimationFrame(int width, int height, int index, int count);

// A complete baseline JPEG (JFIF) of the image as a camera frame codes it: 4:2:0,
// quantisation set `quantIndex` (0..7), typical Huffman tables, no restarts. Width and
// height must be multiples of 16. The JPEG is the oracle's copy of the frame.
std::vector<std::uint8_t> EncodeClipJpeg(const RgbImage& image, int quantIndex);
// The entropy-coded data of a baseline JPEG with the stuffing removed: what follows
// the scan header, up to the EOI marker. Empty when the JPEG has no scan.
std::vector<std::uint8_t> ScanDataOf(const std::vector<std::uint8_t>& jpeg);

// The quantisation set a clip's index selects, 64 luma then 64 chroma values, natural
// order: Annex K.1/K.2 scaled by the camera's percentage.
std::vector<std::uint8_t> ClipQuantSet(int quantIndex);

struct ClipLayout {
  int widthUnits = 20;         // 16 pixels
  int heightUnits = 15;        // 16 pixels
  std::uint8_t quantByte = 0;  // byte 7 of every record; the low 3 bits are the index
  std::uint32_t durationMs = 1000;
  std::uint8_t resolutionCode = 0;
  // Frames per record, in order; empty: 68 to a record, the rest in the last one.
  std::vector<std::uint32_t> framesPerRecord;
  // Filler behind each frame up to its 8-byte boundary.
  std::uint8_t padByte = 0;
};

struct BuiltClip {
  std::uint32_t firstRecord = 0;  // directory record numbers, from 1
  std::uint32_t lastRecord = 0;
  std::uint32_t startBlock = 0;                   // first record's start block
  std::uint32_t dataLength = 0;                   // sum of the records' data lengths
  std::uint32_t blockCount = 0;                   // sum of the records' block counts
  std::vector<std::vector<std::uint8_t>> frames;  // the stored frames, as the camera holds them
  std::vector<std::uint32_t> frameOffsets;        // each frame's offset from the clip's first byte
};

// Stores already coded frames as a clip behind the last file of the camera and appends
// its records. Fails (returns a clip with no records) when the frames do not fit in
// the free memory or the directory.
BuiltClip AddClipFrames(CameraMemory& camera, const ClipLayout& layout,
                        const std::vector<std::vector<std::uint8_t>>& frames);

// Encodes the images with the layout's quantisation index and stores them as a clip.
// Every image must be widthUnits x 16 by heightUnits x 16.
BuiltClip AddClip(CameraMemory& camera, const ClipLayout& layout,
                  const std::vector<RgbImage>& images);

// A clip of `frameCount` frames of the generated animation.
BuiltClip AddAnimationClip(CameraMemory& camera, const ClipLayout& layout, int frameCount);

}  // namespace kly::sim
