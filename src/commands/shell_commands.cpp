#include "commands/shell_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string_view>

#include "custom_paths.h"
#include "platform/error.h"
#include "platform/folders.h"
#include "platform/text.h"

namespace tarnwell {
namespace {

constexpr std::string_view kReportName = "tarnwell-report.md";

class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now so that the close's own failure can be reported.
  int close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

std::string system_error(int err) { return os_error_text(err); }

std::expected<void, std::string> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_error(errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// A new file in the target's folder (O_EXCL: never an existing file or a planted link), filled, flushed and
// renamed over the target. Any failure removes the new file and leaves the target as it was.
std::expected<void, std::string> replace_file(const Path& target, std::string_view content) {
  const Path folder = target.parent_path();
  std::random_device seed;
  std::mt19937_64 rng{(static_cast<std::uint64_t>(seed()) << 32) ^ seed()};
  for (int attempt = 0; attempt < 64; ++attempt) {
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(rng()));
    const Path temp = path_join(folder, "." + target.filename().string() + "." + suffix + ".tmp");
    UniqueFd fd{::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666)};
    if (fd.get() < 0) {
      if (errno == EEXIST) continue;
      return std::unexpected(system_error(errno));
    }
    auto written = write_all(fd.get(), content);
    if (written && ::fsync(fd.get()) != 0) written = std::unexpected(system_error(errno));
    if (written && fd.close() != 0) written = std::unexpected(system_error(errno));
    if (written && ::rename(temp.c_str(), target.c_str()) != 0) written = std::unexpected(system_error(errno));
    if (!written) ::unlink(temp.c_str());
    return written;
  }
  return std::unexpected(system_error(EEXIST));
}

// file:// URI of an absolute path; every byte but the unreserved ones and '/' is percent-encoded.
std::string file_uri(const Path& path) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (const unsigned char c : path.native()) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~' || c == '/';
    if (keep) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += hex[c >> 4];
      uri += hex[c & 0xF];
    }
  }
  return uri;
}

}  // namespace

std::expected<void, std::string> reveal_in_finder(GuiServices& gui, const std::string& path) {
  const auto fail = [](const std::string& err) { return std::unexpected("Cannot show the file: " + err); };
  if (path.empty()) return fail("the path is empty");
  if (path.find('\0') != std::string::npos) return fail("the path contains a NUL character");
  std::error_code ec;
  const Path absolute = std::filesystem::absolute(Path(path), ec);
  if (ec) return fail(os_error_text(ec));
  struct stat st;
  if (::lstat(absolute.c_str(), &st) != 0) return fail(system_error(errno));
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
  CustomPathList paths = load_custom_paths();
  if (std::ranges::find(paths, path) != paths.end()) return {};
  paths.push_back(path);
  return save_custom_paths(paths);
}

std::expected<void, std::string> remove_custom_path(const std::string& path) {
  CustomPathList paths = load_custom_paths();
  std::erase(paths, path);
  return save_custom_paths(paths);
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
  std::optional<Path> folder = xdg_user_dir(UserDir::Desktop);
  if (!folder) {
    if (auto home = profile_folder()) folder = path_join(*home, "Desktop");
  }
  if (!folder) return std::unexpected(std::string("Cannot find the Desktop folder"));

  const Path file = path_join(*folder, kReportName);
  if (auto written = replace_file(file, content); !written) return std::unexpected(written.error());
  struct stat st;
  if (::lstat(file.c_str(), &st) == 0) (void)gui.open_uri(file_uri(file));
  return path_text(file);
}

}  // namespace tarnwell
