// Whether a TCP server accepts connections, asked with a bounded wait. Nothing is sent or read.
#pragma once
#include <chrono>
#include <cstdint>

namespace tarnwell {

// Non-blocking connect to the IPv4 address (dotted text) and port, waiting at most timeout for it to
// complete; the connection is closed at once. Any failure (refused, timed out, bad address) gives false.
bool tcp_accepts(const char* ipv4, std::uint16_t port, std::chrono::milliseconds timeout);

}  // namespace tarnwell
