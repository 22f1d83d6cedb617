// Runs a program as a child with extra environment variables and waits for it.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kly::test {

struct ChildResult {
  int status = -1;     // the exit status, -1 when it did not exit normally or did not start
  std::string output;  // stdout and stderr
};

ChildResult RunChild(const std::vector<std::string>& argv,
                     const std::vector<std::pair<std::string, std::string>>& environment = {});

}  // namespace kly::test
