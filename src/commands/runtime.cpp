#include "commands/runtime.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace tarnwell {
namespace {

// Workers block in their task (dialogs, moves, scans), so a task that finds every worker busy gets a new one.
class Runtime {
 public:
  static constexpr int kInitialWorkers = 4;

  Runtime() {
    for (int i = 0; i < kInitialWorkers; ++i) start_worker();
  }

  void spawn(std::function<void()> task) {
    std::unique_lock lock{mutex_};
    queue_.push_back(std::move(task));
    if (idle_ < static_cast<int>(queue_.size())) {
      lock.unlock();
      start_worker();
      return;
    }
    lock.unlock();
    cv_.notify_one();
  }

 private:
  void start_worker() {
    try {
      std::thread([this] { work(); }).detach();
    } catch (const std::system_error& e) {
      std::fprintf(stderr, "failed to start a worker thread of the task runtime: %s\n", e.what());
      std::fflush(stderr);
      std::_Exit(1);
    }
  }

  void work() {
    std::unique_lock lock{mutex_};
    for (;;) {
      ++idle_;
      cv_.wait(lock, [&] { return !queue_.empty(); });
      --idle_;
      auto task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  int idle_ = 0;
};

}  // namespace

void spawn_task(std::function<void()> task) {
  // Created by the first task and kept until the process ends.
  static Runtime* runtime = new Runtime();
  runtime->spawn(std::move(task));
}

}  // namespace tarnwell
