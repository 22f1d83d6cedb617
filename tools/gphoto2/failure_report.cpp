#include <gphoto2/gphoto2-port-result.h>

#include "driver_state.h"

namespace kly::gphoto2 {

int Report(Camera* camera, GPContext* context, const Failure& failure) {
  PortDeviceBus& bus = camera->pl->bus;
  const int port = bus.lastError();
  bus.ClearError();
  int code = GP_ERROR;
  std::string why;
  if (failure.result == KLY_ERR_WRONG_KIND) {
    code = GP_ERROR_CORRUPTED_DATA;
    why = "the camera's directory changed";
  } else if (port == GP_ERROR_TIMEOUT) {
    code = GP_ERROR_TIMEOUT;
    why = "the camera did not answer in time";
  } else if (port < 0) {
    code = GP_ERROR_IO;
    why = std::string("the camera refused a request or went away (") +
          gp_port_result_as_string(port) + ")";
  } else if (failure.result == KLY_ERR_FAIL) {
    // Every request went through: the camera's records describe something that cannot
    // be made into the file, or memory ran short.
    if (failure.what == kOutOfMemory) {
      code = GP_ERROR_NO_MEMORY;
    } else {
      code = GP_ERROR_CORRUPTED_DATA;
      why = "the camera answered, but its data could not be made into the file";
    }
  }
  // Whatever failed, the library closed its connection; the directory is read again,
  // and what was downloaded stays if it reads the same.
  camera->pl->files.Recheck();
  if (why.empty())
    gp_context_error(context, "%s", failure.what.c_str());
  else
    gp_context_error(context, "%s: %s", failure.what.c_str(), why.c_str());
  return code;
}

}  // namespace kly::gphoto2
