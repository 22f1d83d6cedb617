// What klycam mkimage is asked to put into a camera image: pictures from image files
// and clips from image sequences, each with its own quantisation index, resolution
// code and size, written as "SOURCE[:key=value]...".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace klycam {

struct ImageItem {
  enum class Kind { kPicture, kClip, kAnimation } kind = Kind::kPicture;
  std::string source;       // a file, a frame pattern/folder/list, or a frame count
  int quantIndex = 0;       // q=0..7
  int resolutionCode = -1;  // res=0..3; -1: chosen from the size
  int width = 0;            // size=WxH; 0: chosen from the image or the code
  int height = 0;
  double fps = 10.0;  // fps=F, clips only
};

// Splits "SOURCE:q=3:size=320x240" into the item; options are taken from the right,
// so a source path may itself hold colons. False with a reason.
bool ParseImageItem(ImageItem::Kind kind, const std::string& text, ImageItem* item,
                    std::string* error);

// The frame files of a clip source, in order: a pattern with one %d (or %0Nd),
// numbered from 0 or 1 up to the first number missing; a folder, its JPEG, PNG and
// PPM files in name order; or a comma-separated list of files.
bool ListClipFrames(const std::string& source, std::vector<std::string>* files, std::string* error);

}  // namespace klycam
