#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "fixture.h"
#include "platform/own_data/data_file.h"
#include "scanner/custom_paths.h"
#include "trash/log.h"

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

namespace {

// A kind of file that is usable when it is a list closed by "]": the first part of one is not.
bool closed_list(std::string_view text) { return text.starts_with("[") && text.ends_with("]"); }

std::vector<std::string> set_aside_of(const fs::path& file) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(file.parent_path()))
    if (e.path().filename().native().starts_with(file.filename().native() + ".unreadable-"))
      out.push_back(TempHome::read_text(e.path()));
  return out;
}

}  // namespace

TEST(DataFile, ASaveReplacesOnlyTheFileItsLoadFound) {
  struct Case {
    const char* what;
    const char* at_load;    // nullptr: nothing there
    const char* meanwhile;  // rewritten in place (truncated and written) between the load and the save
    bool saved;
    const char* on_disk;  // what the name holds after the save
    std::vector<std::string> aside;
  };
  const char* kNew = R"(["new"])";
  const auto cases = std::to_array<Case>({
      {"an unusable file left as it was", R"(["a",)", nullptr, true, kNew, {R"(["a",)"}},
      {"an unusable file made whole in place, same size", R"(["a",)", R"(["a"])", false, R"(["a"])", {}},
      {"an unusable file made whole in place, longer", R"(["a",)", R"(["a","b"])", false, R"(["a","b"])", {}},
      {"an unusable file rewritten and still unusable", R"(["a",)", R"(["a","b)", true, kNew, {R"(["a","b)"}},
      {"nothing there, then a usable file", nullptr, R"(["a"])", false, R"(["a"])", {}},
      {"nothing there, then an unusable file", nullptr, R"(["a")", true, kNew, {R"(["a")"}},
      {"a usable file left as it was", R"(["a"])", nullptr, true, kNew, {}},
      {"a usable file rewritten in place, same size", R"(["a"])", R"(["b"])", false, R"(["b"])", {}},
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempHome t;
    DataFile file("test.json", closed_list);
    const fs::path path = data(t) / "test.json";
    fs::create_directories(data(t));
    if (c.at_load) TempHome::write_text(path, c.at_load);
    auto lock = file.lock(true);
    ASSERT_TRUE(lock) << lock.error();
    (void)file.load(closed_list);
    if (c.meanwhile) TempHome::write_text(path, c.meanwhile);
    auto saved = file.save(kNew);
    EXPECT_EQ(saved.has_value(), c.saved);
    if (!saved) { EXPECT_EQ(saved.error(), "test.json changed on disk during this change and was left as it is"); }
    EXPECT_EQ(TempHome::read_text(path), c.on_disk);
    EXPECT_EQ(set_aside_of(path), c.aside);
  }
}

// The program's two lists, half written by an editor when a change loads them and whole again by its save.
TEST(DataFile, AChangeNeverReplacesAListThatWasWholeAgainByItsSave) {
  struct Case {
    const char* what;
    fs::path (*file)(const TempHome&);
    std::string (*whole)();
    std::expected<void, std::string> (*change)(const std::function<void()>& meanwhile);
  };
  const auto cases = std::to_array<Case>({
      {"custom folders", [](const TempHome& t) { return data(t) / "custom_paths.json"; },
       [] {
         std::string text = "[";
         for (int i = 0; i < 50; ++i) text += (i ? ",\n  \"/models/" : "\n  \"/models/") + std::to_string(i) + "\"";
         return text + "\n]";
       },
       [](const std::function<void()>& meanwhile) {
         return change_custom_paths([&](CustomPathList& paths) {
           meanwhile();
           paths.push_back("/new");
           return true;
         });
       }},
      {"restore log", [](const TempHome& t) { return data(t) / "trash_log.json"; },
       [] {
         std::vector<TrashEntry> entries(50);
         for (int i = 0; i < 50; ++i) {
           entries[i] = {.id = "m-" + std::to_string(i),
                         .modelName = "m",
                         .originalPaths = {"/m"},
                         .trashedPaths = {""},
                         .source = "Ollama"};
         }
         return format_trash_log(entries);
       },
       [](const std::function<void()>& meanwhile) -> std::expected<void, std::string> {
         auto lock = lock_trash_log(true);
         if (!lock) return std::unexpected(lock.error());
         auto log = load_trash_log();
         meanwhile();
         log.push_back(
             {.id = "new-1", .modelName = "n", .originalPaths = {"/n"}, .trashedPaths = {""}, .source = "Ollama"});
         return save_trash_log(log);
       }},
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempHome t;
    const fs::path path = c.file(t);
    const std::string whole = c.whole();
    TempHome::write_text(path, whole.substr(0, whole.size() / 2));
    auto changed = c.change([&] { TempHome::write_text(path, whole); });
    EXPECT_FALSE(changed) << "the change answered success";
    EXPECT_EQ(TempHome::read_text(path), whole);
    EXPECT_TRUE(set_aside_of(path).empty());
  }
}

TEST(DataFile, ASaveUpToTheCapReadsBackAndOneByteMoreChangesNothing) {
  TempHome t;
  DataFile file("test.json", [](std::string_view) { return true; });
  const std::string at_cap(kMaxDataFileBytes, 'x');
  ASSERT_TRUE(file.save(at_cap));
  std::size_t read = 0;
  EXPECT_EQ(file.load([&](std::string_view text) {
    read = text.size();
    return true;
  }),
            DataFile::Read::Usable);
  EXPECT_EQ(read, kMaxDataFileBytes);

  auto refused = file.save(at_cap + "x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "test.json would grow past 64 MiB, the most that is read back; nothing was changed");
  EXPECT_EQ(fs::file_size(data(t) / "test.json"), kMaxDataFileBytes);
  EXPECT_TRUE(set_aside(t).empty());
}

// A lock file that is not a regular file: the lock is refused at once, with a message, instead of an open that
// waits for a writer of a FIFO. Taken in a child, so that a lock that hangs fails the test instead.
TEST(DataFile, ALockFileThatIsNotARegularFileIsRefusedAtOnce) {
  struct Case {
    const char* what;
    void (*make)(const fs::path& lock);
  };
  const auto cases = std::to_array<Case>({
      {"a FIFO", [](const fs::path& lock) { ::mkfifo(lock.c_str(), 0600); }},
      {"a link to a FIFO",
       [](const fs::path& lock) {
         ::mkfifo((lock.parent_path() / "fifo").c_str(), 0600);
         fs::create_symlink("fifo", lock);
       }},
      {"a folder", [](const fs::path& lock) { fs::create_directory(lock); }},
  });
  for (const auto& c : cases) {
    for (bool create : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (create ? ", creating" : ", not creating"));
      TempHome t;
      fs::create_directories(data(t));
      c.make(data(t) / ".lock");
      int out[2];
      ASSERT_EQ(::pipe(out), 0);
      pid_t pid = ::fork();
      if (pid == 0) {
        ::close(out[0]);
        DataFile file("test.json", says_good);
        auto lock = file.lock(create);
        const std::string said = lock ? std::string("locked") : lock.error();
        (void)!::write(out[1], said.data(), said.size());
        ::_exit(0);
      }
      ::close(out[1]);
      pollfd ready{out[0], POLLIN, 0};
      const bool answered = ::poll(&ready, 1, 10'000) == 1;
      std::string said(512, '\0');
      if (answered)
        said.resize(static_cast<std::size_t>(std::max<ssize_t>(0, ::read(out[0], said.data(), said.size()))));
      ::close(out[0]);
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      ASSERT_TRUE(answered) << "the lock hangs";
      EXPECT_EQ(said, "Cannot lock the data folder: " + (data(t) / ".lock").native() + " is not a regular file");
    }
  }
}
