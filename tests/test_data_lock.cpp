// The data folder's lock: changes of the restore log and of the custom-folder list made by two processes at once.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <functional>

#include <nlohmann/json.hpp>

#include "commands/shell_commands.h"
#include "scanner/custom_paths.h"
#include "test_trash_fixture.h"
#include "trash/commands.h"
#include "trash/log.h"

using namespace tarnwell;
using namespace trash_test;

namespace {

class DataLock : public TrashHome {
 protected:
  // Runs one harness per request list, all at once, and gives each one's answer lines.
  std::vector<std::vector<nlohmann::json>> run_harnesses_at_once(const std::vector<std::vector<std::string>>& lists) {
    std::string script;
    for (std::size_t i = 0; i < lists.size(); ++i) {
      std::string in = (work / ("in-" + std::to_string(i))).native();
      std::string all;
      for (const auto& line : lists[i]) all += line + "\n";
      write_text(in, all);
      script += std::string("'") + TARNWELL_HARNESS_PATH + "' <'" + in + "' >'" + in + ".out' & ";
    }
    script += "wait";
    EXPECT_EQ(std::system(script.c_str()), 0);
    std::vector<std::vector<nlohmann::json>> answers(lists.size());
    for (std::size_t i = 0; i < lists.size(); ++i) {
      std::istringstream out(read_text(work / ("in-" + std::to_string(i) + ".out")));
      for (std::string line; std::getline(out, line);) answers[i].push_back(nlohmann::json::parse(line));
    }
    return answers;
  }
};

TEST_F(DataLock, TwoProcessesChangingOneFileKeepEveryChange) {
  struct Case {
    const char* what;
    std::function<std::string(int process, int n)> request;  // request n of a process
    std::function<std::size_t()> kept;
  };
  const int kEach = 60;
  const auto cases = std::to_array<Case>({
      {"trash",
       [&](int process, int n) {
         std::string p = file("t/" + std::to_string(process) + "-" + std::to_string(n)).native();
         return nlohmann::json{
             {"id", n},
             {"cmd", "move_to_trash"},
             {"args",
              {{"modelId", "m"}, {"modelName", "M"}, {"source", "Custom"}, {"sizeBytes", 1}, {"allPaths", {p}}}}}
             .dump();
       },
       [] { return load_trash_log().size(); }},
      {"custom folders",
       [&](int process, int n) {
         return nlohmann::json{{"id", n},
                               {"cmd", "add_custom_path"},
                               {"args", {{"path", "/models/" + std::to_string(process) + "-" + std::to_string(n)}}}}
             .dump();
       },
       [] { return load_custom_paths().size(); }},
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::vector<std::string>> lists(2);
    for (int process = 0; process < 2; ++process)
      for (int n = 0; n < kEach; ++n) lists[process].push_back(c.request(process, n));
    for (const auto& answers : run_harnesses_at_once(lists)) {
      ASSERT_EQ(answers.size(), static_cast<std::size_t>(kEach));
      for (const auto& a : answers) EXPECT_TRUE(a["ok"].get<bool>()) << a.dump();
    }
    EXPECT_EQ(c.kept(), static_cast<std::size_t>(2 * kEach));
  }
}

// A pid that ran and has ended.
pid_t dead_pid() {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

TEST_F(DataLock, TemporariesOfDeadProcessesGoAtTheNextSave) {
  struct Case {
    const char* file;
    std::function<void()> save;
  };
  const auto cases = std::to_array<Case>({
      {"trash_log.json", [&] { ASSERT_TRUE(move_to_trash("m", "M", "Custom", 1, {file("x").native()}).success); }},
      {"custom_paths.json", [] { ASSERT_TRUE(add_custom_path("/models")); }},
  });
  fs::path data = home / ".tarnwell";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string prefix = std::string(".") + c.file + ".tarnwell-";
    fs::path dead = data / (prefix + std::to_string(dead_pid()) + "-0");
    fs::path alive = data / (prefix + "1-0");  // pid 1 always runs
    fs::path other = data / (".other.json.tarnwell-" + std::to_string(dead_pid()) + "-0");
    fs::path not_ours = data / (prefix + "x-0");
    for (const auto& p : {dead, alive, other, not_ours}) write_text(p, "half");
    c.save();
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_TRUE(fs::exists(alive));
    EXPECT_TRUE(fs::exists(other)) << "only the temporaries of the file being saved";
    EXPECT_TRUE(fs::exists(not_ours));
  }
  EXPECT_EQ(read_text(data / ".lock"), "") << "the lock file never holds data";
}

}  // namespace
