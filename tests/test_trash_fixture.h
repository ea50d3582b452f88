// A temporary home with its own home trash, and helpers to plant Trash items by hand.
#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "fixture.h"
#include "platform/freedesktop/freedesktop_trash.h"

namespace trash_test {

namespace fs = std::filesystem;

inline std::string read_text(const fs::path& p) { return tarnwell::fixture::TempHome::read_text(p); }
inline void write_text(const fs::path& p, const std::string& text) { tarnwell::fixture::TempHome::write_text(p, text); }

// The stamp a listing gives an item: its entry in files/ (not followed) and its recorded date; none when the
// entry cannot be read.
inline std::optional<tarnwell::ItemStamp> stamp_of(const tarnwell::BinItem& item) {
  struct stat st;
  if (::lstat(item.binPath.c_str(), &st) != 0) return std::nullopt;
  return tarnwell::ItemStamp{st.st_dev, st.st_ino, item.deletionDate};
}

inline fs::path make_temp_dir(const fs::path& base, const char* stem) {
  std::string tmpl = (base / (std::string(stem) + "-XXXXXX")).native();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed under " + base.native());
  return tmpl;
}

// The temporary home of every test, with a work folder beside it.
class TrashHome : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_.emplace();
    home = temp_->home();
    work = temp_->root() / "work";
    fs::create_directories(work);
  }
  void TearDown() override { temp_.reset(); }
  void set(const std::string& name, const std::string& value) { temp_->set_env(name, value); }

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
  std::optional<tarnwell::fixture::TempHome> temp_;
};

}  // namespace trash_test
