// Moves across file systems under kills, concurrent writes and leftovers of dead processes.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixture.h"
#include "move_external/engine.h"
#include "move_external/record.h"
#include "move_kill.h"
#include "platform/system/busy_paths.h"

namespace tarnwell {
namespace {

namespace fs = std::filesystem;
using fixture::joined;
using fixture::KillCase;
using fixture::move_killed_at;
using fixture::Retry;
using fixture::TempHome;
using fixture::tree_contents;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Names in a folder that look like the engine's temporaries, sorted.
std::vector<std::string> temporaries(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (e.path().filename().native().find(".tarnwell-") != std::string::npos) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

pid_t dead_pid() {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

// The user's own files that are named as the engine names its temporaries, by a pid that no longer runs: a file
// and a folder with a photo beside the sources, and a file in the destination.
struct LookAlikes {
  LookAlikes(const fs::path& models, const fs::path& dest) {
    const std::string dead = std::to_string(dead_pid());
    beside_file = TempHome::write_text(models / (".model.gguf.tarnwell-" + dead + "-1"), "the user's notes");
    beside_folder = models / (".tree.tarnwell-" + dead + "-2");
    TempHome::write_text(beside_folder / "photo.jpg", "a photo");
    in_dest = TempHome::write_text(dest / (".tree.tarnwell-" + dead + "-1"), "the user's file");
  }
  // All there, as the user left them, and the only temporary-like names left.
  void expect_kept(const fs::path& models, const fs::path& dest) const {
    EXPECT_EQ(TempHome::read_text(beside_file), "the user's notes");
    EXPECT_EQ(TempHome::read_text(beside_folder / "photo.jpg"), "a photo");
    EXPECT_EQ(TempHome::read_text(in_dest), "the user's file");
    std::vector<std::string> beside = {beside_file.filename(), beside_folder.filename()};
    std::sort(beside.begin(), beside.end());
    EXPECT_EQ(temporaries(models), beside);
    EXPECT_EQ(temporaries(dest), std::vector<std::string>{in_dest.filename()});
  }
  fs::path beside_file, beside_folder, in_dest;
};

// A home on the disk, a destination on /dev/shm: a move between two file systems.
class CrossMoveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = "/dev/shm/tarnwell-safety-XXXXXX";
    if (!::mkdtemp(tmpl.data())) GTEST_SKIP() << "no /dev/shm";
    far_ = tmpl;
    struct stat a {
    }, b{};
    if (::stat(home_.root().c_str(), &a) != 0 || ::stat(far_.c_str(), &b) != 0 || a.st_dev == b.st_dev)
      GTEST_SKIP() << "/dev/shm is on the file system of the temporary home";
    models_ = home_.root() / "models";
    dest_ = far_ / "dest";
    fs::create_directories(dest_);
  }
  void TearDown() override {
    move_test_hook = nullptr;
    std::error_code ec;
    if (!far_.empty()) fs::remove_all(far_, ec);
  }

  // `folders` folders of `files` small files each, under models/<name>.
  fs::path make_tree(const std::string& name, int folders, int files) {
    fs::path tree = models_ / name;
    for (int d = 0; d < folders; ++d)
      for (int f = 0; f < files; ++f)
        TempHome::write_text(tree / joined("d", d) / joined("f", f), joined(name, d * files + f));
    fs::create_symlink("d0/f0", tree / "inner-link");
    return tree;
  }

  TempHome home_;
  fs::path far_, models_, dest_;
};

// What was recorded is put back or completed after a kill, at the next start of the program or at the next move;
// the user's files that look like temporaries are never touched.
TEST_F(CrossMoveTest, KilledAtAnyStageLosesNothingAndARetryFinishes) {
  const auto cases = std::to_array<KillCase>({
      {"copied file", 1, Retry::Completes, false},
      {"copied file", 250, Retry::Completes, true},
      {"copied", 1, Retry::Completes, false},
      {"copied", 2, Retry::Completes, true},
      {"synced", 1, Retry::Completes, false},
      {"placed", 1, Retry::Completes, true},
      {"placed", 1, Retry::Completes, false},
      {"linked", 1, Retry::Completes, true},
      {"linked", 2, Retry::Completes, false},
      {"exchanged", 1, Retry::Completes, true},
      {"exchanged", 2, Retry::AlreadyLinked, false},  // the first item was checked by then
      {"checked", 1, Retry::AlreadyLinked, true},
      {"checked", 2, Retry::AlreadyLinked, false},
      {"removed", 1, Retry::AlreadyLinked, true},
  });
  for (const KillCase& c : cases) {
    SCOPED_TRACE(std::string(c.point) + " #" + std::to_string(c.nth) + (c.recover_at_start ? ", at start" : ""));
    fs::remove_all(models_);
    fs::remove_all(dest_);
    fs::create_directories(dest_);
    const fs::path tree = make_tree("tree", 10, 50);
    const fs::path file = TempHome::write_text(models_ / "model.gguf", std::string(1 << 20, 'm'));
    const LookAlikes look_alikes(models_, dest_);
    const auto tree_before = tree_contents(tree);
    const std::vector<std::string> sources = {tree.native(), file.native()};

    ASSERT_TRUE(move_killed_at(c.point, c.nth, dest_, sources)) << "the move never reached the point";

    // Every old path holds its whole original or a link to a whole copy; a name in the destination is whole.
    EXPECT_EQ(tree_contents(tree), tree_before);
    EXPECT_EQ(TempHome::read_text(file), std::string(1 << 20, 'm'));
    if (fs::exists(fs::symlink_status(dest_ / "tree"))) { EXPECT_EQ(tree_contents(dest_ / "tree"), tree_before); }

    if (c.recover_at_start) {
      recover_interrupted_moves();
      look_alikes.expect_kept(models_, dest_);
      EXPECT_EQ(fs::is_symlink(tree), c.retry == Retry::AlreadyLinked);
      EXPECT_EQ(fs::exists(dest_ / "tree"), c.retry == Retry::AlreadyLinked);
    }
    MoveResult r = move_model_files(dest_, sources, 1, true);
    switch (c.retry) {
      case Retry::Completes:
        EXPECT_EQ(r.error, std::nullopt);
        EXPECT_THAT(r.symlinksCreated, ElementsAre(tree.native(), file.native()));
        break;
      case Retry::AlreadyLinked:
        EXPECT_EQ(r.error, "Refusing to move symlink " + tree.native());
        EXPECT_TRUE(fs::is_symlink(tree));
        break;
    }
    EXPECT_EQ(tree_contents(tree), tree_before);
    EXPECT_EQ(tree_contents(dest_ / "tree"), tree_before);
    look_alikes.expect_kept(models_, dest_);
    EXPECT_TRUE(fs::is_empty(home_.home() / ".tarnwell" / "moves")) << "records left";
  }
}

// Kills at moments the engine does not name: every state the disk passes through must keep the promise.
TEST_F(CrossMoveTest, KilledAtRandomMomentsLosesNothing) {
  const fs::path tree = make_tree("tree", 20, 100);
  const auto before = tree_contents(tree);
  bool finished = false;
  for (int delay_us = 0; !finished && delay_us < 4'000'000; delay_us = delay_us * 3 / 2 + 500) {
    SCOPED_TRACE("killed after " + std::to_string(delay_us) + " us");
    pid_t pid = ::fork();
    if (pid == 0) {
      MoveResult r = move_model_files(dest_, {tree.native()}, 1, true);
      ::_exit(r.success ? 0 : 1);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    finished = WIFEXITED(status);
    if (finished) { ASSERT_EQ(WEXITSTATUS(status), 0); }
    ASSERT_EQ(tree_contents(tree), before);
    if (fs::exists(fs::symlink_status(dest_ / "tree"))) { ASSERT_EQ(tree_contents(dest_ / "tree"), before); }
    if (fs::is_symlink(tree)) break;
    // A copy placed but never switched over is the next call's to remove: it is in the dead call's record.
  }
  EXPECT_TRUE(finished || fs::is_symlink(tree));
}

TEST_F(CrossMoveTest, AWriteDuringTheMoveBacksThatItemOut) {
  using Contents = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    const char* point;
    int nth;
    std::function<void(const fs::path& tree, int open_fd)> change;
    std::function<void(Contents&)> expect;  // the change, as the tree must show it afterwards
  };
  auto appended = [](Contents& c) {
    for (auto& [rel, text] : c)
      if (rel.find("/f") != std::string::npos) text += "+more";
  };
  const auto cases = std::to_array<Case>({
      // The top folder is listed before the first file is copied, so the new file misses the copy.
      {"a file added while the folder is copied", "copied file", 1500,
       [](const fs::path& tree, int) { TempHome::write_text(tree / "new.bin", "new"); },
       [](Contents& c) { c["new.bin"] = "new"; }},
      // Half of the files are copied by then, so some of the appended bytes miss the copy.
      {"bytes appended to every file while the folder is copied", "copied file", 1500,
       [](const fs::path& tree, int) {
         for (const auto& e : fs::recursive_directory_iterator(tree))
           if (e.is_regular_file() && !e.is_symlink()) std::ofstream(e.path(), std::ios::app) << "+more";
       },
       appended},
      {"bytes written through a file opened before the exchange", "exchanged", 1,
       [](const fs::path&, int fd) { ASSERT_EQ(::write(fd, "+late", 5), 5); },
       [](Contents& c) { c["d0/f0"] += "+late"; }},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(models_);
    fs::remove_all(dest_);
    fs::create_directories(dest_);
    const fs::path tree = make_tree("tree", 30, 100);
    const fs::path other = TempHome::write_text(models_ / "other.gguf", "other");
    Contents expected = tree_contents(tree);
    c.expect(expected);
    int fd = ::open((tree / "d0" / "f0").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    static std::function<void()> on_point;
    static const char* point;
    static int countdown;
    point = c.point;
    countdown = c.nth;
    on_point = [&] { c.change(tree, fd); };
    move_test_hook = [](std::string_view p) {
      if (p == point && --countdown == 0) on_point();
    };
    MoveResult r = move_model_files(dest_, {tree.native(), other.native()}, 9, true);
    move_test_hook = nullptr;
    ::close(fd);

    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.error, tree.native() + " changed while it was being moved; nothing of it was removed");
    EXPECT_THAT(r.movedTo, ElementsAre((dest_ / "other.gguf").native()));  // the other item goes on
    EXPECT_FALSE(fs::is_symlink(tree));
    EXPECT_EQ(tree_contents(tree), expected);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dest_ / "tree")));
    EXPECT_THAT(temporaries(dest_), IsEmpty());
    EXPECT_THAT(temporaries(models_), IsEmpty());
  }
}

TEST_F(CrossMoveTest, FilesNamedLikeTemporariesAreTheUsersAndStay) {
  const fs::path tree = make_tree("tree", 1, 3);
  const LookAlikes look_alikes(models_, dest_);

  MoveResult r = move_model_files(dest_, {tree.native()}, 1, true);

  ASSERT_EQ(r.error, std::nullopt);
  EXPECT_TRUE(fs::is_symlink(tree));
  look_alikes.expect_kept(models_, dest_);
}

// The destination folder is renamed away (and another folder made at its path) before the switch-over: the
// old path must not become a link to nothing.
TEST_F(CrossMoveTest, ADestinationRenamedDuringTheMoveKeepsTheOriginal) {
  struct Case {
    const char* name;
    bool same_file_system;
    const char* point;
    bool replaced;
  };
  const auto cases = std::to_array<Case>({
      {"across, renamed", false, "linked", false},
      {"across, renamed and replaced", false, "linked", true},
      {"same file system, renamed", true, "renamed", false},
      {"same file system, renamed and replaced", true, "renamed", true},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(models_);
    const fs::path dest = c.same_file_system ? home_.root() / "near" / "dest" : dest_;
    const fs::path renamed = dest.parent_path() / "renamed";
    fs::remove_all(dest);
    fs::remove_all(renamed);
    fs::create_directories(dest);
    const fs::path tree = make_tree("tree", 2, 3);
    const fs::path other = TempHome::write_text(models_ / "other.gguf", "other");
    const auto before = tree_contents(tree);
    static std::function<void()> rename_dest;
    static const char* point;
    point = c.point;
    rename_dest = [&] {
      fs::rename(dest, renamed);
      if (c.replaced) fs::create_directory(dest);
      rename_dest = [] {};
    };
    move_test_hook = [](std::string_view p) {
      if (p == point) rename_dest();
    };
    MoveResult r = move_model_files(dest, {tree.native(), other.native()}, 1, true);
    move_test_hook = nullptr;

    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.error, "The destination folder " + dest.native() +
                           " was moved or replaced during the move; nothing was removed");
    EXPECT_FALSE(fs::is_symlink(tree));
    EXPECT_EQ(tree_contents(tree), before);
    EXPECT_EQ(TempHome::read_text(other), "other");
    EXPECT_FALSE(fs::is_symlink(other));
    EXPECT_THAT(r.movedTo, IsEmpty());
    EXPECT_THAT(temporaries(models_), IsEmpty());
  }
}

// After a kill, whatever no longer has the identity the record gives it is the user's now: recovery leaves it, and
// all that it cannot settle, alone.
TEST_F(CrossMoveTest, RecoveryTouchesNothingThatChangedSinceTheKill) {
  using Contents = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    const char* point;
    std::function<void(const fs::path& tree, const fs::path& dest)> change;
    std::function<void(const fs::path& tree, const fs::path& dest, const Contents& before)> expect;
  };
  const auto one = [](const fs::path& folder) {
    auto names = temporaries(folder);
    EXPECT_EQ(names.size(), 1u);
    return folder / (names.empty() ? "" : names.front());
  };
  const auto cases = std::to_array<Case>({
      {"the temporary folder replaced by the user's own", "copied",
       [&](const fs::path&, const fs::path& dest) {
         const fs::path temp = one(dest);
         fs::rename(temp, dest / "kept-aside");
         TempHome::write_text(temp / "mine.txt", "mine");
       },
       [&](const fs::path& tree, const fs::path& dest, const Contents& before) {
         EXPECT_EQ(TempHome::read_text(one(dest) / "mine.txt"), "mine");
         EXPECT_EQ(tree_contents(dest / "kept-aside" / "tree"), before);
         EXPECT_EQ(tree_contents(tree), before);
       }},
      {"the set-aside original moved away", "exchanged",
       [&](const fs::path& tree, const fs::path&) { fs::rename(one(tree.parent_path()), tree.parent_path() / "safe"); },
       [&](const fs::path& tree, const fs::path& dest, const Contents& before) {
         EXPECT_EQ(tree_contents(tree.parent_path() / "safe"), before);
         EXPECT_TRUE(fs::is_symlink(tree));
         EXPECT_EQ(tree_contents(dest / "tree"), before);
       }},
      {"the link at the old path replaced by a file", "exchanged",
       [&](const fs::path& tree, const fs::path&) {
         fs::remove(tree);
         TempHome::write_text(tree, "a new file");
       },
       [&](const fs::path& tree, const fs::path& dest, const Contents& before) {
         EXPECT_EQ(TempHome::read_text(tree), "a new file");
         EXPECT_EQ(tree_contents(one(tree.parent_path())), before);
         EXPECT_EQ(tree_contents(dest / "tree"), before);
       }},
      {"the checked copy replaced in the destination", "checked",
       [&](const fs::path&, const fs::path& dest) {
         fs::rename(dest / "tree", dest / "old-copy");
         TempHome::write_text(dest / "tree" / "other.bin", "other");
       },
       [&](const fs::path& tree, const fs::path& dest, const Contents& before) {
         // Not completed, as the link leads to another folder; not put back, as removing may have begun.
         EXPECT_TRUE(fs::is_symlink(tree));
         EXPECT_EQ(tree_contents(one(tree.parent_path())), before);
         EXPECT_EQ(TempHome::read_text(dest / "tree" / "other.bin"), "other");
         EXPECT_EQ(tree_contents(dest / "old-copy"), before);
       }},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(models_);
    fs::remove_all(dest_);
    fs::create_directories(dest_);
    const fs::path tree = make_tree("tree", 2, 5);
    const auto before = tree_contents(tree);
    ASSERT_TRUE(move_killed_at(c.point, 1, dest_, {tree.native()})) << "the move never reached the point";
    c.change(tree, dest_);
    recover_interrupted_moves();
    c.expect(tree, dest_, before);
    EXPECT_TRUE(fs::is_empty(home_.home() / ".tarnwell" / "moves"));
  }
}

// A destination that is not there at the next start (a drive not mounted) keeps the record for a later one,
// which then completes the move.
TEST_F(CrossMoveTest, RecoveryWaitsForADestinationThatIsNotThere) {
  const fs::path tree = make_tree("tree", 2, 5);
  const auto before = tree_contents(tree);
  ASSERT_TRUE(move_killed_at("checked", 1, dest_, {tree.native()})) << "the move never reached the point";
  const fs::path unplugged = dest_.parent_path() / "unplugged";
  fs::rename(dest_, unplugged);
  recover_interrupted_moves();
  EXPECT_FALSE(fs::is_empty(home_.home() / ".tarnwell" / "moves"));
  ASSERT_EQ(temporaries(models_).size(), 1u);
  EXPECT_EQ(tree_contents(models_ / temporaries(models_).front()), before);

  fs::rename(unplugged, dest_);
  recover_interrupted_moves();
  EXPECT_TRUE(fs::is_empty(home_.home() / ".tarnwell" / "moves"));
  EXPECT_TRUE(temporaries(models_).empty());
  EXPECT_TRUE(fs::is_symlink(tree));
  EXPECT_EQ(tree_contents(dest_ / "tree"), before);
}

// A record whose move still runs, in this process or another, stays its owner's.
TEST_F(CrossMoveTest, RecoveryLeavesARunningMoveAlone) {
  const fs::path tree = make_tree("tree", 2, 5);
  const auto before = tree_contents(tree);
  move_test_hook = [](std::string_view p) {
    if (p == "placed") recover_interrupted_moves();
  };
  MoveResult r = move_model_files(dest_, {tree.native()}, 1, true);
  move_test_hook = nullptr;
  EXPECT_EQ(r.error, std::nullopt);
  EXPECT_TRUE(fs::is_symlink(tree));
  EXPECT_EQ(tree_contents(dest_ / "tree"), before);
}

TEST_F(CrossMoveTest, PathsOfAMoveAreBusyUntilItEnds) {
  const fs::path tree = make_tree("tree", 4, 10);
  const fs::path inner = tree / "d1" / "f1";
  static std::function<void()> during;
  std::optional<MoveResult> second;
  bool inner_busy = false, parent_busy = false, sibling_busy = true;
  during = [&] {
    second = move_model_files(far_, {tree.native()}, 1, true);
    inner_busy = busy_paths().touches_busy(inner);
    parent_busy = busy_paths().touches_busy(models_);
    sibling_busy = busy_paths().touches_busy(models_ / "tree2");
  };
  move_test_hook = [](std::string_view p) {
    if (p == "copied") during();
  };
  MoveResult first = move_model_files(dest_, {tree.native()}, 1, true);
  move_test_hook = nullptr;

  EXPECT_EQ(first.error, std::nullopt);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->error, tree.native() + " is being moved; try again when the move has finished");
  EXPECT_TRUE(inner_busy);
  EXPECT_TRUE(parent_busy);
  EXPECT_FALSE(sibling_busy);
  EXPECT_FALSE(busy_paths().touches_busy(tree));  // released at the end
}

// On one file system a kill between the rename into the destination and the link at the old path is settled by
// the recovery: the old path leads to the data again, by a link or by the item renamed back.
TEST(SameFileSystemMoveKill, KilledAfterTheRenameLeavesTheOldPathLeadingToTheData) {
  struct Case {
    bool link;
    bool destination_renamed;  // after the kill, before the recovery
  };
  for (const Case c : {Case{true, false}, Case{true, true}, Case{false, false}}) {
    SCOPED_TRACE(std::string(c.link ? "with link" : "no link") +
                 (c.destination_renamed ? ", destination renamed" : ""));
    TempHome home;
    const fs::path models = home.root() / "models", dest = home.root() / "dest";
    fs::create_directories(dest);
    const fs::path file = TempHome::write_text(models / "model.gguf", "weights");
    TempHome::write_text(models / "tree" / "a.bin", "a");
    const fs::path tree = models / "tree";
    ASSERT_TRUE(move_killed_at("renamed", 1, dest, {tree.native(), file.native()}, c.link))
        << "the move never reached the point";
    ASSERT_FALSE(fs::exists(fs::symlink_status(tree)));
    if (c.destination_renamed) fs::rename(dest, home.root() / "elsewhere");

    recover_interrupted_moves();
    EXPECT_EQ(TempHome::read_text(file), "weights");  // never reached
    if (c.destination_renamed) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));  // nothing leads to it safely: left where it went
      EXPECT_EQ(TempHome::read_text(home.root() / "elsewhere" / "tree" / "a.bin"), "a");
      // The record waits for the destination; once it is back, the link is made.
      EXPECT_FALSE(fs::is_empty(home.home() / ".tarnwell" / "moves"));
      fs::rename(home.root() / "elsewhere", dest);
      recover_interrupted_moves();
      EXPECT_TRUE(fs::is_symlink(tree));
      EXPECT_EQ(TempHome::read_text(tree / "a.bin"), "a");
    } else if (c.link) {
      EXPECT_TRUE(fs::is_symlink(tree));
      EXPECT_EQ(TempHome::read_text(tree / "a.bin"), "a");
    } else {
      EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));  // no link was asked for: the move is whole
      EXPECT_EQ(TempHome::read_text(dest / "tree" / "a.bin"), "a");
    }
    EXPECT_TRUE(fs::is_empty(home.home() / ".tarnwell" / "moves")) << "records left";
  }
}

}  // namespace
}  // namespace tarnwell
