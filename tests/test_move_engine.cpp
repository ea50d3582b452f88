/*
 * Tests move_model_files, which moves model files and folders into a destination folder and can
 * leave a symlink at each old path, along with the copy_file_at and make_dir_at helpers and
 * to_json for MoveResult. The fixture creates one scratch root under /tmp and another under
 * /dev/shm, points TMPDIR at root_/tmp so the link probe's leftovers can be checked, and undoes
 * all of this in TearDown. Each test checks the MoveResult fields and compares snapshot() maps
 * taken before and after. This is how refusals and failures are shown to leave the disk as it was.
 */
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixture.h"
#include "immutable.h"
#include "move_external/engine.h"
#include "platform/fs/changes.h"

namespace tarnwell {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// mkdtemp fills in the six X's inside tmpl's own buffer, so the returned pointer is the new unique
// folder. Throwing instead of returning an empty string stops a test from ever running against the
// parent folder itself.
std::string make_temp_dir(const std::string& parent) {
  std::string tmpl = parent + "/tarnwell-move-XXXXXX";
  char* made = ::mkdtemp(tmpl.data());
  if (!made) throw std::runtime_error("mkdtemp failed in " + parent);
  return made;
}

// Parent folders are created first so that deep paths such as tree/deep/b.bin work in a single
// call. The stream is a temporary, so it closes and flushes before the function returns.
void write_file(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// ftruncate extends the file to the requested size without writing any data, so the size is
// reported but almost no space is used. For example, 100 * 1000 * 1000 * 1000 gives a 100 GB file
// made of holes. ASSERT_* fails the test and returns from this void function.
void sparse_file(const fs::path& p, off_t size) {
  fs::create_directories(p.parent_path());
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

// lstat reports a symlink's own inode, not its target's. A failed lstat gives 0, so two missing
// paths would compare as equal.
ino_t inode_of(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Everything below a folder: kind, size or link text, and content of small files.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  // The map is ordered by relative path, so two trees compare equal when every entry matches,
  // wherever each tree sits on disk.
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const auto& e = *it;
    // Keys are relative to root, which lets a copied tree at dest/tree compare against the
    // original.
    std::string rel = e.path().lexically_relative(root).native();
    // Links are checked before directories because is_directory follows links. The iterator does
    // not descend into linked folders by default, so a link back up the tree cannot cause a loop.
    // Files of 4096 bytes or more are compared by size only.
    if (e.is_symlink()) out[rel] = "link:" + fs::read_symlink(e.path()).native();
    else if (e.is_directory()) out[rel] = "dir";
    else out[rel] = "file:" + std::to_string(e.file_size()) + ":" + (e.file_size() < 4096 ? read_file(e.path()) : "");
  }
  return out;
}

using fixture::set_immutable;

// A per-test scratch area. Tests rely on root_ and other_ being on different file systems only
// where they expect a copy instead of a rename.
class MoveEngineTest : public ::testing::Test {
 protected:
  // The old TMPDIR is saved before it is overwritten so that TearDown can restore it, or unset it
  // if it was absent.
  void SetUp() override {
    const char* old = std::getenv("TMPDIR");
    if (old) saved_tmpdir_ = old;
    root_ = make_temp_dir("/tmp");
    other_ = make_temp_dir("/dev/shm");
    tmp_ = root_ / "tmp";
    fs::create_directories(tmp_);
    ::setenv("TMPDIR", tmp_.c_str(), 1);
    // dest_ sits on the same file system as the sources, so moves into it can use renames and hard
    // links.
    dest_ = root_ / "dest";
    fs::create_directories(dest_);
  }
  // Immutable flags are cleared first because remove_all cannot delete immutable files. The mount
  // inside root_ is detached before removal; MNT_DETACH unmounts it even if it is still busy.
  // Errors are collected in ec, so cleanup never throws.
  void TearDown() override {
    for (const auto& p : immutable_) set_immutable(p, false);
    if (!mounted_.empty()) ::umount2(mounted_.c_str(), MNT_DETACH);
    if (saved_tmpdir_) ::setenv("TMPDIR", saved_tmpdir_->c_str(), 1);
    else ::unsetenv("TMPDIR");
    std::error_code ec;
    fs::remove_all(root_, ec);
    fs::remove_all(other_, ec);
  }

  fixture::TempHome home_;  // the moves' records go to its data folder
  fs::path root_, other_, tmp_, dest_;
  // An empty optional means TMPDIR was unset before the test, so it is unset again instead of
  // being set to an empty string.
  std::optional<std::string> saved_tmpdir_;
  // Paths given the immutable flag during a test; TearDown clears the flag on each one.
  std::vector<fs::path> immutable_;
  // Stays empty unless a test mounted something, so TearDown only unmounts when needed.
  fs::path mounted_;
};

TEST_F(MoveEngineTest, SameFileSystemLinksFilesAndRenamesFolders) {
  // 100 GB of holes: only a hard link can move it in a blink, so a copy would show as a hang or ENOSPC.
  const fs::path big = root_ / "models" / "huge.gguf";
  sparse_file(big, off_t{100} * 1000 * 1000 * 1000);
  const fs::path folder = root_ / "models" / "snapshot";
  write_file(folder / "weights.bin", "w");
  write_file(folder / "sub" / "config.json", "{}");
  const ino_t file_inode = inode_of(big);
  const ino_t dir_inode = inode_of(folder);

  // The arguments are the destination, the sources in order, a byte count that comes back as
  // freedBytes, and whether to leave a link at each old path.
  MoveResult r = move_model_files(dest_, {big.native(), folder.native()}, 12345, true);

  EXPECT_TRUE(r.success);
  EXPECT_EQ(r.error, std::nullopt);
  EXPECT_THAT(r.movedTo, ElementsAre((dest_ / "huge.gguf").native(), (dest_ / "snapshot").native()));
  EXPECT_THAT(r.symlinksCreated, ElementsAre(big.native(), folder.native()));
  EXPECT_EQ(r.freedBytes, 12345u);
  // An unchanged inode shows the file was hard-linked or renamed rather than copied.
  EXPECT_EQ(inode_of(dest_ / "huge.gguf"), file_inode);
  EXPECT_EQ(inode_of(dest_ / "snapshot"), dir_inode);
  EXPECT_EQ(fs::read_symlink(big), dest_ / "huge.gguf");
  EXPECT_EQ(fs::read_symlink(folder), dest_ / "snapshot");
  EXPECT_EQ(read_file(folder / "sub" / "config.json"), "{}");  // through the link
  // After a successful move the link probe has left nothing in TMPDIR.
  EXPECT_THAT(snapshot(tmp_), IsEmpty());                      // the probe cleaned up
}

TEST_F(MoveEngineTest, OtherFileSystemCopiesRemovesAndLinks) {
  // dest lies under other_ on /dev/shm, which the test treats as another file system, so the
  // engine has to copy.
  const fs::path dest = other_ / "dest";
  fs::create_directories(dest);
  const fs::path file = root_ / "models" / "model.gguf";
  std::string data(300'000, '\0');
  // i * 7 truncated to char gives a repeating, mostly non-zero pattern, so bytes placed in the
  // wrong position fail the comparison. At 300000 bytes the file is above snapshot's 4096-byte
  // limit, so read_file checks the content instead.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  write_file(file, data);
  // Mode 0600 is set here and checked on the copy.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  const fs::path tree = root_ / "models" / "tree";
  write_file(tree / "a.bin", "alpha");
  write_file(tree / "deep" / "b.bin", "beta");
  fs::create_directories(tree / "empty");
  // These three links cover a relative link, a dangling absolute link, and a folder link to an
  // ancestor. A copy that followed links would change the snapshot, or would recurse through
  // dir-link into tree again.
  fs::create_symlink("deep/b.bin", tree / "rel-link");
  fs::create_symlink("/nowhere/at/all", tree / "deep" / "dangling");
  fs::create_directory_symlink(root_ / "models", tree / "dir-link");
  auto before = snapshot(tree);

  MoveResult r = move_model_files(dest, {file.native(), tree.native()}, 7, true);

  ASSERT_EQ(r.error, std::nullopt);
  EXPECT_TRUE(r.success);
  EXPECT_THAT(r.movedTo, ElementsAre((dest / "model.gguf").native(), (dest / "tree").native()));
  EXPECT_THAT(r.symlinksCreated, ElementsAre(file.native(), tree.native()));
  EXPECT_EQ(read_file(dest / "model.gguf"), data);
  EXPECT_EQ(fs::status(dest / "model.gguf").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(snapshot(dest / "tree"), before);  // links copied as links with the same text
  EXPECT_TRUE(fs::is_symlink(file));
  EXPECT_EQ(fs::read_symlink(file), dest / "model.gguf");
  EXPECT_EQ(fs::read_symlink(tree), dest / "tree");
  EXPECT_EQ(read_file(tree / "deep" / "b.bin"), "beta");
}

TEST_F(MoveEngineTest, DestinationTooSmallLeavesSourceAndNoPartialTarget) {
  const fs::path small = root_ / "small";
  fs::create_directories(small);
  // Mounting needs privileges, so the test is skipped rather than failed where mount is refused.
  if (::mount("tarnwell-test", small.c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  mounted_ = small;
  const fs::path file = root_ / "models" / "big.gguf";
  // 4 << 20 is 4 MiB, and the test expects moving it to fail on the 1 MiB tmpfs.
  sparse_file(file, 4 << 20);
  const fs::path tree = root_ / "models" / "bigtree";
  write_file(tree / "small.txt", "x");
  sparse_file(tree / "z-big.bin", 4 << 20);
  auto before = snapshot(root_ / "models");

  const auto cases = std::to_array<fs::path>({file, tree});
  for (const fs::path& source : cases) {
    SCOPED_TRACE(source);
    // Each source is moved on its own, so every case must fail independently and leave nothing
    // behind.
    MoveResult r = move_model_files(small, {source.native()}, 4 << 20, true);
    EXPECT_FALSE(r.success);
    // The error follows the form "Could not move <source> to <dest>: <OS message> (os error N)";
    // 28 is ENOSPC.
    EXPECT_EQ(r.error, "Could not move " + source.native() + " to " + small.native() +
                           ": No space left on device (os error 28)");
    EXPECT_THAT(r.movedTo, IsEmpty());
    EXPECT_EQ(r.freedBytes, 0u);
    // No partial target is left in the small file system.
    EXPECT_THAT(snapshot(small), IsEmpty());
  }
  EXPECT_EQ(snapshot(root_ / "models"), before);
}

// build creates the case's files under a fresh root and may repoint dest through its reference.
// message builds the expected error from the final paths.
struct RefusalCase {
  const char* name;
  std::function<std::vector<std::string>(const fs::path& root, fs::path& dest)> build;
  std::function<std::string(const fs::path& root, const fs::path& dest)> message;
};

TEST_F(MoveEngineTest, RefusalsLeaveTheDiskAsItWas) {
  const auto cases = std::to_array<RefusalCase>({
      {"destination missing",
       [](const fs::path& root, fs::path& dest) {
         write_file(root / "m.gguf", "m");
         dest = root / "missing";
         return std::vector<std::string>{(root / "m.gguf").native()};
       },
       [](auto&, auto&) { return std::string("Destination must be an existing folder"); }},
      {"destination is a file",
       [](const fs::path& root, fs::path& dest) {
         write_file(root / "m.gguf", "m");
         dest = root / "m.gguf";
         return std::vector<std::string>{(root / "m.gguf").native()};
       },
       [](auto&, auto&) { return std::string("Destination must be an existing folder"); }},
      {"no sources", [](const fs::path&, fs::path&) { return std::vector<std::string>{}; },
       [](auto&, auto&) { return std::string("No existing model files were found to move"); }},
      {"every source vanished or a dangling link",
       [](const fs::path& root, fs::path&) {
         // gone.gguf never exists and the link points at a missing root/gone, so no usable source
         // remains.
         fs::create_symlink(root / "gone", root / "dangling.gguf");
         return std::vector<std::string>{(root / "gone.gguf").native(), (root / "dangling.gguf").native()};
       },
       [](auto&, auto&) { return std::string("No existing model files were found to move"); }},
      {"source is a link, after a good one",
       [](const fs::path& root, fs::path&) {
         write_file(root / "a" / "ok.gguf", "ok");
         write_file(root / "real.gguf", "r");
         // The refusal comes before the good source is moved, since movedTo is expected to be
         // empty.
         fs::create_symlink(root / "real.gguf", root / "a" / "linked.gguf");
         return std::vector<std::string>{(root / "a" / "ok.gguf").native(), (root / "a" / "linked.gguf").native()};
       },
       [](const fs::path& root, auto&) { return "Refusing to move symlink " + (root / "a" / "linked.gguf").native(); }},
      {"names differ only in case",
       [](const fs::path& root, fs::path&) {
         // The two names differ only in case, and the message names the lower-case one.
         write_file(root / "a" / "Model.gguf", "1");
         write_file(root / "b" / "model.gguf", "2");
         return std::vector<std::string>{(root / "a" / "Model.gguf").native(), (root / "b" / "model.gguf").native()};
       },
       [](auto&, auto&) { return std::string("Destination would contain multiple items named model.gguf"); }},
      {"target exists",
       [](const fs::path& root, fs::path& dest) {
         write_file(root / "a" / "m.gguf", "new");
         write_file(dest / "m.gguf", "old");
         return std::vector<std::string>{(root / "a" / "m.gguf").native()};
       },
       [](auto&, const fs::path& dest) { return "Destination already exists: " + (dest / "m.gguf").native(); }},
      {"source folder is the destination",
       [](const fs::path&, fs::path& dest) { return std::vector<std::string>{dest.native()}; },
       [](auto&, auto&) { return std::string("Source and destination cannot be the same folder"); }},
      {"source folder is the destination, which holds its name",
       [](const fs::path&, fs::path& dest) {
         // Moving dest into itself would target dest/<its own name>, which already exists here, so
         // this is the error reported instead of the same-folder one.
         fs::create_directories(dest / dest.filename());
         return std::vector<std::string>{dest.native()};
       },
       [](auto&, const fs::path& dest) { return "Destination already exists: " + (dest / dest.filename()).native(); }},
      {"destination inside a source folder",
       [](const fs::path& root, fs::path& dest) {
         dest = root / "models" / "inner" / "dest";
         fs::create_directories(dest);
         // The trailing "/./" must still be recognised as root/models, because the expected
         // message names that normalised path.
         return std::vector<std::string>{(root / "models/./").native()};
       },
       [](const fs::path& root, auto&) {
         return "Destination cannot be inside source folder " + (root / "models").native();
       }},
      {"source without a file name",
       [](const fs::path& root, fs::path&) {
         fs::create_directories(root / "x");
         // "x/.." has ".." as its last component, so no filename can be taken from it.
         return std::vector<std::string>{(root / "x" / "..").native()};
       },
       [](const fs::path& root, auto&) { return "Source has no filename: " + (root / "x" / "..").native(); }},
  });
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh root per case, so files from one case never affect another's snapshot.
    const fs::path root = make_temp_dir(root_.native());
    fs::path dest = root / "dest";
    fs::create_directories(dest);
    // dest is created before build runs, so build can write into it or point it somewhere else.
    auto sources = c.build(root, dest);
    auto before = snapshot(root);
    MoveResult r = move_model_files(dest, sources, 99, true);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.error, c.message(root, dest));
    EXPECT_THAT(r.movedTo, IsEmpty());
    EXPECT_THAT(r.symlinksCreated, IsEmpty());
    EXPECT_EQ(r.freedBytes, 0u);
    // A refusal must leave every file under the case's root unchanged.
    EXPECT_EQ(snapshot(root), before);
    EXPECT_THAT(snapshot(tmp_), IsEmpty());
  }
}

TEST_F(MoveEngineTest, SamePathTwiceMovesOnce) {
  write_file(root_ / "m" / "model.gguf", "data");
  // The "//" and "./" spellings normalise to the same file. It is moved once, and the first
  // spelling is the one reported as linked.
  const auto spellings =
      std::vector<std::string>{(root_ / "m" / "model.gguf").native(), root_.native() + "/m//./model.gguf",
                               (root_ / "m" / "model.gguf").native()};
  MoveResult r = move_model_files(dest_, spellings, 4, true);
  EXPECT_TRUE(r.success);
  EXPECT_EQ(r.error, std::nullopt);
  EXPECT_THAT(r.movedTo, ElementsAre((dest_ / "model.gguf").native()));
  EXPECT_THAT(r.symlinksCreated, ElementsAre(spellings[0]));
  EXPECT_EQ(r.freedBytes, 4u);
}

TEST_F(MoveEngineTest, ProbeRunsOnlyWhenAFileNeedsALink) {
  write_file(root_ / "m" / "model.gguf", "data");
  write_file(root_ / "m" / "folder" / "x", "x");
  // A temporary folder that does not exist: the probe's link cannot be made.
  ::setenv("TMPDIR", (root_ / "no-such-tmp").c_str(), 1);
  auto before = snapshot(root_);

  MoveResult refused = move_model_files(dest_, {(root_ / "m" / "model.gguf").native()}, 1, true);
  // With TMPDIR missing, the link probe fails and the whole move is refused before anything is
  // touched, as the unchanged snapshot shows.
  EXPECT_EQ(refused.error, kLinkRefusedMessage);
  EXPECT_FALSE(refused.success);
  EXPECT_EQ(snapshot(root_), before);

  // A folder-only move succeeds and still gets its link even though the probe cannot run, so the
  // probe is tied to moving files.
  MoveResult folders_only = move_model_files(dest_, {(root_ / "m" / "folder").native()}, 2, true);
  EXPECT_TRUE(folders_only.success);
  EXPECT_THAT(folders_only.symlinksCreated, ElementsAre((root_ / "m" / "folder").native()));

  // With links off, the probe is skipped and the old path disappears entirely. symlink_status
  // catches even a dangling link there.
  MoveResult no_links = move_model_files(dest_, {(root_ / "m" / "model.gguf").native()}, 3, false);
  EXPECT_TRUE(no_links.success);
  EXPECT_THAT(no_links.movedTo, ElementsAre((dest_ / "model.gguf").native()));
  EXPECT_THAT(no_links.symlinksCreated, IsEmpty());
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "m" / "model.gguf")));
  EXPECT_EQ(no_links.freedBytes, 3u);
}

// The probe's names in the temporary folder may belong to anyone: a file there keeps its bytes, and a link left
// by a killed run (or by the same pid in another pid namespace) does not stop the move.
TEST_F(MoveEngineTest, ProbeNamesTakenInTheTemporaryFolderAreLeftAlone) {
  // The same name the engine's probe uses, built from this process's pid, so the test can occupy
  // it in advance.
  const std::string probe = "tarnwell-link-probe-" + std::to_string(::getpid());
  struct Case {
    const char* name;
    std::function<void()> take;
  };
  const auto cases = std::to_array<Case>({
      {"a file at the target name", [&] { write_file(tmp_ / (probe + ".target"), "someone's notes"); }},
      {"a stale link at the probe name", [&] { fs::create_symlink(tmp_ / "elsewhere", tmp_ / probe); }},
      {"both",
       [&] {
         write_file(tmp_ / (probe + ".target"), "someone's notes");
         fs::create_symlink(tmp_ / "elsewhere", tmp_ / probe);
       }},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // tmp_ is rebuilt for each case so only that case's leftovers are present.
    fs::remove_all(tmp_);
    fs::create_directories(tmp_);
    c.take();
    const auto before = snapshot(tmp_);
    const fs::path model = root_ / "m" / "model.gguf";
    write_file(model, "data");
    // Removes the previous case's moved file so the target name is free again.
    fs::remove(dest_ / "model.gguf");

    MoveResult r = move_model_files(dest_, {model.native()}, 1, true);
    EXPECT_EQ(r.error, std::nullopt);
    EXPECT_THAT(r.symlinksCreated, ElementsAre(model.native()));
    // An unchanged tmp_ shows the engine neither overwrote the file nor removed the stale link.
    EXPECT_EQ(snapshot(tmp_), before);
    fs::remove(model);
  }
}

// Only the exact link an earlier move to this destination left counts as moved when the caller allows it; any
// other link is refused as always.
TEST_F(MoveEngineTest, ALinkAnEarlierMoveLeftCountsAsMovedOnlyWhenItIsExactlyThatLink) {
  struct Case {
    const char* name;
    std::string link_text;  // of m/a.bin; dest/a.bin exists
    // Passed as the first flag of the options argument; the second flag is always false here.
    bool allowed;
  };
  const auto cases = std::to_array<Case>({
      {"the exact link, allowed", (dest_ / "a.bin").native(), true},
      {"the exact link, not allowed", (dest_ / "a.bin").native(), false},
      {"another spelling of it", dest_.native() + "/./a.bin", true},
      {"a link into another folder", (root_ / "elsewhere" / "a.bin").native(), true},
  });
  // dest/a.bin exists, so the exact link points at a real file in the destination.
  write_file(dest_ / "a.bin", "a");
  write_file(root_ / "elsewhere" / "a.bin", "a");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_ / "m");
    fs::remove(dest_ / "b.bin");
    fs::create_directories(root_ / "m");
    fs::create_symlink(c.link_text, root_ / "m" / "a.bin");
    write_file(root_ / "m" / "b.bin", "b");
    const std::vector<std::string> sources = {(root_ / "m" / "a.bin").native(), (root_ / "m" / "b.bin").native()};

    MoveResult r = move_model_files(dest_, sources, 2, true, {c.allowed, false});
    // The comparison is on the exact link text. For example, dest_ + "/./a.bin" names the same
    // file but is still refused.
    const bool counts = c.allowed && c.link_text == (dest_ / "a.bin").native();
    if (counts) {
      EXPECT_EQ(r.error, std::nullopt);
      EXPECT_THAT(r.movedTo, ElementsAre((dest_ / "a.bin").native(), (dest_ / "b.bin").native()));
      EXPECT_THAT(r.symlinksCreated, ElementsAre(sources[1]));
      // sourcesMoved has one entry per source, and the linked source counts as moved.
      EXPECT_THAT(r.sourcesMoved, ElementsAre(true, true));
    } else {
      EXPECT_EQ(r.error, "Refusing to move symlink " + sources[0]);
      EXPECT_THAT(r.movedTo, IsEmpty());
    }
    // Whether it counted as moved or was refused, the link itself is never rewritten.
    EXPECT_EQ(fs::read_symlink(root_ / "m" / "a.bin"), c.link_text);
  }
}

TEST_F(MoveEngineTest, OneFailedItemDoesNotStopTheOthers) {
  write_file(root_ / "a" / "one.gguf", "1");
  write_file(root_ / "b" / "two.gguf", "2");
  write_file(root_ / "c" / "three.gguf", "3");
  // Setting the immutable flag needs privileges and file system support, so the test is skipped
  // without them.
  if (!set_immutable(root_ / "b" / "two.gguf", true)) GTEST_SKIP() << "no immutable flag on this file system";
  // Recorded so that TearDown clears the flag before deleting.
  immutable_.push_back(root_ / "b" / "two.gguf");

  MoveResult r = move_model_files(
      dest_,
      {(root_ / "a" / "one.gguf").native(), (root_ / "b" / "two.gguf").native(), (root_ / "c" / "three.gguf").native()},
      300, true);

  EXPECT_FALSE(r.success);
  // EPERM on two.gguf is reported, but the loop continues with three.gguf.
  EXPECT_EQ(r.error, "Could not move " + (root_ / "b" / "two.gguf").native() + " to " + dest_.native() +
                         ": Operation not permitted (os error 1)");
  EXPECT_THAT(r.movedTo, ElementsAre((dest_ / "one.gguf").native(), (dest_ / "three.gguf").native()));
  EXPECT_THAT(r.symlinksCreated,
              ElementsAre((root_ / "a" / "one.gguf").native(), (root_ / "c" / "three.gguf").native()));
  // The figure passed in comes back even though one item failed.
  EXPECT_EQ(r.freedBytes, 300u);
  // The source that could not be switched over keeps its data and name, and its copy is gone again.
  EXPECT_EQ(read_file(root_ / "b" / "two.gguf"), "2");
  EXPECT_FALSE(fs::is_symlink(root_ / "b" / "two.gguf"));
  EXPECT_FALSE(fs::exists(dest_ / "two.gguf"));
  EXPECT_THAT(snapshot(dest_), ElementsAre(::testing::Key("one.gguf"), ::testing::Key("three.gguf")));
}

TEST_F(MoveEngineTest, ConcurrentMovesDoNotDisturbEachOthersProbe) {
  constexpr int kThreads = 8, kRounds = 25;
  // One result vector per thread, so no two threads push into the same vector.
  std::vector<std::vector<MoveResult>> results(kThreads);
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kRounds; ++i) write_file(root_ / std::to_string(t) / (std::to_string(i) + ".gguf"), "x");
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      fs::path dest = dest_ / std::to_string(t);
      fs::create_directories(dest);
      for (int i = 0; i < kRounds; ++i)
        results[t].push_back(
            move_model_files(dest, {(root_ / std::to_string(t) / (std::to_string(i) + ".gguf")).native()}, 1, true));
    });
  // Joining before reading results ensures every thread has finished writing to its vector.
  for (auto& th : threads) th.join();
  for (const auto& per_thread : results)
    for (const MoveResult& r : per_thread) EXPECT_EQ(r.error, std::nullopt);
  EXPECT_THAT(snapshot(tmp_), IsEmpty());
}

TEST_F(MoveEngineTest, CopiesNeverOverwriteOrFollowALinkAtTheTarget) {
  write_file(root_ / "src.bin", "new");
  write_file(root_ / "victim", "keep");
  // If the copy followed at-link, it would overwrite victim; the checks after the loop show victim
  // keeps "keep".
  fs::create_symlink(root_ / "victim", root_ / "at-link");
  write_file(root_ / "at-file", "old");
  for (const char* target : {"at-link", "at-file"}) {
    SCOPED_TRACE(target);
    // The dirfd and path pairs work as in the *at system calls; with AT_FDCWD and absolute paths
    // the dirfd is not used. The result is either a value or an error string.
    auto copied = copy_file_at(AT_FDCWD, (root_ / "src.bin").native(), AT_FDCWD, (root_ / target).native());
    ASSERT_FALSE(copied);
    // 17 is EEXIST. An existing target, whether a file or a link, is refused rather than replaced.
    EXPECT_EQ(copied.error(), "File exists (os error 17)");
    // The folder a tree copy starts with is refused there too.
    auto folder = make_dir_at(AT_FDCWD, (root_ / target).native(), 0755);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), "File exists (os error 17)");
  }
  EXPECT_EQ(read_file(root_ / "victim"), "keep");
  EXPECT_EQ(read_file(root_ / "at-file"), "old");
  auto fresh = copy_file_at(AT_FDCWD, (root_ / "src.bin").native(), AT_FDCWD, (other_ / "fresh.bin").native());
  ASSERT_TRUE(fresh);
  // bytes reports how many bytes were copied, here the three of "new".
  EXPECT_EQ(fresh->bytes, 3u);
}

// The tree copy that moves across file systems run: links keep their text and are never followed, a link at the
// source itself is refused.
TEST_F(MoveEngineTest, TreeCopyKeepsLinksAsLinks) {
  const fs::path tree = root_ / "tree";
  write_file(tree / "a.bin", "alpha");
  write_file(tree / "deep" / "b.bin", "beta");
  fs::create_directories(tree / "empty");
  fs::create_symlink("deep/b.bin", tree / "rel-link");
  // up-link points at root_, which contains tree, so following it while copying would loop.
  fs::create_directory_symlink(root_, tree / "up-link");
  fs::create_directory_symlink(tree, root_ / "tree-link");
  const auto before = snapshot(tree);
  const fs::path dest = other_ / "dest";
  fs::create_directories(dest);

  // With links off and a freed-bytes figure of 0, the result must still succeed. The error is
  // printed on failure.
  MoveResult r = move_model_files(dest, {tree.native()}, 0, false);
  ASSERT_TRUE(r.success) << r.error.value_or("");
  EXPECT_EQ(snapshot(dest / "tree"), before);
  EXPECT_TRUE(fs::is_symlink(dest / "tree" / "up-link"));
  // A source that is itself a link is refused, and nothing appears under its name in the
  // destination.
  MoveResult via_link = move_model_files(dest, {(root_ / "tree-link").native()}, 0, false);
  EXPECT_FALSE(via_link.success);
  EXPECT_FALSE(fs::exists(fs::symlink_status(dest / "tree-link")));
}

TEST(MoveResultJson, CompactWithKeysInOrder) {
  // Fields in order: success, movedTo, symlinksCreated, freedBytes, error, sourcesMoved.
  // 18446744073709551615 is 2^64 − 1, which checks that freedBytes serialises without loss. The
  // expected JSON has no sourcesMoved key.
  MoveResult r{true, {"/d/a"}, {"/s/a"}, 18446744073709551615ULL, std::nullopt, {true}};
  EXPECT_EQ(
      to_json(r).dump(),
      R"({"success":true,"movedTo":["/d/a"],"symlinksCreated":["/s/a"],"freedBytes":18446744073709551615,"error":null})");
  r.error = "x";
  // A set error is written as a JSON string in place of null.
  EXPECT_EQ(to_json(r)["error"], "x");
}

}  // namespace
}  // namespace tarnwell
