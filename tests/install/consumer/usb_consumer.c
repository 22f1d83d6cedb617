/* Chooses the camera on USB from C, as an application without C++ would: by its ids,
 * and by a port that no camera has. usb_consumer VVVV:PPPP prints the file count. */
#include <stdio.h>
#include <string.h>

#include "kly4qzt/host.h"
#include "kly4qzt/kly4qzt.h"

int main(int argc, char** argv) {
  char message[256];
  StorageMediaInfo info;
  if (argc != 2) return 2;
  /* A malformed id is refused with a reason, and nothing is attached. */
  if (KLY_HostAttachUsb("not-an-id", NULL, message, sizeof message) != KLY_ERR_FAIL ||
      message[0] == '\0') {
    printf("a malformed id was taken\n");
    return 1;
  }
  /* The camera's ids but a port where it is not: no camera. */
  if (KLY_HostAttachUsb(argv[1], "9-9.9", message, sizeof message) != KLY_OK ||
      KLY_Open() != KLY_ERR_FAIL) {
    printf("a camera was opened at a port where there is none\n");
    return 1;
  }
  if (KLY_HostAttachUsb(argv[1], NULL, message, sizeof message) != KLY_OK) {
    printf("KLY_HostAttachUsb: %s\n", message);
    return 1;
  }
  memset(&info, 0, sizeof info);
  if (KLY_Open() != KLY_OK || KLY_GetStorageMediaInfo(&info) != KLY_OK) {
    printf("the USB camera did not open\n");
    return 1;
  }
  printf("files %d\n", (int)info.fileCount);
  KLY_Close();
  KLY_HostDetachUsb();
  return 0;
}
