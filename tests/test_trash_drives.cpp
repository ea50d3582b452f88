// The Trash on real drives that go away and come back: exFAT and FAT give files new inode numbers at every
// mount, a drive plugged back on another loop device gets another device number, and so does btrfs mounted
// again after a tmpfs took its number.
#include <sys/stat.h>

#include "immutable.h"
#include "loop_drive.h"
#include "test_trash_fixture.h"
#include "trash/commands.h"

using namespace tarnwell;
using namespace trash_test;
using tarnwell::fixture::DriveKind;
using tarnwell::fixture::LoopDrive;

namespace {

// Three ways of taking a drive away and bringing it back. SameDevice is done here by unmounting
// and mounting again; the other two are done by LoopDrive methods.
enum class Replug { SameDevice, OtherDevice, TmpfsBetween };

// One parameter of TrashAfterReplug: the file system on the drive and how it is replugged.
struct ReplugCase {
  DriveKind kind;
  Replug how;
};

// Names a case as the drive kind's name followed by the Replug name. hows is indexed by the
// enumerator's value, so it must keep the enum's order: Replug::OtherDevice is 1 and gives
// "OtherDevice".
std::string case_name(const ::testing::TestParamInfo<ReplugCase>& info) {
  static const char* const hows[] = {"SameDevice", "OtherDevice", "TmpfsBetween"};
  return std::string(tarnwell::fixture::drive_kind_name(info.param.kind)) + hows[static_cast<int>(info.param.how)];
}

// Returns the first failure as the unexpected value. For SameDevice, a failed unmount returns
// before mount is tried. The final return is reached only for a value outside the three
// enumerators.
std::expected<void, std::string> replug(LoopDrive& drive, Replug how) {
  switch (how) {
    case Replug::SameDevice:
      if (auto r = drive.unmount(); !r) return r;
      return drive.mount();
    case Replug::OtherDevice: return drive.replug_elsewhere();
    case Replug::TmpfsBetween: return drive.remount_with_tmpfs_between();
  }
  return {};
}

// The effective user id as text, the suffix of the per-user .Trash-<uid> folder at the drive's
// top.
std::string uid_text() { return std::to_string(::geteuid()); }

// The entry that the trash of one path made.
std::string trash_one(const fs::path& path, const std::string& id) {
  // id is passed as both model id and name. The size 3 matches the three-byte files these tests
  // write. The result is the last log entry's id, or empty when the log is empty.
  auto out = move_to_trash(id, id, "Custom", 3, {path.native()});
  EXPECT_TRUE(out.success) << out.error.value_or("");
  auto log = load_trash_log();
  return log.empty() ? std::string() : log.back().id;
}

// Ids in scan_trash order, so comparing against a vector also checks the order.
std::vector<std::string> listed_ids() {
  std::vector<std::string> ids;
  for (const auto& e : scan_trash()) ids.push_back(e.id);
  return ids;
}

class TrashAfterReplug : public TrashHome, public ::testing::WithParamInterface<ReplugCase> {};

TEST_P(TrashAfterReplug, ItemsAreListedRestoredAndPurged) {
  LOOP_DRIVE_OR_SKIP(drive, GetParam().kind);
  const fs::path a = drive.root() / "models/a.gguf", b = drive.root() / "models/b.gguf";
  write_text(a, "aaa");
  write_text(b, "bbb");
  // Both items are trashed before the replug, so the entries are made under the drive's first
  // device and inode numbers, and the checks that follow show they are still matched afterwards.
  const std::string a_id = trash_one(a, "a"), b_id = trash_one(b, "b");
  // The files/ folder of the trash on the drive itself, which shows the items were moved on the
  // drive and not into the home trash.
  const fs::path files = drive.root() / (".Trash-" + uid_text()) / "files";
  ASSERT_TRUE(fs::exists(files / "a.gguf"));

  auto plugged = replug(drive, GetParam().how);
  ASSERT_TRUE(plugged) << plugged.error();

  // Both entries are listed after the replug, a before b.
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{a_id, b_id}));
  auto restored = restore_from_trash(a_id);
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(read_text(a), "aaa");
  // Purging b must remove its trashed copy and must not bring the original back. With a restored
  // and b purged, both the log and the listing end up empty.
  auto purged = delete_permanently(b_id);
  ASSERT_TRUE(purged) << purged.error();
  EXPECT_FALSE(fs::exists(files / "b.gguf"));
  EXPECT_FALSE(fs::exists(b));
  EXPECT_TRUE(load_trash_log().empty());
  EXPECT_TRUE(scan_trash().empty());
}

// Five cases: exFAT and FAT replugged on the same device, exFAT and ext4 on another device, and
// btrfs with a tmpfs mounted in between.
INSTANTIATE_TEST_SUITE_P(Drives, TrashAfterReplug,
                         ::testing::Values(ReplugCase{DriveKind::Exfat, Replug::SameDevice},
                                           ReplugCase{DriveKind::Fat, Replug::SameDevice},
                                           ReplugCase{DriveKind::Exfat, Replug::OtherDevice},
                                           ReplugCase{DriveKind::Ext4, Replug::OtherDevice},
                                           ReplugCase{DriveKind::Btrfs, Replug::TmpfsBetween}),
                         case_name);

class TrashOnDrive : public TrashHome {};

TEST_F(TrashOnDrive, AnAbsentDriveKeepsItsEntriesUntilItIsBack) {
  LOOP_DRIVE_OR_SKIP(drive, DriveKind::Exfat);
  const fs::path a = drive.root() / "a.gguf";
  write_text(a, "aaa");
  const std::string id = trash_one(a, "a");
  // The message that both restore and delete must give, naming the trash folder on the drive.
  const std::string unavailable = "The Trash of " + (drive.root() / (".Trash-" + uid_text())).native() +
                                  " is not available: connect the drive and try again";

  ASSERT_TRUE(drive.unmount());
  EXPECT_TRUE(scan_trash().empty());
  auto restored = restore_from_trash(id);
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error(), unavailable);
  auto purged = delete_permanently(id);
  ASSERT_FALSE(purged);
  EXPECT_EQ(purged.error(), unavailable);
  // The failed restore and delete must keep the entry in the log, so it is listed again once the
  // drive is mounted.
  ASSERT_EQ(load_trash_log().size(), 1u);

  ASSERT_TRUE(drive.mount());
  EXPECT_EQ(listed_ids(), std::vector<std::string>{id});
  ASSERT_TRUE(restore_from_trash(id));
  EXPECT_EQ(read_text(a), "aaa");
}

TEST_F(TrashOnDrive, ABtrfsSubvolumesTrashIsListedRestoredAndPurged) {
  LOOP_DRIVE_OR_SKIP(drive, DriveKind::Btrfs);
  auto volume = drive.make_subvolume("volume");
  ASSERT_TRUE(volume) << volume.error();
  const fs::path a = *volume / "models/a.gguf", b = *volume / "models/b.gguf";
  write_text(a, "aaa");
  write_text(b, "bbb");
  const std::string a_id = trash_one(a, "a"), b_id = trash_one(b, "b");
  // The trash sits at the subvolume's root, not at the drive's root.
  const fs::path files = *volume / (".Trash-" + uid_text()) / "files";
  ASSERT_TRUE(fs::exists(files / "a.gguf"));

  EXPECT_EQ(listed_ids(), (std::vector<std::string>{a_id, b_id}));
  ASSERT_TRUE(restore_from_trash(a_id));
  EXPECT_EQ(read_text(a), "aaa");
  ASSERT_TRUE(delete_permanently(b_id));
  EXPECT_FALSE(fs::exists(files / "b.gguf"));
  EXPECT_TRUE(load_trash_log().empty());
}

TEST_F(TrashOnDrive, AnOllamaTagWhoseBlobCannotMoveKeepsItsManifest) {
  LOOP_DRIVE_OR_SKIP(drive, DriveKind::Ext4);
  const fs::path store = drive.root() / "ollama/models";
  const fs::path manifest = tarnwell::fixture::TempHome::write_text(
      store / "manifests/registry.ollama.ai/library/m/latest", std::string(914, 'm'));
  const fs::path config = tarnwell::fixture::TempHome::write_text(store / "blobs/sha256-c", std::string(120, 'c'));
  const fs::path layer = tarnwell::fixture::TempHome::make_file(store / "blobs/sha256-l", 4'110'000'000);
  // An immutable layer cannot be moved, which makes the first trash fail partway.
  ASSERT_TRUE(tarnwell::fixture::set_immutable(layer, true));

  // 4,110,001,034 is 914 for the manifest, plus 4,110,000,000 for the layer, plus 120 for the
  // config.
  auto out =
      move_to_trash("m:latest", "m", "Ollama", 4'110'001'034, {manifest.native(), layer.native(), config.native()});
  // Cleared at once, so the second call can move the layer and the drive can be cleaned up.
  tarnwell::fixture::set_immutable(layer, false);
  EXPECT_FALSE(out.success);
  ASSERT_TRUE(out.error);
  EXPECT_NE(out.error->find(layer.native()), std::string::npos) << *out.error;
  // Only the config moved. The manifest stays because its layer is still in place, and the log
  // entry records the config alone with its 120 bytes.
  EXPECT_EQ(out.deletedPaths, std::vector<std::string>{config.native()});
  EXPECT_TRUE(fs::exists(manifest));
  EXPECT_TRUE(fs::exists(layer));
  auto log = load_trash_log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].originalPaths, std::vector<std::string>{config.native()});
  EXPECT_EQ(log[0].sizeBytes, 120u);

  // Once the blob can move, the rest goes, manifest too, and is told in allPaths order.
  auto rest =
      move_to_trash("m:latest", "m", "Ollama", 4'110'000'914, {manifest.native(), layer.native(), config.native()});
  EXPECT_TRUE(rest.success) << rest.error.value_or("");
  EXPECT_EQ(rest.deletedPaths, (std::vector<std::string>{manifest.native(), layer.native()}));
  EXPECT_FALSE(fs::exists(manifest));
  // The newest log entry carries the second call's size.
  EXPECT_EQ(load_trash_log().back().sizeBytes, 4'110'000'914u);
}

}  // namespace
