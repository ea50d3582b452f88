#include "scanner/custom_paths.h"

#include <filesystem>
#include <optional>

#include <nlohmann/json.hpp>

#include "platform/atomic_file.h"
#include "platform/file_io.h"
#include "platform/folders.h"
#include "platform/text.h"

namespace tarnwell {
namespace {

std::optional<Path> custom_paths_file() {
  auto dir = data_dir();
  if (!dir) return std::nullopt;
  return path_join(*dir, "custom_paths.json");
}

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
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  int depth_ = 0;
  bool seen_array_ = false;
};

enum class ReadProblem { Missing, Unreadable };

std::expected<CustomPathList, ReadProblem> read_custom_paths(const Path& file) {
  auto read = read_whole_file(file);
  if (!read) return std::unexpected(read.error().missing() ? ReadProblem::Missing : ReadProblem::Unreadable);
  const std::string& text = *read;
  if (lossy_utf8(text) != text) return std::unexpected(ReadProblem::Unreadable);
  // The JSON reader would skip a byte-order mark; the file format allows only white space around the array.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(ReadProblem::Unreadable);

  StringArraySax sax;
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(text, &sax, nlohmann::json::input_format_t::json, true);
  } catch (const std::exception&) { ok = false; }
  if (!ok) return std::unexpected(ReadProblem::Unreadable);
  return std::move(sax.paths);
}

std::string written_form(const CustomPathList& paths) {
  nlohmann::json array = nlohmann::json::array();
  for (const auto& p : paths) array.push_back(p);
  return array.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

CustomPathList load_custom_paths() {
  auto file = custom_paths_file();
  if (!file) return {};
  auto paths = read_custom_paths(*file);
  return paths ? std::move(*paths) : CustomPathList{};
}

std::expected<void, std::string> save_custom_paths(const CustomPathList& paths) {
  auto file = custom_paths_file();
  if (!file) return std::unexpected("Cannot find home folder");

  // A file that reads as the empty list may still hold the user's folders: keep it under another name.
  if (auto current = read_custom_paths(*file); !current && current.error() == ReadProblem::Unreadable) {
    if (auto moved = set_aside_unreadable(*file); !moved) return std::unexpected(moved.error());
  }
  remove_dead_temporaries(*file);
  return write_file_atomically(*file, written_form(paths));
}

}  // namespace tarnwell
