// This process and others: names that must differ between running copies of the program, and whether the
// copy that made such a name still runs.
#pragma once
#include <cstdint>

namespace tarnwell {

// getpid().
std::uint64_t process_id();
// Whether a process with this id exists (kill(pid, 0) does not answer ESRCH).
bool process_running(std::uint64_t pid);

}  // namespace tarnwell
