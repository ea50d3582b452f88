// Process start: the single-instance guard, the services, window `main`, then the event loop.
#pragma once

namespace tarnwell {

// Never returns: the process ends with the event loop's exit code, or at once on a fatal start-up failure.
[[noreturn]] void run();

}  // namespace tarnwell
