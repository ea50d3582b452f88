#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "fixture.h"
#include "platform/data_file.h"

using namespace tarnwell;
using tarnwell::fixture::TempHome;
namespace fs = std::filesystem;

namespace {

// A file of this kind is usable when it says "good".
std::atomic<int> usable_calls{0};
bool says_good(std::string_view text) {
  ++usable_calls;
  return text == "good";
}

fs::path data(const TempHome& t) { return t.home() / ".tarnwell"; }

std::vector<std::string> set_aside(const TempHome& t) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(data(t)))
    if (e.path().filename().native().starts_with("test.json.unreadable-")) out.push_back(e.path());
  return out;
}

}  // namespace

TEST(DataFile, OnlyAValidTextThatParsesIsUsable) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& file)> make;
    DataFile::Read read;
    bool parsed;  // whether parse saw the text
  };
  const auto cases = std::to_array<Case>({
      {"nothing there", [](auto&) {}, DataFile::Read::Missing, false},
      {"a good file", [](auto& f) { TempHome::write_text(f, "good"); }, DataFile::Read::Usable, true},
      {"a link to a good file",
       [](auto& f) {
         TempHome::write_text(f.parent_path() / "elsewhere", "good");
         fs::create_symlink("elsewhere", f);
       },
       DataFile::Read::Usable, true},
      {"text that does not parse", [](auto& f) { TempHome::write_text(f, "bad"); }, DataFile::Read::Unusable, true},
      {"a byte-order mark", [](auto& f) { TempHome::write_text(f, "\xEF\xBB\xBFgood"); }, DataFile::Read::Unusable,
       false},
      {"bytes that are not UTF-8", [](auto& f) { TempHome::write_text(f, "go\xFFod"); }, DataFile::Read::Unusable,
       false},
      {"a folder", [](auto& f) { fs::create_directories(f); }, DataFile::Read::Unusable, false},
      {"a dangling link", [](auto& f) { fs::create_symlink("nowhere", f); }, DataFile::Read::Unusable, false},
      {"a FIFO", [](auto& f) { ::mkfifo(f.c_str(), 0600); }, DataFile::Read::Unusable, false},
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempHome t;
    fs::create_directories(data(t));
    DataFile file("test.json", says_good);
    ASSERT_EQ(file.path(), data(t) / "test.json");
    c.make(data(t) / "test.json");
    bool parsed = false;
    EXPECT_EQ(file.load([&](std::string_view text) {
      parsed = true;
      return says_good(text);
    }),
              c.read);
    EXPECT_EQ(parsed, c.parsed);
  }
}

TEST(DataFile, ASaveKeepsAnUnusableFileAsideAndAUsableOneNot) {
  TempHome t;
  DataFile file("test.json", says_good);
  ASSERT_TRUE(file.save("good")) << "the first save makes the data folder";
  EXPECT_EQ(TempHome::read_text(data(t) / "test.json"), "good");
  ASSERT_TRUE(file.save("good"));
  EXPECT_TRUE(set_aside(t).empty());

  TempHome::write_text(data(t) / "test.json", "broken");
  ASSERT_TRUE(file.save("good"));
  auto kept = set_aside(t);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(TempHome::read_text(kept[0]), "broken");
  EXPECT_EQ(TempHome::read_text(data(t) / "test.json"), "good");
}

TEST(DataFile, AFileLoadedAsUsableIsNotParsedAgainUnlessItChanged) {
  TempHome t;
  DataFile file("test.json", says_good);
  ASSERT_TRUE(file.save("good"));
  ASSERT_EQ(file.load(says_good), DataFile::Read::Usable);
  usable_calls = 0;
  ASSERT_TRUE(file.save("good"));
  EXPECT_EQ(usable_calls, 0);

  ASSERT_EQ(file.load(says_good), DataFile::Read::Usable);
  // Replaced behind the loader's back: the save must look again, and keep the new text aside.
  TempHome::write_text(data(t) / "replacement", "not good at all");
  fs::rename(data(t) / "replacement", data(t) / "test.json");
  ASSERT_TRUE(file.save("good"));
  auto kept = set_aside(t);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(TempHome::read_text(kept[0]), "not good at all");
}

TEST(DataFile, TheLockKeepsOtherThreadsAndProcessesWaiting) {
  TempHome t;
  DataFile file("test.json", says_good);
  const fs::path marker = t.root() / "released";

  // Another thread: its lock() returns only after this one's lock went.
  {
    auto held = file.lock(true);
    ASSERT_TRUE(held) << held.error();
    EXPECT_TRUE(held->held_across_processes());
    std::atomic<bool> released{false}, got_it_early{false}, returned{false};
    std::atomic<pid_t> other_tid{0};
    std::thread other([&] {
      other_tid = ::gettid();
      auto lock = file.lock(true);
      got_it_early = !released;
      returned = true;
    });
    // Released only once the other thread is asleep in lock(), the one place where it can wait (or has come
    // back from it without waiting): a late start cannot make the check pass without testing.
    auto asleep = [](pid_t tid) {
      const std::string stat = TempHome::read_text("/proc/self/task/" + std::to_string(tid) + "/stat");
      const auto end = stat.rfind(')');
      return end != std::string::npos && stat.compare(end, 3, ") S") == 0;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!returned && !(other_tid != 0 && asleep(other_tid)) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(returned || asleep(other_tid)) << "the other thread never waited for the lock";
    released = true;
    *held = DataFileLock();
    other.join();
    EXPECT_FALSE(got_it_early);
  }

  // Another process holding data_dir/.lock: this process waits until it lets go.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    DataFile theirs("other.json", says_good);
    auto lock = theirs.lock(true);
    if (!lock) ::_exit(1);
    (void)!::write(ready[1], "x", 1);
    ::usleep(200'000);
    TempHome::write_text(marker, "x");
    ::_exit(0);
  }
  ::close(ready[1]);
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  {
    auto lock = file.lock(true);
    ASSERT_TRUE(lock) << lock.error();
    EXPECT_TRUE(fs::exists(marker)) << "the lock was taken while the other process held it";
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(DataFile, LockingWithoutCreateMakesNothing) {
  TempHome t;
  DataFile file("test.json", says_good);
  {
    auto lock = file.lock(false);
    ASSERT_TRUE(lock) << lock.error();
    EXPECT_FALSE(lock->held_across_processes());
  }
  EXPECT_FALSE(fs::exists(data(t)));
  TempHome::write_text(data(t), "a file where the folder belongs");
  auto refused = file.lock(true);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().ends_with(")")) << refused.error();
}
