// What the host backend's files share besides the table (platform/system_platform.h):
// the camera is whatever device bus is attached (the emulator), the lock is a per-user
// flock plus an in-process mutex, moveable blocks live on the heap, the cache folder and
// the trace socket are private to the user.
#pragma once

#include <string>

#include "platform/system_platform.h"

namespace kly::posix {

// A folder that only this user can use: created 0700 if missing; an existing one must
// be a real directory (not a link), owned by this user and closed to others.
bool EnsurePrivateDirectory(const std::string& path);

// "<temporary path>kly4qzt-<uid>": where the lock file and the trace socket live.
std::string RuntimeDirectory();

// $TMPDIR when it is absolute, else /tmp, with its separator: the temporary path.
std::string TemporaryFolder();

}  // namespace kly::posix
