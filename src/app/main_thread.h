// Work that must run on the GTK main thread, asked for from any thread.
#pragma once
#include <functional>

namespace tarnwell {

// True on the thread that runs the event loop (it owns the default main context).
bool on_main_thread();
// Runs `fn` at once when called on the main thread, else queues it on the event loop and returns.
void run_on_main(std::function<void()> fn);

}  // namespace tarnwell
