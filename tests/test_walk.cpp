#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

#include "fixture.h"
#include "platform/fs/walk.h"
#include "refuse_threads.h"
#include "scan_helpers.h"
#include "scanner/scanners.h"
#include "unprivileged.h"

using namespace tarnwell;
using tarnwell::fixture::joined;
using tarnwell::fixture::TempHome;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> walk_names(const fs::path& root, WalkOptions o = {}) {
  std::vector<std::string> seen;
  walk(root, o, [&](const WalkEntry& e) {
    seen.push_back(std::to_string(e.depth()) + ":" + e.path().substr(root.native().size()));
    return WalkAction::Continue;
  });
  return seen;
}

}  // namespace

TEST(Walk, DepthFirstLinksReportedNotEnteredRootLinkFollowed) {
  TempHome t;
  const auto r = t.root() / "tree";
  TempHome::write_text(r / "a/inner.txt", "x");
  fs::create_directories(r / "b");
  fs::create_symlink(r / "a", r / "b/link-to-a");
  fs::create_symlink(t.root() / "tree", t.root() / "tree-link");

  auto seen = walk_names(r);
  std::sort(seen.begin() + 1, seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"0:", "1:/a", "1:/b", "2:/a/inner.txt", "2:/b/link-to-a"}));

  // Children come right after their folder, before the folder's later siblings.
  std::vector<std::string> order;
  walk(r, {.min_depth = 1}, [&](const WalkEntry& e) {
    order.push_back(std::string(e.name()));
    return WalkAction::Continue;
  });
  auto pos = [&](const std::string& n) { return std::find(order.begin(), order.end(), n) - order.begin(); };
  if (pos("a") < pos("b")) EXPECT_EQ(pos("inner.txt"), pos("a") + 1);
  else EXPECT_EQ(pos("link-to-a"), pos("b") + 1);

  EXPECT_EQ(walk_names(t.root() / "tree-link", {.min_depth = 1, .max_depth = 1}).size(), 2u);
}

TEST(Walk, InfoIsTheEntryItselfAndSkipDirPrunes) {
  TempHome t;
  const auto r = t.root() / "tree";
  TempHome::make_file(r / "big.bin", 20'000'000'000ULL);
  TempHome::set_mtime(r / "big.bin", 1714003200);
  TempHome::write_text(r / ".hidden/x", "y");
  fs::create_symlink("/nonexistent", r / "dangling");
  std::map<std::string, std::expected<EntryInfo, std::error_code>> infos;
  walk(r, {.min_depth = 1}, [&](const WalkEntry& e) {
    infos[std::string(e.name())] = e.info();
    return e.name().starts_with('.') ? WalkAction::SkipDir : WalkAction::Continue;
  });
  EXPECT_FALSE(infos.contains("x"));
  ASSERT_TRUE(infos["big.bin"]);
  EXPECT_EQ(infos["big.bin"]->size, 20'000'000'000ULL);
  EXPECT_EQ(infos["big.bin"]->mtime, 1714003200);
  ASSERT_TRUE(infos["dangling"]);
  EXPECT_EQ(infos["dangling"]->type, FileType::Link);
}

TEST(Walk, VanishedEntriesAreSkippedAndTheWalkGoesOn) {
  TempHome t;
  const auto r = t.root() / "tree";
  for (int i = 0; i < 50; ++i) TempHome::write_text(r / joined("d", i) / "f", "x");
  int files = 0;
  std::string vanished_error;
  walk(r, {.min_depth = 1}, [&](const WalkEntry& e) {
    // Every other folder disappears just before the walker would enter it.
    if (e.type() == FileType::Dir && e.name().back() % 2 == 0) {
      fs::remove_all(e.path());
      if (auto info = e.info(); !info) vanished_error = info.error().message();
    }
    if (e.type() == FileType::File) ++files;
    return WalkAction::Continue;
  });
  EXPECT_EQ(files, 25);
  EXPECT_EQ(vanished_error, std::error_code(ENOENT, std::system_category()).message());
}

TEST(Walk, UnreadableFolderDoesNotEndTheWalk) {
  TempHome t;
  const auto r = t.root() / "tree";
  TempHome::write_text(r / "locked/secret", "x");
  TempHome::write_text(r / "open/visible", "x");
  TempHome::make_file(r / "open/big", 1000);
  for (const auto& p : {t.root(), r, r / "open"}) ::chmod(p.c_str(), 0755);
  ::chmod((r / "open/visible").c_str(), 0644);
  ::chmod((r / "locked").c_str(), 0);
  // Root reads every folder, so run the walk as an unprivileged user in a child.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    std::string out;
    walk(r, {.min_depth = 1}, [&](const WalkEntry& e) {
      out += std::string(e.name()) + ";";
      return WalkAction::Continue;
    });
    out += "sum=" + std::to_string(sum_tree(r).bytes);
    (void)!::write(fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string got;
  char buf[512];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << got;
  EXPECT_NE(got.find("locked;"), std::string::npos);
  EXPECT_EQ(got.find("secret"), std::string::npos);
  EXPECT_NE(got.find("visible;"), std::string::npos);
  EXPECT_NE(got.find("sum=1001"), std::string::npos) << got;
}

TEST(SumTree, SumsRegularFilesAtAnyDepthNotLinks) {
  TempHome t;
  const auto r = t.root() / "tree";
  TempHome::make_file(r / "a.bin", 100);
  for (int i = 0; i < 40; ++i) TempHome::make_file(r / joined("d", i) / "deep/x.bin", 10);
  TempHome::set_mtime(r / "d7/deep/x.bin", 2000000000);
  fs::create_symlink(r / "a.bin", r / "link.bin");
  fs::create_symlink(r / "d1", r / "dirlink");
  auto totals = sum_tree(r);
  EXPECT_EQ(totals.bytes, 100u + 40u * 10u);
  EXPECT_EQ(totals.files, 41u);
  EXPECT_EQ(totals.newest, 2000000000);
  EXPECT_EQ(sum_tree(t.root() / "missing").bytes, 0u);
}

TEST(Walk, EveryEntryCarriesItsNameRootAndPlaceBelowTheRoot) {
  TempHome t;
  const auto r = t.root() / "tree";
  TempHome::write_text(r / "a/b/deep.txt", "x");
  TempHome::write_text(t.root() / "single.gguf", "x");
  struct Case {
    fs::path root;
    std::vector<std::string> want;  // name|root|below_root of each entry
  };
  const std::string R = r.native();
  const auto cases = std::to_array<Case>({
      {r, {"a|" + R + "|a", "b|" + R + "|a/b", "deep.txt|" + R + "|a/b/deep.txt", "tree|" + R + "|"}},
      // A trailing slash: the root's name is empty, the names below keep one separator.
      {R + "/", {"a|" + R + "/|a", "b|" + R + "/|a/b", "deep.txt|" + R + "/|a/b/deep.txt", "|" + R + "/|"}},
      {t.root() / "single.gguf", {"single.gguf|" + (t.root() / "single.gguf").native() + "|"}},
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root);
    for (auto* run : {&walk, &walk_parallel}) {
      std::mutex mutex;
      std::vector<std::string> seen;
      (*run)(c.root, {}, [&](const WalkEntry& e) {
        std::scoped_lock lock{mutex};
        seen.push_back(std::string(e.name()) + "|" + std::string(e.root()) + "|" + std::string(e.below_root()));
        return WalkAction::Continue;
      });
      std::sort(seen.begin(), seen.end());
      auto want = c.want;
      std::sort(want.begin(), want.end());
      EXPECT_EQ(seen, want);
    }
  }
}

TEST(WalkParallel, SameEntriesAsTheWalkAndItsOrderSortsThemIntoTheWalksOrder) {
  TempHome t;
  const auto r = t.root() / "tree";
  for (int i = 0; i < 12; ++i)
    for (int j = 0; j < 4; ++j) {
      const auto d = r / joined("d", i) / joined("e", j);
      TempHome::write_text(d / "f.txt", "x");
      TempHome::write_text(d / "g/h.txt", "x");
    }
  TempHome::write_text(r / "d3/.hidden/inside.txt", "x");
  fs::create_symlink(r / "d1", r / "d2/link");
  const WalkOptions options{.min_depth = 1, .max_depth = 3};
  const auto visit = [](const WalkEntry& e) {
    return e.name().starts_with('.') ? WalkAction::SkipDir : WalkAction::Continue;
  };

  std::vector<std::string> sequential;
  walk(r, options, [&](const WalkEntry& e) {
    sequential.push_back(e.path());
    return visit(e);
  });
  std::mutex mutex;
  std::vector<std::pair<std::vector<std::uint32_t>, std::string>> parallel;
  walk_parallel(r, options, [&](const WalkEntry& e) {
    std::scoped_lock lock{mutex};
    parallel.emplace_back(std::vector<std::uint32_t>(e.order().begin(), e.order().end()), e.path());
    return visit(e);
  });
  std::sort(parallel.begin(), parallel.end());
  std::vector<std::string> ordered;
  for (auto& [order, path] : parallel) ordered.push_back(path);
  EXPECT_EQ(ordered, sequential);
  EXPECT_EQ(std::count_if(sequential.begin(), sequential.end(), [](auto& p) { return p.ends_with("h.txt"); }), 0)
      << "folders three below the root are reported, not entered";
  EXPECT_EQ(std::ranges::find_if(sequential, [](auto& p) { return p.ends_with("inside.txt"); }), sequential.end());
}

TEST(WalkParallel, AFolderWhoseParentIsSwappedForALinkIsNotEntered) {
  TempHome t;
  const auto r = t.root() / "tree";
  TempHome::write_text(r / "a/b/mine.txt", "x");
  TempHome::write_text(r / "z/filler.txt", "x");
  TempHome::write_text(t.root() / "elsewhere/b/not-mine.txt", "x");
  std::mutex mutex;
  std::vector<std::string> seen;
  walk_parallel(r, {}, [&](const WalkEntry& e) {
    std::scoped_lock lock{mutex};
    seen.push_back(std::string(e.name()));
    // While a is listed, it becomes a link to another tree holding a folder of the same name.
    if (e.below_root() == "a/b") {
      fs::rename(r / "a", r / "a-old");
      fs::create_symlink(t.root() / "elsewhere", r / "a");
    }
    return WalkAction::Continue;
  });
  EXPECT_EQ(std::ranges::find(seen, "not-mine.txt"), seen.end());
}

// Every use of the workers: the walk, tree sums, and the scanners that sum many folders side by side.
TEST(ParallelWalks, WithoutThreadsTheCallingThreadDoesAllTheWork) {
  TempHome t;
  const auto r = t.root() / "tree";
  for (int i = 0; i < 20; ++i) TempHome::make_file(r / std::string("d").append(std::to_string(i)) / "e/x.bin", 10);
  // More folders than workers, so that they are summed side by side.
  for (int i = 0; i < 12; ++i) {
    TempHome::make_file(t.home() / ".config/Cursor/User/workspaceStorage" / joined("p", i) / "state", 100'000 + i);
    TempHome::make_file(t.home() / ".cache/huggingface/hub" / joined("models--org--m", i) / "blobs/b", 1'000 + i);
  }
  const auto rows = [](const ScannerOutput& out) {
    std::string text;
    for (const auto& m : out.models) text += m.id + "=" + std::to_string(m.sizeBytes) + " ";
    for (const auto& e : out.errors) text += "error: " + e + " ";
    return text;
  };
  struct Case {
    const char* what;
    std::function<std::string()> run;
  };
  const auto cases = std::to_array<Case>({
      {"walk_parallel",
       [&] {
         std::atomic<int> entries{0};
         walk_parallel(r, {}, [&](const WalkEntry&) {
           ++entries;
           return WalkAction::Continue;
         });
         return std::to_string(entries.load());
       }},
      {"sum_tree",
       [&] {
         const auto totals = sum_tree(r);
         return std::to_string(totals.files) + " files, " + std::to_string(totals.bytes) + " bytes";
       }},
      {"coding caches", [&] { return rows(scan_coding_caches()); }},
      {"Hugging Face", [&] { return rows(scan_huggingface()); }},
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string with_threads = fixture::run_in_child([] { return true; }, c.run);
    EXPECT_NE(with_threads.find_first_of("123456789"), std::string::npos) << with_threads;
    EXPECT_EQ(fixture::run_in_child(fixture::refuse_threads, c.run), with_threads);
  }
  const auto start_one = [] {
    try {
      std::thread([] {}).join();
      return std::string("started");
    } catch (const std::system_error&) { return std::string("refused"); }
  };
  EXPECT_EQ(fixture::run_in_child(fixture::refuse_threads, start_one), "refused") << "the filter refuses threads";
}
