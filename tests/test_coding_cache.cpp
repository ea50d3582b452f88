#include <array>
#include <map>

#include <gtest/gtest.h>

#include "fixture.h"
#include "scan_helpers.h"
#include "scanner/scanners.h"

using namespace tarnwell;
using tarnwell::fixture::joined;
using tarnwell::fixture::model_ids;
using tarnwell::fixture::TempHome;
namespace fs = std::filesystem;

namespace {

constexpr const char* kCursorCacheText = "Cursor application cache (downloaded assets, GPU cache). Safe to delete.";

std::map<std::string, ModelEntry> by_id(const ScannerOutput& out) {
  std::map<std::string, ModelEntry> m;
  for (const auto& e : out.models) m.emplace(e.id, e);
  return m;
}

}  // namespace

TEST(CodingCacheScan, WholeFolderRowsInTableOrderWithTheirTexts) {
  TempHome t;
  const auto home = t.home();
  const auto config = home / ".config";
  struct Case {
    fs::path folder;
    std::string id, name, description;
  };
  const auto cases = std::to_array<Case>({
      {home / ".cursor/chat", "cache-cursor-chathistory", "Cursor — Chat History",
       "AI conversation history from Cursor IDE. Safe to delete — only removes past chats."},
      {config / "Cursor/Cache", "cache-cursor-appcache", "Cursor — App Cache", kCursorCacheText},
      {config / "Cursor/CachedData", "cache-cursor-codecache", "Cursor — Code Cache", kCursorCacheText},
      {home / ".continue", "cache-continue.dev-modelcache", "Continue.dev — Model Cache",
       "Continue.dev assistant cache including downloaded model data and conversation history."},
      {home / ".codeium", "cache-windsurf/codeium-aicache", "Windsurf / Codeium — AI Cache",
       "Windsurf / Codeium AI assistant cache including completions and local index."},
      {config / "github-copilot", "cache-githubcopilot-configcache", "GitHub Copilot — Config Cache",
       "GitHub Copilot configuration and local cache."},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    TempHome::make_file(cases[i].folder / "a" / "b" / "data.bin", 60'000);
    TempHome::make_file(cases[i].folder / ".DS_Store", 40'000 + i);
    TempHome::set_mtime(cases[i].folder / "a" / "b" / "data.bin", 1714003200 + static_cast<std::int64_t>(i));
    TempHome::set_mtime(cases[i].folder / ".DS_Store", 1700000000);
  }
  const auto out = scan_coding_caches();
  EXPECT_TRUE(out.errors.empty());
  ASSERT_EQ(out.models.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].id);
    const ModelEntry& m = out.models[i];
    EXPECT_EQ(m.id, cases[i].id);
    EXPECT_EQ(m.name, cases[i].name);
    EXPECT_EQ(m.description, cases[i].description);
    EXPECT_EQ(m.source, ModelSource::CodingCache);
    EXPECT_EQ(m.sizeBytes, 100'000 + i);
    EXPECT_EQ(m.reclaimableBytes, m.sizeBytes);
    EXPECT_EQ(m.primaryPath, cases[i].folder.string());
    EXPECT_EQ(m.allPaths, std::vector<std::string>{cases[i].folder.string()});
    EXPECT_EQ(m.lastModified, 1714003200 + static_cast<std::int64_t>(i));
    EXPECT_EQ(m.quantization, std::nullopt);
    EXPECT_EQ(m.partialHash, std::nullopt);
  }
}

TEST(CodingCacheScan, TheSizeFloorAndWhatCounts) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> fill;
    bool reported;
  };
  const auto cases = std::to_array<Case>({
      {"99,999 bytes", [](const fs::path& d) { TempHome::make_file(d / "x", 99'999); }, false},
      {"100,000 bytes over two files",
       [](const fs::path& d) {
         TempHome::make_file(d / "x", 50'000);
         TempHome::make_file(d / "deep/er/y", 50'000);
       },
       true},
      {"empty", [](const fs::path& d) { fs::create_directories(d); }, false},
      {"only links",
       [](const fs::path& d) {
         const auto big = TempHome::make_file(d.parent_path() / "outside" / "big", 5'000'000);
         fs::create_directories(d);
         fs::create_symlink(big, d / "file link");
         fs::create_symlink(big.parent_path(), d / "folder link");
       },
       false},
      {"a file in the folder's place", [](const fs::path& d) { TempHome::make_file(d, 100'000); }, true},
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempHome t;
    c.fill(t.home() / ".continue");
    const auto out = scan_coding_caches();
    EXPECT_EQ(out.models.size(), c.reported ? 1u : 0u);
  }
}

TEST(CodingCacheScan, PerProjectRowsNameEachSubFolder) {
  TempHome t;
  const auto ws = t.home() / ".config" / "Cursor" / "User" / "workspaceStorage";
  const auto projects = t.home() / ".claude" / "projects";
  const std::string hex32 = "0123456789abcdef0123456789abcdef";
  const std::string uuid36 = "ÄÖÜäöüßé-1234-5678-9abc-def0";  // 36 bytes, 28 characters
  ASSERT_EQ(uuid36.size(), 36u);
  const auto children = std::to_array<std::string>({hex32, hex32.substr(1), hex32 + "0", uuid36, "My Project"});
  for (const auto& c : children) TempHome::make_file(ws / c / "state.vscdb", 100'000);
  TempHome::make_file(ws / ".git" / "pack", 500'000);
  TempHome::make_file(ws / "loose-file", 500'000);
  TempHome::make_file(ws / "too-small" / "x", 99'999);
  TempHome::make_file(t.root() / "elsewhere" / "index", 200'000);
  fs::create_symlink(t.root() / "elsewhere", ws / "linked");
  TempHome::make_file(projects / "-home-me-src-app" / "chat.jsonl", 150'000);
  // Enough projects that they are summed side by side; links inside are not counted.
  for (int i = 0; i < 10; ++i) {
    const auto p = ws / joined("p", i);
    TempHome::make_file(p / "a" / "b" / "c", 60'000);
    TempHome::make_file(p / "d", 40'000 + i);
    fs::create_symlink(p / "d", p / "a" / "link");
    TempHome::set_mtime(p / "d", 1714003200 + i);
    TempHome::set_mtime(p / "a" / "b" / "c", 1700000000);
  }

  const auto out = scan_coding_caches();
  EXPECT_TRUE(out.errors.empty());
  const auto found = by_id(out);
  struct Want {
    std::string id, name;
    std::uint64_t size;
  };
  const auto wants = std::to_array<Want>({
      {"cache-cursor-" + hex32, "Cursor — Workspace Index (01234567…)", 100'000},
      {"cache-cursor-" + hex32.substr(1), "Cursor — Workspace Index · " + hex32.substr(1), 100'000},
      {"cache-cursor-" + hex32 + "0", "Cursor — Workspace Index · " + hex32 + "0", 100'000},
      {"cache-cursor-" + uuid36, "Cursor — Workspace Index (ÄÖÜäöüßé…)", 100'000},
      {"cache-cursor-My Project", "Cursor — Workspace Index · My Project", 100'000},
      {"cache-cursor-linked", "Cursor — Workspace Index · linked", 200'000},
      {"cache-claudecode--home-me-src-app", "Claude Code — Project Memory · -home-me-src-app", 150'000},
      {"cache-cursor-p0", "Cursor — Workspace Index · p0", 100'000},
      {"cache-cursor-p9", "Cursor — Workspace Index · p9", 100'009},
  });
  ASSERT_EQ(out.models.size(), wants.size() + 8) << testing::PrintToString(model_ids(out));
  for (const auto& w : wants) {
    SCOPED_TRACE(w.id);
    auto it = found.find(w.id);
    ASSERT_NE(it, found.end());
    EXPECT_EQ(it->second.name, w.name);
    EXPECT_EQ(it->second.sizeBytes, w.size);
    EXPECT_EQ(it->second.primaryPath,
              (w.id.starts_with("cache-cursor-") ? ws / w.id.substr(13) : projects / w.id.substr(17)).string());
  }
  EXPECT_EQ(found.at("cache-cursor-linked").description,
            "Per-project code embeddings and AI context built by Cursor. Rebuilds automatically when you reopen the "
            "project.");
  EXPECT_EQ(found.at("cache-claudecode--home-me-src-app").description,
            "Per-project memory and conversation summaries saved by Claude Code. Deleting removes AI context for "
            "those projects.");
  EXPECT_EQ(found.at("cache-cursor-p9").lastModified, 1714003209);
  // Workspace rows come before the Claude Code rows.
  EXPECT_EQ(out.models.back().id, "cache-claudecode--home-me-src-app");
}

TEST(CodingCacheScan, LargeFoldersAndOddLocations) {
  TempHome t;
  TempHome::make_file(t.home() / ".codeium" / "index.bin", 10'000'000'001ULL);
  // A per-project location that is a file gives nothing.
  TempHome::write_text(t.home() / ".claude" / "projects", std::string(200'000, 'x'));
  const auto out = scan_coding_caches();
  ASSERT_EQ(out.models.size(), 1u);
  EXPECT_TRUE(out.models[0].isLarge);
  EXPECT_EQ(out.models[0].sizeBytes, 10'000'000'001ULL);
}
