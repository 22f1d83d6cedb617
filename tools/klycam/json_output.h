// Just enough JSON for --json: flat objects of strings and integers, and arrays of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace klycam {

class JsonObject {
 public:
  void Add(const std::string& key, const std::string& value);
  void Add(const std::string& key, std::int64_t value);
  std::string Text() const { return "{" + body_ + "}"; }

 private:
  void Key(const std::string& key);
  std::string body_;
};

std::string JsonArray(const std::vector<JsonObject>& items);
std::string JsonString(const std::string& text);

}  // namespace klycam
