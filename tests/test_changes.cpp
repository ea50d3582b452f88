#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <functional>

#include <gtest/gtest.h>

#include "fixture.h"
#include "platform/fs/changes.h"

namespace tarnwell {
namespace {

namespace fs = std::filesystem;
using fixture::TempHome;

// Makes every renameat2 with flags fail with EINVAL in this process, as a file system without
// RENAME_NOREPLACE answers; plain renames still work.
bool refuse_rename_flags() {
  std::array<sock_filter, 6> code = {{
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat2, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[4])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  }};
  sock_fprog prog{static_cast<unsigned short>(code.size()), code.data()};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  return ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

// Runs fn in a child (under the filter when `refused`) and gives its result: 0, an errno, or -1 when the
// filter could not be set.
int in_child(bool refused, const std::function<int()>& fn) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (refused && !refuse_rename_flags()) ::_exit(255);
    ::_exit(fn());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 255) return -1;
  return WEXITSTATUS(status);
}

int no_replace(const fs::path& from, const fs::path& to) {
  auto r = rename_no_replace(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str());
  return r ? 0 : r.error();
}

TEST(RenameNoReplace, NeverReplacesWithOrWithoutTheFlag) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& from, const fs::path& to)> make;
    int expected;  // 0 or errno
  };
  auto file = [](const fs::path& p) { TempHome::write_text(p, "from"); };
  const auto cases = std::to_array<Case>({
      {"file to a free name", [&](auto& from, auto&) { file(from); }, 0},
      {"file onto a file", [&](auto& from, auto& to) { file(from), TempHome::write_text(to, "kept"); }, EEXIST},
      {"file onto a dangling link", [&](auto& from, auto& to) { file(from), fs::create_symlink("nowhere", to); },
       EEXIST},
      {"link to a free name", [](auto& from, auto&) { fs::create_symlink("nowhere", from); }, 0},
      {"folder to a free name", [&](auto& from, auto&) { file(from / "inner"); }, 0},
      {"folder onto an empty folder", [&](auto& from, auto& to) { file(from / "inner"), fs::create_directory(to); },
       EEXIST},
      {"missing source", [](auto&, auto&) {}, ENOENT},
  });
  for (bool refused : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (refused ? ", flag refused" : ""));
      TempHome home;
      fs::path from = home.root() / "from", to = home.root() / "to";
      c.make(from, to);
      auto before_to = fs::symlink_status(to).type();
      int got = in_child(refused, [&] { return no_replace(from, to); });
      ASSERT_NE(got, -1) << "seccomp filter refused";
      EXPECT_EQ(got, c.expected);
      if (c.expected == 0) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(from)));
        EXPECT_TRUE(fs::exists(fs::symlink_status(to)));
        if (fs::is_regular_file(fs::symlink_status(to))) {
          EXPECT_EQ(TempHome::read_text(to), "from");
          EXPECT_EQ(fs::hard_link_count(to), 1u);
        }
      } else if (c.expected == EEXIST) {
        EXPECT_TRUE(fs::exists(fs::symlink_status(from)));
        EXPECT_EQ(fs::symlink_status(to).type(), before_to);
      }
    }
  }
}

TEST(RenameNoReplace, FilterReallyRefusesTheFlag) {
  TempHome home;
  TempHome::write_text(home.root() / "a", "a");
  int got = in_child(true, [&] {
    return ::renameat2(AT_FDCWD, (home.root() / "a").c_str(), AT_FDCWD, (home.root() / "b").c_str(),
                       RENAME_NOREPLACE) == 0
               ? 0
               : errno;
  });
  EXPECT_EQ(got, EINVAL);
}

TEST(Exchange, SwapsTwoNamesOrFailsTouchingNothing) {
  TempHome home;
  fs::path a = home.root() / "a", b = home.root() / "b";
  TempHome::write_text(a / "inner", "folder");
  fs::create_symlink("/elsewhere", b);
  ASSERT_TRUE(exchange(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str()));
  EXPECT_TRUE(fs::is_symlink(a));
  EXPECT_EQ(fs::read_symlink(a), "/elsewhere");
  EXPECT_EQ(TempHome::read_text(b / "inner"), "folder");

  auto missing = exchange(AT_FDCWD, a.c_str(), AT_FDCWD, (home.root() / "missing").c_str());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), ENOENT);
  EXPECT_TRUE(fs::is_symlink(a));
}

}  // namespace
}  // namespace tarnwell
