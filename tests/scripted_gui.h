// The desktop of the tests and the harness: folder-dialog answers come from a queue, and every dialog, link opening
// and reveal is recorded instead of performed.
#pragma once
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/system/gui_services.h"

namespace tarnwell::fixture {

struct GuiEvent {
  std::string kind;    // "dialog", "open" or "reveal"
  std::string target;  // the dialog's title, the address or the path
  bool operator==(const GuiEvent&) const = default;
  friend std::ostream& operator<<(std::ostream& os, const GuiEvent& e) { return os << e.kind << ' ' << e.target; }
};

class ScriptedGui : public GuiServices {
 public:
  // With wait_for_answers a dialog waits until an answer is queued or close() is called (the harness, whose answers
  // arrive on its input while the dialog is open); without it an empty queue answers as a cancel at once.
  explicit ScriptedGui(bool wait_for_answers = false) : closed_(!wait_for_answers) {}

  // A folder, or none for a cancel.
  void queue_answer(std::optional<std::string> folder) {
    {
      std::scoped_lock lock{mutex_};
      answers_.push_back(std::move(folder));
    }
    cv_.notify_all();
  }
  // No more answers will come: an empty queue now reads as a cancel.
  void close() {
    {
      std::scoped_lock lock{mutex_};
      closed_ = true;
    }
    cv_.notify_all();
  }
  // From now on opening a link fails with this message (the opening is still recorded).
  void fail_opening(std::string message) {
    std::scoped_lock lock{mutex_};
    open_failure_ = std::move(message);
  }
  std::vector<GuiEvent> events() const {
    std::scoped_lock lock{mutex_};
    return events_;
  }

  std::optional<std::string> pick_folder_dialog(const std::string& title) override {
    std::unique_lock lock{mutex_};
    events_.push_back({"dialog", title});
    cv_.wait(lock, [&] { return !answers_.empty() || closed_; });
    if (answers_.empty()) return std::nullopt;
    auto a = std::move(answers_.front());
    answers_.pop_front();
    return a;
  }
  std::expected<void, std::string> open_uri(const std::string& uri) override {
    std::scoped_lock lock{mutex_};
    events_.push_back({"open", uri});
    if (open_failure_) return std::unexpected(*open_failure_);
    return {};
  }
  void reveal_item(const std::string& path) override {
    std::scoped_lock lock{mutex_};
    events_.push_back({"reveal", path});
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::optional<std::string>> answers_;
  std::vector<GuiEvent> events_;
  std::optional<std::string> open_failure_;
  bool closed_;
};

}  // namespace tarnwell::fixture
