// The one way the program spreads work over threads: one thread count and one starter, for the walk, tree sums
// and the scanners that sum many folders side by side. A system out of threads slows the work down and never
// fails it: the threads that did start, the calling one among them, do it all.
#pragma once
#include <cstddef>
#include <functional>

namespace tarnwell {

// The cores, at least 2 and at most 8: folder listings wait on the disk, and more threads than this only
// crowd it.
unsigned worker_count();

// Runs work(i) on up to min(limit, worker_count()) threads, the calling one included as i = 0, and returns
// when all have returned. When a thread cannot be started, no more are tried: the work must take its items from
// a shared source, so that the workers running share the rest.
void run_on_workers(std::size_t limit, const std::function<void(unsigned)>& work);

}  // namespace tarnwell
