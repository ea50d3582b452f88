// Test-only driver: the real dispatcher with scripted desktop services, one JSON request per line on stdin,
// one JSON answer per line on stdout.
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/dispatch.h"
#include "commands/runtime.h"
#include "move_external/trusted.h"
#include "platform/fs/error.h"
#include "scanner/model.h"
#include "scripted_gui.h"

namespace {

using tarnwell::Json;

std::mutex out_mutex;

void write_line(const Json& j) {
  std::scoped_lock lock{out_mutex};
  std::cout << tarnwell::dump_compact(j) << '\n' << std::flush;
}

void answer(const nlohmann::json& id, tarnwell::Answer a) {
  Json out = Json::object();
  out["id"] = Json::parse(id.dump());
  out["ok"] = a.has_value();
  if (a) out["value"] = std::move(*a);
  else out["error"] = a.error();
  write_line(out);
}

// Link openings and reveals in order, as the tests read them.
Json opened(const tarnwell::fixture::ScriptedGui& gui) {
  Json list = Json::array();
  for (const auto& e : gui.events())
    if (e.kind != "dialog") list.push_back(Json{{"kind", e.kind}, {"target", e.target}});
  return list;
}

class InFlight {
 public:
  void add() {
    std::scoped_lock lock{mutex_};
    ++count_;
  }
  // Notified under the lock: once the count is 0, main may return from wait_idle and destroy this at once.
  void remove() {
    std::scoped_lock lock{mutex_};
    --count_;
    cv_.notify_all();
  }
  void wait_idle() {
    std::unique_lock lock{mutex_};
    cv_.wait(lock, [&] { return count_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int count_ = 0;
};

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  // Tied to cout, every read would flush it from this thread while workers write answers.
  std::cin.tie(nullptr);
  tarnwell::fixture::ScriptedGui gui{/*wait_for_answers=*/true};
  tarnwell::TrustedMoveDestinations trusted;
  tarnwell::CommandContext ctx{gui, trusted};
  // The build's update endpoint is a real https address: tests name a loopback server instead.
  if (const char* endpoint = std::getenv("TARNWELL_HARNESS_UPDATE_ENDPOINT"))
    ctx.update = {.address = endpoint, .options = {.allow_plain_http = true}};
  InFlight in_flight;
  // As under a process limit: only the first N worker threads of the runtime start.
  if (const char* limit = std::getenv("TARNWELL_HARNESS_WORKER_STARTS")) {
    static std::atomic<int> left{std::atoi(limit)};
    tarnwell::set_worker_starter([](std::function<void()> body) -> std::expected<void, std::string> {
      if (left.fetch_sub(1) <= 0) return std::unexpected(tarnwell::os_error_text(EAGAIN));
      return tarnwell::start_detached_thread(std::move(body));
    });
  }

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    nlohmann::json req = nlohmann::json::parse(line, nullptr, false);
    if (req.is_discarded() || !req.is_object()) {
      answer(nullptr, std::unexpected(std::string("harness: not a JSON object: ") + line));
      continue;
    }
    // The id is copied into the answer: as deep as the dispatcher allows the arguments to be, no deeper.
    if (req.contains("id") && tarnwell::nested_deeper_than(req["id"], tarnwell::kMaxArgumentDepth)) {
      answer(nullptr, std::unexpected(std::string("harness: id nested deeper than ") +
                                      std::to_string(tarnwell::kMaxArgumentDepth) + " levels"));
      continue;
    }
    nlohmann::json id = req.contains("id") ? req["id"] : nlohmann::json(nullptr);
    if (req.contains("harness")) {
      const std::string what = req["harness"].is_string() ? req["harness"].get<std::string>() : "";
      if (what == "dialog") {
        const auto& a = req.contains("answer") ? req["answer"] : nlohmann::json(nullptr);
        gui.queue_answer(a.is_string() ? std::optional<std::string>(a.get<std::string>()) : std::nullopt);
        answer(id, Json(nullptr));
      } else if (what == "opened") {
        answer(id, opened(gui));
      } else if (what == "idle") {  // the next line starts after every earlier command has answered
        in_flight.wait_idle();
        answer(id, Json(nullptr));
      } else {
        answer(id, std::unexpected("harness: unknown request " + what));
      }
      continue;
    }
    const std::string cmd = req.contains("cmd") && req["cmd"].is_string() ? req["cmd"].get<std::string>() : "";
    nlohmann::json args = req.contains("args") ? std::move(req["args"]) : nlohmann::json::object();
    in_flight.add();
    bool known = tarnwell::dispatch_command(cmd, std::move(args), ctx, [id, &in_flight](tarnwell::Answer a) {
      answer(id, std::move(a));
      in_flight.remove();
    });
    if (!known) {
      answer(id, std::unexpected(tarnwell::command_not_found_message(cmd)));
      in_flight.remove();
    }
  }
  gui.close();
  in_flight.wait_idle();
  return 0;
}
