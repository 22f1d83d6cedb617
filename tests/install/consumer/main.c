/* Calls the library as an application would: from C, through the installed headers. */
#include <stdio.h>

#include "kly4qzt/host.h"
#include "kly4qzt/kly4qzt.h"

int main(void) {
  int32_t type = 0;
  KLY_HGLOBAL block = KLY_HostAlloc(KLY_THUMBNAIL_SIZE);
  const int ok = KLY_GetConnectModel() == KLY_ERR_NOT_SUPPORTED &&
                 KLY_GetStorageMediaType(&type) == KLY_OK && type == 2 &&
                 KLY_Open() == KLY_ERR_FAIL /* no camera attached */ &&
                 KLY_HostSize(block) == KLY_THUMBNAIL_SIZE && KLY_Close() == KLY_OK;
  KLY_HostFree(block);
  printf("%s\n", ok ? "consumer ok" : "consumer FAILED");
  return ok ? 0 : 1;
}
