// The update check against servers on loopback: a small in-process HTTP server and `openssl s_server` for TLS.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "commands/dispatch.h"
#include "move_external/trusted.h"
#include "scripted_gui.h"
#include "update/update.h"

namespace tarnwell {
namespace {

using namespace std::chrono_literals;

std::string http_response(int status, std::string_view body, std::string_view headers = "") {
  return "HTTP/1.1 " + std::to_string(status) + " Whatever\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n" + std::string(headers) + "\r\n" + std::string(body);
}

// A response that never comes: the connection is held open until the server stops.
const std::string kSilent = "<silent>";

// Answers connection i with responses[i] (the last one repeats), on 127.0.0.1 and an ephemeral port.
class LoopbackServer {
 public:
  explicit LoopbackServer(std::vector<std::string> responses) : responses_(std::move(responses)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(listen_fd_, 8) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || ::pipe2(stop_, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "cannot listen on loopback";
      return;
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    if (thread_.joinable()) {
      (void)!::write(stop_[1], "x", 1);
      thread_.join();
    }
    for (int fd : {listen_fd_, stop_[0], stop_[1]})
      if (fd >= 0) ::close(fd);
  }
  std::string url(std::string_view path = "/version.json") const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  int connections() const { return served_; }

 private:
  void serve() {
    std::vector<int> held;
    for (;;) {
      std::array<pollfd, 2> fds{{{listen_fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}}};
      if (::poll(fds.data(), fds.size(), -1) < 0 || fds[1].revents) break;
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      read_request(fd);
      const std::string& answer = responses_[std::min<size_t>(served_++, responses_.size() - 1)];
      if (answer == kSilent) {
        held.push_back(fd);
        continue;
      }
      for (std::string_view rest = answer; !rest.empty();) {
        const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n <= 0) break;  // the client may hang up early (a body over the limit)
        rest.remove_prefix(static_cast<size_t>(n));
      }
      ::close(fd);
    }
    for (int fd : held) ::close(fd);
  }
  static void read_request(int fd) {
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) return;
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      request.append(buf, static_cast<size_t>(n));
    }
  }

  std::vector<std::string> responses_;
  int listen_fd_ = -1;
  int stop_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<int> served_ = 0;
  std::thread thread_;
};

sockaddr_in loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  return addr;
}

int free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = loopback(0);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

bool accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in addr = loopback(port);
  const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// `openssl s_server` with a freshly made self-signed certificate for 127.0.0.1, which no CA store trusts.
class UntrustedTlsServer {
 public:
  UntrustedTlsServer() {
    char tmpl[] = "/tmp/tarnwell-tls-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    const std::string cert = dir_ + "/cert.pem", key = dir_ + "/key.pem";
    const std::string make_cert =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
        "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -days 1 -keyout " +
        key + " -out " + cert + " >/dev/null 2>&1";
    if (std::system(make_cert.c_str()) != 0) {
      ADD_FAILURE() << "openssl req failed";
      return;
    }
    port_ = free_loopback_port();
    const std::string accept = "127.0.0.1:" + std::to_string(port_);
    pid_ = ::fork();
    if (pid_ == 0) {
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execlp("openssl", "openssl", "s_server", "-accept", accept.c_str(), "-cert", cert.c_str(), "-key", key.c_str(),
               "-www", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Its "ACCEPT" line sits in a buffer when stdout is a pipe, so wait until the port answers instead.
    for (int i = 0; i < 200 && !accepts(port_); ++i) std::this_thread::sleep_for(50ms);
    if (!accepts(port_)) port_ = 0;
    if (port_ == 0) ADD_FAILURE() << "openssl s_server did not start";
  }
  ~UntrustedTlsServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/version.json"; }

 private:
  std::string dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

class UpdateCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    // A proxy from the developer's environment must not see loopback requests.
    ::setenv("NO_PROXY", "*", 1);
    ::setenv("no_proxy", "*", 1);
  }
  static std::expected<nlohmann::ordered_json, std::string> fetch(const std::string& url,
                                                                  UpdateFetchOptions options = {}) {
    options.allow_plain_http = true;
    return fetch_update_document(url, options);
  }
};

TEST_F(UpdateCheck, AnyJsonValueComesBackUnchanged) {
  struct Case {
    const char* body;
    const char* compact;
  };
  const auto cases = std::to_array<Case>({
      {R"({"version": "0.4.0", "notes": "Faster scans", "download_url": "https://example.com/d"})",
       R"({"version":"0.4.0","notes":"Faster scans","download_url":"https://example.com/d"})"},
      {"{\"latest\": {\"v\": [1, 2]}, \"a\": true}\n", R"({"latest":{"v":[1,2]},"a":true})"},
      {"[1, \"two\", null]", R"([1,"two",null])"},
      {"null", "null"},
      {"  \r\n\t\"just text\"  \n", R"("just text")"},
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    LoopbackServer server({http_response(200, c.body, "Content-Type: application/json\r\n")});
    auto got = fetch(server.url());
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(got->dump(), c.compact);
  }
}

TEST_F(UpdateCheck, ErrorStatusesFailWithTheirCode) {
  struct Case {
    int status;
    std::string body;
    const char* message;
  };
  const auto cases = std::to_array<Case>({
      {404, "<html>Not Found</html>", "http status: 404"},
      {503, "", "http status: 503"},
      {400, R"({"version":"9.9.9"})", "http status: 400"},
      {599, "", "http status: 599"},
      // The body of an error is never read, so its size does not matter.
      {500, std::string(kUpdateBodyLimit + 10, 'x'), "http status: 500"},
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    LoopbackServer server({http_response(c.status, c.body)});
    auto got = fetch(server.url());
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), c.message);
  }
}

TEST_F(UpdateCheck, BodiesThatAreNotOneJsonValueFailWithTheReadersMessage) {
  struct Case {
    int status;
    const char* body;
    const char* message;
  };
  const auto cases = std::to_array<Case>({
      {200, "",
       "json: syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal "
       "at line 1 column 1"},
      {200, "<!DOCTYPE html><html><body>Server error</body></html>",
       "json: syntax error while parsing value - invalid literal; last read: '<' at line 1 column 1"},
      {200, "[1,\n 2,",
       "json: syntax error while parsing value - unexpected end of input; expected '[', '{', or a "
       "literal at line 2 column 4"},
      // Other statuses than 400 to 599 count as success and their body is read.
      {204, "",
       "json: syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal "
       "at line 1 column 1"},
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    LoopbackServer server({http_response(c.status, c.body)});
    auto got = fetch(server.url());
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), c.message);
  }
}

TEST_F(UpdateCheck, MessagesStayValidTextAndTrailingDataIsRefused) {
  struct Case {
    std::string body;
    const char* starts_with;
  };
  const auto cases = std::to_array<Case>({
      {R"({"version":"1.0.0"} trailing)", "json: syntax error while parsing value - invalid literal"},
      {"\"\xff\xfe\"", "json: syntax error while parsing value - invalid string: ill-formed UTF-8 byte"},
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    LoopbackServer server({http_response(200, c.body)});
    auto got = fetch(server.url());
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().starts_with(c.starts_with)) << got.error();
    EXPECT_NO_THROW((void)nlohmann::json(got.error()).dump());
  }
}

TEST_F(UpdateCheck, NestingPastTheReadersLimitFailsInsteadOfOverflowingTheStack) {
  const std::string deepest_allowed = std::string(128, '[') + std::string(128, ']');
  LoopbackServer ok({http_response(200, deepest_allowed)});
  auto got = fetch(ok.url());
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(got->dump(), deepest_allowed);

  // About a megabyte of brackets, well under the size limit.
  const std::string hostile = "{\"a\":\n" + std::string(1 << 20, '[');
  LoopbackServer deep({http_response(200, hostile)});
  got = fetch(deep.url());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "json: recursion limit exceeded at line 2 column 128");

  // A syntax error before the limit is reported as such.
  LoopbackServer broken({http_response(200, "[x" + std::string(200, '['))});
  got = fetch(broken.url());
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().starts_with("json: syntax error")) << got.error();
}

TEST_F(UpdateCheck, BodiesOverTenMebibytesAreRefused) {
  const std::string document = "\"" + std::string(kUpdateBodyLimit - 2, 'a') + "\"";
  LoopbackServer at_limit({http_response(200, document)});
  auto got = fetch(at_limit.url());
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(got->get<std::string>().size(), kUpdateBodyLimit - 2);

  const std::string over = "\"" + std::string(kUpdateBodyLimit - 1, 'a') + "\"";
  const auto cases = std::to_array<std::string>({
      http_response(200, over),
      // Without a length the limit has to hold while the body streams in.
      "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + over,
  });
  for (const auto& response : cases) {
    SCOPED_TRACE(response.substr(0, 40));
    LoopbackServer server({response});
    got = fetch(server.url());
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), "Maximum file size exceeded");
  }
}

TEST_F(UpdateCheck, TransferFailuresGiveTheClientsText) {
  // A port that nothing listens on: bind one, then let it go.
  std::string refused_url;
  {
    LoopbackServer gone({http_response(200, "null")});
    refused_url = gone.url();
  }
  auto got = fetch(refused_url);
  ASSERT_FALSE(got.has_value());
  EXPECT_NE(got.error().find("Failed to connect to 127.0.0.1"), std::string::npos) << got.error();

  LoopbackServer silent({kSilent});
  const auto start = std::chrono::steady_clock::now();
  got = fetch(silent.url(), {.connect_timeout = 10s, .total_timeout = 500ms});
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().starts_with("Operation timed out after")) << got.error();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

  LoopbackServer cut({"HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n[1,2"});
  got = fetch(cut.url());
  ASSERT_FALSE(got.has_value());
  EXPECT_FALSE(got.error().starts_with("json: ")) << got.error();
  EXPECT_FALSE(got.error().empty());
}

TEST_F(UpdateCheck, OnlyHttpsIsFetchedWithoutTheTestSwitch) {
  LoopbackServer server({http_response(200, "null")});
  auto got = fetch_update_document(server.url());
  ASSERT_FALSE(got.has_value());
  EXPECT_NE(got.error().find("http"), std::string::npos) << got.error();
  EXPECT_EQ(server.connections(), 0);
}

TEST_F(UpdateCheck, UntrustedCertificatesFailTheHandshake) {
  UntrustedTlsServer tls;
  auto got = fetch_update_document(tls.url());
  ASSERT_FALSE(got.has_value());
  EXPECT_NE(got.error().find("certificate"), std::string::npos) << got.error();
}

TEST_F(UpdateCheck, RedirectsAreFollowedOnlyToHttps) {
  LoopbackServer target({http_response(200, R"({"version":"1.2.3"})")});
  LoopbackServer to_http({http_response(302, "", "Location: " + target.url() + "\r\n")});
  auto got = fetch(to_http.url());
  ASSERT_FALSE(got.has_value());
  EXPECT_FALSE(got.error().starts_with("json: ")) << got.error();
  EXPECT_EQ(target.connections(), 0);

  // Followed to https: the untrusted certificate there shows that the hop was taken.
  UntrustedTlsServer tls;
  LoopbackServer to_https({http_response(301, "", "Location: " + tls.url() + "\r\n")});
  got = fetch(to_https.url());
  ASSERT_FALSE(got.has_value());
  EXPECT_NE(got.error().find("certificate"), std::string::npos) << got.error();
}

// The command's row in the table asks the endpoint the application state names: the harness points it at loopback.
TEST_F(UpdateCheck, TheCommandAsksTheEndpointOfTheApplicationState) {
  LoopbackServer server({http_response(200, R"({"version":"9.9.9"})")});
  fixture::ScriptedGui gui;
  TrustedMoveDestinations trusted;
  CommandContext ctx{gui, trusted, {.address = server.url(), .options = {.allow_plain_http = true}}};
  std::promise<Answer> answered;
  ASSERT_TRUE(dispatch_command("check_update", nlohmann::json::object(), ctx,
                               [&](Answer a) { answered.set_value(std::move(a)); }));
  auto got = answered.get_future().get();
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(got->dump(), R"({"version":"9.9.9"})");
}

}  // namespace
}  // namespace tarnwell
