/*
 * Tests the commands that move models to an external folder. pick_move_destination_folder asks the
 * GUI for a folder, checks it and records it in TrustedMoveDestinations, and
 * require_trusted_destination checks a path against those records. move_to_external and
 * move_models_to_external first refuse an untrusted destination, then an empty selection or
 * mismatched primary paths. Only then do they run a scan, resolve every id against it and move;
 * problems of the move itself come back inside a successful result. MoveCommandsTest supplies a
 * scripted dialog and a scan that returns models_ and counts its runs, while later tests use the
 * real scan, a small tmpfs and the JSON dispatcher.
 */
#include <sys/mount.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixture.h"
#include "harness_client.h"
#include "immutable.h"
#include "move_external/commands.h"
#include "move_external/trusted.h"
#include "scanner/scan_run.h"
#include "scripted_gui.h"

namespace tarnwell {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// The exact refusal for a destination that no pick has recorded; several tests compare against it.
constexpr const char* kUntrusted = "Choose the move destination with the app's folder picker before moving models";

// Builds a bare entry: its name is its id, primaryPath is the first path or empty, and sizeBytes
// and reclaimableBytes are both `bytes`.
ModelEntry model(std::string id, std::vector<std::string> paths, std::uint64_t bytes) {
  ModelEntry m;
  m.id = std::move(id);
  m.name = m.id;
  m.primaryPath = paths.empty() ? "" : paths.front();
  m.allPaths = std::move(paths);
  m.sizeBytes = m.reclaimableBytes = bytes;
  return m;
}

void write_file(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

class MoveCommandsTest : public ::testing::Test {
 protected:
  // dest_ exists from the start but stays untrusted until trust() picks it.
  void SetUp() override {
    root_ = home_.root();
    dest_ = root_ / "dest";
    fs::create_directories(dest_);
  }

  // The pick reads the queued answer, so the answer must be queued first. The ASSERT ends only
  // this helper, not the calling test.
  void trust(const fs::path& folder) {
    gui_.queue_answer(folder.native());
    ASSERT_TRUE(pick_move_destination_folder(gui_, trusted_));
  }

  // A scan that reports `models_` and counts its runs.
  ScanFn scan() {
    // models_ is copied when the scan runs, not when scan() is called, so a test can change
    // models_ between commands.
    return [this](bool include_loose) {
      ++scans_;
      last_include_loose_ = include_loose;
      ScanResult r;
      r.models = models_;
      return r;
    };
  }

  fixture::TempHome home_;  // TMPDIR too, for the link probe
  fs::path root_, dest_;
  fixture::ScriptedGui gui_;
  TrustedMoveDestinations trusted_;
  std::vector<ModelEntry> models_;
  int scans_ = 0;
  bool last_include_loose_ = false;
};

TEST_F(MoveCommandsTest, PickTrustsTheFolderUnderAnySpelling) {
  // The link lets one of the spellings below reach dest_ by another path.
  fs::create_directory_symlink(dest_, root_ / "via-link");
  gui_.queue_answer(std::nullopt);
  gui_.queue_answer(dest_.native() + "/");

  // A cancelled dialog succeeds with no folder and records nothing, so dest_ is still refused.
  auto cancelled = pick_move_destination_folder(gui_, trusted_);
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(*cancelled, std::nullopt);
  EXPECT_EQ(require_trusted_destination(dest_.native(), trusted_), std::unexpected(std::string(kUntrusted)));

  auto picked = pick_move_destination_folder(gui_, trusted_);
  ASSERT_TRUE(picked);
  // The returned text is what the dialog gave, while trust is recorded for the folder itself.
  EXPECT_EQ(*picked, dest_.native() + "/");  // as the dialog gave it
  const fixture::GuiEvent dialog{"dialog", "Select a destination folder for moved models"};
  EXPECT_THAT(gui_.events(), ElementsAre(dialog, dialog));

  // Trailing slashes, "//./", a link and ".." all resolve to dest_, and the check returns dest_ as
  // the fixture spells it.
  const auto spellings =
      std::to_array<std::string>({dest_.native(), dest_.native() + "/", dest_.native() + "//./",
                                  (root_ / "via-link").native(), (root_ / "tmp" / ".." / "dest").native()});
  for (const std::string& s : spellings) {
    SCOPED_TRACE(s);
    EXPECT_EQ(require_trusted_destination(s, trusted_), dest_);
  }
}

// A folder deleted after its pick is refused as missing, not as untrusted, so existence is checked
// before trust. Folders that exist but were never picked are accepted by a pick and refused by a
// move.
TEST_F(MoveCommandsTest, DestinationRefusals) {
  write_file(root_ / "file", "f");
  fs::create_symlink(root_ / "gone", root_ / "dangling");
  fs::create_directories(root_ / "other");
  fs::create_directory_symlink(root_ / "other", root_ / "link-to-other");
  fs::create_directories(root_ / "picked-then-deleted");
  trust(root_ / "picked-then-deleted");
  fs::remove(root_ / "picked-then-deleted");

  const std::string missing = "Cannot access destination folder: No such file or directory (os error 2)";
  struct Case {
    const char* name;
    fs::path dir;
    std::string pick_message;     // what the pick fails with ("" = the pick succeeds)
    std::string require_message;  // what a move to a folder never picked fails with
  };
  const auto cases = std::to_array<Case>({
      {"a file", root_ / "file", "Destination must be a folder", "Destination must be a folder"},
      {"missing", root_ / "missing", missing, missing},
      {"a dangling link", root_ / "dangling", missing, missing},
      {"picked, then deleted", root_ / "picked-then-deleted", missing, missing},
      {"an existing folder never picked", root_ / "other", "", kUntrusted},
      {"a link to a folder never picked", root_ / "link-to-other", "", kUntrusted},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(require_trusted_destination(c.dir.native(), trusted_), std::unexpected(c.require_message));
    // Cases a pick would accept are skipped here, since picking them would trust them.
    if (c.pick_message.empty()) continue;
    // A fresh record set per case keeps one pick from trusting anything for later cases.
    TrustedMoveDestinations fresh;
    gui_.queue_answer(c.dir.native());
    EXPECT_EQ(pick_move_destination_folder(gui_, fresh), std::unexpected(c.pick_message));
  }
}

// Trust is checked before the selection, so even an empty list gets kUntrusted, and neither check
// runs a scan.
TEST_F(MoveCommandsTest, ChecksRunTrustThenScanThenEngine) {
  write_file(root_ / "m" / "a.gguf", "a");
  models_ = {model("a", {(root_ / "m" / "a.gguf").native()}, 1)};
  const std::string untrusted = (root_ / "m").native();

  // Untrusted: refused before any scan, also with an empty selection.
  EXPECT_EQ(move_models_to_external(trusted_, untrusted, {}, true, true, std::nullopt, scan()),
            std::unexpected(std::string(kUntrusted)));
  EXPECT_EQ(move_to_external(trusted_, untrusted, "a", true, true, std::nullopt, scan()),
            std::unexpected(std::string(kUntrusted)));
  EXPECT_EQ(scans_, 0);

  trust(dest_);
  EXPECT_EQ(move_models_to_external(trusted_, dest_.native(), {}, true, true, std::nullopt, scan()),
            std::unexpected(std::string("No models were selected")));
  EXPECT_EQ(scans_, 0);

  // One unknown id stops the whole batch; the ids after it are not looked at.
  EXPECT_EQ(
      move_models_to_external(trusted_, dest_.native(), {"a", "nope", "also-nope"}, false, true, std::nullopt, scan()),
      std::unexpected(std::string("Model was not found in the latest scan: nope")));
  // Ids match with case, so "A" is unknown.
  EXPECT_EQ(move_to_external(trusted_, dest_.native(), "A", true, true, std::nullopt, scan()),
            std::unexpected(std::string("Model was not found in the latest scan: A")));
  // One scan ran for each command that passed the checks, and the last one was asked to include
  // loose files.
  EXPECT_EQ(scans_, 2);
  EXPECT_TRUE(last_include_loose_);
  // Every id is resolved before anything moves: "a" was known and listed first, yet it stayed
  // where it was.
  EXPECT_FALSE(fs::is_symlink(root_ / "m" / "a.gguf"));
  EXPECT_FALSE(fs::exists(dest_ / "a.gguf"));

  // Problems of the move itself come back inside the result; the command succeeds.
  models_ = {model("gone", {(root_ / "m" / "gone.gguf").native()}, 5)};
  auto gone = move_to_external(trusted_, dest_.native(), "gone", true, true, std::nullopt, scan());
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->error, "No existing model files were found to move");
}

TEST_F(MoveCommandsTest, MovesTheScannedPathsAndBytes) {
  write_file(root_ / "m" / "a.gguf", "a");
  write_file(root_ / "m" / "shared.bin", "s");
  write_file(root_ / "m" / "b.gguf", "b");
  write_file(root_ / "m" / "c.gguf", "c");
  const std::string m = (root_ / "m").native();
  models_ = {model("a", {m + "/a.gguf", m + "/shared.bin"}, 10), model("b", {m + "/b.gguf", m + "/shared.bin"}, 200),
             model("c", {m + "/c.gguf"}, 3000)};
  trust(dest_);

  // A single move places the file in dest_ under its own name and frees the model's 3,000 bytes.
  auto one = move_to_external(trusted_, dest_.native(), "c", true, true, std::nullopt, scan());
  ASSERT_TRUE(one);
  EXPECT_TRUE(one->success);
  EXPECT_THAT(one->movedTo, ElementsAre((dest_ / "c.gguf").native()));
  EXPECT_EQ(one->freedBytes, 3000u);

  // "a" twice: its paths move once and its bytes count once; the path it shares with "b" moves once.
  auto batch = move_models_to_external(trusted_, dest_.native(), {"a", "b", "a"}, false, true, std::nullopt, scan());
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->error, std::nullopt);
  EXPECT_THAT(batch->movedTo,
              ElementsAre((dest_ / "a.gguf").native(), (dest_ / "shared.bin").native(), (dest_ / "b.gguf").native()));
  EXPECT_THAT(batch->symlinksCreated, ElementsAre(m + "/a.gguf", m + "/shared.bin", m + "/b.gguf"));
  EXPECT_EQ(batch->freedBytes, 210u);
  // One scan per command.
  EXPECT_EQ(scans_, 2);
}

// Only a model whose every path moved frees its bytes: not the one that could not move, nor the one that moved in
// part.
TEST_F(MoveCommandsTest, FreedBytesCountOnlyTheModelsThatMovedWhole) {
  const std::string m = (root_ / "m").native();
  for (const char* name : {"whole.gguf", "stuck.gguf", "part-a.gguf", "part-b.gguf"})
    write_file(root_ / "m" / name, name);
  // The immutable flag keeps stuck.gguf and part-b.gguf from moving; where the flag cannot be set,
  // the test is skipped.
  if (!fixture::set_immutable(root_ / "m" / "stuck.gguf", true) ||
      !fixture::set_immutable(root_ / "m" / "part-b.gguf", true))
    GTEST_SKIP() << "the immutable flag cannot be set here";
  // Sizes 1, 20 and 300 are distinct, so freedBytes shows which models counted.
  models_ = {model("whole", {m + "/whole.gguf"}, 1), model("stuck", {m + "/stuck.gguf"}, 20),
             model("part", {m + "/part-a.gguf", m + "/part-b.gguf"}, 300)};
  trust(dest_);

  auto batch =
      move_models_to_external(trusted_, dest_.native(), {"whole", "stuck", "part"}, false, true, std::nullopt, scan());
  auto single = move_to_external(trusted_, dest_.native(), "stuck", false, true, std::nullopt, scan());
  // The flags are cleared before any ASSERT can end the test, so the files can be removed
  // afterwards.
  for (const char* name : {"stuck.gguf", "part-b.gguf"}) fixture::set_immutable(root_ / "m" / name, false);

  ASSERT_TRUE(batch);
  EXPECT_FALSE(batch->success);
  EXPECT_THAT(batch->movedTo, ElementsAre((dest_ / "whole.gguf").native(), (dest_ / "part-a.gguf").native()));
  // Only "whole" moved entirely. part-a.gguf moved, yet "part" frees none of its 300 bytes, and
  // "stuck" frees none of its 20.
  EXPECT_EQ(batch->freedBytes, 1u);
  ASSERT_TRUE(single);
  EXPECT_THAT(single->movedTo, ::testing::IsEmpty());
  EXPECT_EQ(single->freedBytes, 0u);
}

// Ids are positional: after one of two same-named files vanished, the other one took its id.
TEST_F(MoveCommandsTest, AnIdThatMovedToAnotherFileMovesNothing) {
  write_file(root_ / "b" / "m.gguf", "b");
  // The file at `vanished` is never created; the scan reports id "m" at `other`.
  const std::string vanished = (root_ / "a" / "m.gguf").native(), other = (root_ / "b" / "m.gguf").native();
  write_file(root_ / "x.gguf", "x");
  models_ = {model("m", {other}, 1), model("x", {(root_ / "x.gguf").native()}, 2)};
  trust(dest_);
  const std::string stale = "Model m is no longer at " + vanished + "; scan again";
  const std::string uneven = "primaryPaths must hold one path per model id";
  using Paths = std::optional<std::vector<std::string>>;
  struct Case {
    const char* name;
    std::vector<std::string> ids;
    Paths primary_paths;
    std::string error;
    int scans;
  };
  // A given primary path must equal the one the scan reports for that id; otherwise the command
  // stops with the stale message after one scan. A path count that differs from the id count is
  // refused before any scan.
  const auto cases = std::to_array<Case>({
      {"one stale id", {"m"}, Paths{{vanished}}, stale, 1},
      {"a stale id after a good one", {"x", "m"}, Paths{{(root_ / "x.gguf").native(), vanished}}, stale, 1},
      {"fewer paths than ids", {"x", "m"}, Paths{{other}}, uneven, 0},
      {"more paths than ids", {"m"}, Paths{{other, other}}, uneven, 0},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scans_ = 0;
    EXPECT_EQ(move_models_to_external(trusted_, dest_.native(), c.ids, true, true, c.primary_paths, scan()),
              std::unexpected(c.error));
    EXPECT_EQ(scans_, c.scans);
  }
  EXPECT_EQ(move_to_external(trusted_, dest_.native(), "m", true, true, vanished, scan()), std::unexpected(stale));
  EXPECT_FALSE(fs::is_symlink(other));
  // x.gguf was listed before the stale id, yet it did not move.
  EXPECT_FALSE(fs::is_symlink(root_ / "x.gguf"));

  // With the primary path the scan reports, the same id moves.
  auto moved = move_to_external(trusted_, dest_.native(), "m", true, true, other, scan());
  ASSERT_TRUE(moved);
  EXPECT_THAT(moved->movedTo, ElementsAre((dest_ / "m.gguf").native()));
}

// Names that are not UTF-8 reach the engine as lossy text; the move acts on the one file that text stands for.
TEST_F(MoveCommandsTest, LossyPathsMoveTheOneFileTheyStandFor) {
  // A plain one.gguf sits beside the raw-byte name and must stay untouched. Two different raw
  // bytes make the two "two" names read as the same text.
  const fs::path dir = root_ / "models";
  write_file(dir / "one\xff.gguf", "one");
  write_file(dir / "one.gguf", "plain");
  write_file(dir / "two\xfe.gguf", "a");
  write_file(dir / "two\xff.gguf", "b");
  const std::string lossy_one = (dir / "one\xEF\xBF\xBD.gguf").native();
  const std::string lossy_two = (dir / "two\xEF\xBF\xBD.gguf").native();
  const std::string lossy_none = (dir / "none\xEF\xBF\xBD.gguf").native();
  models_ = {model("one", {lossy_one}, 3), model("two", {lossy_two}, 1), model("none", {lossy_none}, 1)};
  trust(dest_);
  auto before = fixture::TempHome::read_text(dir / "two\xfe.gguf") + fixture::TempHome::read_text(dir / "two\xff.gguf");

  // "two" matches two files and "none" matches none. Both are refused inside the result, and the
  // contents of the two files stay unchanged.
  for (const std::string id : {"two", "none"}) {
    SCOPED_TRACE(id);
    const std::string& text = id == std::string("two") ? lossy_two : lossy_none;
    auto refused = move_to_external(trusted_, dest_.native(), id, true, true, std::nullopt, scan());
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->success);
    EXPECT_EQ(refused->error, text + " matches no file or more than one file on disk; rename the file and scan again");
  }
  EXPECT_EQ(fixture::TempHome::read_text(dir / "two\xfe.gguf") + fixture::TempHome::read_text(dir / "two\xff.gguf"),
            before);

  auto moved = move_models_to_external(trusted_, dest_.native(), {"one"}, true, true, std::nullopt, scan());
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->error, std::nullopt);
  // movedTo reports the destination as text with U+FFFD. The file really lands under its raw-byte
  // name, and the link is made at the raw-byte source.
  EXPECT_THAT(moved->movedTo, ElementsAre((dest_ / "one\xEF\xBF\xBD.gguf").native()));  // as text
  EXPECT_THAT(moved->symlinksCreated, ElementsAre(lossy_one));
  EXPECT_EQ(fixture::TempHome::read_text(dest_ / "one\xff.gguf"), "one");
  EXPECT_TRUE(fs::is_symlink(dir / "one\xff.gguf"));
  EXPECT_EQ(fixture::TempHome::read_text(dir / "one.gguf"), "plain");
}

// A move takes nothing out of the Trash or the data folder, nor a folder holding them, and puts nothing in them.
TEST_F(MoveCommandsTest, TheTrashAndTheProgramsOwnFoldersAreNeverMoved) {
  const fs::path home = home_.home(), trash = home / ".local/share/Trash";
  write_file(trash / "info" / "x.trashinfo", "[Trash Info]\n");
  fs::create_directories(trash / "files");
  write_file(home / ".tarnwell" / "trash_log.json", "[]");
  const fs::path ok = root_ / "models" / "ok.gguf";
  write_file(ok, "ok");
  trust(dest_);
  const std::string reason = ": it holds the Trash's or Tarnwell's own records";
  // A source that is the Trash's info folder, the .tarnwell folder, or a folder holding the Trash
  // is refused before any path moves, so ok.gguf, though listed first, stays too.
  for (const fs::path& source : {trash / "info", home / ".tarnwell", home / ".local"}) {
    SCOPED_TRACE(source);
    models_ = {model("m", {ok.native(), source.native()}, 1)};
    auto moved = move_models_to_external(trusted_, dest_.native(), {"m"}, true, true, std::nullopt, scan());
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->error, "Refusing to move " + source.native() + reason);
    EXPECT_TRUE(moved->movedTo.empty());
    EXPECT_FALSE(fs::is_symlink(source));
  }
  EXPECT_EQ(fixture::TempHome::read_text(ok), "ok");
  EXPECT_TRUE(fs::is_empty(dest_));

  // The same folders are refused as destinations already at the pick. Yet home, which holds both
  // the Trash and .tarnwell, is accepted, as the final trust() asserts.
  for (const fs::path& destination : {trash / "files", home / ".tarnwell"}) {
    SCOPED_TRACE(destination);
    gui_.queue_answer(destination.native());
    EXPECT_EQ(pick_move_destination_folder(gui_, trusted_),
              std::unexpected("Refusing to move " + destination.native() + reason));
  }
  // A folder that only holds a Trash, as the top of a drive does, takes moved models.
  trust(home);
}

// Ids match exactly, and the first scanned entry with an id wins, so the later "x" at /second is
// never chosen. Requested ids keep their order and their repeats. flatten_model_paths joins each
// entry's allPaths in order without removing repeats.
TEST(ResolveModels, FirstExactIdWinsAndOrderIsKept) {
  auto scan = [](bool) {
    ScanResult r;
    r.models = {model("x", {"/first"}, 1), model("X", {"/upper"}, 2), model("x", {"/second"}, 3),
                model("y", {"/y1", "/y2"}, 4)};
    return r;
  };
  auto got = resolve_models({"y", "x", "X", "x"}, true, scan);
  ASSERT_TRUE(got);
  std::vector<std::string> firsts;
  for (const ModelEntry& m : *got) firsts.push_back(m.allPaths.front());
  EXPECT_THAT(firsts, ElementsAre("/y1", "/first", "/upper", "/first"));
  EXPECT_THAT(flatten_model_paths(*got), ElementsAre("/y1", "/y2", "/first", "/upper", "/first"));
}

// The whole road with the real scan: a loose file in Downloads moves to another file system.
TEST(MoveFlow, MovedModelLeavesTheScanAndStillOpensAtItsOldPath) {
  // The real scan finds the 12,000,000-byte file in Downloads only when loose files are included.
  // The destination is a fresh folder under /dev/shm.
  fixture::TempHome home;
  const fs::path file =
      fixture::TempHome::make_file(home.home() / "Downloads" / "Tiny Model.Q4_K_M.gguf", 12'000'000, "GGUF-head");
  std::string tmpl = "/dev/shm/tarnwell-moveflow-XXXXXX";
  const fs::path dest = ::mkdtemp(tmpl.data());
  fixture::ScriptedGui gui;
  gui.queue_answer(dest.native());
  TrustedMoveDestinations trusted;
  ASSERT_TRUE(pick_move_destination_folder(gui, trusted));
  const std::string id = "loose-tiny_model.q4_k_m";

  // Without loose files the fresh scan does not report it, so nothing moves.
  EXPECT_EQ(move_to_external(trusted, dest.native(), id, false, true),
            std::unexpected("Model was not found in the latest scan: " + id));
  EXPECT_FALSE(fs::is_symlink(file));

  auto moved = move_to_external(trusted, dest.native(), id, true, true);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->error, std::nullopt);
  EXPECT_TRUE(moved->success);
  EXPECT_THAT(moved->movedTo, ElementsAre((dest / "Tiny Model.Q4_K_M.gguf").native()));
  EXPECT_THAT(moved->symlinksCreated, ElementsAre(file.native()));
  EXPECT_EQ(moved->freedBytes, 12'000'000u);

  // After the move, the old path is a link to the moved file and the scan lists nothing there.
  // Reading through the link gives the same bytes and size, and a second move of the id finds
  // nothing.
  for (const ModelEntry& m : run_scan(true).models) EXPECT_NE(m.primaryPath, file.native());
  EXPECT_TRUE(fs::is_symlink(file));
  EXPECT_EQ(fixture::TempHome::read_text(file).substr(0, 9), "GGUF-head");
  EXPECT_EQ(fs::file_size(file), 12'000'000u);
  EXPECT_EQ(move_to_external(trusted, dest.native(), id, true, true),
            std::unexpected("Model was not found in the latest scan: " + id));
  fs::remove_all(dest);
}

// A tag whose layer does not fit on the drive keeps its manifest, so it stays listed, with the blob that did
// move counted nowhere; once the drive has room, the same move finishes it.
TEST(OllamaMove, ATagWhoseBlobDidNotFitStaysListedAndTheSameMoveFinishesItLater) {
  fixture::TempHome home;
  const fs::path store = home.home() / ".ollama" / "models";
  const std::string config = std::string(64, 'c'), layer = std::string(64, 'b');
  const fs::path config_blob = fixture::TempHome::make_file(store / "blobs" / ("sha256-" + config), 4096, "cfg");
  // The manifest names a 4,096-byte config blob and a 3 << 20 = 3,145,728-byte layer. The 1 MiB
  // drive below holds the config but not the layer.
  const fs::path layer_blob = fixture::TempHome::make_file(store / "blobs" / ("sha256-" + layer), 3 << 20, "GGUF");
  const fs::path manifest = fixture::TempHome::write_text(
      store / "manifests" / "registry.ollama.ai" / "library" / "tiny" / "latest",
      R"({"config":{"digest":"sha256:)" + config + R"(","size":4096},"layers":[{"digest":"sha256:)" + layer +
          R"(","size":3145728}]})");
  const std::uint64_t manifest_len = fs::file_size(manifest);
  const fs::path drive = home.root() / "drive";
  fs::create_directories(drive);
  // Mounting needs privileges: under CI the lack of them is a failure, elsewhere a skip.
  if (::mount("tarnwell-test", drive.c_str(), "tmpfs", 0, "size=1m") != 0) {
    if (std::getenv("CI")) FAIL() << "cannot mount a tmpfs: " << std::strerror(errno);
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  // Detaches the mount when the test ends, even after a failed assertion.
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{drive};
  fixture::ScriptedGui gui;
  gui.queue_answer(drive.native());
  TrustedMoveDestinations trusted;
  ASSERT_TRUE(pick_move_destination_folder(gui, trusted));
  // Runs the real scan without loose files and returns the entry with the tag's id, if there is
  // one.
  const auto tag = [] {
    std::optional<ModelEntry> found;
    for (const ModelEntry& m : run_scan(false).models)
      if (m.id == "ollama-tiny-latest") found = m;
    return found;
  };
  ASSERT_TRUE(tag());

  auto full = move_to_external(trusted, drive.native(), "ollama-tiny-latest", false, true);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->error, "Could not move " + layer_blob.native() + " to " + drive.native() +
                             ": No space left on device (os error 28)");
  // The config blob moved and got its link. The layer hit ENOSPC, so the manifest was left as it
  // was and nothing counts as freed.
  EXPECT_THAT(full->movedTo, ElementsAre((drive / config_blob.filename()).native()));
  EXPECT_EQ(full->freedBytes, 0u);
  EXPECT_FALSE(fs::is_symlink(manifest));
  EXPECT_FALSE(fs::is_symlink(layer_blob));
  EXPECT_TRUE(fs::is_symlink(config_blob));
  auto listed = tag();
  ASSERT_TRUE(listed) << "the tag left the scan";
  EXPECT_THAT(listed->allPaths, ElementsAre(manifest.native(), config_blob.native(), layer_blob.native()));
  // The config blob is now a link, so reclaimable bytes are only the manifest plus the layer.
  EXPECT_EQ(listed->reclaimableBytes, manifest_len + (3 << 20));  // the moved blob frees nothing more

  // The tmpfs grows to 16 MiB in place, so the same command can finish.
  ASSERT_EQ(::mount("tarnwell-test", drive.c_str(), "tmpfs", MS_REMOUNT, "size=16m"), 0) << std::strerror(errno);
  auto retry = move_to_external(trusted, drive.native(), "ollama-tiny-latest", false, true);
  ASSERT_TRUE(retry);
  EXPECT_EQ(retry->error, std::nullopt);
  EXPECT_TRUE(retry->success);
  // The config appears in movedTo again but gains no second link. New links come only for the
  // layer and the manifest, and the bytes freed are the manifest plus the layer.
  EXPECT_THAT(retry->movedTo, ElementsAre((drive / config_blob.filename()).native(),
                                          (drive / layer_blob.filename()).native(), (drive / "latest").native()));
  EXPECT_THAT(retry->symlinksCreated, ElementsAre(layer_blob.native(), manifest.native()));
  EXPECT_EQ(retry->freedBytes, manifest_len + (3 << 20));
  EXPECT_EQ(fs::read_symlink(config_blob), drive / config_blob.filename());  // no second link
  EXPECT_EQ(fixture::TempHome::read_text(manifest).substr(0, 1), "{");
  // With its manifest now a link, the tag no longer shows in the scan.
  EXPECT_FALSE(tag());
}

// Two tags share their manifest's name: the batch is refused before any blob moves, as one engine call would.
TEST_F(MoveCommandsTest, OllamaTagsWhoseManifestsCannotMoveMoveNothing) {
  // Both tags have a manifest named latest, and moving both into one folder would make them
  // collide, so nothing moves at all.
  const fs::path store = root_ / "ollama";
  std::vector<std::string> blobs;
  for (const char* tag : {"llama", "qwen"}) {
    write_file(store / "manifests" / tag / "latest", "{}");
    write_file(store / "blobs" / (std::string("sha256-") + tag), tag);
    ModelEntry m = model(
        std::string("ollama-") + tag + "-latest",
        {(store / "manifests" / tag / "latest").native(), (store / "blobs" / (std::string("sha256-") + tag)).native()},
        10);
    m.source = ModelSource::Ollama;
    models_.push_back(m);
  }
  trust(dest_);
  auto r = move_models_to_external(trusted_, dest_.native(), {"ollama-llama-latest", "ollama-qwen-latest"}, false, true,
                                   std::nullopt, scan());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->error, "Destination would contain multiple items named latest");
  EXPECT_THAT(r->movedTo, ::testing::IsEmpty());
  EXPECT_TRUE(fs::is_empty(dest_));
  for (const char* tag : {"llama", "qwen"})
    EXPECT_FALSE(fs::is_symlink(store / "blobs" / (std::string("sha256-") + tag)));
}

// A link whose model has nothing else left to move was moved whole: sent again, it is refused.
TEST_F(MoveCommandsTest, AModelMovedWholeIsRefusedWhenSentAgain) {
  // Both model paths are already links into dest_, so the command refuses at the first link and
  // moves nothing.
  write_file(dest_ / "a.gguf", "a");
  write_file(dest_ / "b.bin", "b");
  fs::create_directories(root_ / "m");
  fs::create_symlink(dest_ / "a.gguf", root_ / "m" / "a.gguf");
  fs::create_symlink(dest_ / "b.bin", root_ / "m" / "b.bin");
  models_ = {model("a", {(root_ / "m" / "a.gguf").native(), (root_ / "m" / "b.bin").native()}, 2)};
  trust(dest_);
  auto again = move_to_external(trusted_, dest_.native(), "a", false, true, std::nullopt, scan());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->error, "Refusing to move symlink " + (root_ / "m" / "a.gguf").native());
  EXPECT_THAT(again->movedTo, ::testing::IsEmpty());
}

TEST(MoveCommandRows, ArgumentsAndTrustThroughTheDispatcher) {
  fixture::TempHome home;
  const fs::path dest = home.home() / "dest";
  fs::create_directories(dest);
  fixture::TempHome::write_text(home.home() / "file", "f");
  // Each line is a dispatcher request with an id, a command and args; the answers are looked up by
  // id.
  auto line = [](int id, const char* cmd, nlohmann::json args) {
    return nlohmann::json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}}.dump();
  };
  // Request 3 shows that trustedDestinations in the args grants nothing, and request 4 that trust
  // is checked before the empty id list. Request 5 queues a file as the dialog answer, which
  // request 6 then refuses. Argument type errors name the key and the command.
  auto answers = fixture::run_harness({
      line(1, "move_to_external", {{"destDir", dest.native()}, {"modelId", "a"}, {"includeLoose", true}}),
      line(2, "move_models_to_external",
           {{"destDir", dest.native()}, {"modelIds", "a"}, {"includeLoose", true}, {"createSymlink", true}}),
      line(3, "move_to_external",
           {{"trustedDestinations", {dest.native()}},
            {"destDir", dest.native()},
            {"modelId", "a"},
            {"includeLoose", true},
            {"createSymlink", true}}),
      line(4, "move_models_to_external",
           {{"destDir", dest.native()},
            {"modelIds", nlohmann::json::array()},
            {"includeLoose", true},
            {"createSymlink", true}}),
      nlohmann::json{{"id", 5}, {"harness", "dialog"}, {"answer", (home.home() / "file").native()}}.dump(),
      line(6, "pick_move_destination_folder", nlohmann::json::object()),
      line(7, "move_to_external",
           {{"destDir", dest.native()},
            {"modelId", "a"},
            {"includeLoose", true},
            {"createSymlink", true},
            {"primaryPath", 5}}),
      line(8, "move_models_to_external",
           {{"destDir", dest.native()},
            {"modelIds", {"a"}},
            {"includeLoose", true},
            {"createSymlink", true},
            {"primaryPaths", "/a"}}),
  });
  EXPECT_EQ(answers[-1], 0);
  EXPECT_EQ(answers[1]["error"], "command move_to_external missing required key createSymlink");
  EXPECT_THAT(answers[2]["error"].get<std::string>(),
              ::testing::StartsWith("invalid args `modelIds` for command `move_models_to_external`: "));
  EXPECT_EQ(answers[3]["error"], kUntrusted);
  EXPECT_EQ(answers[4]["error"], kUntrusted);
  EXPECT_EQ(answers[6]["error"], "Destination must be a folder");
  EXPECT_EQ(answers[7]["error"],
            "invalid args `primaryPath` for command `move_to_external`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(answers[8]["error"],
            "invalid args `primaryPaths` for command `move_models_to_external`: invalid type: "
            "string \"/a\", expected a sequence");

  auto picked = fixture::run_harness({
      nlohmann::json{{"id", 1}, {"harness", "dialog"}, {"answer", dest.native() + "/"}}.dump(),
      line(2, "pick_move_destination_folder", nlohmann::json::object()),
  });
  // The picked value comes back as the dialog gave it, trailing slash included.
  EXPECT_EQ(picked[2]["value"], dest.native() + "/");
  // The new keys reach the command; null or absent, the command behaves as without them.
  auto keyed = fixture::run_harness({
      nlohmann::json{{"id", 1}, {"harness", "dialog"}, {"answer", dest.native()}}.dump(),
      line(2, "pick_move_destination_folder", nlohmann::json::object()),
      nlohmann::json{{"id", 100}, {"harness", "idle"}}.dump(),
      line(3, "move_models_to_external",
           {{"destDir", dest.native()},
            {"modelIds", {"a", "b"}},
            {"includeLoose", true},
            {"createSymlink", true},
            {"primaryPaths", {"/a"}}}),
      line(4, "move_to_external",
           {{"destDir", dest.native()},
            {"modelId", "a"},
            {"includeLoose", true},
            {"createSymlink", true},
            {"primaryPath", nullptr}}),
  });
  // Two ids with one primary path are refused.
  EXPECT_EQ(keyed[3]["error"], "primaryPaths must hold one path per model id");
  // A null primaryPath acts as absent, so the request reaches the scan, which lists no "a".
  EXPECT_EQ(keyed[4]["error"], "Model was not found in the latest scan: a");
  auto cancelled = fixture::run_harness({
      nlohmann::json{{"id", 1}, {"harness", "dialog"}, {"answer", nullptr}}.dump(),
      line(2, "pick_move_destination_folder", nlohmann::json::object()),
  });
  // A cancelled dialog is a success with a null value.
  EXPECT_TRUE(cancelled[2]["ok"].get<bool>());
  EXPECT_EQ(cancelled[2]["value"], nullptr);
}

}  // namespace
}  // namespace tarnwell
