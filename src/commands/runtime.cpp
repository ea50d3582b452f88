#include "commands/runtime.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/fs/error.h"

namespace tarnwell {
namespace {

WorkerStarter& worker_starter() {
  static WorkerStarter starter = start_detached_thread;
  return starter;
}

class Runtime {
 public:
  void spawn(std::function<void()> task) {
    std::unique_lock lock{mutex_};
    queue_.push_back(std::move(task));
    // Workers that run no task yet (waiting, or still starting) will take queued tasks; start one more only
    // when the queue outgrows them.
    const bool grow = queue_.size() > workers_ - busy_ && workers_ < kMaxWorkers;
    if (grow) ++workers_;
    lock.unlock();
    cv_.notify_one();
    if (grow) start_worker();
  }

 private:
  void start_worker() {
    auto started = worker_starter()([this] { work(); });
    if (started) return;
    std::unique_lock lock{mutex_};
    // The task stays queued for a running worker; with none at all it would never run.
    if (--workers_ > 0) return;
    std::fprintf(stderr, "failed to start a worker thread of the task runtime: %s\n", started.error().c_str());
    std::fflush(stderr);
    std::_Exit(1);
  }

  void work() {
    std::unique_lock lock{mutex_};
    for (;;) {
      cv_.wait(lock, [&] { return !queue_.empty(); });
      auto task = std::move(queue_.front());
      queue_.pop_front();
      ++busy_;
      lock.unlock();
      task();
      lock.lock();
      --busy_;
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::size_t workers_ = 0;  // started or starting; a worker never ends
  std::size_t busy_ = 0;     // running a task
};

}  // namespace

std::expected<void, std::string> start_detached_thread(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
    return {};
  } catch (const std::system_error& e) { return std::unexpected(os_error_text(e.code())); }
}

void set_worker_starter(WorkerStarter starter) { worker_starter() = std::move(starter); }

void spawn_task(std::function<void()> task) {
  // Created by the first task and kept until the process ends.
  static Runtime* runtime = new Runtime();
  runtime->spawn(std::move(task));
}

}  // namespace tarnwell
