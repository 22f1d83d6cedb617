// The headers in a C++98 program (built with -std=c++98 -pedantic -Werror): the C
// functions, with the C++17 side of host.h left out.
#include <cstdio>

#include "kly4qzt/host.h"
#include "kly4qzt/kly4qzt.h"

int main() {
  int32_t type = 0;
  char message[128];
  const bool ok = KLY_GetStorageMediaType(&type) == KLY_OK && type == 2 &&
                  KLY_HostAttachUsb("zz", NULL, message, sizeof message) == KLY_ERR_FAIL &&
                  KLY_Open() == KLY_ERR_FAIL;
  std::printf("%s\n", ok ? "c++98 consumer ok" : "c++98 consumer FAILED");
  return ok ? 0 : 1;
}
