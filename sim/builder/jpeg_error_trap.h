// libjpeg reports a fatal error by calling error_exit, which must not return: the
// builder jumps back to where the coding started and reports the message instead.
#pragma once

#include <cstdio>  // jpeglib.h needs FILE

#include <jpeglib.h>

#include <csetjmp>

namespace kly::sim {

struct JpegTrap {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

inline void JpegError(j_common_ptr info) {
  auto* trap = reinterpret_cast<JpegTrap*>(info->err);
  info->err->format_message(info, trap->message);
  std::longjmp(trap->jump, 1);
}

}  // namespace kly::sim
