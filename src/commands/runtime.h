// The task runtime: created on first use, kept until exit. Never starves: when every worker is busy
// (a dialog, a long move) a new one is started.
#pragma once
#include <functional>

namespace tarnwell {

void spawn_task(std::function<void()> task);

}  // namespace tarnwell
