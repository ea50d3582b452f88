// The TCP probe that tells whether a local server accepts connections.
#include <chrono>
#include <cstdint>

#include <gtest/gtest.h>

#include "loopback_listener.h"
#include "platform/system/tcp_probe.h"

namespace tarnwell {
namespace {

using fixture::Listener;

TEST(TcpProbe, SeesAListenerAndNothingElse) {
  std::uint16_t closed_port;
  {
    Listener l(0);
    ASSERT_TRUE(l.ok());
    EXPECT_TRUE(tcp_accepts("127.0.0.1", l.port(), std::chrono::milliseconds(200)));
    closed_port = l.port();
  }
  EXPECT_FALSE(tcp_accepts("127.0.0.1", closed_port, std::chrono::milliseconds(200)));
  EXPECT_FALSE(tcp_accepts("not an address", 80, std::chrono::milliseconds(200)));
}

}  // namespace
}  // namespace tarnwell
