// The loop-drive fixture itself: each kind mounts where the Trash code looks for it, keeps its files across an
// unplug, and comes back as the real drives do.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fixture.h"
#include "loop_drive.h"
#include "platform/fs/mount_table.h"

namespace {

using tarnwell::fixture::DriveKind;
using tarnwell::fixture::TempHome;
namespace fs = std::filesystem;

// lstat describes a link itself, not its target. A failed call is recorded as a test failure, and
// a zeroed struct comes back.
struct stat stat_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st;
}

// Each parameter pairs a drive kind with the type its mount should show in the mount table.
class LoopDriveKinds : public ::testing::TestWithParam<std::pair<DriveKind, const char*>> {};

TEST_P(LoopDriveKinds, MountsInTheTableUnplugsAndComesBackWithItsFiles) {
  const auto [kind, type] = GetParam();
  LOOP_DRIVE_OR_SKIP(drive, kind);
  auto table = tarnwell::read_mount_table();
  ASSERT_TRUE(table);
  // The drive must appear in the table with its root as a mount point.
  auto it = std::find_if(table->begin(), table->end(), [&](const auto& m) { return m.point == drive.root(); });
  ASSERT_NE(it, table->end());
  EXPECT_EQ(it->type, type);
  // No kind counts as a pseudo file system, and a path below the root maps to the root.
  EXPECT_FALSE(tarnwell::pseudo_file_system(it->type));
  EXPECT_EQ(tarnwell::mount_point_of(*table, drive.root() / "x"), drive.root());

  TempHome::write_text(drive.root() / "dir/file", "kept");
  // Files written on the drive belong to the effective user.
  EXPECT_EQ(stat_of(drive.root() / "dir/file").st_uid, ::geteuid());
  const dev_t first_dev = stat_of(drive.root() / "dir/file").st_dev;

  // While unmounted, the file is gone from its path; mounting again brings it back.
  ASSERT_TRUE(drive.unmount());
  EXPECT_FALSE(fs::exists(drive.root() / "dir/file"));
  ASSERT_TRUE(drive.mount());
  EXPECT_EQ(TempHome::read_text(drive.root() / "dir/file"), "kept");

  const std::string old_device = drive.device();
  // Replugging gives the drive a new device name while its files stay.
  auto replugged = drive.replug_elsewhere();
  ASSERT_TRUE(replugged) << replugged.error();
  EXPECT_NE(drive.device(), old_device);
  EXPECT_EQ(TempHome::read_text(drive.root() / "dir/file"), "kept");
  // Their device number is the block device's; fusefat and btrfs take a free anonymous one instead.
  if (kind == DriveKind::Exfat || kind == DriveKind::Ext4) {
    EXPECT_NE(stat_of(drive.root() / "dir/file").st_dev, first_dev);
  }
}

// Each instance is named by drive_kind_name of its kind.
INSTANTIATE_TEST_SUITE_P(Kinds, LoopDriveKinds,
                         ::testing::Values(std::pair{DriveKind::Exfat, "fuseblk"},
                                           std::pair{DriveKind::Fat, "fuse.fusefat"},
                                           std::pair{DriveKind::Ext4, "ext4"}, std::pair{DriveKind::Btrfs, "btrfs"}),
                         [](const auto& info) {
                           return std::string(tarnwell::fixture::drive_kind_name(info.param.first));
                         });

// A btrfs subvolume shows a different st_dev from the drive root. Remounting with a tmpfs mounted
// in between gives the root yet another st_dev, while the subvolume folder remains.
TEST(LoopDrive, BtrfsSubvolumeHasItsOwnDeviceAndARemountOverATmpfsGetsAnother) {
  LOOP_DRIVE_OR_SKIP(drive, DriveKind::Btrfs);
  auto sub = drive.make_subvolume("sub");
  ASSERT_TRUE(sub) << sub.error();
  EXPECT_NE(stat_of(*sub).st_dev, stat_of(drive.root()).st_dev);
  const dev_t before = stat_of(drive.root()).st_dev;
  auto again = drive.remount_with_tmpfs_between();
  ASSERT_TRUE(again) << again.error();
  EXPECT_NE(stat_of(drive.root()).st_dev, before);
  EXPECT_TRUE(fs::is_directory(drive.root() / "sub"));
}

}  // namespace
