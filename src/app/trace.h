// Diagnostic lines on standard error, each with the time since start: one per answered command, refused
// navigation, served file and finished load, when TARNWELL_TRACE_BRIDGE=1. Off otherwise.
#pragma once
#include <string_view>

namespace tarnwell {

bool tracing();
void trace(std::string_view what, std::string_view detail);

}  // namespace tarnwell
