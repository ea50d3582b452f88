// The task runtime: created on first use, kept until exit. Up to kMaxWorkers tasks run at once, each on a
// worker of its own, so a task that blocks (a dialog, a long move) never holds up another; later tasks wait
// in order for a free worker.
#pragma once
#include <cstddef>
#include <expected>
#include <functional>
#include <string>

namespace tarnwell {

inline constexpr std::size_t kMaxWorkers = 256;

void spawn_task(std::function<void()> task);

// Starts body on a new detached thread; the error is the system's text.
using WorkerStarter = std::function<std::expected<void, std::string>(std::function<void()> body)>;
std::expected<void, std::string> start_detached_thread(std::function<void()> body);
// Replaces how workers are started, before the first task (the test harness makes starts fail with it).
void set_worker_starter(WorkerStarter starter);

}  // namespace tarnwell
