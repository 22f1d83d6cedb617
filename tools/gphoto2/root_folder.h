// The camera has one folder, the storage's base folder "/". libgphoto2 has resolved the
// folder before it calls us, but frontends build it from the base folder and a path of
// their own: gvfs asks for "//". Any run of slashes names the root.
#pragma once

namespace kly::gphoto2 {

bool IsRootFolder(const char* folder);

}  // namespace kly::gphoto2
