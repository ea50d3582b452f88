#include "loop_drive.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace tarnwell::fixture {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

struct Ran {
  int status = -1;  // the exit status, -1 when it did not exit normally
  std::string output;
};

std::vector<char*> argv_of(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

// Runs a tool to its end, standard output and error together.
Ran run(std::vector<std::string> args) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {-1, "pipe failed"};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  auto argv = argv_of(args);
  pid_t pid = -1;
  int err = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  Ran ran;
  if (err != 0) {
    ::close(fds[0]);
    ran.output = args[0] + ": " + std::strerror(err);
    return ran;
  }
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) ran.output.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

std::unexpected<std::string> failed(const std::string& what, const Ran& ran) {
  return std::unexpected(what + " failed (status " + std::to_string(ran.status) + "): " + ran.output);
}

bool on_path(const std::string& tool) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(std::string(path ? path : "") + ":/usr/sbin:/sbin");
  for (std::string d; std::getline(dirs, d, ':');)
    if (!d.empty() && ::access((fs::path(d) / tool).c_str(), X_OK) == 0) return true;
  return false;
}

bool is_mount_point(const fs::path& dir) {
  std::ifstream table("/proc/self/mountinfo");
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string id, parent, devno, root, point;
    fields >> id >> parent >> devno >> root >> point;
    if (point == dir.native()) return true;
  }
  return false;
}

bool wait_for(const std::function<bool()>& done, milliseconds limit = milliseconds(10000)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return true;
}

const char* mkfs_tool(DriveKind kind) {
  switch (kind) {
    case DriveKind::Exfat: return "mkfs.exfat";
    case DriveKind::Fat: return "mkfs.vfat";
    case DriveKind::Ext4: return "mkfs.ext4";
    case DriveKind::Btrfs: return "mkfs.btrfs";
  }
  return "";
}

bool fuse_kind(DriveKind kind) { return kind == DriveKind::Exfat || kind == DriveKind::Fat; }

std::string owner_options() { return "uid=" + std::to_string(::geteuid()) + ",gid=" + std::to_string(::getegid()); }

}  // namespace

std::string_view drive_kind_name(DriveKind kind) {
  switch (kind) {
    case DriveKind::Exfat: return "exFAT";
    case DriveKind::Fat: return "FAT";
    case DriveKind::Ext4: return "ext4";
    case DriveKind::Btrfs: return "btrfs";
  }
  return "?";
}

std::expected<std::unique_ptr<LoopDrive>, std::string> LoopDrive::make(DriveKind kind, std::uint64_t megabytes) {
  if (::geteuid() != 0) return std::unexpected(std::string("mounting needs root"));
  if (::access("/dev/loop-control", R_OK | W_OK) != 0) return std::unexpected(std::string("no /dev/loop-control"));
  if (fuse_kind(kind) && ::access("/dev/fuse", R_OK | W_OK) != 0) return std::unexpected(std::string("no /dev/fuse"));
  std::vector<std::string> tools = {"losetup", mkfs_tool(kind)};
  if (kind == DriveKind::Exfat) tools.push_back("mount.exfat-fuse");
  if (kind == DriveKind::Fat) tools.push_back("fusefat");
  if (kind == DriveKind::Btrfs) tools.push_back("btrfs");
  for (const auto& t : tools)
    if (!on_path(t)) return std::unexpected(t + " is not installed (scripts/bootstrap installs it)");

  std::unique_ptr<LoopDrive> drive(new LoopDrive());
  drive->kind_ = kind;
  std::string tmpl = (fs::temp_directory_path() / "tarnwell-drive-XXXXXX").native();
  if (!::mkdtemp(tmpl.data())) return std::unexpected("mkdtemp failed: " + std::string(std::strerror(errno)));
  drive->dir_ = tmpl;
  drive->image_ = drive->dir_ / "image";
  drive->root_ = drive->dir_ / "mnt";
  fs::create_directory(drive->root_);
  {
    int fd = ::open(drive->image_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected("cannot create the image: " + std::string(std::strerror(errno)));
    // mkfs.btrfs refuses less than about 110 MB; the image is sparse, so this costs nothing.
    if (kind == DriveKind::Btrfs) megabytes = std::max<std::uint64_t>(megabytes, 128);
    int r = ::ftruncate(fd, static_cast<off_t>(megabytes << 20));
    ::close(fd);
    if (r != 0) return std::unexpected(std::string("cannot size the image"));
  }
  std::vector<std::string> mkfs = {mkfs_tool(kind)};
  if (kind == DriveKind::Ext4)
    mkfs.insert(mkfs.end(),
                {"-q", "-F", "-E", "root_owner=" + std::to_string(::geteuid()) + ":" + std::to_string(::getegid())});
  if (kind == DriveKind::Btrfs) mkfs.insert(mkfs.end(), {"-q", "-f"});
  mkfs.push_back(drive->image_.native());
  if (auto r = run(mkfs); r.status != 0) return failed(mkfs[0], r);
  if (auto r = drive->attach(); !r) return std::unexpected(r.error());
  if (auto r = drive->mount(); !r) return std::unexpected(r.error());
  return drive;
}

LoopDrive::~LoopDrive() {
  if (mounted_ && !unmount()) {
    // Lazily, so a test that left a file open still loses its mount.
    ::umount2(root_.c_str(), MNT_DETACH);
    mounted_ = false;
  }
  if (fuse_daemon_ > 0) {
    ::kill(fuse_daemon_, SIGTERM);
    ::waitpid(fuse_daemon_, nullptr, 0);
  }
  detach();
  std::error_code ec;
  if (!is_mount_point(root_)) fs::remove_all(dir_, ec);
}

std::expected<void, std::string> LoopDrive::attach() {
  auto r = run({"losetup", "-f", "--show", image_.native()});
  if (r.status != 0) return failed("losetup", r);
  while (!r.output.empty() && (r.output.back() == '\n' || r.output.back() == ' ')) r.output.pop_back();
  // losetup may warn before the name; the name is the last line.
  auto nl = r.output.rfind('\n');
  device_ = nl == std::string::npos ? r.output : r.output.substr(nl + 1);
  return {};
}

void LoopDrive::detach() {
  if (device_.empty()) return;
  run({"losetup", "-d", device_});
  device_.clear();
}

std::expected<void, std::string> LoopDrive::mount() {
  if (mounted_) return {};
  if (fuse_kind(kind_)) {
    // In the foreground (exfat-fuse has only -d for that), so the end of the process can be awaited on unmount.
    std::vector<std::string> args;
    if (kind_ == DriveKind::Exfat) args = {"mount.exfat-fuse", "-d", "-o", owner_options(), device_, root_.native()};
    else args = {"fusefat", "-f", "-o", "rw+," + owner_options(), device_, root_.native()};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    auto argv = argv_of(args);
    int err = ::posix_spawnp(&fuse_daemon_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) {
      fuse_daemon_ = -1;
      return std::unexpected(args[0] + ": " + std::strerror(err));
    }
    bool gone = false;
    if (!wait_for([&] {
          if (::waitpid(fuse_daemon_, nullptr, WNOHANG) == fuse_daemon_) gone = true;
          return gone || is_mount_point(root_);
        }) ||
        gone) {
      if (!gone) {
        ::kill(fuse_daemon_, SIGKILL);
        ::waitpid(fuse_daemon_, nullptr, 0);
      }
      fuse_daemon_ = -1;
      return std::unexpected(args[0] + " did not mount " + device_);
    }
  } else {
    const char* type = kind_ == DriveKind::Ext4 ? "ext4" : "btrfs";
    if (kind_ == DriveKind::Btrfs) run({"btrfs", "device", "scan", device_});
    if (::mount(device_.c_str(), root_.c_str(), type, 0, nullptr) != 0)
      return std::unexpected("mount " + device_ + ": " + std::strerror(errno));
  }
  mounted_ = true;
  return {};
}

std::expected<void, std::string> LoopDrive::unmount() {
  if (!mounted_) return {};
  // A FUSE drive's process may still hold the root busy for a moment after its last file closed.
  int err = 0;
  if (!wait_for([&] {
        if (::umount(root_.c_str()) == 0) return true;
        err = errno;
        return err != EBUSY;
      }) ||
      is_mount_point(root_))
    return std::unexpected("umount " + root_.native() + ": " + std::strerror(err));
  mounted_ = false;
  if (fuse_daemon_ > 0) {
    // The FUSE process writes its last changes out as it ends: the drive is unplugged only then.
    bool ended = wait_for([&] { return ::waitpid(fuse_daemon_, nullptr, WNOHANG) == fuse_daemon_; });
    if (!ended) {
      ::kill(fuse_daemon_, SIGKILL);
      ::waitpid(fuse_daemon_, nullptr, 0);
    }
    fuse_daemon_ = -1;
    if (!ended) return std::unexpected("the FUSE process of " + device_ + " did not end");
  }
  return {};
}

std::expected<void, std::string> LoopDrive::replug_elsewhere() {
  if (auto r = unmount(); !r) return r;
  const std::string old = device_;
  if (auto r = attach(); !r) return r;
  if (device_ == old) return std::unexpected("losetup gave the same device " + old);
  run({"losetup", "-d", old});
  if (kind_ == DriveKind::Btrfs) run({"btrfs", "device", "scan", "--forget"});
  return mount();
}

std::expected<void, std::string> LoopDrive::remount_with_tmpfs_between() {
  if (auto r = unmount(); !r) return r;
  const fs::path spare = dir_ / "spare";
  fs::create_directories(spare);
  if (::mount("tmpfs", spare.c_str(), "tmpfs", 0, "size=1m") != 0)
    return std::unexpected("mount tmpfs: " + std::string(std::strerror(errno)));
  auto r = mount();
  ::umount(spare.c_str());
  return r;
}

std::expected<fs::path, std::string> LoopDrive::make_subvolume(const std::string& rel) {
  if (kind_ != DriveKind::Btrfs) return std::unexpected(std::string("only btrfs has subvolumes"));
  fs::path p = root_ / rel;
  if (auto r = run({"btrfs", "subvolume", "create", p.native()}); r.status != 0) return failed("btrfs subvolume", r);
  return p;
}

}  // namespace tarnwell::fixture
