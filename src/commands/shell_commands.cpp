#include "commands/shell_commands.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string_view>

#include "platform/fs/changes.h"
#include "platform/fs/error.h"
#include "platform/fs/paths.h"
#include "platform/own_data/atomic_file.h"
#include "platform/own_data/folders.h"
#include "platform/text/percent_encoding.h"
#include "platform/text/text.h"
#include "scanner/custom_paths.h"

namespace tarnwell {
namespace {

constexpr std::string_view kReportName = "tarnwell-report.md";

std::string file_uri(const Path& path) { return "file://" + percent_encode_path(path.native()); }

}  // namespace

std::expected<void, std::string> reveal_in_finder(GuiServices& gui, const std::string& path) {
  const auto fail = [](const std::string& err) { return std::unexpected("Cannot show the file: " + err); };
  if (path.empty()) return fail("the path is empty");
  if (path.find('\0') != std::string::npos) return fail("the path contains a NUL character");
  std::error_code ec;
  const Path absolute = std::filesystem::absolute(Path(path), ec);
  if (ec) return fail(os_error_text(ec));
  if (auto kind = node_kind(absolute, false); !kind) return fail(kind.error());
  gui.reveal_item(absolute.native());
  return {};
}

std::expected<void, std::string> open_external(GuiServices& gui, const std::string& url) {
  if (!url.starts_with("https://") && !url.starts_with("mailto:")) {
    return std::unexpected(std::string("Only https and mailto links can be opened"));
  }
  return gui.open_uri(url);
}

std::string platform_name() { return "linux"; }

std::vector<std::string> get_custom_paths() { return load_custom_paths(); }

std::expected<void, std::string> add_custom_path(const std::string& path) {
  return change_custom_paths([&](CustomPathList& paths) {
    if (std::ranges::find(paths, path) != paths.end()) return false;
    paths.push_back(path);
    return true;
  });
}

std::expected<void, std::string> remove_custom_path(const std::string& path) {
  return change_custom_paths([&](CustomPathList& paths) {
    std::erase(paths, path);
    return true;
  });
}

std::optional<std::string> pick_folder_dialog(GuiServices& gui, const std::string& title) {
  auto chosen = gui.pick_folder_dialog(title);
  if (!chosen) return std::nullopt;
  return lossy_utf8(*chosen);
}

std::optional<std::string> pick_folder(GuiServices& gui) {
  return pick_folder_dialog(gui, "Select a folder to scan for AI models");
}

std::expected<std::string, std::string> save_report(GuiServices& gui, const std::string& content) {
  const std::optional<Path> folder = user_folder(UserDir::Desktop);
  if (!folder) return std::unexpected(std::string("Cannot find the Desktop folder"));

  const Path file = path_join(*folder, kReportName);
  // A link planted at the report's name is replaced, never followed; a missing Desktop is not created.
  if (auto written = write_file_atomically(file, content, {.create_folders = false, .follow_link = false}); !written)
    return std::unexpected(written.error());
  if (node_kind(file, false)) (void)gui.open_uri(file_uri(file));
  return path_text(file);
}

}  // namespace tarnwell
