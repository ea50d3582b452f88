// Reads a command's declared arguments in order; the first problem becomes the framework's message.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tarnwell {

class ArgReader {
 public:
  ArgReader(std::string command, const nlohmann::json& args) : command_(std::move(command)), args_(args) {}

  std::optional<bool> boolean(const char* key);
  std::optional<std::string> string(const char* key);
  std::optional<std::uint64_t> u64(const char* key);
  std::optional<std::vector<std::string>> strings(const char* key);
  // Keys the page may leave out: none when absent or null; a value of another kind fails as above.
  std::optional<std::string> optional_string(const char* key);
  std::optional<std::vector<std::string>> optional_strings(const char* key);

  // The message of the first failure, or empty.
  const std::string& error() const { return error_; }
  bool ok() const { return error_.empty(); }

 private:
  const nlohmann::json* find(const char* key);
  bool given(const char* key) const;
  void fail_type(const char* key, const std::string& reason);

  std::string command_;
  const nlohmann::json& args_;
  std::string error_;
};

}  // namespace tarnwell
