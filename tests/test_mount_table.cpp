/*
 * Tests parse_mount_table, which reads text in the /proc/self/mountinfo line format into mount
 * point and type pairs, along with pseudo_file_system and mount_point_of, which picks the mount a
 * path lies on.
 */
#include <array>

#include <gtest/gtest.h>

#include "platform/fs/mount_table.h"

using namespace tarnwell;

namespace {

// The type is the field after the lone "-" that ends the optional fields, so a mount point named
// "/mnt/-" is not mistaken for it, and "\040" becomes a space. Lines without that separator are
// dropped, so six lines give four mounts.
TEST(MountTable, LinesGiveTheirMountPointAndType) {
  const std::string text =
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "30 22 0:26 / /media/my\\040stick rw master:2 unbindable - vfat /dev/sdb1 rw\n"
      "31 22 0:27 / /mnt/- rw - tmpfs none rw\n"  // a mount point named like the separator
      "32 22 0:28 / /proc rw - proc proc rw\n"
      "broken line\n"
      "33 22 0:29 / /no-separator rw\n";
  auto table = parse_mount_table(text);
  ASSERT_EQ(table.size(), 4u);
  EXPECT_EQ(table[0].point, "/");
  EXPECT_EQ(table[0].type, "ext4");
  EXPECT_EQ(table[1].point, "/media/my stick");
  EXPECT_EQ(table[1].type, "vfat");
  EXPECT_EQ(table[2].point, "/mnt/-");
  EXPECT_EQ(table[2].type, "tmpfs");
  EXPECT_TRUE(pseudo_file_system(table[3].type));
  EXPECT_FALSE(pseudo_file_system(table[2].type));
}

// The deepest mount that is the path itself or one of its parents, by whole components, wins, so
// "/home/u/modelsx" falls to "/home". With "/data" listed twice, the answer is "/data" either way.
TEST(MountTable, APathLiesOnTheDeepestMountAboveIt) {
  const std::vector<Mount> table = {
      {"/", "ext4"}, {"/home", "ext4"}, {"/home/u/models", "ext4"}, {"/data", "xfs"}, {"/data", "tmpfs"}};
  struct Case {
    const char* path;
    const char* mount;
  };
  const auto cases = std::to_array<Case>({
      {"/", "/"},
      {"/etc/x", "/"},
      {"/home", "/home"},
      {"/home/u/models", "/home/u/models"},
      {"/home/u/models/a.gguf", "/home/u/models"},
      {"/home/u/modelsx/a.gguf", "/home"},  // a name that only begins like a mount point
      {"/data/x", "/data"},
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(mount_point_of(table, c.path), c.mount);
  }
  // With an empty table, every path falls on "/".
  EXPECT_EQ(mount_point_of({}, "/a/b"), "/") << "an unreadable table bounds nothing";
}

}  // namespace
