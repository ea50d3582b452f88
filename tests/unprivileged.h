// Runs code in a child process: as another user (permissions do not hold for root, so a test of an unreadable
// folder runs its scan in a child that has become "nobody"), or under any other setup that must not outlive the
// test. The output comes back as text.
#pragma once
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "scanner/model.h"

namespace tarnwell::fixture {

struct PlainOutput {
  Json models = Json::array();
  Json errors = Json::array();
};

inline PlainOutput to_plain(const ScannerOutput& out) {
  PlainOutput p;
  for (const auto& m : out.models) p.models.push_back(to_json(m));
  for (const auto& e : out.errors) p.errors.push_back(e);
  return p;
}

// Runs fn in a child process once setup has succeeded there, and hands back the text it returns; a setup that
// fails or a child that does not end normally throws.
inline std::string run_in_child(const std::function<bool()>& setup, const std::function<std::string()>& fn) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    if (!setup()) ::_exit(2);
    const std::string text = fn();
    std::size_t off = 0;
    while (off < text.size()) {
      ssize_t n = ::write(fds[1], text.data() + off, text.size() - off);
      if (n <= 0) ::_exit(3);
      off += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("child process failed");
  return text;
}

// Runs fn in a child process under another user id and hands back the text it returns.
inline std::string run_as(uid_t uid, const std::function<std::string()>& fn) {
  return run_in_child([uid] { return ::setgid(uid) == 0 && ::setuid(uid) == 0; }, fn);
}

// The folders from the file system root down to the fixture must be searchable by others (see open_to_others).
inline PlainOutput run_unprivileged(const std::function<ScannerOutput()>& scan) {
  if (::geteuid() != 0) return to_plain(scan());
  const Json j = Json::parse(run_as(65534, [&] {
    PlainOutput p = to_plain(scan());
    return Json{{"models", p.models}, {"errors", p.errors}}.dump();
  }));
  return {j["models"], j["errors"]};
}

// Opens the temporary tree to other users, as run_unprivileged needs.
inline void open_to_others(const std::filesystem::path& from, const std::filesystem::path& to) {
  for (auto p = to;; p = p.parent_path()) {
    std::filesystem::permissions(p,
                                 std::filesystem::perms::others_exec | std::filesystem::perms::others_read |
                                     std::filesystem::perms::group_exec | std::filesystem::perms::group_read,
                                 std::filesystem::perm_options::add);
    if (p == from || p == p.parent_path()) break;
  }
}

}  // namespace tarnwell::fixture
