// Writes a file that must not exist yet: through a temporary made exclusively beside
// it, put in place without replacing anything and without following a link planted at
// either name, so that no partial file ever stands under the final name.
#pragma once

#include <string>

namespace klycam_vcam {

bool WriteNewFile(const std::string& path, const std::string& contents, std::string* error);

}  // namespace klycam_vcam
