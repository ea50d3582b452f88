#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>

#include "fixture.h"
#include "platform/own_data/atomic_file.h"

using namespace tarnwell;
using tarnwell::fixture::TempHome;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Makes every write beyond limit bytes fail with EFBIG while it lives, as a full disk fails a write part-way.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit r = saved_;
    r.rlim_cur = limit;
    ::setrlimit(RLIMIT_FSIZE, &r);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit saved_{};
  sighandler_t old_handler_;
};

}  // namespace

TEST(AtomicFile, CreatesParentsReplacesWholeKeepsModeAndLeavesNoTempFile) {
  TempHome t;
  const auto file = t.root() / "a" / "b" / "data.json";
  ASSERT_TRUE(write_file_atomically(file, "first version, longer").has_value());
  EXPECT_EQ(TempHome::read_text(file), "first version, longer");

  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(write_file_atomically(file, "second").has_value());
  EXPECT_EQ(TempHome::read_text(file), "second");
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(names_in(file.parent_path()), std::vector<std::string>{"data.json"});

  ASSERT_TRUE(write_file_atomically(file, "").has_value());
  EXPECT_EQ(fs::file_size(file), 0u);
}

TEST(AtomicFile, WriteFailingPartWayLeavesTheOldFileWhole) {
  TempHome t;
  const auto file = t.root() / "data.json";
  TempHome::write_text(file, "old list");
  std::expected<void, std::string> r;
  {
    FileSizeLimit limit(16);
    r = write_file_atomically(file, std::string(4096, 'x'));
  }
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "File too large (os error 27)");
  EXPECT_EQ(TempHome::read_text(file), "old list");
  EXPECT_EQ(names_in(t.root()), (std::vector<std::string>{"data.json", "home", "tmp"}));
}

TEST(AtomicFile, FailsWithTheSystemTextWhenTheFolderCannotBeMade) {
  TempHome t;
  TempHome::write_text(t.root() / "plain", "a file, not a folder");
  auto r = write_file_atomically(t.root() / "plain" / "data.json", "x");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().ends_with("(os error 20)") || r.error().ends_with("(os error 17)")) << r.error();
  EXPECT_EQ(TempHome::read_text(t.root() / "plain"), "a file, not a folder");
}

TEST(AtomicFile, WritesThroughALinkToItsTarget) {
  TempHome t;
  const auto target = TempHome::write_text(t.root() / "real" / "data.json", "old");
  const auto link = t.root() / "data.json";
  fs::create_symlink(target, link);
  ASSERT_TRUE(write_file_atomically(link, "new").has_value());
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(TempHome::read_text(target), "new");
}

TEST(SetAside, RenamesBesideWithTheTimeAndNeverReplaces) {
  TempHome t;
  const auto file = TempHome::write_text(t.root() / "list.json", "garbage");
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // The names of this second and the next ones are taken, so the new name must step past them.
  std::vector<fs::path> taken;
  for (int k = 0; k < 3; ++k)
    taken.push_back(TempHome::write_text(t.root() / ("list.json.unreadable-" + std::to_string(now + k)), "taken"));

  auto moved = set_aside_unreadable(file);
  ASSERT_TRUE(moved.has_value()) << moved.error();
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(TempHome::read_text(*moved), "garbage");
  EXPECT_TRUE(moved->filename().string().starts_with("list.json.unreadable-")) << *moved;
  for (const auto& p : taken) EXPECT_EQ(TempHome::read_text(p), "taken");
  EXPECT_EQ(moved->parent_path(), t.root());

  auto missing = set_aside_unreadable(t.root() / "nothing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

// A pid in a name proves something only in the program's own folder: behind a data file that is a link to
// another folder, the names beside its target are the user's.
TEST(DeadTemporaries, GoOnlyInTheDataFolder) {
  TempHome t;
  const fs::path data = t.home() / ".tarnwell";
  const fs::path elsewhere = t.root() / "elsewhere";
  pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ::waitpid(dead, nullptr, 0);
  const std::string suffix = ".tarnwell-" + std::to_string(dead) + "-1";
  const auto own = TempHome::write_text(data / (".trash_log.json" + suffix), "half");
  const auto users = TempHome::write_text(elsewhere / (".list.json" + suffix), "the user's");
  TempHome::write_text(elsewhere / "list.json", "[]");
  fs::create_symlink(elsewhere / "list.json", data / "custom_paths.json");

  remove_dead_temporaries(data / "trash_log.json");
  remove_dead_temporaries(data / "custom_paths.json");
  remove_dead_temporaries(elsewhere / "list.json");

  EXPECT_FALSE(fs::exists(own));
  EXPECT_EQ(TempHome::read_text(users), "the user's");
}
