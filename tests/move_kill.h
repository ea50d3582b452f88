#pragma once
// Kill tests of the move engine: the move runs in a child that SIGKILLs itself the nth time the engine reaches a
// named point.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "move_external/engine.h"

namespace tarnwell::fixture {

namespace move_kill_detail {
inline const char* kill_point = nullptr;
inline int kill_countdown = 0;
inline void kill_at_point(std::string_view point) {
  if (point == kill_point && --kill_countdown == 0) ::raise(SIGKILL);
}
}  // namespace move_kill_detail

// One round of a kill table: the point and its nth reach, what the same move does after the kill, and whether the
// recovery at the program's start runs first (else the retry's own recovery does).
enum class Retry { Completes, AlreadyLinked };
struct KillCase {
  const char* point;
  int nth;
  Retry retry;
  bool recover_at_start;
};

// False when the move never got to the point.
[[nodiscard]] inline bool move_killed_at(const char* point, int nth, const std::filesystem::path& dest,
                                         const std::vector<std::string>& sources, bool link = true) {
  pid_t pid = ::fork();
  if (pid == 0) {
    move_kill_detail::kill_point = point;
    move_kill_detail::kill_countdown = nth;
    move_test_hook = move_kill_detail::kill_at_point;
    (void)move_model_files(dest, sources, 1, link);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

}  // namespace tarnwell::fixture
