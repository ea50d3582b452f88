#include "platform/system/process.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

namespace tarnwell {

std::uint64_t process_id() { return static_cast<std::uint64_t>(::getpid()); }

bool process_running(std::uint64_t pid) {
  if (pid == 0 || pid > static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max())) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

}  // namespace tarnwell
