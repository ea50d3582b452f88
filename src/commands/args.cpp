#include "commands/args.h"

namespace tarnwell {
namespace {

// The reader's own words for a value of the wrong kind, as serde-style readers put it.
std::string describe(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::string: return "string " + v.dump();
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case nlohmann::json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "value";
  }
}

}  // namespace

const nlohmann::json* ArgReader::find(const char* key) {
  if (!error_.empty()) return nullptr;
  if (args_.is_object()) {
    auto it = args_.find(key);
    if (it != args_.end()) return &*it;
  }
  error_ = "command " + command_ + " missing required key " + key;
  return nullptr;
}

void ArgReader::fail_type(const char* key, const std::string& reason) {
  error_ = "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + reason;
}

std::optional<bool> ArgReader::boolean(const char* key) {
  const auto* v = find(key);
  if (!v) return std::nullopt;
  if (!v->is_boolean()) {
    fail_type(key, "invalid type: " + describe(*v) + ", expected a boolean");
    return std::nullopt;
  }
  return v->get<bool>();
}

std::optional<std::string> ArgReader::string(const char* key) {
  const auto* v = find(key);
  if (!v) return std::nullopt;
  if (!v->is_string()) {
    fail_type(key, "invalid type: " + describe(*v) + ", expected a string");
    return std::nullopt;
  }
  return v->get<std::string>();
}

std::optional<std::uint64_t> ArgReader::u64(const char* key) {
  const auto* v = find(key);
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer()) {
    fail_type(key, "invalid value: " + describe(*v) + ", expected u64");
    return std::nullopt;
  }
  fail_type(key, "invalid type: " + describe(*v) + ", expected u64");
  return std::nullopt;
}

std::optional<std::vector<std::string>> ArgReader::strings(const char* key) {
  const auto* v = find(key);
  if (!v) return std::nullopt;
  if (!v->is_array()) {
    fail_type(key, "invalid type: " + describe(*v) + ", expected a sequence");
    return std::nullopt;
  }
  std::vector<std::string> out;
  for (const auto& item : *v) {
    if (!item.is_string()) {
      fail_type(key, "invalid type: " + describe(item) + ", expected a string");
      return std::nullopt;
    }
    out.push_back(item.get<std::string>());
  }
  return out;
}

bool ArgReader::given(const char* key) const {
  if (!error_.empty() || !args_.is_object()) return false;
  auto it = args_.find(key);
  return it != args_.end() && !it->is_null();
}

std::optional<std::string> ArgReader::optional_string(const char* key) {
  if (!given(key)) return std::nullopt;
  return string(key);
}

std::optional<std::vector<std::string>> ArgReader::optional_strings(const char* key) {
  if (!given(key)) return std::nullopt;
  return strings(key);
}

}  // namespace tarnwell
