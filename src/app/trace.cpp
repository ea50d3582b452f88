#include "app/trace.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace tarnwell {
namespace {
// Set while the program loads, so each line tells how long after the start it came.
const auto kStart = std::chrono::steady_clock::now();
}  // namespace

bool tracing() {
  static const bool on = [] {
    const char* v = std::getenv("TARNWELL_TRACE_BRIDGE");
    return v && std::strcmp(v, "1") == 0;
  }();
  return on;
}

void trace(std::string_view what, std::string_view detail) {
  if (!tracing()) return;
  constexpr std::size_t kMax = 2000;
  std::string line = "tarnwell-trace: ";
  line += what;
  line += ' ';
  line += detail.substr(0, kMax);
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - kStart);
  line += " [+" + std::to_string(ms.count()) + " ms]";
  line += '\n';
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace tarnwell
