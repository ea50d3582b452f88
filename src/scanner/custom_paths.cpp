#include "scanner/custom_paths.h"

#include <exception>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/own_data/data_file.h"

namespace tarnwell {
namespace {

// Accepts exactly one array whose elements are all strings; stops at the first other token, so no nesting
// depth or size of a foreign document costs anything.
class StringArraySax : public nlohmann::json_sax<nlohmann::json> {
 public:
  CustomPathList paths;

  bool null() override { return false; }
  bool boolean(bool) override { return false; }
  bool number_integer(number_integer_t) override { return false; }
  bool number_unsigned(number_unsigned_t) override { return false; }
  bool number_float(number_float_t, const string_t&) override { return false; }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return false; }
  bool key(string_t&) override { return false; }
  bool end_object() override { return false; }
  bool string(string_t& s) override {
    if (depth_ != 1) return false;
    paths.push_back(std::move(s));
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth_ != 0 || seen_array_) return false;
    depth_ = 1;
    seen_array_ = true;
    return true;
  }
  bool end_array() override {
    depth_ = 0;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception&) override { return false; }

 private:
  int depth_ = 0;
  bool seen_array_ = false;
};

std::optional<CustomPathList> parse_custom_paths(std::string_view text) {
  StringArraySax sax;
  try {
    if (!nlohmann::json::sax_parse(text, &sax, nlohmann::json::input_format_t::json, true)) return std::nullopt;
  } catch (const std::exception&) { return std::nullopt; }
  return std::move(sax.paths);
}

bool usable(std::string_view text) { return parse_custom_paths(text).has_value(); }

DataFile& store() {
  static DataFile file("custom_paths.json", usable);
  return file;
}

std::string written_form(const CustomPathList& paths) {
  nlohmann::json array = nlohmann::json::array();
  for (const auto& p : paths) array.push_back(p);
  return array.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

CustomPathList load_custom_paths() {
  CustomPathList paths;
  store().load([&](std::string_view text) {
    auto parsed = parse_custom_paths(text);
    if (parsed) paths = std::move(*parsed);
    return parsed.has_value();
  });
  return paths;
}

std::expected<void, std::string> save_custom_paths(const CustomPathList& paths) {
  return store().save(written_form(paths));
}

std::expected<void, std::string> change_custom_paths(const std::function<bool(CustomPathList&)>& change) {
  // Another instance of the program may be changing the list too.
  auto lock = store().lock(true);
  if (!lock) return std::unexpected(lock.error());
  CustomPathList paths = load_custom_paths();
  if (!change(paths)) return {};
  return save_custom_paths(paths);
}

}  // namespace tarnwell
