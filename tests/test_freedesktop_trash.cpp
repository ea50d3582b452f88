/*
 * Exercises the freedesktop trash layer on real folders. trash_path moves an item by rename into
 * the home trash, or into a top directory's trash on another file system or mount, and writes a
 * percent-encoded .trashinfo for it. list_bin_items and list_trashes read info files back into
 * BinItems, and restore_bin_item and purge_bin_item act on a listed item. Every fixture derives
 * from TrashHome, whose work folder, home trash and file helpers all tests share. The OwnMounts
 * tests run the harness binary in a private mount namespace, so their mounts exist only for one
 * run.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <ctime>
#include <functional>

#include <nlohmann/json.hpp>

#include "platform/freedesktop/freedesktop_trash.h"
#include "test_trash_fixture.h"
#include "trash/log.h"

using namespace tarnwell;
using namespace trash_test;

namespace {

// The listed items that came from below folder (other trashes of the machine may hold anything).
std::vector<BinItem> items_from(const fs::path& folder) {
  // Lists every trash the layer finds and keeps items whose original folder, as text, starts with
  // the given folder; a listing error fails the test and yields an empty vector.
  auto all = list_bin_items();
  EXPECT_TRUE(all) << all.error();
  std::vector<BinItem> mine;
  if (!all) return mine;
  for (auto& item : *all) {
    if (item.originalFolder.native().starts_with(folder.native())) mine.push_back(item);
  }
  return mine;
}

ino_t inode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  // lstat gives a link its own inode; for a missing path st stays zeroed, so 0 comes back.
  return st.st_ino;
}

// The item trash_path gives is the one a listing finds, with the stamp of the original it was.
void expect_same_item(const TrashedItem& made, const BinItem& listed, ino_t original_inode) {
  // Every field trash_path reports must match the listing, and stamp_of must rebuild the same
  // stamp from the listed item alone.
  EXPECT_EQ(made.item.binPath, listed.binPath);
  EXPECT_EQ(made.item.originalFolder, listed.originalFolder);
  EXPECT_EQ(made.item.originalName, listed.originalName);
  EXPECT_EQ(made.item.deletedAt, listed.deletedAt);
  EXPECT_EQ(made.item.deletionDate, listed.deletionDate);
  EXPECT_EQ(made.stamp.inode, original_inode);
  EXPECT_EQ(made.stamp.deletionDate, listed.deletionDate);
  EXPECT_EQ(stamp_of(listed), made.stamp);
}

// Adds nothing to TrashHome; it only groups these tests.
class TrashLayer : public TrashHome {};

TEST_F(TrashLayer, TrashWritesAnEncodedInfoFileAndTheListingReadsItBack) {
  set("TZ", "XYZ-05:30");  // a half-hour zone shows a date written or read in the wrong zone
  // The name mixes non-ASCII letters, a space, % and punctuation, and its folder has a space, all
  // of which Path= must encode.
  fs::path p = file("dir with space/Ünï 100%'(x).gguf");
  ino_t ino = inode_of(p);
  // before and after bracket the call so deletedAt can be checked against the real clock.
  std::time_t before = std::time(nullptr);
  auto made = trash_path(p);
  ASSERT_TRUE(made) << made.error();
  std::time_t after = std::time(nullptr);

  EXPECT_FALSE(fs::exists(p));
  fs::path in_bin = trash() / "files" / "Ünï 100%'(x).gguf";
  EXPECT_EQ(inode_of(in_bin), ino) << "a rename, not a copy";
  std::string info = read_text(trash() / "info" / "Ünï 100%'(x).gguf.trashinfo");
  // Home-trash Path= values are absolute; the space in the folder becomes %20.
  std::string encoded_folder = (work / "dir%20with%20space").native();
  // Ü and ï appear as their UTF-8 bytes in %XX form and % as %25, while ' ( and ) stay as written.
  ASSERT_TRUE(info.starts_with("[Trash Info]\nPath=" + encoded_folder +
                               "/%C3%9Cn%C3%AF%20100%25'(x).gguf\n"
                               "DeletionDate="))
      << info;
  std::tm local{};
  ::localtime_r(&before, &local);
  // Builds a prefix such as "2024-" from the local time just before trashing.
  char year[8];
  std::strftime(year, sizeof year, "%Y-", &local);
  EXPECT_NE(info.find(std::string("DeletionDate=") + year), std::string::npos);
  EXPECT_TRUE(info.ends_with("\n"));

  auto items = items_from(work);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].binPath, in_bin);
  EXPECT_EQ(items[0].originalFolder, work / "dir with space");
  EXPECT_EQ(items[0].originalName, "Ünï 100%'(x).gguf");
  // A DeletionDate written or parsed in the wrong zone would sit 5:30 hours outside this window.
  EXPECT_GE(items[0].deletedAt, before);
  EXPECT_LE(items[0].deletedAt, after);
  // The listing also keeps DeletionDate's exact text beside the parsed seconds.
  EXPECT_NE(info.find("DeletionDate=" + items[0].deletionDate + "\n"), std::string::npos);
  expect_same_item(*made, items[0], ino);
  struct stat st {};
  // The home trash folder is created with mode 0700, private to the user.
  ASSERT_EQ(::stat(trash().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(TrashLayer, NamesInTheTrashNeverCollide) {
  // Same name from two folders: the second is stored as m.2.gguf, the number going before the
  // extension.
  ASSERT_TRUE(trash_path(file("a/m.gguf", "1")));
  ASSERT_TRUE(trash_path(file("b/m.gguf", "2")));
  fs::create_directories(work / "c/folder");
  fs::create_directories(work / "d/folder");
  // A second folder named folder is stored as folder.2.
  ASSERT_TRUE(trash_path(work / "c/folder"));
  ASSERT_TRUE(trash_path(work / "d/folder"));
  // An item left without an info file keeps its name.
  write_text(trash() / "files" / "x", "orphan");
  // An entry in files/ with no info file still reserves its name, so this one becomes x.2.
  ASSERT_TRUE(trash_path(file("e/x", "mine")));

  EXPECT_EQ(read_text(trash() / "files/m.gguf"), "1");
  EXPECT_EQ(read_text(trash() / "files/m.2.gguf"), "2");
  EXPECT_TRUE(fs::is_directory(trash() / "files/folder.2"));
  EXPECT_EQ(read_text(trash() / "files/x"), "orphan");
  EXPECT_EQ(read_text(trash() / "files/x.2"), "mine");
  EXPECT_EQ(items_from(work).size(), 5u) << "the orphan is not listed";
}

TEST_F(TrashLayer, FoldersAndDanglingLinksAreTrashedAsTheyAre) {
  file("tree/sub/w.bin");
  fs::create_symlink(work / "gone", work / "tree/inner-link");
  fs::create_symlink(work / "nowhere", work / "dangling");
  // The trailing slash still trashes the folder under its own name, tree, with its inner link
  // moved unfollowed.
  ASSERT_TRUE(trash_path(work / "tree/"));
  // A dangling link is moved as a link; its target text survives unchanged.
  ASSERT_TRUE(trash_path(work / "dangling"));
  EXPECT_TRUE(fs::exists(trash() / "files/tree/sub/w.bin"));
  EXPECT_TRUE(fs::is_symlink(trash() / "files/dangling"));
  EXPECT_EQ(fs::read_symlink(trash() / "files/dangling"), work / "nowhere");
  auto items = items_from(work);
  ASSERT_EQ(items.size(), 2u);
}

TEST_F(TrashLayer, RefusesWhatCannotBeTrashed) {
  // Each case must fail with the common error prefix; /proc has no usable trash, and its file must
  // still exist afterwards.
  const auto cases = std::to_array<std::pair<const char*, std::string>>({
      {"empty path", ""},
      {"root", "/"},
      {"root with doubled slash", "//"},
      {"ends in ..", (work / "..").native()},
      {"missing item", (work / "missing").native()},
      {"missing folder", (work / "no/such").native()},
      {"pseudo file system without a trash", "/proc/version"},
      {"NUL inside", work.native() + std::string("\0/x", 3)},
  });
  for (const auto& [what, path] : cases) {
    SCOPED_TRACE(what);
    // The NUL case keeps its NUL byte only because the string is built with explicit length 3.
    auto r = trash_path(path);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Trash operation failed: ")) << r.error();
  }
  EXPECT_TRUE(fs::exists("/proc/version"));
}

TEST_F(TrashLayer, TheListingSkipsBrokenInfoFilesAndNeverStops) {
  // Every info file names an item in work, so each listed case must report work as its folder.
  const std::string f = work.native();
  // name is both the item in files/ and its info file; listed says whether it appears and
  // deleted_at gives its expected seconds.
  struct Case {
    const char* name;
    std::string info;
    bool listed;
    std::int64_t deleted_at;
  };
  // Expected seconds equal the dates taken as UTC: 1970-01-01T00:00:10 gives 10,
  // 2024-02-29T12:30:05 gives 1709209805. A missing, unparsable or impossible date (2023 has no 29
  // February) still lists the item with 0. An undecodable, empty or root Path, or no [Trash Info]
  // group, drops it. Only the first Path= counts, and CRLF endings are read.
  const auto cases = std::to_array<Case>({
      {"good", info(f + "/good", "2024-02-29T12:30:05"), true, 1709209805},
      {"bad-date", info(f + "/bad-date", "yesterday"), true, 0},
      {"impossible-date", info(f + "/impossible-date", "2023-02-29T00:00:00"), true, 0},
      {"no-date", "[Trash Info]\nPath=" + f + "/no-date\n", true, 0},
      {"first-path-wins", "[Trash Info]\nPath=" + f + "/first-path-wins\nPath=/elsewhere/x\n", true, 0},
      {"crlf", "[Trash Info]\r\nPath=" + f + "/crlf\r\nDeletionDate=1970-01-01T00:00:10\r\n", true, 10},
      {"broken-escape", info(f + "/a%zzb", "2024-01-01T00:00:00"), false, 0},
      {"trailing-percent", info(f + "/a%", "2024-01-01T00:00:00"), false, 0},
      {"encoded-nul", info(f + "/a%00b", "2024-01-01T00:00:00"), false, 0},
      {"no-path", "[Trash Info]\nDeletionDate=2024-01-01T00:00:00\n", false, 0},
      {"empty-path", info("", "2024-01-01T00:00:00"), false, 0},
      {"root-path", info("/", "2024-01-01T00:00:00"), false, 0},
      {"other-group", "[Other]\nPath=" + f + "/other-group\n", false, 0},
      {"binary", std::string("\0\xff\xfe[Trash Info\n\x01Path", 19), false, 0},
  });
  for (const auto& c : cases) plant(c.name, c.info);
  // An info file whose item is missing from files/ is not listed.
  write_text(trash() / "info/no-item.trashinfo", info(f + "/no-item", "2024-01-01T00:00:00"));
  // A name without the .trashinfo suffix is ignored even though files/ holds a match.
  write_text(trash() / "info/not-an-info-file", info(f + "/x", "2024-01-01T00:00:00"));
  write_text(trash() / "files/not-an-info-file", "x");
  // A folder named like an info file is skipped without stopping the listing.
  fs::create_directories(trash() / "info/dir.trashinfo");
  fs::create_directories(trash() / "files/dir");

  auto items = items_from(work);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto it =
        std::find_if(items.begin(), items.end(), [&](const BinItem& i) { return i.binPath.filename() == c.name; });
    ASSERT_EQ(it != items.end(), c.listed);
    if (!c.listed) continue;
    EXPECT_EQ(it->originalFolder, work);
    EXPECT_EQ(it->originalName, c.name);
    EXPECT_EQ(it->deletedAt, c.deleted_at);
  }
  // Exactly the six listed cases; none of the planted oddities adds an entry.
  EXPECT_EQ(items.size(), 6u);
}

TEST_F(TrashLayer, AMissingTrashIsEmptyButAnUnreadableOneIsAFailure) {
  // With no trash folder yet the listing succeeds and is empty.
  EXPECT_TRUE(items_from(work).empty());
  fs::create_directories(trash() / "files");
  // An info/ that is a plain file makes the trash unreadable, which is an error rather than an
  // empty result.
  write_text(trash() / "info", "not a folder");
  auto r = list_bin_items();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Trash operation failed: ")) << r.error();
}

TEST_F(TrashLayer, RestorePutsTheItemBackAndRefusesWhatIsInTheWay) {
  fs::path p = file("m/model.gguf", "weights");
  ASSERT_TRUE(trash_path(p));
  auto items = items_from(work);
  ASSERT_EQ(items.size(), 1u);

  // A new file at the original path blocks the restore; the error names that path and the new file
  // is left alone.
  write_text(p, "new");
  auto blocked = restore_bin_item(items[0]);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "Trash operation failed: " + p.native() + " is in the way");
  EXPECT_EQ(read_text(p), "new");
  fs::remove(p);
  fs::create_symlink(work / "nowhere", p);
  EXPECT_FALSE(restore_bin_item(items[0])) << "a dangling link is in the way too";
  fs::remove(p);

  // With the original folder moved away the restore must fail without recreating it.
  fs::rename(work / "m", work / "m-moved");
  auto gone = restore_bin_item(items[0]);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().starts_with("Trash operation failed: ")) << gone.error();
  EXPECT_FALSE(fs::exists(work / "m")) << "the original folder is never created";
  fs::rename(work / "m-moved", work / "m");

  // Success puts the content back, removes the info file and leaves nothing to list.
  ASSERT_TRUE(restore_bin_item(items[0]));
  EXPECT_EQ(read_text(p), "weights");
  EXPECT_FALSE(fs::exists(trash() / "info/model.gguf.trashinfo"));
  EXPECT_TRUE(items_from(work).empty());
}

TEST_F(TrashLayer, PurgeRemovesATreeWithoutFollowingLinksInside) {
  fs::path keep = file("outside/keep.bin", "keep");
  file("model/blob");
  // The link points out of the trashed tree; purging must remove the link, not what it points to.
  fs::create_symlink(work / "outside", work / "model/link-to-outside");
  ASSERT_TRUE(trash_path(work / "model"));
  auto items = items_from(work);
  ASSERT_EQ(items.size(), 1u);
  ASSERT_TRUE(purge_bin_item(items[0]));
  EXPECT_FALSE(fs::exists(trash() / "files/model"));
  EXPECT_FALSE(fs::exists(trash() / "info/model.trashinfo"));
  EXPECT_EQ(read_text(keep), "keep");
  EXPECT_TRUE(items_from(work).empty());
}

// /dev/shm is a tmpfs: a file system of its own, with a top-directory trash.
class TopDirTrash : public TrashHome {
 protected:
  void SetUp() override {
    TrashHome::SetUp();
    struct stat shm {
    }, tmp{};
    // Skips when /dev/shm cannot be stat'ed, shares work's device or is not writable, since then
    // no top-directory trash would be chosen.
    if (::stat("/dev/shm", &shm) != 0 || ::stat(work.c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev ||
        ::access("/dev/shm", W_OK) != 0)
      GTEST_SKIP() << "/dev/shm is not a separate writable file system here";
    // shm_dir is this test's own folder; shm_trash is the top-directory trash expected there,
    // named with the effective uid.
    shm_dir = make_temp_dir("/dev/shm", "tarnwell-trash");
    shm_trash = "/dev/shm/.Trash-" + std::to_string(::geteuid());
  }
  void TearDown() override {
    // shm_dir is still empty after a skipped SetUp, so nothing is purged then.
    if (!shm_dir.empty()) {
      // Purge what this test left in the shared top-directory trash; the trash folder itself stays, as
      // another test may be using it.
      for (const auto& item : items_from(shm_dir)) (void)purge_bin_item(item);
      std::error_code ec;
      fs::remove_all(shm_dir, ec);
    }
    TrashHome::TearDown();
  }
  fs::path shm_dir, shm_trash;
};

TEST_F(TopDirTrash, AnItemOnAnotherFileSystemGoesToItsTopDirectoryTrash) {
  // The trash of /dev/shm is shared with other runs: a name of this run's own keeps the expectations exact.
  std::string name = "big model " + shm_dir.filename().native() + ".gguf";
  fs::path p = shm_dir / name;
  write_text(p, "weights");
  ino_t ino = inode_of(p);
  auto made = trash_path(p);
  ASSERT_TRUE(made) << made.error();

  EXPECT_FALSE(fs::exists(trash() / "files")) << "nothing went to the home trash";
  fs::path in_bin = shm_trash / "files" / name;
  EXPECT_EQ(inode_of(in_bin), ino) << "renamed within its file system, not copied";
  std::string info = read_text(shm_trash / "info" / (name + ".trashinfo"));
  std::string rel = shm_dir.filename().native();
  // Top-directory Path= values are relative to /dev/shm, so they start with the folder name, not a
  // slash.
  EXPECT_TRUE(info.starts_with("[Trash Info]\nPath=" + rel + "/big%20model%20" + rel + ".gguf\n")) << info;

  auto items = items_from(shm_dir);
  ASSERT_EQ(items.size(), 1u) << "listed once although /dev/shm may be mounted twice";
  EXPECT_EQ(items[0].binPath, in_bin);
  EXPECT_EQ(items[0].originalFolder, shm_dir);
  EXPECT_EQ(items[0].originalName, name);
  expect_same_item(*made, items[0], ino);

  ASSERT_TRUE(restore_bin_item(items[0]));
  EXPECT_EQ(read_text(p), "weights");
  // The same inode after restore shows a rename back, not a copy.
  EXPECT_EQ(inode_of(p), ino);
}

}  // namespace

namespace {

class TopDirChoice : public TrashHome {};

TEST_F(TopDirChoice, OnlyARealStickySharedTrashOrAFolderOfOurOwnIsUsed) {
  // The effective uid as text, used in .Trash-<uid> and .Trash/<uid>.
  const std::string uid = std::to_string(::geteuid());
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> prepare;
    std::optional<std::string> chosen;  // relative to the top directory
  };
  // Mode 01777 is world-writable with the sticky bit, the only shared .Trash the layer accepts.
  auto sticky = [](const fs::path& d) {
    fs::create_directories(d);
    ::chmod(d.c_str(), 01777);
  };
  // Only a real sticky .Trash yields .Trash/<uid>; any other .Trash falls back to .Trash-<uid>; a
  // link at .Trash-<uid> leaves no choice.
  const auto cases = std::to_array<Case>({
      {"nothing there: a folder of our own", [](const fs::path&) {}, ".Trash-" + uid},
      {"sticky shared trash", [&](const fs::path& t) { sticky(t / ".Trash"); }, ".Trash/" + uid},
      {"shared trash without the sticky bit",
       [](const fs::path& t) {
         fs::create_directories(t / ".Trash");
         ::chmod((t / ".Trash").c_str(), 0777);
       },
       ".Trash-" + uid},
      {"shared trash that is a link",
       [&](const fs::path& t) {
         sticky(t / "elsewhere");
         fs::create_directory_symlink(t / "elsewhere", t / ".Trash");
       },
       ".Trash-" + uid},
      {"our folder in the shared trash is a link",
       [&](const fs::path& t) {
         sticky(t / ".Trash");
         fs::create_directories(t / "mine");
         fs::create_directory_symlink(t / "mine", t / ".Trash" / uid);
       },
       ".Trash-" + uid},
      {"own trash that is a link and nothing else",
       [&](const fs::path& t) {
         fs::create_directories(t / "mine");
         fs::create_directory_symlink(t / "mine", t / (".Trash-" + uid));
       },
       std::nullopt},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    // Each case gets a fresh top directory so earlier cases cannot leak in.
    fs::path top = work / ("top" + std::to_string(i));
    fs::create_directories(top);
    cases[i].prepare(top);
    // recursive_directory_iterator does not follow directory links by default, so the snapshot
    // lists links themselves.
    auto entries = [&] {
      std::vector<fs::path> all;
      for (const auto& e : fs::recursive_directory_iterator(top)) all.push_back(e.path());
      return all;
    };
    auto before = entries();
    // In every case no usable trash exists yet, so a lookup without create finds none.
    EXPECT_FALSE(topdir_trash_folder(top, false));
    EXPECT_EQ(entries(), before) << "a lookup without create makes nothing";
    auto got = topdir_trash_folder(top, true);
    ASSERT_EQ(got.has_value(), cases[i].chosen.has_value()) << (got ? got->native() : "none");
    if (!got) continue;
    EXPECT_EQ(*got, top / *cases[i].chosen);
    struct stat st {};
    // lstat, so a link standing where the folder should be would fail S_ISDIR.
    ASSERT_EQ(::lstat(got->c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  if (::geteuid() == 0) {
    // A folder of someone else's is never used (root can hand one to another user to show it).
    fs::path top = work / "foreign";
    fs::create_directories(top / (".Trash-" + uid));
    ASSERT_EQ(::chown((top / (".Trash-" + uid)).c_str(), 4321, 4321), 0);
    EXPECT_FALSE(topdir_trash_folder(top, true));
  }
}

}  // namespace

namespace {

// Mounts made in a mount namespace of the harness's own, so they vanish with it and no other test sees them.
class OwnMounts : public TrashHome {
 protected:
  void SetUp() override {
    TrashHome::SetUp();
    // The probe mount lives in a namespace that ends with the command; a nonzero status skips
    // every test of the fixture.
    fs::path probe = work / "probe";
    fs::create_directories(probe);
    std::string cmd = "unshare --mount --propagation private mount -t tmpfs none '" + probe.native() + "' 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "mounting is not allowed here";
  }
  // Runs setup (shell lines) and then the harness with the request, in one namespace; its answer.
  nlohmann::json run(const std::string& setup, const nlohmann::json& request) {
    // One request line, fed to the harness on stdin.
    write_text(work / "requests", request.dump() + "\n");
    // set -e stops at the first failing setup line, so the harness never runs on a half-built
    // setup; exec keeps it in the namespace holding the mounts.
    write_text(work / "setup.sh", "set -e\n" + setup + "\nexec '" + TARNWELL_HARNESS_PATH + "' <'" +
                                      (work / "requests").native() + "' >'" + (work / "answers").native() + "'\n");
    std::string cmd = "unshare --mount --propagation private sh '" + (work / "setup.sh").native() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    // Parsing without exceptions gives a discarded value on bad output, so later checks fail with
    // its dump instead of throwing.
    return nlohmann::json::parse(read_text(work / "answers"), nullptr, false);
  }
  static nlohmann::json request(int id, const std::string& cmd, nlohmann::json args = nlohmann::json::object()) {
    return {{"id", id}, {"cmd", cmd}, {"args", std::move(args)}};
  }
  static nlohmann::json trash_request(int id, const fs::path& p) {
    // A move_to_trash request for one path; the other fields are fixed.
    return request(id, "move_to_trash",
                   {{"modelId", "m"}, {"modelName", "M"}, {"source", "Custom"}, {"sizeBytes", 1}, {"allPaths", {p}}});
  }
  static std::string quoted(const fs::path& p) { return "'" + p.native() + "'"; }
};

TEST_F(OwnMounts, ABrokenTrashOnAnotherMountIsLeftOutOfTheListing) {
  fs::path p = file("m.gguf", "weights");
  fs::path mnt = work / "stick";
  fs::create_directories(mnt);
  const std::string uid = std::to_string(::geteuid());
  // info/ that is a file: that trash cannot be read, the home trash can.
  std::string setup = "mount -t tmpfs none " + quoted(mnt) + "\nmkdir -p " + quoted(mnt / (".Trash-" + uid) / "files") +
                      "\n: > " + quoted(mnt / (".Trash-" + uid) / "info");
  // Each run is a new namespace, so the same setup is passed to every run to rebuild the mount.
  auto trashed = run(setup, trash_request(1, p));
  ASSERT_EQ(trashed["value"]["success"], true) << trashed.dump();
  auto listed = run(setup, request(1, "scan_trash"));
  // Only the home-trash item is listed; the broken trash on the mount is skipped.
  ASSERT_EQ(listed["value"].size(), 1u) << listed.dump();
  auto restored = run(setup, request(1, "restore_from_trash", {{"entryId", listed["value"][0]["id"]}}));
  EXPECT_EQ(restored["ok"], true) << restored.dump();
  EXPECT_EQ(read_text(p), "weights");
}

TEST_F(OwnMounts, AnItemOnABindMountOfTheSameDeviceGoesToTheTrashOfThatMount) {
  fs::path store = work / "store", models = work / "models";
  write_text(store / "m.gguf", "weights");
  fs::create_directories(models);
  // A bind mount shares the device, so the device number alone cannot tell the two folders apart.
  std::string setup = "mount --bind " + quoted(store) + " " + quoted(models);
  auto trashed = run(setup, trash_request(1, models / "m.gguf"));
  ASSERT_EQ(trashed["value"]["success"], true) << trashed.dump();
  const fs::path bin = models / (".Trash-" + std::to_string(::geteuid())) / "files/m.gguf";
  // The log is read outside the namespace and holds the path under the mount as seen inside it.
  auto log = load_trash_log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].trashedPaths, std::vector<std::string>{bin.native()});
  EXPECT_FALSE(fs::exists(trash() / "files")) << "not the home trash, which a rename cannot reach";

  auto listed = run(setup, request(1, "scan_trash"));
  EXPECT_EQ(listed["value"].size(), 1u) << listed.dump();
  auto restored = run(setup, request(1, "restore_from_trash", {{"entryId", log[0].id}}));
  EXPECT_EQ(restored["ok"], true) << restored.dump();
  // Outside the namespace models is empty, so the restored file is read through store, which the
  // bind mount wrote into.
  EXPECT_EQ(read_text(store / "m.gguf"), "weights");
}

}  // namespace

namespace {

class NamedTrash : public TrashHome {};

// A trash folder named by the restore log (a btrfs subvolume's, which has no mount) is read with the checks of
// any top directory's trash, and its relative Path= values are relative to that top directory.
TEST_F(NamedTrash, OnlyATopDirectorysTrashIsReadAndItsPathsAreRelativeToIt) {
  const std::string uid = std::to_string(::geteuid());
  struct Case {
    const char* what;
    std::string folder;  // relative to the top directory
    std::function<void(const fs::path&)> prepare;
    bool read;
  };
  // Writes one item and its info with the relative Path dir/a.gguf.
  auto plant_in = [](const fs::path& trash) {
    write_text(trash / "files/a.gguf", "a");
    write_text(trash / "info/a.gguf.trashinfo", info("dir/a.gguf", "2026-01-02T03:04:05"));
  };
  const auto cases = std::to_array<Case>({
      {"a folder of our own", ".Trash-" + uid, [&](const fs::path& t) { plant_in(t / (".Trash-" + uid)); }, true},
      {"ours in a sticky shared trash", ".Trash/" + uid,
       [&](const fs::path& t) {
         // plant_in creates .Trash, so its mode can only be set afterwards.
         plant_in(t / ".Trash" / uid);
         ::chmod((t / ".Trash").c_str(), 01777);
       },
       true},
      {"ours in a shared trash without the sticky bit", ".Trash/" + uid,
       [&](const fs::path& t) {
         plant_in(t / ".Trash" / uid);
         ::chmod((t / ".Trash").c_str(), 0777);
       },
       false},
      {"a link to a trash elsewhere", ".Trash-" + uid,
       [&](const fs::path& t) {
         plant_in(t / "elsewhere");
         fs::create_directory_symlink(t / "elsewhere", t / (".Trash-" + uid));
       },
       false},
      {"a folder that is no trash", "bin", [&](const fs::path& t) { plant_in(t / "bin"); }, false},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path top = work / "volume";
    // The same top is reused, so it is cleared before each case.
    fs::remove_all(top);
    fs::create_directories(top);
    c.prepare(top);
    const fs::path folder = top / c.folder;
    // Only that folder is read; a read item's relative Path must resolve against top, giving
    // top/dir.
    auto listing = list_trashes({folder});
    ASSERT_TRUE(listing) << listing.error();
    const bool listed = std::ranges::any_of(listing->items, [&](const BinItem& item) {
      return item.originalFolder == top / "dir" && item.originalName == "a.gguf" &&
             item.binPath == folder / "files/a.gguf";
    });
    EXPECT_EQ(listed, c.read);
    // readFolders names the folder once when it was read and not at all otherwise.
    EXPECT_EQ(std::ranges::count(listing->readFolders, folder), c.read ? 1 : 0);
  }
}

}  // namespace
