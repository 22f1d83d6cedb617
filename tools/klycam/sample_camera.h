// Where klycam finds its built-in sample camera.
#pragma once

#include <string>

namespace klycam {

// The sample camera's image file: the installed one (in the data folder beside the
// program's bin folder), else the build's own for the klycam of a build tree. Empty when
// this build has none.
std::string SampleCameraPath();

}  // namespace klycam
