// klycam info: firmware version, media type, file count, free and used bytes.
#include <cstdio>
#include <string>

#include "camera_session.h"
#include "command.h"
#include "json_output.h"
#include "kly4qzt/kly4qzt.h"

namespace klycam {

// Reads everything from the camera before printing anything, so a failed read leaves no
// half-finished report. Each failure message names the step that failed.
int RunInfo(Invocation& inv) {
  Options options;
  std::string error;
  // Bad options end the command here, before the camera is opened.
  if (!options.Parse(inv, {{"json", 0, false}}, &error) || !options.NoArguments(inv, &error))
    return UsageError(inv, error);
  const bool json = options.Has("json");
  std::int32_t r = OpenCamera();
  if (r != KLY_OK) return Fail("cannot open the camera: " + DescribeResult(r, Operation::kOpen));
  char version[5] = {};
  r = KLY_GetFWVersion(version);
  if (r != KLY_OK)
    return Fail("cannot read the firmware version: " + DescribeResult(r, Operation::kVersion));
  const std::string camera = DescribeCamera();  // while the connection is open
  std::int32_t mediaType = 0;
  KLY_GetStorageMediaType(&mediaType);
  // Filled by one call that supplies the file count and both byte figures, so these three stand or
  // fall together.
  StorageMediaInfo media{};
  r = KLY_GetStorageMediaInfo(&media);
  if (r != KLY_OK)
    return Fail("cannot read the camera's directory: " + DescribeResult(r, Operation::kDirectory));
  // The camera is no longer needed: all that is printed below lies in local variables.
  KLY_Close();

  // Both forms carry the same six values; a field added to one belongs in the other as well.
  if (json) {
    JsonObject o;
    o.Add("camera", camera);
    o.Add("firmware", std::string(version));
    o.Add("mediaType", mediaType);
    o.Add("files", media.fileCount);
    o.Add("freeBytes", media.freeBytes);
    o.Add("usedBytes", media.usedBytes);
    std::printf("%s\n", o.Text().c_str());
  } else {
    std::printf("camera      %s\n", camera.c_str());
    std::printf("firmware    %s\n", version);
    std::printf("media type  %d\n", mediaType);
    std::printf("files       %d\n", media.fileCount);
    std::printf("free bytes  %d\n", media.freeBytes);
    std::printf("used bytes  %d\n", media.usedBytes);
  }
  return kExitOk;
}

}  // namespace klycam
