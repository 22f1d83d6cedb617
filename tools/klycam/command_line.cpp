#include <cstdio>
#include <cstdlib>
#include <string>

#include "camera_session.h"
#include "command.h"
#include "kly4qzt/kly4qzt.h"

namespace klycam {

std::string DescribeResult(std::int32_t result) {
  switch (result) {
    case KLY_OK:
      return "ok";
    case KLY_ERR_FAIL:
      return "the camera was not found, a transfer failed, or the file could not be written";
    case KLY_ERR_NOT_SUPPORTED:
      return "not supported by this camera";
    case KLY_ERR_WRONG_KIND:
      return "the file is not of the kind this needs";
    default:
      return "unexpected result " + std::to_string(result);
  }
}

std::string DescribeResult(std::int32_t result, Operation operation) {
  if (result == KLY_ERR_FAIL) {
    if (std::string usb = UsbFailureDetail(); !usb.empty()) return usb;
    switch (operation) {
      case Operation::kOpen:
        return "camera not found (is it connected and switched on?)";
      case Operation::kDirectory:
        return "reading the camera's directory failed";
      case Operation::kPicture:
        return "transfer from the camera failed";
      case Operation::kThumbnail:
        return "the thumbnail could not be made (a failed transfer, a clip frame too small or "
               "too large for one, or the thumbnail cache not written)";
      case Operation::kClip:
        return "transfer from the camera failed";
      case Operation::kDelete:
        return "the camera did not delete it";
      case Operation::kSnap:
        return "the camera did not take a picture";
      case Operation::kVersion:
        return "the camera did not report its firmware version";
    }
  }
  if (result == KLY_ERR_WRONG_KIND) {
    switch (operation) {
      case Operation::kPicture:
        return "wrong kind: it is not a picture";
      case Operation::kClip:
        return "wrong kind: it is not a clip";
      default:
        return "wrong kind: its directory record does not match the file's kind";
    }
  }
  return DescribeResult(result);
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "klycam: %s\n", message.c_str());
  return kExitFailure;
}

int UsageError(const Invocation& inv, const std::string& message) {
  std::fprintf(stderr, "klycam: %s\nTry '%s --help'.\n", message.c_str(), inv.program.c_str());
  return kExitUsage;
}

bool TakeFlag(std::vector<std::string>& args, const char* flag) {
  for (auto it = args.begin(); it != args.end(); ++it) {
    if (*it == flag) {
      args.erase(it);
      return true;
    }
  }
  return false;
}

bool TakeValue(std::vector<std::string>& args, const char* shortFlag, const char* longFlag,
               std::string* value, std::string* error) {
  const std::string longEq = std::string(longFlag) + "=";
  for (auto it = args.begin(); it != args.end(); ++it) {
    if ((shortFlag != nullptr && *it == shortFlag) || *it == longFlag) {
      if (it + 1 == args.end()) {
        *error = std::string("option ") + *it + " needs a value";
        return false;
      }
      *value = *(it + 1);
      args.erase(it, it + 2);
      return true;
    }
    if (it->rfind(longEq, 0) == 0) {
      *value = it->substr(longEq.size());
      args.erase(it);
      return true;
    }
  }
  return false;
}

namespace {
bool ParseNumber(const std::string& text, int* n) {
  if (text.empty() || text.size() > 6) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  *n = std::atoi(text.c_str());
  return true;
}
}  // namespace

bool ParseFileNumbers(const std::vector<std::string>& args, std::vector<int>* numbers,
                      std::string* error) {
  for (const std::string& a : args) {
    const std::size_t dash = a.find('-');
    int from = 0;
    int to = 0;
    const bool ok = dash == std::string::npos ? ParseNumber(a, &from) && (to = from, true)
                                              : ParseNumber(a.substr(0, dash), &from) &&
                                                    ParseNumber(a.substr(dash + 1), &to);
    if (!ok || from < 1 || to < from || to > 255) {
      *error = "not a file number or range (1-255): '" + a + "'";
      return false;
    }
    for (int n = from; n <= to; ++n) numbers->push_back(n);
  }
  return true;
}

}  // namespace klycam
