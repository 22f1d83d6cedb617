// libjpeg reports a fatal error by calling error_exit, which must not return: the
// builder jumps back to where the coding started and reports the message instead.
#pragma once

#include <jpeglib.h>

#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE
#include <string>
#include <vector>

namespace kly::sim {

struct JpegTrap {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  // libjpeg's warnings (damaged but readable data) are kept here, when asked for, instead
  // of going to stderr bare, where they would look like no program's own.
  std::vector<std::string>* warnings;
};

inline void JpegError(j_common_ptr info) {
  auto* trap = reinterpret_cast<JpegTrap*>(info->err);
  info->err->format_message(info, trap->message);
  std::longjmp(trap->jump, 1);
}

inline void JpegWarning(j_common_ptr info) {
  auto* trap = reinterpret_cast<JpegTrap*>(info->err);
  if (trap->warnings == nullptr) return;
  char text[JMSG_LENGTH_MAX];
  info->err->format_message(info, text);
  trap->warnings->push_back(text);
}

// Sets up the trap as `info`'s error manager.
inline jpeg_error_mgr* ArmJpegTrap(JpegTrap* trap, std::vector<std::string>* warnings = nullptr) {
  jpeg_error_mgr* mgr = jpeg_std_error(&trap->mgr);
  trap->mgr.error_exit = JpegError;
  trap->mgr.output_message = JpegWarning;
  trap->warnings = warnings;
  return mgr;
}

}  // namespace kly::sim
