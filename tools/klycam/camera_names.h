// The lasting names of the open camera's files, as klycam shows and takes them: the
// numbers on the command line and in the names (Pict0012.jpg) are these, not the
// positions the library numbers the files by.
#pragma once

#include <string>

#include "kly4qzt/kly4qzt.h"
#include "lasting_names.h"

namespace klycam {

// Starts the names of the camera this run uses, held until the run ends, so that runs
// on one camera take turns (a camera image is loaded and written back inside the hold).
void StartCameraNames(const std::string& camera);
// The names of the open camera; a USB camera's are started at the first call, after
// KLY_Open found it.
kly::names::LastingNames& CameraNames();
// Lists the camera's files under their names; false with a message.
bool ListNamedFiles(std::string* error);

}  // namespace klycam

namespace klycam {
// The file named `number`, checked to be still that file: its position for the exports
// and its description under its lasting name. False with a message ("no such file"
// when it is no longer on the camera).
bool DescribeNamedFile(int number, int* position, FileInfo* info, std::string* error);
}  // namespace klycam
