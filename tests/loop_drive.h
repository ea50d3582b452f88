// Small real file systems for tests: an image file formatted as exFAT, FAT, ext4 or btrfs, attached to a loop
// device and mounted in a temporary folder. A test can unplug it (unmount: the drive is absent), plug it back on
// the same loop device or on another one, and the destructor always unmounts, detaches and removes what it made.
// exFAT and FAT go through FUSE (exfat-fuse, fusefat -o rw+), as this kernel has no driver for them; their files
// belong to the test's user.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace tarnwell::fixture {

enum class DriveKind { Exfat, Fat, Ext4, Btrfs };
std::string_view drive_kind_name(DriveKind kind);

class LoopDrive {
 public:
  // A new, empty drive of the given size, mounted; the error says why none can be made here (not root, no loop
  // or FUSE device, a tool missing) or what failed.
  static std::expected<std::unique_ptr<LoopDrive>, std::string> make(DriveKind kind, std::uint64_t megabytes = 64);
  ~LoopDrive();
  LoopDrive(const LoopDrive&) = delete;
  LoopDrive& operator=(const LoopDrive&) = delete;

  DriveKind kind() const { return kind_; }
  // Where the drive is mounted (the folder stays, empty, while the drive is absent).
  const std::filesystem::path& root() const { return root_; }
  // The loop device it is attached to, such as /dev/loop3.
  const std::string& device() const { return device_; }
  bool mounted() const { return mounted_; }

  // Unplugs the drive: unmounted, still attached.
  std::expected<void, std::string> unmount();
  // Plugs it back on the loop device it was on.
  std::expected<void, std::string> mount();
  // Unmounts when mounted, attaches the image to another loop device, detaches the old one and mounts.
  std::expected<void, std::string> replug_elsewhere();
  // btrfs: unmounts, mounts a tmpfs that takes the device number the drive had, mounts the drive again (it gets
  // another number) and unmounts the tmpfs.
  std::expected<void, std::string> remount_with_tmpfs_between();
  // btrfs: a subvolume at root()/rel, which has no mount of its own.
  std::expected<std::filesystem::path, std::string> make_subvolume(const std::string& rel);

 private:
  LoopDrive() = default;
  std::expected<void, std::string> attach();
  void detach();

  DriveKind kind_ = DriveKind::Ext4;
  std::filesystem::path dir_, image_, root_;
  std::string device_;
  bool mounted_ = false;
  pid_t fuse_daemon_ = -1;  // the FUSE file system's process, run in the foreground so its end can be awaited
};

// Tests that need a real drive skip without one, except under CI=true, which runs as root and must run them all.
inline bool mount_tests_required() {
  const char* ci = std::getenv("CI");
  return ci && std::string_view(ci) == "true";
}

}  // namespace tarnwell::fixture

// Declares `var` (a LoopDrive&) in a test body, or skips the test (fails it under CI=true) with the reason.
#define LOOP_DRIVE_OR_SKIP(var, kind, ...)                                                                   \
  auto var##_made = ::tarnwell::fixture::LoopDrive::make(kind __VA_OPT__(, ) __VA_ARGS__);                   \
  if (!var##_made) {                                                                                         \
    if (::tarnwell::fixture::mount_tests_required())                                                         \
      FAIL() << "no " << ::tarnwell::fixture::drive_kind_name(kind) << " drive: " << var##_made.error();     \
    GTEST_SKIP() << "no " << ::tarnwell::fixture::drive_kind_name(kind) << " drive: " << var##_made.error(); \
  }                                                                                                          \
  ::tarnwell::fixture::LoopDrive& var = **var##_made
