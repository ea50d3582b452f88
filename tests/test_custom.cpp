#include <signal.h>
#include <sys/resource.h>

#include <array>

#include <gtest/gtest.h>

#include "fixture.h"
#include "scanner/custom_paths.h"
#include "scanner/scanners.h"
#include "unprivileged.h"

using namespace tarnwell;
using tarnwell::fixture::TempHome;
namespace fs = std::filesystem;

namespace {

fs::path list_file(const TempHome& t) { return t.home() / ".tarnwell" / "custom_paths.json"; }

std::vector<std::string> set_aside_files(const TempHome& t) {
  std::vector<std::string> out;
  if (!fs::exists(t.home() / ".tarnwell")) return out;
  for (const auto& e : fs::directory_iterator(t.home() / ".tarnwell"))
    if (e.path().filename().string().starts_with("custom_paths.json.unreadable-")) out.push_back(e.path());
  return out;
}

const ModelEntry* find_by_path(const ScannerOutput& out, const fs::path& p) {
  for (const auto& m : out.models)
    if (m.primaryPath == p.string()) return &m;
  return nullptr;
}

}  // namespace

TEST(CustomPathStore, WritesTheExactFormAndReadsItBack) {
  struct Case {
    const char* what;
    CustomPathList paths;
    std::string written;
  };
  const auto cases = std::to_array<Case>({
      {"empty", {}, "[]"},
      {"backslash doubled", {"C:\\M"}, "[\n  \"C:\\\\M\"\n]"},
      {"order and duplicates kept", {"/b", "/a", "/b"}, "[\n  \"/b\",\n  \"/a\",\n  \"/b\"\n]"},
      {"escapes and UTF-8", {"/m\"q\x01\t—"}, "[\n  \"/m\\\"q\\u0001\\t—\"\n]"},
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempHome t;
    ASSERT_TRUE(save_custom_paths(c.paths).has_value());
    EXPECT_EQ(TempHome::read_text(list_file(t)), c.written);
    EXPECT_EQ(load_custom_paths(), c.paths);
  }
}

TEST(CustomPathStore, AnythingButOneArrayOfStringsReadsAsEmpty) {
  struct Case {
    const char* what;
    std::string text;
    CustomPathList want;
  };
  const auto cases = std::to_array<Case>({
      {"other white space", " \r\n\t[ \"/a\" ,\"/b\"]\n\n", {"/a", "/b"}},
      {"object", "{\"paths\":[\"/a\"]}", {}},
      {"number", "42", {}},
      {"number inside", "[\"/a\", 1]", {}},
      {"nested array", "[[\"/a\"]]", {}},
      {"trailing text", "[\"/a\"] x", {}},
      {"two arrays", "[\"/a\"][\"/b\"]", {}},
      {"empty file", "", {}},
      {"truncated", "[\"/a\",", {}},
      {"byte-order mark", "\xEF\xBB\xBF[\"/a\"]", {}},
      {"not UTF-8", "[\"/a\xFF\"]", {}},
      {"binary garbage", std::string("\x00\x9F\x01[\x02", 5), {}},
      {"deeply nested", std::string(200000, '['), {}},
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempHome t;
    TempHome::write_text(list_file(t), c.text);
    EXPECT_EQ(load_custom_paths(), c.want);
  }
  TempHome t;
  EXPECT_EQ(load_custom_paths(), CustomPathList{});  // no file, no data folder
}

TEST(CustomPathStore, AnUnreadableListIsSetAsideBeforeItIsReplaced) {
  TempHome t;
  const std::string garbage = "[\"/home/me/models\", oops";
  TempHome::write_text(list_file(t), garbage);
  ASSERT_EQ(load_custom_paths(), CustomPathList{});

  ASSERT_TRUE(save_custom_paths({"/new"}).has_value());
  EXPECT_EQ(load_custom_paths(), CustomPathList{"/new"});
  auto kept = set_aside_files(t);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(TempHome::read_text(kept[0]), garbage);

  // The file now reads, so later saves replace it without setting anything else aside.
  ASSERT_TRUE(save_custom_paths({"/new", "/other"}).has_value());
  EXPECT_EQ(set_aside_files(t).size(), 1u);
  EXPECT_EQ(load_custom_paths(), (CustomPathList{"/new", "/other"}));
}

TEST(CustomPathStore, AReadableListIsReplacedWithoutACopy) {
  TempHome t;
  ASSERT_TRUE(save_custom_paths({}).has_value());
  ASSERT_TRUE(save_custom_paths({"/a"}).has_value());
  EXPECT_TRUE(set_aside_files(t).empty());
}

TEST(CustomPathStore, AFolderInThePlaceOfTheListIsSetAsideToo) {
  TempHome t;
  TempHome::write_text(list_file(t) / "inside", "something");
  ASSERT_TRUE(save_custom_paths({"/a"}).has_value());
  EXPECT_EQ(load_custom_paths(), CustomPathList{"/a"});
  auto kept = set_aside_files(t);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(TempHome::read_text(fs::path(kept[0]) / "inside"), "something");
}

TEST(CustomPathStore, AFailedWriteKeepsThePreviousList) {
  TempHome t;
  ASSERT_TRUE(save_custom_paths({"/kept"}).has_value());
  std::expected<void, std::string> r;
  {
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 8;
    ::setrlimit(RLIMIT_FSIZE, &small);
    r = save_custom_paths({std::string(200, 'x')});
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, old_handler);
  }
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "File too large (os error 27)");
  EXPECT_EQ(load_custom_paths(), CustomPathList{"/kept"});
  EXPECT_EQ(std::distance(fs::directory_iterator(t.home() / ".tarnwell"), fs::directory_iterator()), 1);
}

TEST(CustomPathStore, WithoutAHomeFolderSavingFails) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a user without a passwd entry";
  TempHome t;
  const std::string text = fixture::run_as(54321, [] {
    ::unsetenv("HOME");
    auto r = save_custom_paths({"/a"});
    return r ? std::string("saved") : r.error();
  });
  EXPECT_EQ(text, "Cannot find home folder");
}

TEST(CustomPathStore, ADataFolderThatCannotBeMadeGivesTheSystemText) {
  TempHome t;
  TempHome::write_text(t.home() / ".tarnwell", "a file where the folder belongs");
  auto r = save_custom_paths({"/a"});
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().ends_with(")") && r.error().find(" (os error ") != std::string::npos) << r.error();
  EXPECT_EQ(TempHome::read_text(t.home() / ".tarnwell"), "a file where the folder belongs");
}

TEST(CustomScan, ReportsModelFilesOfEachListedFolderAndTheTwoErrorLines) {
  TempHome t;
  const auto a = t.root() / "models A";
  const auto b = t.root() / "b";
  const auto gone = t.root() / "deleted";
  const auto big = TempHome::make_file(a / "Model.gguf", 4'000'000);
  const auto same = TempHome::make_file(b / "model.gguf", 4'000'000);
  const auto other_size = TempHome::make_file(b / "sub" / "model.gguf", 4'000'001);
  const auto quant = TempHome::make_file(a / "My Chat.Q4_K_M.gguf", 2'000'000);
  const auto floor = TempHome::make_file(a / "x.mlx", 1'000'000);
  TempHome::make_file(a / "small.safetensors", 999'999);
  TempHome::make_file(a / ".hidden.gguf", 2'000'000);
  const auto in_dot = TempHome::make_file(a / ".cache" / "w.PTH", 2'000'000);
  TempHome::make_file(a / "notes.txt", 2'000'000);
  fs::create_symlink(big, a / "link.gguf");
  fs::create_symlink(b, a / "linked folder");
  const auto single = TempHome::make_file(t.root() / "lone.ckpt", 3'000'000);
  const auto odd_name = TempHome::make_file(b / "sub" / "m\xFF\xFE x.gguf", 1'500'000);
  TempHome::set_mtime(big, 1714003200);

  ASSERT_TRUE(save_custom_paths({a.string(), gone.string(), b.string() + "/", single.string()}).has_value());
  const ScannerOutput out = scan_custom();

  EXPECT_EQ(out.errors, std::vector<std::string>{"Custom folder no longer exists: " + gone.string()});
  ASSERT_EQ(out.models.size(), 8u);
  // Folder order is the stored order; within a folder, the listing order.
  EXPECT_EQ(out.models[4].description, "Custom folder: " + b.string() + "/");
  EXPECT_EQ(out.models[7].primaryPath, single.string());

  const auto* m = find_by_path(out, big);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->id, "custom-model-4000000");
  EXPECT_EQ(m->name, "Model.gguf");
  EXPECT_EQ(m->source, ModelSource::Custom);
  EXPECT_EQ(m->sizeBytes, 4'000'000u);
  EXPECT_EQ(m->lastModified, 1714003200);
  EXPECT_EQ(m->description, "Custom folder: " + a.string());
  EXPECT_EQ(m->allPaths, std::vector<std::string>{big.string()});

  const auto* s = find_by_path(out, b.string() + "/model.gguf");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->id, "custom-model-4000000");  // the scan run makes it unique
  ASSERT_NE(find_by_path(out, b.string() + "/sub/model.gguf"), nullptr);
  EXPECT_EQ(find_by_path(out, b.string() + "/sub/model.gguf")->id, "custom-model-4000001");

  ASSERT_NE(find_by_path(out, quant), nullptr);
  EXPECT_EQ(find_by_path(out, quant)->id, "custom-my_chat.q4_k_m-2000000");
  EXPECT_EQ(find_by_path(out, quant)->quantization, "Q4_K_M");
  EXPECT_NE(find_by_path(out, floor), nullptr);
  EXPECT_NE(find_by_path(out, in_dot), nullptr);
  ASSERT_NE(find_by_path(out, single), nullptr);
  EXPECT_EQ(find_by_path(out, single)->name, "lone.ckpt");
  const auto* odd = find_by_path(out, b.string() + "/sub/m\uFFFD\uFFFD x.gguf");
  ASSERT_NE(odd, nullptr);
  EXPECT_EQ(odd->name, "m\uFFFD\uFFFD x.gguf");
  EXPECT_EQ(odd->id, "custom-m\uFFFD\uFFFD_x-1500000");
  (void)odd_name;
  (void)same;
  (void)other_size;
}

TEST(CustomScan, NothingListedGivesNothing) {
  TempHome t;
  const auto out = scan_custom();
  EXPECT_TRUE(out.models.empty());
  EXPECT_TRUE(out.errors.empty());
}

TEST(CustomScan, AFileWhoseMetadataCannotBeReadGivesAStatLine) {
  TempHome t;
  const auto locked = t.root() / "models" / "locked";
  const auto file = TempHome::make_file(locked / "m.gguf", 2'000'000);
  TempHome::make_file(t.root() / "models" / "ok.gguf", 2'000'000);
  TempHome::make_file(t.root() / "models" / "sealed" / "s.gguf", 2'000'000);
  ASSERT_TRUE(save_custom_paths({(t.root() / "models").string()}).has_value());
  fixture::open_to_others(t.root(), locked);
  // Listing works, but no entry inside can be looked at.
  fs::permissions(locked, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // A folder that cannot even be listed is skipped without a line.
  fs::permissions(t.root() / "models" / "sealed", fs::perms::none);

  const auto out = fixture::run_unprivileged(scan_custom);
  ASSERT_EQ(out.errors.size(), 1u);
  EXPECT_EQ(out.errors[0], "stat " + file.string() + ": Permission denied (os error 13)");
  ASSERT_EQ(out.models.size(), 1u);
  EXPECT_EQ(out.models[0]["name"], "ok.gguf");
}
