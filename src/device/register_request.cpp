#include "device/register_request.h"

namespace kly {

bool RegisterWrite(OsHandle handle, std::uint32_t request, std::uint32_t value,
                   std::uint32_t index) {
  std::uint32_t scratch = 0;
  std::uint32_t length = 0;
  RegisterRequest r{};
  r.request = static_cast<std::uint8_t>(request);
  r.value = static_cast<std::uint16_t>(value);
  r.index = static_cast<std::uint16_t>(index);
  r.data = &scratch;
  r.length = &length;
  r.direction = kDirectionToCamera;
  return Os().DeviceControl(handle, &r, sizeof r);
}

bool RegisterRead(OsHandle handle, std::uint32_t reg, std::uint32_t* result) {
  std::uint32_t data = 0;
  std::uint32_t length = 1;
  RegisterRequest r{};
  r.request = 0;
  r.value = 0;
  r.index = static_cast<std::uint16_t>(reg);
  r.data = &data;
  r.length = &length;
  r.direction = kDirectionFromCamera;
  if (!Os().DeviceControl(handle, &r, sizeof r)) return false;
  // The data stage is one byte; the rest of the word was zeroed above, so nothing is
  // sign-extended or left over.
  *result = data;
  return true;
}

}  // namespace kly
