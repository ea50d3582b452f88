// A temporary home for tests: HOME, XDG_CONFIG_HOME, XDG_DATA_HOME and TMPDIR point into it and TZ is UTC while it
// lives; the variables that name model stores elsewhere are unset. Every variable it or set_env changes is put back.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwell::fixture {

namespace fs = std::filesystem;

// Names such as "d" + std::to_string(i), built by appending: GCC 12 at -O3 misreads the
// const char* + std::string&& form (which prepends into the right-hand string) as an overlapping copy.
inline void append_part(std::string& s, std::string_view part) { s += part; }
inline void append_part(std::string& s, std::integral auto n) { s += std::to_string(n); }
template <class... Parts>
std::string joined(const Parts&... parts) {
  std::string s;
  (append_part(s, parts), ...);
  return s;
}

class TempHome {
 public:
  TempHome() {
    std::string tmpl = (fs::temp_directory_path() / "tarnwell-test-XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    root_ = fs::path(::mkdtemp(buf.data()));
    home_ = root_ / "home";
    fs::create_directories(home_);
    fs::create_directories(home_ / ".config");
    fs::create_directories(home_ / ".local/share");
    fs::create_directories(root_ / "tmp");
    for (const char* v : {"OLLAMA_MODELS", "HF_HUB_CACHE", "HF_HOME"}) set_env(v, std::nullopt);
    set_env("HOME", home_.native());
    set_env("XDG_CONFIG_HOME", (home_ / ".config").native());
    set_env("XDG_DATA_HOME", (home_ / ".local/share").native());
    set_env("TMPDIR", (root_ / "tmp").native());
    set_env("TZ", "UTC");
  }
  ~TempHome() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else ::unsetenv(it->first.c_str());
    }
    ::tzset();
    std::error_code ec;
    // Tests may leave folders without permissions behind.
    for (auto it = fs::recursive_directory_iterator(root_, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec))
      if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
    ::chmod(root_.c_str(), 0755);
    fs::remove_all(root_, ec);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  // Sets (or with none, unsets) a variable until the home goes.
  void set_env(const std::string& name, const std::optional<std::string>& value) {
    if (std::ranges::find(saved_, name, &Saved::first) == saved_.end()) {
      const char* old = std::getenv(name.c_str());
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    }
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
    if (name == "TZ") ::tzset();
  }

  const fs::path& home() const { return home_; }
  const fs::path& root() const { return root_; }

  // A file of the given size; sparse, so 20 GB costs nothing.
  static fs::path make_file(const fs::path& p, std::uint64_t size, const std::string& head = {}) {
    fs::create_directories(p.parent_path());
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + p.string());
    if (!head.empty() && ::write(fd, head.data(), head.size()) != static_cast<ssize_t>(head.size())) {
      ::close(fd);
      throw std::runtime_error("cannot write " + p.string());
    }
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
      ::close(fd);
      throw std::runtime_error("cannot size " + p.string());
    }
    ::close(fd);
    return p;
  }
  static fs::path write_text(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  static std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static void set_mtime(const fs::path& p, std::int64_t unix_seconds) {
    struct timespec times[2] = {{unix_seconds, 0}, {unix_seconds, 0}};
    ::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW);
  }

 private:
  using Saved = std::pair<std::string, std::optional<std::string>>;
  fs::path root_, home_;
  std::vector<Saved> saved_;
};

// Everything below a folder (followed when the folder itself is a link): each entry's kind and content, links as
// their text.
inline std::map<std::string, std::string> tree_contents(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = it->path().lexically_relative(root).native();
    if (it->is_symlink()) out[rel] = "link:" + fs::read_symlink(it->path()).native();
    else if (it->is_directory()) out[rel] = "dir";
    else out[rel] = TempHome::read_text(it->path());
  }
  return out;
}

}  // namespace tarnwell::fixture
