// klycam list: one line per file.
#include <cstdio>
#include <string>
#include <vector>

#include "camera_session.h"
#include "command.h"
#include "camera_names.h"
#include "json_output.h"
#include "kly4qzt/kly4qzt.h"

namespace klycam {

// The library is opened and the names are read before anything is printed, so a failure in either
// leaves stdout empty. Rows then follow the order of CameraNames().files(), one DescribeNamedFile
// call per file.
int RunList(Invocation& inv) {
  Options options;
  std::string error;
  if (!options.Parse(inv, {{"json", 0, false}}, &error) || !options.NoArguments(inv, &error))
    return UsageError(inv, error);
  const bool json = options.Has("json");
  std::int32_t r = OpenCamera();
  if (r != KLY_OK) return Fail("cannot open the camera: " + DescribeResult(r, Operation::kOpen));
  if (!ListNamedFiles(&error)) return Fail(error);

  std::vector<JsonObject> items;
  if (!json)
    std::printf("%4s  %-12s  %-7s  %-9s  %-9s  %9s\n", "no.", "name", "kind", "size", "delivered",
                "reported");
  int status = kExitOk;
  for (const kly::names::NamedFile& f : CameraNames().files()) {
    const int n = f.number;
    FileInfo info{};
    int position = 0;
    // A file that cannot be described does not end the listing. Its message is reported, its row
    // is left out of the table or the JSON array, and the exit status keeps the failure even when
    // later files succeed.
    if (!DescribeNamedFile(n, &position, &info, &error)) {
      status = Fail("file " + std::to_string(n) + ": " + error);
      continue;
    }
    const char* kind = info.kind == 1 ? "picture" : info.kind == 2 ? "clip" : "unknown";
    // JSON objects are collected and printed as one array after the loop, so a camera without
    // files still gives valid output, "[]". Table rows are printed as they come.
    if (json) {
      JsonObject o;
      o.Add("number", n);
      o.Add("name", std::string(info.name));
      o.Add("kind", std::string(kind));
      o.Add("width", info.width);
      o.Add("height", info.height);
      o.Add("deliveredWidth", info.deliveredWidth);
      o.Add("deliveredHeight", info.deliveredHeight);
      o.Add("fileSize", info.fileSize);
      items.push_back(o);
    } else {
      const std::string size = std::to_string(info.width) + "x" + std::to_string(info.height);
      const std::string delivered =
          std::to_string(info.deliveredWidth) + "x" + std::to_string(info.deliveredHeight);
      std::printf("%4d  %-12s  %-7s  %-9s  %-9s  %9u\n", n, info.name, kind, size.c_str(),
                  delivered.c_str(), info.fileSize);
    }
  }
  KLY_Close();
  if (json) std::printf("%s\n", JsonArray(items).c_str());
  return status;
}

}  // namespace klycam
