// Moves to the drives users plug in: exFAT and FAT, which hold no symbolic links and number files afresh at
// every mount, on loop devices that tests unplug and plug back.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixture.h"
#include "loop_drive.h"
#include "move_external/engine.h"
#include "move_external/record.h"
#include "move_kill.h"

namespace tarnwell {
namespace {

namespace fs = std::filesystem;
using fixture::DriveKind;
using fixture::KillCase;
using fixture::move_killed_at;
using fixture::Retry;
using fixture::TempHome;
using fixture::tree_contents;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

// A Hugging Face cache folder: its snapshot holds links into its blobs.
fs::path hugging_face_folder(const fs::path& parent) {
  const fs::path model = parent / "models--org--tiny";
  TempHome::write_text(model / "blobs" / "0a1b2c", "weights");
  TempHome::write_text(model / "refs" / "main", "abc123");
  fs::create_directories(model / "snapshots" / "abc123");
  fs::create_symlink("../../blobs/0a1b2c", model / "snapshots" / "abc123" / "model.safetensors");
  return model;
}

struct NoLinkCase {
  DriveKind kind;
  // fusefat loses a folder's entries when it renames it: the copy is seen to be empty once placed, and the
  // folder stays where it was.
  bool folders_move;
};
class NoLinkDrives : public ::testing::TestWithParam<NoLinkCase> {};

// The item with links fails in words and leaves nothing on the drive; the link-free items beside it still move.
TEST_P(NoLinkDrives, AFolderWithLinksIsRefusedInWordsAndTheRestMoves) {
  TempHome home;
  LOOP_DRIVE_OR_SKIP(drive, GetParam().kind);
  const fs::path models = home.root() / "models";
  const fs::path hf = hugging_face_folder(models);
  const fs::path plain = models / "plain";
  TempHome::write_text(plain / "a.bin", "aaa");
  const fs::path file = TempHome::write_text(models / "model.gguf", "GGUF");
  const auto hf_before = tree_contents(hf), plain_before = tree_contents(plain);

  MoveResult r = move_model_files(drive.root(), {hf.native(), plain.native(), file.native()}, 10, true);

  EXPECT_EQ(r.error, drive.root().native() + " cannot hold symbolic links, which " + hf.native() +
                         " contains: choose a folder on a drive formatted as ext4, Btrfs, XFS or NTFS");
  EXPECT_FALSE(r.success);
  EXPECT_EQ(tree_contents(hf), hf_before);
  EXPECT_EQ(tree_contents(plain), plain_before);  // at its old path, or through its link
  EXPECT_EQ(TempHome::read_text(file), "GGUF");
  if (GetParam().folders_move) {
    EXPECT_THAT(r.movedTo, ElementsAre((drive.root() / "plain").native(), (drive.root() / "model.gguf").native()));
    EXPECT_THAT(r.symlinksCreated, ElementsAre(plain.native(), file.native()));
    EXPECT_THAT(names_in(drive.root()), ElementsAre("model.gguf", "plain"));
  } else {
    EXPECT_THAT(r.movedTo, ElementsAre((drive.root() / "model.gguf").native()));
    EXPECT_FALSE(fs::is_symlink(plain));
    EXPECT_THAT(names_in(drive.root()), ElementsAre("model.gguf"));
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, NoLinkDrives,
                         ::testing::Values(NoLinkCase{DriveKind::Exfat, true}, NoLinkCase{DriveKind::Fat, false}),
                         [](const auto& info) { return std::string(fixture::drive_kind_name(info.param.kind)); });

// Names in a folder that look like the engine's temporaries.
std::vector<std::string> temporaries(const fs::path& folder) {
  std::vector<std::string> out;
  for (const std::string& name : names_in(folder))
    if (name.find(".tarnwell-") != std::string::npos) out.push_back(name);
  return out;
}

struct ReplugCase {
  DriveKind kind;
  bool elsewhere;  // on another loop device: another device number
};
class ReplugKill : public ::testing::TestWithParam<ReplugCase> {};

std::expected<void, std::string> replug(fixture::LoopDrive& drive, bool elsewhere) {
  if (elsewhere) return drive.replug_elsewhere();
  if (auto out = drive.unmount(); !out) return out;
  return drive.mount();
}

// A kill during a move, then the drive unplugged and plugged back, which gives every file on exFAT a new number
// and every file on a drive that comes back elsewhere a new device: recovery still knows what the move made, puts
// back or completes it, and the same move then finishes.
TEST_P(ReplugKill, KilledAtAnyStageThenReplugged_RecoveryCleansUpAndTheMoveFinishes) {
  TempHome home;
  LOOP_DRIVE_OR_SKIP(drive, GetParam().kind);
  const auto cases = std::to_array<KillCase>({
      {"copied file", 3, Retry::Completes, true},
      {"copied", 1, Retry::Completes, false},
      {"copied", 2, Retry::Completes, true},
      {"synced", 1, Retry::Completes, true},
      {"placed", 1, Retry::Completes, true},
      {"placed", 2, Retry::Completes, false},
      {"linked", 1, Retry::Completes, true},
      {"exchanged", 1, Retry::Completes, true},
      {"exchanged", 2, Retry::AlreadyLinked, false},
      {"checked", 1, Retry::AlreadyLinked, true},
      {"checked", 2, Retry::AlreadyLinked, false},
      {"removed", 1, Retry::AlreadyLinked, true},
  });
  const fs::path models = home.root() / "models";
  const fs::path records = home.home() / ".tarnwell" / "moves";
  for (const KillCase& c : cases) {
    SCOPED_TRACE(std::string(c.point) + " #" + std::to_string(c.nth) + (c.recover_at_start ? ", at start" : ""));
    fs::remove_all(models);
    for (const auto& e : fs::directory_iterator(drive.root())) fs::remove_all(e.path());
    const fs::path tree = models / "tree";
    for (int d = 0; d < 3; ++d)
      for (int f = 0; f < 4; ++f)
        TempHome::write_text(tree / ("d" + std::to_string(d)) / ("f" + std::to_string(f)), std::string(1000 + f, 'x'));
    const fs::path file = TempHome::write_text(models / "model.gguf", std::string(1 << 20, 'm'));
    const auto tree_before = tree_contents(tree);
    const std::vector<std::string> sources = {tree.native(), file.native()};

    ASSERT_TRUE(move_killed_at(c.point, c.nth, drive.root(), sources)) << "the move never reached the point";
    auto replugged = replug(drive, GetParam().elsewhere);
    ASSERT_TRUE(replugged) << replugged.error();

    EXPECT_EQ(tree_contents(tree), tree_before);
    EXPECT_EQ(TempHome::read_text(file), std::string(1 << 20, 'm'));
    if (c.recover_at_start) {
      recover_interrupted_moves();
      EXPECT_THAT(temporaries(drive.root()), IsEmpty());
      EXPECT_THAT(temporaries(models), IsEmpty());
      EXPECT_EQ(fs::is_symlink(tree), c.retry == Retry::AlreadyLinked);
      EXPECT_EQ(fs::exists(drive.root() / "tree"), c.retry == Retry::AlreadyLinked);
      EXPECT_EQ(fs::exists(drive.root() / "model.gguf"), fs::is_symlink(file));
    }
    MoveResult r = move_model_files(drive.root(), sources, 1, true);
    if (c.retry == Retry::Completes) {
      EXPECT_EQ(r.error, std::nullopt);
      EXPECT_THAT(r.symlinksCreated, ElementsAre(tree.native(), file.native()));
    } else {
      EXPECT_EQ(r.error, "Refusing to move symlink " + tree.native());
    }
    EXPECT_EQ(tree_contents(tree), tree_before);
    EXPECT_EQ(tree_contents(drive.root() / "tree"), tree_before);
    EXPECT_THAT(temporaries(drive.root()), IsEmpty());
    EXPECT_THAT(temporaries(models), IsEmpty());
    EXPECT_TRUE(fs::is_empty(records)) << "records left";
  }
}

INSTANTIATE_TEST_SUITE_P(Drives, ReplugKill,
                         ::testing::Values(ReplugCase{DriveKind::Exfat, false}, ReplugCase{DriveKind::Ext4, true}),
                         [](const auto& info) {
                           return std::string(fixture::drive_kind_name(info.param.kind)) +
                                  (info.param.elsewhere ? "_elsewhere" : "_same_device");
                         });

// The source on the drive that comes back: the original set aside there is found by its content, put back
// before the switch-over was checked, removed after.
TEST(ExfatMoveKill, FromAnExfatDriveReplugged_TheOriginalIsPutBackOrTheMoveCompleted) {
  TempHome home;
  LOOP_DRIVE_OR_SKIP(drive, DriveKind::Exfat);
  const fs::path dest = home.root() / "dest";
  struct Case {
    const char* point;
    bool completed;
  };
  for (const Case& c : {Case{"exchanged", false}, Case{"checked", true}}) {
    SCOPED_TRACE(c.point);
    fs::remove_all(dest);
    fs::create_directories(dest);
    for (const auto& e : fs::directory_iterator(drive.root())) fs::remove_all(e.path());
    const fs::path tree = drive.root() / "tree";
    TempHome::write_text(tree / "a" / "f", std::string(5000, 'w'));
    const auto before = tree_contents(tree);
    ASSERT_TRUE(move_killed_at(c.point, 1, dest, {tree.native()})) << "the move never reached the point";
    ASSERT_TRUE(drive.unmount());
    ASSERT_TRUE(drive.mount());

    recover_interrupted_moves();
    EXPECT_THAT(temporaries(drive.root()), IsEmpty());
    EXPECT_THAT(temporaries(dest), IsEmpty());
    EXPECT_TRUE(fs::is_empty(home.home() / ".tarnwell" / "moves"));
    if (c.completed) {
      EXPECT_FALSE(fs::exists(tree));  // the drive holds no link
      EXPECT_EQ(tree_contents(dest / "tree"), before);
    } else {
      EXPECT_EQ(tree_contents(tree), before);
      EXPECT_FALSE(fs::exists(dest / "tree"));
    }
  }
}

// What changed after the kill cannot be proven the move's own: it stays, and the next move names what it meets.
TEST(ExfatMoveKill, WhatCannotBeProvenTheMovesOwnIsLeftAlone) {
  TempHome home;
  LOOP_DRIVE_OR_SKIP(drive, DriveKind::Exfat);
  const fs::path models = home.root() / "models";
  struct Case {
    const char* name;
    const char* point;
    std::function<void()> change;  // on the drive, after the kill and the replug
    std::optional<std::string> retry_error;
  };
  const fs::path copy = drive.root() / "tree";
  const auto cases = std::to_array<Case>({
      {"a placed copy edited", "placed", [&] { TempHome::write_text(copy / "f", "edited"); },
       "Destination already exists: " + copy.native()},
      {"a placed copy with a file added", "placed", [&] { TempHome::write_text(copy / "new", "the user's"); },
       "Destination already exists: " + copy.native()},
      {"a temporary folder whose marker was replaced", "copied",
       [&] {
         for (const std::string& temp : temporaries(drive.root()))
           for (const auto& e : fs::directory_iterator(drive.root() / temp))
             if (e.path().filename() != "tree") TempHome::write_text(e.path(), "another token");
       },
       std::nullopt},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(models);
    for (const auto& e : fs::directory_iterator(drive.root())) fs::remove_all(e.path());
    const fs::path tree = models / "tree";
    TempHome::write_text(tree / "f", "weights");
    const auto before = tree_contents(tree);
    ASSERT_TRUE(move_killed_at(c.point, 1, drive.root(), {tree.native()})) << "the move never reached the point";
    ASSERT_TRUE(drive.unmount());
    ASSERT_TRUE(drive.mount());
    c.change();
    const auto drive_before = tree_contents(drive.root());

    recover_interrupted_moves();
    EXPECT_EQ(tree_contents(drive.root()), drive_before);
    EXPECT_EQ(tree_contents(tree), before);
    MoveResult r = move_model_files(drive.root(), {tree.native()}, 1, true);
    EXPECT_EQ(r.error, c.retry_error);
    EXPECT_EQ(tree_contents(tree), before);
  }
}

}  // namespace
}  // namespace tarnwell
