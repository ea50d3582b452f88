#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include "commands/dispatch.h"
#include "commands/runtime.h"
#include "fixture.h"
#include "harness_client.h"

using namespace tarnwell::fixture;

TEST(Dispatcher, FrameworkMessagesThroughTheHarness) {
  TempHome t;
  auto answers = run_harness({
      R"({"id":1,"cmd":"scan_all","args":{"includeLoose":"yes"}})",
      R"({"id":2,"cmd":"scan_all","args":{}})",
      R"({"id":3,"cmd":"Scan_all","args":{}})",
      R"({"id":4,"cmd":"scan_all ","args":{}})",
      R"({"id":5,"cmd":"scan_all","args":{"includeLoose":false,"extra":1}})",
      R"({"id":6,"cmd":"get_disk_usage"})",
      R"({"id":7,"harness":"dialog","answer":null})",
      R"({"id":8,"harness":"opened"})",
  });
  EXPECT_EQ(answers[-1], 0);
  EXPECT_EQ(answers[1]["error"],
            "invalid args `includeLoose` for command `scan_all`: invalid type: string \"yes\", expected a boolean");
  EXPECT_EQ(answers[2]["error"], "command scan_all missing required key includeLoose");
  EXPECT_EQ(answers[3]["error"], "Command Scan_all not found");
  EXPECT_EQ(answers[4]["error"], "Command scan_all  not found");
  ASSERT_TRUE(answers[5]["ok"].get<bool>());
  EXPECT_EQ(answers[5]["value"]["models"], nlohmann::json::array());
  EXPECT_EQ(answers[6]["value"]["totalBytes"], 0);
  EXPECT_EQ(answers[6]["value"].size(), 9u);
  EXPECT_TRUE(answers[7]["ok"].get<bool>());
  EXPECT_EQ(answers[8]["value"], nlohmann::json::array());
}

TEST(Dispatcher, ConcurrentScansEachAnswerWithTheirOwnResult) {
  TempHome t;
  TempHome::make_file(t.home() / "Downloads/m.gguf", 10'000'000);
  std::vector<std::string> lines;
  for (int i = 1; i <= 12; ++i)
    lines.push_back(R"({"id":)" + std::to_string(i) + R"(,"cmd":"scan_all","args":{"includeLoose":)" +
                    (i % 2 ? "true" : "false") + "}}");
  auto answers = run_harness(lines);
  for (int i = 1; i <= 12; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(answers[i]["ok"].get<bool>());
    EXPECT_EQ(answers[i]["value"]["models"].size(), i % 2 ? 1u : 0u);
  }
}

// Arguments, and the harness's request ids, nested past the limit are refused; copying or writing them would
// recurse as deep as they go.
TEST(Dispatcher, RequestsNestedPastTheLimitAreRefused) {
  TempHome t;
  auto nested = [](std::size_t arrays) { return std::string(arrays, '[') + std::string(arrays, ']'); };
  const std::size_t at_limit = tarnwell::kMaxArgumentDepth - 1;  // the arguments object is one level
  struct Case {
    std::string line;
    std::optional<std::string> error;
  };
  const auto cases = std::to_array<Case>({
      {R"({"id":1,"cmd":"scan_trash","args":{"x":)" + nested(at_limit) + "}}", std::nullopt},
      {R"({"id":2,"cmd":"scan_trash","args":{"x":)" + nested(at_limit + 1) + "}}",
       "invalid args for command `scan_trash`: nested deeper than 32 levels"},
      {R"({"id":3,"cmd":"scan_trash","args":{"x":)" + nested(1'000'000) + "}}",
       "invalid args for command `scan_trash`: nested deeper than 32 levels"},
      {R"({"id":4,"cmd":"platform_name","args":{"x":)" + nested(at_limit) + "}}", std::nullopt},
      {R"({"id":5,"cmd":"add_custom_path","args":{"path":"/m","x":)" + nested(1'000'000) + "}}",
       "invalid args for command `add_custom_path`: nested deeper than 32 levels"},
      {R"({"id":6,"cmd":"get_custom_paths","args":{}})", std::nullopt},
  });
  std::vector<std::string> lines;
  for (const auto& c : cases) lines.push_back(c.line);
  // Ids nested past the limit are answered without one; the harness goes on with the next request.
  lines.insert(lines.begin(), R"({"id":)" + nested(tarnwell::kMaxArgumentDepth + 1) + R"(,"cmd":"platform_name"})");
  lines.insert(lines.begin(), R"({"id":)" + nested(1'000'000) + R"(,"cmd":"platform_name"})");
  auto answers = run_harness(lines);
  EXPECT_EQ(answers[-1], 0) << "the harness died";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i + 1);
    const auto& a = answers[static_cast<int>(i + 1)];
    ASSERT_TRUE(a.is_object()) << "no answer";
    if (cases[i].error) EXPECT_EQ(a["error"], *cases[i].error);
    else EXPECT_TRUE(a["ok"].get<bool>()) << a.dump();
  }
  EXPECT_EQ(answers[6]["value"], nlohmann::json::array()) << "the refused add changed the list";
}

namespace {

// The harness as a live child: requests go in one at a time and answers are read as they come, so a test
// can hold calls open while it sends others.
class LiveHarness {
 public:
  // worker_starts: how many worker threads may start before starts fail, as under a process limit.
  explicit LiveHarness(std::optional<int> worker_starts = std::nullopt) {
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      if (worker_starts) ::setenv("TARNWELL_HARNESS_WORKER_STARTS", std::to_string(*worker_starts).c_str(), 1);
      ::execl(TARNWELL_HARNESS_PATH, TARNWELL_HARNESS_PATH, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    to_ = in[1];
    from_ = out[0];
    err_ = err[0];
    ::fcntl(err_, F_SETFL, O_NONBLOCK);  // read what has come, never wait for more
  }
  ~LiveHarness() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      finish();
    }
    ::close(from_);
    ::close(err_);
  }

  void send(const std::string& line) {
    const std::string l = line + "\n";
    ASSERT_EQ(::write(to_, l.data(), l.size()), static_cast<ssize_t>(l.size()));
  }
  // Reads answers until every id of ids has come or the time is up; all answers read so far stay in answers.
  bool await(const std::vector<int>& ids, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    auto all_in = [&] { return std::ranges::all_of(ids, [&](int id) { return answers.contains(id); }); };
    while (!all_in()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{from_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[65536];
      const ssize_t n = ::read(from_, buf, sizeof buf);
      if (n <= 0) return false;
      pending_.append(buf, static_cast<std::size_t>(n));
      for (std::size_t nl; (nl = pending_.find('\n')) != std::string::npos; pending_.erase(0, nl + 1)) {
        auto j = nlohmann::json::parse(pending_.substr(0, nl), nullptr, false);
        if (j.is_object() && j["id"].is_number_integer()) answers[j["id"].get<int>()] = j;
      }
    }
    return true;
  }
  int threads() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
    return -1;
  }
  // Ends the input and waits for the child; its exit status (or -1 when killed by a signal).
  int finish() {
    if (to_ >= 0) ::close(std::exchange(to_, -1));
    int status = 0;
    ::waitpid(std::exchange(pid_, -1), &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string error_output() {
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(err_, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    return text;
  }

  std::map<int, nlohmann::json> answers;

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1, err_ = -1;
  std::string pending_;
};

std::string request(int id, const std::string& cmd) {
  return R"({"id":)" + std::to_string(id) + R"(,"cmd":")" + cmd + R"(","args":{}})";
}
std::string dialog_answer(int id) { return R"({"id":)" + std::to_string(id) + R"(,"harness":"dialog","answer":null})"; }

}  // namespace

TEST(TaskRuntime, WaitingDialogsNeverStarveAnotherCallAndWorkersStayBounded) {
  TempHome t;
  LiveHarness h;
  // The threads besides the workers, once one has started: the main thread, and a sanitizer's own where there
  // is one (ThreadSanitizer starts it with the first thread).
  h.send(request(999, "scan_trash"));
  ASSERT_TRUE(h.await({999}));
  const int besides_workers = h.threads() - 1;
  const int dialogs = static_cast<int>(tarnwell::kMaxWorkers) - 1;
  for (int id = 1; id <= dialogs; ++id) h.send(request(id, "pick_folder"));
  // Every worker but one waits in a dialog: the one left answers the next call.
  h.send(request(1000, "scan_trash"));
  ASSERT_TRUE(h.await({1000}));
  EXPECT_TRUE(h.answers[1000]["ok"].get<bool>());

  // Beyond the bound calls wait for a worker instead of getting a thread each.
  const int more = 40;
  for (int id = dialogs + 1; id <= dialogs + more; ++id) h.send(request(id, "pick_folder"));
  h.send(request(1001, "scan_trash"));
  h.send(R"({"id":1002,"harness":"opened"})");
  ASSERT_TRUE(h.await({1002}));
  EXPECT_LE(h.threads(), besides_workers + static_cast<int>(tarnwell::kMaxWorkers));
  EXPECT_FALSE(h.await({1001}, std::chrono::seconds(1))) << "a call beyond the bound got a worker";

  // As dialogs close, the queued calls run.
  std::vector<int> all;
  for (int id = 1; id <= dialogs + more; ++id) {
    h.send(dialog_answer(5000 + id));
    all.push_back(id);
  }
  all.push_back(1001);
  EXPECT_TRUE(h.await(all));
  EXPECT_EQ(h.finish(), 0);
}

TEST(TaskRuntime, AWorkerThatCannotStartLeavesItsTaskQueued) {
  TempHome t;
  LiveHarness h(2);
  h.send(request(1, "pick_folder"));
  h.send(request(2, "pick_folder"));
  h.send(request(3, "scan_trash"));  // no third worker can start
  h.send(R"({"id":4,"harness":"opened"})");
  ASSERT_TRUE(h.await({4})) << "the harness ended: " << h.error_output();
  EXPECT_FALSE(h.await({3}, std::chrono::seconds(1))) << "a third worker ran";
  h.send(dialog_answer(5));  // one dialog ends, and its worker takes the waiting call
  ASSERT_TRUE(h.await({5, 3}));
  EXPECT_TRUE(h.answers[3]["ok"].get<bool>());
  EXPECT_EQ(h.finish(), 0);
  EXPECT_EQ(h.error_output(), "");
}

TEST(TaskRuntime, WithNoWorkerAtAllTheProcessStops) {
  TempHome t;
  LiveHarness h(0);
  h.send(request(1, "scan_trash"));
  EXPECT_EQ(h.finish(), 1);
  EXPECT_EQ(h.error_output(),
            "failed to start a worker thread of the task runtime: Resource temporarily unavailable (os error 11)\n");
}
