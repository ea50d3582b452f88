/*
 * Drives the trash commands against a temporary home with a freedesktop Trash. move_to_trash moves
 * the given paths and writes one restore-log entry per call, for the paths it actually moved.
 * scan_trash lists the entries whose items are still in the Trash, and restore_from_trash and
 * delete_permanently act on an entry by id. Tests check the outcome fields and the state of the
 * Trash and the log on disk. Failures are injected by blocking folders, claiming busy paths,
 * killing a child process and running commands on several threads.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <thread>

#include "platform/freedesktop/freedesktop_trash.h"
#include "platform/freedesktop/trash_date.h"
#include "platform/system/busy_paths.h"
#include "platform/text/text.h"
#include "test_trash_fixture.h"
#include "trash/commands.h"
#include "trash/lookup.h"

using namespace tarnwell;
using namespace trash_test;

namespace {

class TrashCommands : public TrashHome {
 protected:
  // Forwards to move_to_trash with a display name built from the id, the source "Custom" and a
  // size. As a later test shows, the log stores the bytes actually moved rather than this size.
  TrashOutcome put(const std::vector<std::string>& paths, const std::string& id = "m", std::uint64_t size = 42) {
    return move_to_trash(id, "Model " + id, "Custom", size, paths);
  }
  // Gives the entry ids in order, so whole logs or listings compare as plain vectors.
  std::vector<std::string> ids(const std::vector<TrashEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.id);
    return out;
  }
};

// Neither an empty list nor a list of missing paths counts as success, yet neither sets an error,
// and no log file is created. The NUL path is built with an explicit length of 4 so it stays whole
// and names nothing.
TEST_F(TrashCommands, NothingToTrashWritesNoEntry) {
  file("x");  // a path cut short at a NUL would name it
  for (const auto& paths :
       {std::vector<std::string>{},
        {(work / "gone").native(), (work / "also/gone").native(), work.native() + std::string("/x\0y", 4)}}) {
    auto out = put(paths);
    EXPECT_FALSE(out.success);
    EXPECT_TRUE(out.deletedPaths.empty());
    EXPECT_FALSE(out.error);
  }
  EXPECT_FALSE(fs::exists(log_file()));
  EXPECT_TRUE(fs::exists(work / "x"));
}

TEST_F(TrashCommands, TrashRecordsOneEntryForWhatWasMoved) {
  fs::path folder = work / "model";
  file("model/blob.bin");
  fs::path inside = folder / "blob.bin";
  fs::create_symlink(work / "nowhere", work / "dangling");
  auto before = std::chrono::system_clock::now();
  // The folder is listed twice and a file inside it once. The folder moves once, taking the inner
  // file with it, and the inner path and the duplicate are absent from deletedPaths. The dangling
  // link moves as a link.
  auto out = put({folder.native(), inside.native(), folder.native(), (work / "dangling").native()}, "llama-3:8b", 7);
  EXPECT_TRUE(out.success);
  EXPECT_FALSE(out.error);
  EXPECT_EQ(out.deletedPaths, (std::vector<std::string>{folder.native(), (work / "dangling").native()}));
  // Keys are spelled in camel case, and error serializes as null when there is none.
  EXPECT_EQ(to_json(out).dump(), R"({"success":true,"deletedPaths":[")" + folder.native() + R"(",")" +
                                     (work / "dangling").native() + R"("],"error":null})");

  auto log = load_trash_log();
  ASSERT_EQ(log.size(), 1u);
  const auto& e = log[0];
  // The id is the given id, a dash and a decimal number; 11 is the length of "llama-3:8b-".
  ASSERT_TRUE(e.id.starts_with("llama-3:8b-"));
  std::string ns = e.id.substr(11);
  ASSERT_FALSE(ns.empty());
  EXPECT_EQ(ns.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_TRUE(ns.ends_with("00")) << "100 ns resolution";
  EXPECT_EQ(e.modelName, "Model llama-3:8b");
  EXPECT_EQ(e.source, "Custom");
  EXPECT_EQ(e.sizeBytes, 7u);
  EXPECT_EQ(e.originalPaths, out.deletedPaths);
  EXPECT_EQ(e.trashedPaths,
            (std::vector<std::string>{(trash() / "files/model").native(), (trash() / "files/dangling").native()}));
  // trashedAt is in whole seconds, and up to 5 seconds after the test began are allowed.
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count();
  EXPECT_GE(e.trashedAt, secs);
  EXPECT_LE(e.trashedAt, secs + 5);
  EXPECT_TRUE(fs::is_symlink(trash() / "files/dangling"));
}

TEST_F(TrashCommands, AFailedPathIsReportedAndTheRestStillTrashed) {
  fs::path ok = file("b.gguf");
  // /proc/version cannot be moved to the Trash. Its failure is reported while b.gguf is still
  // trashed.
  auto out = put({"/proc/version", ok.native()}, "m", 1000);
  EXPECT_FALSE(out.success);
  EXPECT_EQ(out.deletedPaths, std::vector<std::string>{ok.native()});
  ASSERT_TRUE(out.error);
  EXPECT_TRUE(out.error->starts_with("Could not trash /proc/version: Trash operation failed: ")) << *out.error;
  auto log = load_trash_log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].originalPaths, std::vector<std::string>{ok.native()});
  // The 4 bytes are the default content the fixture's file() writes.
  EXPECT_EQ(log[0].sizeBytes, 4u) << "the bytes of what went, not the size sent";
}

TEST_F(TrashCommands, RelativePathsAreRefusedAndTheOthersStillTrashed) {
  fs::path ok = file("b.gguf");
  file("f");
  fs::path before = fs::current_path();
  fs::current_path(work);  // where a relative path would land
  auto out = put({"f", "./f", ok.native()});
  fs::current_path(before);
  EXPECT_FALSE(out.success);
  // "./f" is refused too, but only the first failure's message is kept.
  EXPECT_EQ(out.error, "Not an absolute path: f");
  EXPECT_EQ(out.deletedPaths, std::vector<std::string>{ok.native()});
  EXPECT_TRUE(fs::exists(work / "f"));
  auto log = load_trash_log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].trashedPaths, std::vector<std::string>{(trash() / "files/b.gguf").native()});
}

// The page knows a name that is not UTF-8 only as lossy text.
TEST_F(TrashCommands, ANameThatIsNotUtf8IsTrashedRestoredAndDeleted) {
  // The lossy text of the raw name maps back to the one file that reads that way, and the repeated
  // text is trashed only once. Restore puts back the raw name, and a second trash followed by
  // delete forever leaves both the files folder and the log empty.
  fs::path raw = file("m\xff.gguf", "weights");
  const std::string text = lossy_utf8(raw.native());
  auto out = put({text, text});
  EXPECT_TRUE(out.success);
  EXPECT_FALSE(out.error);
  EXPECT_EQ(out.deletedPaths, std::vector<std::string>{text});
  EXPECT_FALSE(fs::exists(raw));
  auto listed = scan_trash();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].trashedPaths, std::vector<std::string>{lossy_utf8((trash() / "files/m\xff.gguf").native())});

  ASSERT_TRUE(restore_from_trash(listed[0].id));
  EXPECT_EQ(read_text(raw), "weights");
  ASSERT_TRUE(put({text}).success);
  ASSERT_TRUE(delete_permanently(load_trash_log()[0].id));
  EXPECT_TRUE(fs::is_empty(trash() / "files"));
  EXPECT_EQ(read_text(log_file()), "[]");
}

// Lossy text that matches two raw names, or a raw name and a name with a literal replacement
// character, is refused rather than resolved by picking one.
TEST_F(TrashCommands, NamesThatReadTheSameAreNeverGuessedBetween) {
  const std::string fffd = "\xEF\xBF\xBD";
  auto failure = [](const std::string& p) {
    return p + " matches no file or more than one file on disk; rename the file and scan again";
  };
  for (const char* name : {"a\xff.gguf", "a\xfe.gguf", "b\xff.gguf", "b\xEF\xBF\xBD.gguf"}) file(name);
  for (const std::string& text : {work.native() + "/a" + fffd + ".gguf", work.native() + "/b" + fffd + ".gguf"}) {
    SCOPED_TRACE(text);
    auto out = put({text});
    EXPECT_FALSE(out.success);
    EXPECT_TRUE(out.deletedPaths.empty());
    EXPECT_EQ(out.error, failure(text));
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(work), fs::directory_iterator()), 4) << "nothing was touched";
  EXPECT_FALSE(fs::exists(log_file()));

  // Trashed one at a time while each was alone, the two items read the same: restore and delete refuse too.
  const std::string c = work.native() + "/c" + fffd + ".gguf";
  fs::path first = file("c\xff.gguf", "first");
  ASSERT_TRUE(put({c}, "one").success);
  fs::path second = file("c\xfe.gguf", "second");
  ASSERT_TRUE(put({c}, "two").success);
  auto log = load_trash_log();
  ASSERT_EQ(log.size(), 2u);
  // Both commands refuse with the same message, and the log and both items stay untouched.
  EXPECT_EQ(restore_from_trash(log[0].id), std::unexpected(failure(c)));
  EXPECT_EQ(delete_permanently(log[1].id), std::unexpected(failure(c)));
  EXPECT_EQ(load_trash_log(), log);
  EXPECT_EQ(read_text(trash() / "files/c\xff.gguf"), "first");
  EXPECT_EQ(read_text(trash() / "files/c\xfe.gguf"), "second");
}

TEST_F(TrashCommands, AnUnsavableLogIsReportedAfterTheMove) {
  // A file at the data folder's name makes the log unsavable. The move already done stands and is
  // listed in deletedPaths, while success is false.
  write_text(home / ".tarnwell", "blocks the data folder");
  fs::path p = file("a.gguf");
  auto out = put({p.native()});
  EXPECT_FALSE(out.success);
  EXPECT_EQ(out.deletedPaths, std::vector<std::string>{p.native()});
  ASSERT_TRUE(out.error);
  EXPECT_TRUE(out.error->starts_with("Trashed, but the restore log could not be saved: ")) << *out.error;
  EXPECT_TRUE(fs::exists(trash() / "files/a.gguf"));

  // The first message wins over the save failure.
  fs::path q = file("b.gguf");
  auto both = put({"/proc/version", q.native()});
  ASSERT_TRUE(both.error);
  EXPECT_TRUE(both.error->starts_with("Could not trash /proc/version: ")) << *both.error;
}

TEST_F(TrashCommands, ScanListsOnlyEntriesStillInTheTrashInLogOrder) {
  fs::path a = file("a.gguf"), b = file("b.gguf"), c1 = file("c/1"), c2 = file("c/2");
  ASSERT_TRUE(put({a.native()}, "a").success);
  ASSERT_TRUE(put({b.native()}, "b").success);
  ASSERT_TRUE(put({c1.native(), c2.native()}, "c").success);
  auto log = load_trash_log();
  // This hand-made entry lists no paths at all, so it has nothing left in the Trash.
  TrashEntry empty{"e-1", "hand-made", {}, {}, 0, 0, "Custom"};
  log.insert(log.begin(), empty);
  ASSERT_TRUE(save_trash_log(log));

  fs::remove(trash() / "files/b.gguf");  // emptied by hand
  fs::remove(trash() / "files/1");       // one of two paths left
  // The listing keeps a and also c, which still has one of its two items. It drops the empty entry
  // and b, whose item is gone.
  auto listed = scan_trash();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0], log[1]);
  EXPECT_EQ(listed[1], log[3]);
  EXPECT_EQ(load_trash_log().size(), 4u) << "scanning never writes the log";

  fs::remove_all(trash() / "info");
  // A file in place of the info folder makes the listing fail. The scan then answers empty rather
  // than an error.
  write_text(trash() / "info", "");  // the listing fails
  EXPECT_TRUE(scan_trash().empty());
}

TEST_F(TrashCommands, ScanWithAnUnusableLogIsEmpty) {
  ASSERT_TRUE(put({file("a.gguf").native()}).success);
  // One trailing byte makes the log unparsable, and the scan treats that as no entries.
  write_text(log_file(), read_text(log_file()) + "x");
  EXPECT_TRUE(scan_trash().empty());
}

TEST_F(TrashCommands, RestoreRoundTripLeavesAnEmptyLog) {
  fs::path a = file("m/a.gguf", "A"), b = file("m/sub/b.json", "B");
  ASSERT_TRUE(put({a.native(), b.native()}, "m").success);
  std::string id = load_trash_log()[0].id;
  // An unknown id fails without touching the real entry. After a successful restore the entry is
  // gone, so a second restore of it fails the same way.
  EXPECT_EQ(restore_from_trash("nope"), std::unexpected(std::string("Trash entry not found")));
  ASSERT_TRUE(restore_from_trash(id));
  EXPECT_EQ(read_text(a), "A");
  EXPECT_EQ(read_text(b), "B");
  EXPECT_EQ(read_text(log_file()), "[]");
  EXPECT_EQ(restore_from_trash(id), std::unexpected(std::string("Trash entry not found")));
}

// Restore works through the pairs in order. The entry is kept until every pair has gone back, so a
// retry can finish the job.
TEST_F(TrashCommands, RestoreStopsAtAnOccupiedPathAndFinishesOnceItIsFree) {
  fs::path a = file("a.gguf", "A"), b = file("b.gguf", "B");
  ASSERT_TRUE(put({a.native(), b.native()}).success);
  std::string id = load_trash_log()[0].id;
  write_text(b, "new B");
  const auto occupied = std::unexpected("Something already exists at " + b.native() + ". Move it away and try again.");
  EXPECT_EQ(restore_from_trash(id), occupied);
  EXPECT_EQ(read_text(a), "A") << "the pair before the collision stays restored";
  EXPECT_EQ(read_text(b), "new B");
  EXPECT_EQ(load_trash_log().size(), 1u);

  // The path put back already is no obstacle to a retry; the one still occupied is.
  EXPECT_EQ(restore_from_trash(id), occupied);
  fs::rename(b, work / "b-kept.gguf");
  ASSERT_TRUE(restore_from_trash(id));
  EXPECT_EQ(read_text(a), "A");
  EXPECT_EQ(read_text(b), "B");
  EXPECT_EQ(read_text(work / "b-kept.gguf"), "new B");
  EXPECT_EQ(read_text(log_file()), "[]");
}

TEST_F(TrashCommands, ARestoreKilledHalfwayIsFinishedByARetry) {
  constexpr int kPaths = 2000, kKilledAt = 1000;
  // The entry a trash of them would log, made by hand: 2,000 trashes would take most of the test's time.
  TrashEntry entry{"many-1", "many", {}, {}, 1, 1, "Custom"};
  // Stamps are recorded per item, as move_to_trash records them, so the hand-made entry matches a
  // real one.
  entry.trashedStamps.emplace();
  fs::create_directories(work / "many");
  for (int i = 0; i < kPaths; ++i) {
    const std::string name = "p" + std::to_string(i);
    entry.originalPaths.push_back((work / "many" / name).native());
    fs::path item = plant(name, info(entry.originalPaths.back(), "2026-01-01T00:00:00"));
    write_text(item, std::to_string(i));
    entry.trashedPaths.push_back(item.native());
    entry.trashedStamps->push_back(*stamp_of(BinItem{item, name, work / "many", 0, "2026-01-01T00:00:00"}));
  }
  ASSERT_TRUE(save_trash_log({entry}));
  const std::vector<std::string>& paths = entry.originalPaths;
  const std::string& id = entry.id;

  // The hook is set only in the child, so the parent's retry runs without it. _exit(0) is reached
  // only if the hook never fired, which the signal check below catches.
  pid_t pid = ::fork();
  if (pid == 0) {
    trash_test_hook = [](std::string_view point) {
      // The static counter counts restored items across calls in the child.
      static int restored = 0;
      if (point == "restored" && ++restored == kKilledAt) ::raise(SIGKILL);
    };
    (void)restore_from_trash(id);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the restore never got that far";
  auto count = [](const fs::path& folder) { return std::distance(fs::directory_iterator(folder), {}); };
  // The kill leaves exactly 1000 items back in place and 1000 in the Trash, and the entry is still
  // in the log.
  EXPECT_EQ(count(work / "many"), kKilledAt);
  EXPECT_EQ(count(trash() / "files"), kPaths - kKilledAt);
  EXPECT_EQ(load_trash_log().size(), 1u);

  ASSERT_TRUE(restore_from_trash(id));
  for (int i = 0; i < kPaths; ++i) ASSERT_EQ(read_text(paths[i]), std::to_string(i));
  EXPECT_TRUE(fs::is_empty(trash() / "files"));
  EXPECT_EQ(read_text(log_file()), "[]");
}

// An item whose Trash info file went bad (emptied, or not text any more) is still in the Trash: restore and
// delete forever say so and keep the entry, and the listing keeps it.
TEST_F(TrashCommands, AnItemWhoseInfoFileNoLongerReadsIsNeitherRestoredNorForgotten) {
  // One info file is empty and the other has a DeletionDate but no Path line.
  for (const char* info : {"", "[Trash Info]\nDeletionDate=2024-01-01T00:00:00\n"}) {
    SCOPED_TRACE(info);
    // Each case starts from a clean work folder, Trash and log.
    fs::remove_all(work);
    fs::remove_all(trash());
    fs::remove_all(log_file());
    const fs::path p = file("m.gguf", "A");
    ASSERT_TRUE(put({p.native()}, "a").success);
    const std::string id = load_trash_log()[0].id;
    write_text(trash() / "info/m.gguf.trashinfo", info);

    auto restored = restore_from_trash(id);
    ASSERT_FALSE(restored);
    EXPECT_NE(restored.error().find("cannot be read"), std::string::npos) << restored.error();
    auto purged = delete_permanently(id);
    ASSERT_FALSE(purged);
    EXPECT_NE(purged.error().find("cannot be read"), std::string::npos) << purged.error();
    EXPECT_EQ(read_text(trash() / "files/m.gguf"), "A");
    EXPECT_EQ(load_trash_log().size(), 1u);
    EXPECT_EQ(scan_trash().size(), 1u);
  }
}

// Model A goes back by a file manager's hand and is kept elsewhere; another file from the same place then goes
// to the Trash, by this program under the very name A had there (entry B), or by another program and later.
// A's entry must act on none of it.
TEST_F(TrashCommands, AStaleEntryNeverActsOnAnotherItemFromItsPlace) {
  struct Case {
    const char* what;
    bool restore;
    bool by_us;
  };
  const auto cases = std::to_array<Case>({
      {"delete forever, B trashed here", false, true},
      {"restore, B trashed here", true, true},
      {"delete forever, B trashed by another program", false, false},
      {"restore, B trashed by another program", true, false},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(work);
    fs::remove_all(trash());
    fs::remove_all(log_file());
    const fs::path p = file("m.gguf", "A");
    ASSERT_TRUE(put({p.native()}, "a").success);
    const TrashEntry a = load_trash_log()[0];
    // A is put back the way a file manager does it: the item is renamed out and its info file
    // removed. A is then kept under another name, and a new B takes A's old path.
    fs::rename(a.trashedPaths[0], p);
    fs::remove(trash() / "info/m.gguf.trashinfo");
    fs::rename(p, work / "kept-A.gguf");
    write_text(p, "B");
    fs::path b_item;
    if (c.by_us) {
      // In another second: a DeletionDate has whole seconds, and two trashes of one path that also take one
      // Trash name within a second cannot be told apart.
      while (deletion_date_now() == (*a.trashedStamps)[0].deletionDate)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ASSERT_TRUE(put({p.native()}, "b").success);
      b_item = load_trash_log()[1].trashedPaths[0];
      ASSERT_EQ(b_item, a.trashedPaths[0]) << "B took the name A had in the Trash";
    } else {
      // This stands in for another program's trash, with a different Trash name and a later date.
      b_item = trash() / "files/m.2.gguf";
      fs::rename(p, b_item);
      write_text(trash() / "info/m.2.gguf.trashinfo", info(p.native(), "2099-01-01T00:00:00"));
    }
    std::vector<std::string> listed =
        c.by_us ? std::vector<std::string>{load_trash_log()[1].id} : std::vector<std::string>{};
    // Only B's entry is listed when B was trashed here. A's entry is not listed in either case.
    EXPECT_EQ(ids(scan_trash()), listed) << "A is no longer in the Trash";

    // A's command succeeds because its item is gone. It only drops A's entry and leaves B and the
    // kept copy of A alone.
    EXPECT_TRUE(c.restore ? restore_from_trash(a.id) : delete_permanently(a.id));
    EXPECT_FALSE(fs::exists(p)) << "B stays in the Trash";
    EXPECT_EQ(read_text(b_item), "B");
    EXPECT_EQ(read_text(work / "kept-A.gguf"), "A");
    EXPECT_EQ(ids(load_trash_log()), listed);
  }
}

TEST_F(TrashCommands, RestoreIntoAVanishedFolderFailsAndKeepsEverything) {
  fs::path a = file("gone/a.gguf");
  ASSERT_TRUE(put({a.native()}).success);
  fs::remove_all(work / "gone");
  auto r = restore_from_trash(load_trash_log()[0].id);
  // The missing folder is not recreated. The item and the entry both remain.
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Cannot restore " + a.native() + ": Trash operation failed: ")) << r.error();
  EXPECT_TRUE(fs::exists(trash() / "files/a.gguf"));
  EXPECT_EQ(scan_trash().size(), 1u);
}

TEST_F(TrashCommands, EntriesWhoseItemsLeftTheTrashAreRemovedQuietly) {
  ASSERT_TRUE(put({file("a").native()}, "a").success);
  ASSERT_TRUE(put({file("b").native()}, "b").success);
  fs::remove(trash() / "files/a");
  fs::remove(trash() / "files/b");
  auto log = load_trash_log();
  // Both commands succeed quietly when an entry's items have already left the Trash, and the log
  // ends empty.
  EXPECT_TRUE(restore_from_trash(log[0].id));
  EXPECT_TRUE(delete_permanently(log[1].id));
  EXPECT_EQ(read_text(log_file()), "[]");
}

TEST_F(TrashCommands, AnUnreadableTrashFailsRestoreAndDeleteAndKeepsTheEntry) {
  ASSERT_TRUE(put({file("a").native()}).success);
  std::string id = load_trash_log()[0].id;
  fs::rename(trash() / "info", work / "info-aside");
  write_text(trash() / "info", "");
  // Both commands share one signature, so pointers to them run the same checks.
  for (auto* command : {&restore_from_trash, &delete_permanently}) {
    auto r = (*command)(id);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("The Trash could not be read: Trash operation failed: ")) << r.error();
    EXPECT_EQ(load_trash_log().size(), 1u);
  }
  fs::remove(trash() / "info");
  fs::rename(work / "info-aside", trash() / "info");
  EXPECT_TRUE(restore_from_trash(id));
  EXPECT_TRUE(fs::exists(work / "a"));
}

TEST_F(TrashCommands, DeleteForeverPurgesOwnItemsAndLeavesNewFilesAlone) {
  fs::path p = file("m.gguf", "first");
  ASSERT_TRUE(put({p.native()}, "one").success);
  write_text(p, "second");
  ASSERT_TRUE(put({p.native()}, "two").success);
  write_text(p, "third, not trashed");
  auto log = load_trash_log();
  ASSERT_EQ(log.size(), 2u);
  // Two trashes of one path get distinct Trash names.
  EXPECT_NE(log[0].trashedPaths[0], log[1].trashedPaths[0]);

  // Only the first entry's own item is purged. The new file at p and the second item stay.
  ASSERT_TRUE(delete_permanently(log[0].id));
  EXPECT_EQ(read_text(p), "third, not trashed");
  EXPECT_FALSE(fs::exists(log[0].trashedPaths[0]));
  EXPECT_EQ(read_text(log[1].trashedPaths[0]), "second");
  EXPECT_EQ(ids(load_trash_log()), std::vector<std::string>{log[1].id});

  // An entry of an older version, with no stamps and no recorded item: the latest deletion is taken.
  log = load_trash_log();
  log[0].trashedPaths[0] = "";
  log[0].trashedStamps.reset();
  ASSERT_TRUE(save_trash_log(log));
  // p is removed so the restore has a free target. It brings back "second", the latest deletion of
  // that path.
  fs::remove(p);
  ASSERT_TRUE(restore_from_trash(log[0].id));
  EXPECT_EQ(read_text(p), "second");
}

TEST_F(TrashCommands, DuplicateIdsActOnTheFirstAndRemoveAll) {
  ASSERT_TRUE(put({file("x").native()}, "x").success);
  ASSERT_TRUE(put({file("y").native()}, "y").success);
  auto log = load_trash_log();
  log[1].id = log[0].id;
  ASSERT_TRUE(save_trash_log(log));
  // Only the first entry with the id is acted on, so x returns and y stays in the Trash. Every
  // entry with that id is still removed from the log.
  ASSERT_TRUE(restore_from_trash(log[0].id));
  EXPECT_TRUE(fs::exists(work / "x"));
  EXPECT_FALSE(fs::exists(work / "y"));
  EXPECT_EQ(read_text(log_file()), "[]");
}

TEST_F(TrashCommands, UnevenHandEditedListsUseOnlyThePairs) {
  ASSERT_TRUE(put({file("x").native()}, "x").success);
  auto log = load_trash_log();
  log[0].originalPaths.push_back((work / "never-trashed").native());
  ASSERT_TRUE(save_trash_log(log));
  // The extra original path has no trashed partner and is ignored.
  ASSERT_TRUE(restore_from_trash(log[0].id));
  EXPECT_TRUE(fs::exists(work / "x"));
  EXPECT_EQ(read_text(log_file()), "[]");
}

TEST_F(TrashCommands, ConcurrentCommandsNeverLoseAnEntry) {
  constexpr int kModels = 16;
  std::vector<std::string> paths;
  for (int i = 0; i < kModels; ++i) paths.push_back(file("c/" + std::to_string(i)).native());
  ASSERT_TRUE(put({file("c/old").native()}, "old").success);
  std::string old_id = load_trash_log()[0].id;

  std::vector<std::thread> threads;
  // fixture::joined gives each thread its own id.
  for (int i = 0; i < kModels; ++i) threads.emplace_back([&, i] { (void)put({paths[i]}, fixture::joined("t", i)); });
  threads.emplace_back([&] { EXPECT_TRUE(restore_from_trash(old_id)); });
  for (auto& t : threads) t.join();

  auto log = load_trash_log();
  // The log ends with exactly the 16 new entries and without the restored one. None of the
  // concurrent writes replaced another.
  EXPECT_EQ(log.size(), static_cast<std::size_t>(kModels));
  for (const auto& e : log) EXPECT_NE(e.id, old_id);
  EXPECT_EQ(scan_trash().size(), static_cast<std::size_t>(kModels));
}

TEST_F(TrashCommands, TheTrashAndTheProgramsOwnFoldersAreNeverTrashed) {
  ASSERT_TRUE(put({file("first").native()}, "first").success);  // the Trash and the data folder exist
  fs::create_directory_symlink(trash(), work / "to-trash");
  const auto cases = std::to_array<std::pair<const char*, fs::path>>({
      {"the Trash's info folder", trash() / "info"},
      {"its files folder, written with a slash after it", trash() / "files/"},
      {"an item in it", trash() / "files/first"},
      {"the Trash", trash()},
      {"a folder holding it", home / ".local"},
      {"the data folder", home / ".tarnwell"},
      {"the restore log", log_file()},
      {"the home folder", home},
      {"the root", "/"},
      {"the info folder by way of a link", work / "to-trash/info"},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& [what, path] = cases[i];
    SCOPED_TRACE(what);
    fs::path beside = file("beside-" + std::to_string(i));
    // Each protected path is refused with the records message. The file beside it in the same call
    // is still trashed and logs its own entry, which gives 1 + 10 entries at the end.
    auto out = put({path.native(), beside.native()});
    EXPECT_FALSE(out.success);
    EXPECT_EQ(out.error, "Refusing to trash " + path.native() + ": it holds the Trash's or Tarnwell's own records");
    EXPECT_EQ(out.deletedPaths, std::vector<std::string>{beside.native()}) << "the other path is still trashed";
  }
  auto log = load_trash_log();
  ASSERT_EQ(log.size(), 1 + cases.size());
  EXPECT_EQ(read_text(trash() / "files/first"), "data");
  EXPECT_TRUE(fs::exists(trash() / "info/first.trashinfo"));
  EXPECT_EQ(scan_trash().size(), log.size());

  // A link to the Trash is only a link: it goes, the Trash stays.
  EXPECT_TRUE(put({(work / "to-trash").native()}).success);
  EXPECT_TRUE(fs::is_symlink(trash() / "files/to-trash"));
  ASSERT_TRUE(restore_from_trash(log[0].id));
  EXPECT_EQ(read_text(work / "first"), "data");
}

// A trash, restore or delete forever that would touch a path a move is working on fails for that path at once.
TEST_F(TrashCommands, PathsBeingMovedAreLeftAlone) {
  const fs::path folder = work / "models/snapshot";
  file("models/snapshot/weights.bin");
  file("models/snapshot/sub/config.json");
  const fs::path elsewhere = file("models/other.gguf");
  auto busy = [](const fs::path& p) { return p.native() + " is being moved; try again when the move has finished"; };
  struct Trashed {
    const char* name;
    std::vector<std::string> paths;
    std::string error;
    std::vector<std::string> deleted;
  };
  const auto cases = std::to_array<Trashed>({
      {"the path itself, beside another", {folder.native(), elsewhere.native()}, busy(folder), {elsewhere.native()}},
      {"a path below it", {(folder / "sub").native()}, busy(folder / "sub"), {}},
      {"the folder above it", {(work / "models").native()}, busy(work / "models"), {}},
  });
  {
    // The claim holds while the returned object lives, and it ends at the closing brace. Paths
    // below the claimed folder and folders above it count as busy too.
    auto claim = busy_paths().claim({folder});
    ASSERT_TRUE(claim);
    for (const Trashed& c : cases) {
      SCOPED_TRACE(c.name);
      auto out = put(c.paths);
      EXPECT_FALSE(out.success);
      EXPECT_EQ(out.error, c.error);
      EXPECT_EQ(out.deletedPaths, c.deleted);
    }
  }
  EXPECT_TRUE(fs::exists(folder / "sub/config.json"));
  EXPECT_FALSE(fs::exists(elsewhere));

  const std::string id = load_trash_log()[0].id;
  const fs::path item = trash() / "files/other.gguf";
  // Restore is refused while its destination is claimed, and delete forever while its Trash item
  // is claimed.
  for (auto [claimed, command] : {std::pair{elsewhere, &restore_from_trash}, std::pair{item, &delete_permanently}}) {
    auto claim = busy_paths().claim({claimed});
    ASSERT_TRUE(claim);
    EXPECT_EQ((*command)(id), std::unexpected(busy(claimed)));
    EXPECT_TRUE(fs::exists(item));
    EXPECT_EQ(load_trash_log().size(), 1u);
  }
  // With no claims left, the same entry restores normally.
  EXPECT_TRUE(restore_from_trash(id));
  EXPECT_EQ(read_text(elsewhere), "data");
}

}  // namespace
