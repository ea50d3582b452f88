#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>

#include <gtest/gtest.h>

#include "fixture.h"
#include "platform/fs/dir.h"

using namespace tarnwell;
using tarnwell::fixture::TempHome;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> described(const std::vector<DirItem>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) {
    const char* kind = item.kind == FileType::File   ? "file"
                       : item.kind == FileType::Dir  ? "dir"
                       : item.kind == FileType::Link ? "link"
                                                     : "other";
    out.push_back(item.name + ":" + kind);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

TEST(ListDir, GivesEveryEntryWithItsOwnTypeOrTheSystemText) {
  TempHome t;
  const fs::path r = t.root() / "folder";
  TempHome::write_text(r / "file", "x");
  TempHome::write_text(r / "inner/deeper", "x");
  TempHome::write_text(r / ".hidden", "x");
  fs::create_symlink(r / "inner", r / "link-to-folder");
  fs::create_symlink("nowhere", r / "dangling");
  ASSERT_EQ(::mkfifo((r / "fifo").c_str(), 0600), 0);
  const std::vector<std::string> all = {".hidden:file", "dangling:link", "fifo:other",
                                        "file:file",    "inner:dir",     "link-to-folder:link"};
  fs::create_symlink(r, t.root() / "link-to-root");
  TempHome::write_text(t.root() / "plain", "x");
  fs::create_directories(t.root() / "empty");

  struct Case {
    fs::path path;
    std::vector<std::string> want;  // or the error text
    std::string error;
  };
  const auto cases = std::to_array<Case>({
      {r, all, ""},
      {t.root() / "link-to-root", all, ""},  // a link at the path itself is followed
      {t.root() / "empty", {}, ""},
      {t.root() / "plain", {}, "Not a directory (os error 20)"},
      {t.root() / "missing", {}, "No such file or directory (os error 2)"},
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto items = list_dir(c.path);
    if (!c.error.empty()) {
      ASSERT_FALSE(items);
      EXPECT_EQ(items.error(), c.error);
      continue;
    }
    ASSERT_TRUE(items) << items.error();
    EXPECT_EQ(described(*items), c.want);
  }
}

TEST(ListDir, AnOpenFolderIsListedFromItsStartAndStaysUsable) {
  TempHome t;
  const fs::path r = t.root() / "folder";
  for (int i = 0; i < 300; ++i) TempHome::write_text(r / ("entry-with-a-long-name-" + std::to_string(i)), "x");
  auto fd = open_folder(AT_FDCWD, r.native());
  ASSERT_TRUE(fd) << fd.error();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto items = list_dir(fd->get());
    ASSERT_TRUE(items) << items.error();
    EXPECT_EQ(items->size(), 300u);
  }
  DirListing listing;
  ASSERT_TRUE(listing.read(fd->get()));
  EXPECT_EQ(listing.size(), 300u);
  ASSERT_TRUE(listing.read(fd->get()));
  EXPECT_EQ(listing.size(), 300u) << "a second read of the same object starts afresh";
}

TEST(OpenFolder, OpensAFolderBelowAnotherAndRefusesALinkAtTheName) {
  TempHome t;
  const fs::path r = t.root() / "folder";
  fs::create_directories(r / "inner");
  TempHome::write_text(r / "file", "x");
  fs::create_symlink(r / "inner", r / "link");
  auto parent = open_folder(AT_FDCWD, r.native());
  ASSERT_TRUE(parent) << parent.error();
  struct Case {
    const char* name;
    bool opens;
  };
  for (const Case& c : std::to_array<Case>({{"inner", true}, {"link", false}, {"file", false}, {"missing", false}})) {
    SCOPED_TRACE(c.name);
    auto child = open_folder(parent->get(), c.name);
    EXPECT_EQ(child.has_value(), c.opens);
    if (!child) { EXPECT_TRUE(child.error().ends_with(")")) << child.error(); }
  }
}
