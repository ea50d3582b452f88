#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>

#include <array>
#include <chrono>
#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "fixture.h"
#include "platform/fs/file_io.h"
#include "platform/own_data/folders.h"
#include "scanner/custom_paths.h"
#include "scanner/scanners.h"
#include "trash/log.h"

using namespace tarnwell;
using tarnwell::fixture::TempHome;
namespace fs = std::filesystem;

namespace {

// Runs fn in a child process and hands back its text, or nothing when it has not answered within the
// deadline (it is then killed) or died. A reader that eats memory fails on the child's memory limit instead
// of taking the machine with it.
std::optional<std::string> answer_within(std::chrono::milliseconds deadline, const std::function<std::string()>& fn) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
#if !defined(__SANITIZE_ADDRESS__)
    const rlimit limit{1u << 30, 1u << 30};
    ::setrlimit(RLIMIT_DATA, &limit);
#endif
    const std::string text = fn();
    for (std::size_t off = 0; off < text.size();) {
      const ssize_t n = ::write(fds[1], text.data() + off, text.size() - off);
      if (n <= 0) ::_exit(3);
      off += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  const auto end = std::chrono::steady_clock::now() + deadline;
  std::string text;
  bool done = false;
  while (!done) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n > 0) text.append(buf, static_cast<std::size_t>(n));
    else done = true;
  }
  ::close(fds[0]);
  if (!done) ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!done || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

std::string lines(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& s : items) out += s + "\n";
  return out;
}
std::string lines(const ScannerOutput& out) {
  std::vector<std::string> v;
  for (const auto& m : out.models) v.push_back(m.id + " " + m.primaryPath);
  for (const auto& e : out.errors) v.push_back("error: " + e);
  return lines(v);
}
std::string lines(const std::vector<fs::path>& paths) {
  std::vector<std::string> v;
  for (const auto& p : paths) v.push_back(p.string());
  return lines(v);
}

// What stands where a small file is expected.
enum class Hostile { Fifo, LinkToZero, Device };

// False when this system does not let the test make it.
bool make_hostile(const fs::path& p, Hostile kind) {
  fs::create_directories(p.parent_path());
  switch (kind) {
    case Hostile::Fifo: return ::mkfifo(p.c_str(), 0644) == 0;
    case Hostile::LinkToZero: return ::symlink("/dev/zero", p.c_str()) == 0;
    case Hostile::Device: return ::mknod(p.c_str(), S_IFCHR | 0644, makedev(1, 5)) == 0;
  }
  return false;
}

}  // namespace

TEST(WholeFileReader, ReadsOnlyARegularFileWithinTheCap) {
  TempHome t;
  const fs::path dir = t.root() / "r";
  fs::create_directories(dir);
  TempHome::write_text(dir / "small", "abc\n");
  TempHome::write_text(dir / "empty", "");
  TempHome::make_file(dir / "exact", 64);
  TempHome::make_file(dir / "over", 65);
  TempHome::make_file(dir / "huge", kMaxWholeFileBytes + 1);
  fs::create_directories(dir / "folder");
  fs::create_symlink("small", dir / "link");
  ASSERT_TRUE(make_hostile(dir / "fifo", Hostile::Fifo));
  ASSERT_TRUE(make_hostile(dir / "zero", Hostile::LinkToZero));

  struct Case {
    const char* name;
    ReadFileOptions options;
    std::optional<std::size_t> bytes;  // the length read, or none for a failure
    std::string error;
    bool missing = false;
  };
  const ReadFileOptions cap64{.max_bytes = 64};
  const ReadFileOptions no_link{.follow_link = false};
  const auto cases = std::to_array<Case>({
      {"small", {}, 4, ""},
      {"empty", {}, 0, ""},
      {"exact", cap64, 64, ""},
      {"over", cap64, std::nullopt, "File too large (os error 27)"},
      {"huge", {}, std::nullopt, "File too large (os error 27)"},
      {"folder", {}, std::nullopt, "Not a regular file"},
      {"fifo", {}, std::nullopt, "Not a regular file"},
      {"zero", {}, std::nullopt, "Not a regular file"},
      {"link", {}, 4, ""},
      {"link", no_link, std::nullopt, "Not a regular file"},
      {"absent", {}, std::nullopt, "No such file or directory (os error 2)", true},
      {"small/below", {}, std::nullopt, "Not a directory (os error 20)", true},
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = read_whole_file(dir / c.name, c.options);
    if (c.bytes) {
      ASSERT_TRUE(got) << got.error().text;
      EXPECT_EQ(got->size(), *c.bytes);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text, c.error);
      EXPECT_EQ(got.error().missing(), c.missing);
    }
  }
  EXPECT_EQ(read_whole_file(dir / "small").value(), "abc\n");
}

// A sample from the start of a file of any size, in reads of a given size; nothing but a regular file is read.
TEST(FileStartReader, ReadsUpToTheCountFromAnyRegularFile) {
  TempHome t;
  const fs::path dir = t.root() / "r";
  fs::create_directories(dir);
  TempHome::write_text(dir / "short", "abcdefghij");
  TempHome::make_file(dir / "huge", kMaxWholeFileBytes + 1);
  fs::create_symlink("short", dir / "link");
  fs::create_directories(dir / "folder");
  ASSERT_TRUE(make_hostile(dir / "fifo", Hostile::Fifo));
  ASSERT_TRUE(make_hostile(dir / "zero", Hostile::LinkToZero));

  struct Case {
    const char* name;
    std::size_t bytes, chunk;
    std::optional<std::string> start;  // none for a failure
    std::string error;
  };
  const auto cases = std::to_array<Case>({
      {"short", 4, 4, "abcd", ""},
      {"short", 7, 3, "abcdefg", ""},
      {"short", 64, 4, "abcdefghij", ""},
      {"link", 3, 64, "abc", ""},
      {"huge", 5, 2, std::string(5, '\0'), ""},
      {"folder", 4, 4, std::nullopt, "Not a regular file"},
      {"fifo", 4, 4, std::nullopt, "Not a regular file"},
      {"zero", 4, 4, std::nullopt, "Not a regular file"},
      {"absent", 4, 4, std::nullopt, "No such file or directory (os error 2)"},
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.bytes) + "/" + std::to_string(c.chunk));
    auto got = read_file_start(dir / c.name, c.bytes, c.chunk);
    if (c.start) {
      ASSERT_TRUE(got) << got.error().text;
      EXPECT_EQ(*got, *c.start);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text, c.error);
    }
  }
  EXPECT_EQ(regular_file_size(dir / "link").value_or(0), 10u);
  EXPECT_EQ(regular_file_size(dir / "huge").value_or(0), kMaxWholeFileBytes + 1);
  EXPECT_EQ(regular_file_size(dir / "folder").error().text, "Not a regular file");
}

TEST(WholeFileReader, ReadsAFileThatReportsNoSize) {
  // /proc files say 0 bytes and still hold text.
  auto got = read_whole_file("/proc/self/status");
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_NE(got->find("Name:"), std::string::npos);
}

TEST(WholeFileReader, ReadsRelativeToAFolder) {
  TempHome t;
  TempHome::write_text(t.root() / "d" / "f", "x");
  const int dir = ::open((t.root() / "d").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  EXPECT_EQ(read_whole_file_at(dir, "f").value_or("?"), "x");
  EXPECT_TRUE(read_whole_file_at(dir, "g").error().missing());
  ::close(dir);
}

// Every file the program reads whole, with a FIFO, a link to /dev/zero or a device in its place: each
// answers at once, as it would without the file.
TEST(HostileFiles, EachPlaceAnswersAtOnceAsWithoutTheFile) {
  struct Place {
    const char* name;
    fs::path relative;  // below the home folder
    std::function<std::string(const fs::path& home)>
        prepare;  // makes what else the place needs; a content the probe shows
    std::function<std::string()> probe;
    // A moved Ollama tag leaves its manifest as a link that is read through: one to a device is unreadable.
    bool link_is_read = false;
  };
  const auto places = std::to_array<Place>({
      {"custom_paths.json", ".tarnwell/custom_paths.json", [](const fs::path&) { return R"(["/models"])"; },
       [] { return lines(load_custom_paths()); }},
      {"LM Studio settings.json", ".lmstudio/settings.json",
       [](const fs::path& home) {
         TempHome::make_file(home / "lm" / "a.gguf", 10);
         return R"({"downloadsFolder":")" + (home / "lm").string() + "\"}";
       },
       [] { return lines(scan_lmstudio()); }},
      {"ComfyUI extra_model_paths.yaml", "ComfyUI/extra_model_paths.yaml",
       [](const fs::path& home) {
         fs::create_directories(home / "ComfyUI" / "models");
         TempHome::make_file(home / "extra" / "models" / "checkpoints" / "x.safetensors", 2'000'000);
         return "base_path: " + (home / "extra").string() + "\n";
       },
       [] { return lines(scan_comfyui()); }},
      {"user-dirs.dirs", ".config/user-dirs.dirs", [](const fs::path&) { return "XDG_DOWNLOAD_DIR=\"$HOME/dl\"\n"; },
       [] { return lines(user_folders()); }},
      {"an Ollama manifest", ".ollama/models/manifests/r/lib/m/latest",
       [](const fs::path& home) {
         TempHome::make_file(home / ".ollama/models/blobs/sha256-c0", 5);
         return R"({"layers":[],"config":{"digest":"sha256:c0","size":5}})";
       },
       [] { return lines(scan_ollama()); }, true},
      {"trash_log.json", ".tarnwell/trash_log.json",
       [](const fs::path&) {
         return format_trash_log({TrashEntry{"m-1", "m", {"/a"}, {"/b"}, 1, 2, "Custom"}});
       },
       [] {
         std::vector<std::string> ids;
         for (const auto& e : load_trash_log()) ids.push_back(e.id);
         return lines(ids);
       }},
  });
  const auto kinds = std::to_array<std::pair<Hostile, const char*>>(
      {{Hostile::Fifo, "FIFO"}, {Hostile::LinkToZero, "link to /dev/zero"}, {Hostile::Device, "device"}});
  constexpr std::chrono::seconds kDeadline{10};

  for (const auto& place : places) {
    SCOPED_TRACE(place.name);
    TempHome t;
    const std::string good = place.prepare(t.home());
    const fs::path file = t.home() / place.relative;
    fs::create_directories(file.parent_path());
    const auto absent = answer_within(kDeadline, place.probe);
    ASSERT_TRUE(absent);
    TempHome::write_text(file, good);
    const auto with_file = answer_within(kDeadline, place.probe);
    ASSERT_TRUE(with_file);
    ASSERT_NE(*with_file, *absent) << "the probe does not read " << file;
    fs::remove(file);

    for (const auto& [kind, kind_name] : kinds) {
      SCOPED_TRACE(kind_name);
      if (!make_hostile(file, kind)) {
        std::cerr << "cannot make a " << kind_name << " here; skipped\n";
        continue;
      }
      const auto got = answer_within(kDeadline, place.probe);
      EXPECT_TRUE(got) << "no answer within " << kDeadline.count() << " s";
      std::string want = *absent;
      if (place.link_is_read && kind == Hostile::LinkToZero)
        want += "error: Cannot read manifest " + file.string() + ": Not a regular file\n";
      if (got) { EXPECT_EQ(*got, want); }
      fs::remove(file);
    }
  }
}
