#include "platform/system/workers.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

namespace tarnwell {

unsigned worker_count() { return std::clamp(std::thread::hardware_concurrency(), 2u, 8u); }

void run_on_workers(std::size_t limit, const std::function<void(unsigned)>& work) {
  const unsigned count = static_cast<unsigned>(std::min<std::size_t>(std::max<std::size_t>(limit, 1), worker_count()));
  std::vector<std::jthread> threads;
  try {
    for (unsigned i = 1; i < count; ++i) threads.emplace_back(work, i);
  } catch (const std::system_error&) {
    // No more threads to be had: those started and this one share the rest.
  }
  work(0);
}

}  // namespace tarnwell
