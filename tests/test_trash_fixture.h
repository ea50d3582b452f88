// A temporary home with its own home trash, and helpers to plant Trash items by hand.
#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace trash_test {

namespace fs = std::filesystem;

inline std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_text(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

inline fs::path make_temp_dir(const fs::path& base, const char* stem) {
  std::string tmpl = (base / (std::string(stem) + "-XXXXXX")).native();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed under " + base.native());
  return tmpl;
}

// Sets HOME, XDG_DATA_HOME, XDG_CONFIG_HOME, TMPDIR and TZ for the test and puts them back afterwards.
class TrashHome : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = make_temp_dir(fs::temp_directory_path(), "tarnwell-trash");
    home = root_ / "home";
    work = root_ / "work";
    fs::create_directories(home);
    fs::create_directories(work);
    set("HOME", home.native());
    set("XDG_DATA_HOME", (home / ".local/share").native());
    set("XDG_CONFIG_HOME", (home / ".config").native());
    set("TMPDIR", (root_ / "tmp").native());
    fs::create_directories(root_ / "tmp");
    set("TZ", "UTC");
  }
  void TearDown() override {
    for (auto& [name, old] : saved_) {
      if (old) ::setenv(name.c_str(), old->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
    ::tzset();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  void set(const std::string& name, const std::string& value) {
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    ::setenv(name.c_str(), value.c_str(), 1);
    if (name == "TZ") ::tzset();
  }

  fs::path trash() const { return home / ".local/share/Trash"; }
  fs::path log_file() const { return home / ".tarnwell/trash_log.json"; }

  // A file in the work folder (parents created).
  fs::path file(const std::string& rel, const std::string& content = "data") {
    fs::path p = work / rel;
    write_text(p, content);
    return p;
  }
  // files/<name> plus info/<name>.trashinfo holding info_text, in the home trash.
  fs::path plant(const std::string& name, const std::string& info_text) {
    write_text(trash() / "files" / name, "old");
    write_text(trash() / "info" / (name + ".trashinfo"), info_text);
    return trash() / "files" / name;
  }
  static std::string info(const std::string& path, const std::string& date) {
    return "[Trash Info]\nPath=" + path + "\nDeletionDate=" + date + "\n";
  }

  fs::path home, work;

 private:
  fs::path root_;
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace trash_test
