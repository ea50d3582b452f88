/*
 * Tests scan_lmstudio, which reports one entry per model file for each of up to three roots,
 * walked in this order: a string downloadsFolder from ~/.lmstudio/settings.json, then
 * ~/.lmstudio/models, then ~/.cache/lm-studio/models. An entry's name depends on how deep the file
 * lies below its root, and its id and quantization come from the file name. Odd or unreadable
 * stores are skipped without errors. settings_with builds a settings file with decoy keys around
 * the real one, and by_path indexes results by primaryPath for lookup.
 */
#include <array>
#include <map>

#include <gtest/gtest.h>

#include "fixture.h"
#include "scanner/scanners.h"

using namespace tarnwell;
using tarnwell::fixture::TempHome;
namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// The decoys are a nested downloadsFolder inside recentModels and some other keys. The path goes
// through Json dump, so spaces and quotes come out as a valid JSON string.
std::string settings_with(const fs::path& downloads) {
  return "{\n  \"theme\": \"dark\",\n  \"recentModels\": [\"a\", {\"downloadsFolder\": 1}],\n"
         "  \"downloadsFolder\": " +
         Json(downloads.string()).dump() + ",\n  \"gpu\": {\"layers\": 33}\n}\n";
}

// path -> entry
std::map<std::string, ModelEntry> by_path(const ScannerOutput& out) {
  // emplace keeps the first entry when two share a primaryPath.
  std::map<std::string, ModelEntry> m;
  for (const auto& e : out.models) m.emplace(e.primaryPath, e);
  return m;
}

}  // namespace

TEST(LmStudioScan, FindsModelFilesOfBothStoresWithNamesByDepth) {
  TempHome t;
  const auto models = t.home() / ".lmstudio" / "models";
  const auto downloads = t.root() / "lm downloads";
  TempHome::write_text(t.home() / ".lmstudio" / "settings.json", settings_with(downloads));
  const auto cache_models = t.home() / ".cache" / "lm-studio" / "models";

  struct Case {
    fs::path file;
    std::string name, id;
    std::optional<std::string> quantization;
  };
  // Names are the path below the root, cut to its first three parts: vendor/repo/w.safetensors
  // stays whole, while vendor/repo/q4/model-bf16.bin becomes vendor/repo/q4. Ids are "lmstudio-"
  // plus the file name without its last extension, lower-cased, with spaces as underscores. A file
  // without a model extension gets no entry, but a 0-byte file still does.
  const auto cases = std::to_array<Case>({
      {models / "model.gguf", "model.gguf", "lmstudio-model", std::nullopt},
      {models / "vendor" / "My Model.Q4_K_M.GGUF", "vendor/My Model.Q4_K_M.GGUF", "lmstudio-my_model.q4_k_m", "Q4_K_M"},
      {models / "vendor" / "repo" / "w.safetensors", "vendor/repo/w.safetensors", "lmstudio-w", std::nullopt},
      {models / "vendor" / "repo" / "q4" / "model-bf16.bin", "vendor/repo/q4", "lmstudio-model-bf16", "bf16"},
      {models / "a" / "b" / "c" / "d" / "e.mlx", "a/b/c", "lmstudio-e", std::nullopt},
      {models / ".hub" / "x.ggml", ".hub/x.ggml", "lmstudio-x", std::nullopt},
      {downloads / "Ünï" / "My Model.gguf", "Ünï/My Model.gguf", "lmstudio-my_model", std::nullopt},
      {cache_models / "noext", "", "", std::nullopt},
      {cache_models / "tiny.gguf", "tiny.gguf", "lmstudio-tiny", std::nullopt},
  });
  // Sizes count up from 10, so each file's size is distinct; tiny.gguf is made empty.
  std::uint64_t size = 10;
  for (const auto& c : cases) TempHome::make_file(c.file, c.file.filename() == "tiny.gguf" ? 0 : size++);
  // A hidden file and a README are skipped, though a hidden folder such as .hub is walked.
  TempHome::make_file(models / ".hidden.gguf", 10);
  TempHome::make_file(models / "README.md", 10);
  fs::create_symlink(models / "model.gguf", models / "link.gguf");
  fs::create_directories(t.root() / "elsewhere");
  TempHome::make_file(t.root() / "elsewhere" / "linked.gguf", 10);
  // Links are not followed: neither link.gguf nor the file in the linked folder is reported.
  fs::create_symlink(t.root() / "elsewhere", models / "moved");
  TempHome::set_mtime(models / "model.gguf", 1714003200);

  const ScannerOutput out = scan_lmstudio();
  EXPECT_TRUE(out.errors.empty());
  // Nine cases less the extensionless file give 8 entries, which leaves no room for any of the
  // skipped or linked files.
  ASSERT_EQ(out.models.size(), cases.size() - 1);
  // Roots in order: downloadsFolder of .lmstudio, its models, then .cache/lm-studio/models.
  EXPECT_TRUE(out.models.front().primaryPath.starts_with(downloads.string()));
  EXPECT_TRUE(out.models.back().primaryPath.starts_with(cache_models.string()));

  const auto found = by_path(out);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.string());
    auto it = found.find(c.file.string());
    if (c.name.empty()) {
      EXPECT_EQ(it, found.end());
      continue;
    }
    ASSERT_NE(it, found.end());
    const ModelEntry& e = it->second;
    EXPECT_EQ(e.name, c.name);
    EXPECT_EQ(e.id, c.id);
    EXPECT_EQ(e.quantization, c.quantization);
    EXPECT_EQ(e.source, ModelSource::LmStudio);
    EXPECT_EQ(e.sizeBytes, fs::file_size(c.file));
    EXPECT_EQ(e.reclaimableBytes, e.sizeBytes);
    EXPECT_EQ(e.allPaths, std::vector<std::string>{c.file.string()});
    EXPECT_EQ(e.description, std::nullopt);
  }
  // lastModified is the file's mtime in whole seconds.
  EXPECT_EQ(found.at((models / "model.gguf").string()).lastModified, 1714003200);
}

// The settings file must be a complete UTF-8 JSON object, with no byte-order mark or trailing
// text. Its top-level downloadsFolder, taken at its last occurrence, must be a non-empty string.
// Very deep nesting elsewhere does not stop the parse.
TEST(LmStudioScan, OnlyAStringDownloadsFolderAtTheTopAddsARoot) {
  struct Case {
    const char* what;
    std::string text;  // "@" stands for the downloads folder as a JSON string
    bool adds_root;
  };
  const auto cases = std::to_array<Case>({
      {"string among other keys", "{\"a\":1,\"downloadsFolder\":@,\"b\":[true,null]}", true},
      {"last of two wins", "{\"downloadsFolder\":5,\"downloadsFolder\":@}", true},
      {"number", "{\"downloadsFolder\":5}", false},
      {"list", "{\"downloadsFolder\":[@]}", false},
      {"null", "{\"downloadsFolder\":null}", false},
      {"object", "{\"downloadsFolder\":{\"path\":@}}", false},
      {"later non-string wins", "{\"downloadsFolder\":@,\"downloadsFolder\":false}", false},
      {"only nested", "{\"ui\":{\"downloadsFolder\":@}}", false},
      {"top-level array", "[\"downloadsFolder\",@]", false},
      {"empty string", "{\"downloadsFolder\":\"\"}", false},
      {"truncated", "{\"downloadsFolder\":@", false},
      {"trailing text", "{\"downloadsFolder\":@} {}", false},
      {"byte-order mark", "\xEF\xBB\xBF{\"downloadsFolder\":@}", false},
      {"not UTF-8", "{\"x\":\"\xC3\x28\",\"downloadsFolder\":@}", false},
      {"binary garbage",
       "\x7F"
       "ELF\x02\x01\x00\x00{\"downloadsFolder\":@}"s,
       false},
      {"deeply nested", "{\"downloadsFolder\":@,\"x\":" + std::string(100000, '[') + std::string(100000, ']') + "}",
       true},
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempHome t;
    const auto downloads = t.root() / "dl";
    TempHome::make_file(downloads / "d.gguf", 1);
    TempHome::make_file(t.home() / ".lmstudio" / "models" / "m.gguf", 1);
    std::string text = c.text;
    // Every "@" is replaced by the downloads path as a quoted JSON string.
    for (auto at = text.find('@'); at != std::string::npos; at = text.find('@'))
      text.replace(at, 1, Json(downloads.string()).dump());
    TempHome::write_text(t.home() / ".lmstudio" / "settings.json", text);
    const auto out = scan_lmstudio();
    // With the extra root, d.gguf comes first and m.gguf from the models store comes last; without
    // it, only m.gguf is reported.
    ASSERT_EQ(out.models.size(), c.adds_root ? 2u : 1u);
    EXPECT_EQ(out.models.back().name, "m.gguf");
  }
}

// Roots are compared as folders, not as text, so a trailing "//" on the models folder still names
// one folder, walked once. A parent of the models folder is a different folder, so the file
// appears once per root, named relative to each but with the same id. A downloadsFolder that names
// a file yields that file itself, named by its file name.
TEST(LmStudioScan, OverlappingRootsAreWalkedOncePerDistinctFolder) {
  TempHome t;
  const auto models = t.home() / ".lmstudio" / "models";
  const auto file = TempHome::make_file(models / "vendor" / "m.gguf", 5);

  {
    SCOPED_TRACE("the models folder itself, spelled differently");
    TempHome::write_text(t.home() / ".lmstudio" / "settings.json", settings_with(models.string() + "//"));
    EXPECT_EQ(scan_lmstudio().models.size(), 1u);
  }
  {
    SCOPED_TRACE("a folder holding the models folder: reported once per root, named relative to each");
    TempHome::write_text(t.home() / ".lmstudio" / "settings.json", settings_with(t.home() / ".lmstudio"));
    const auto out = scan_lmstudio();
    ASSERT_EQ(out.models.size(), 2u);
    EXPECT_EQ(out.models[0].name, "models/vendor/m.gguf");
    EXPECT_EQ(out.models[1].name, "vendor/m.gguf");
    EXPECT_EQ(out.models[0].id, out.models[1].id);
  }
  {
    SCOPED_TRACE("a file: one entry named by its file name");
    TempHome::write_text(t.home() / ".lmstudio" / "settings.json", settings_with(file));
    const auto out = scan_lmstudio();
    ASSERT_EQ(out.models.size(), 2u);
    EXPECT_EQ(out.models[0].name, "m.gguf");
    EXPECT_EQ(out.models[0].primaryPath, file.string());
  }
}

// A store that is a file and a settings.json that is a folder both add nothing and raise no error;
// the cache store still gives its one file.
TEST(LmStudioScan, UnreadableAndOddStoresAreSkippedSilently) {
  TempHome t;
  // A store folder that is a file and a settings.json that is a folder.
  TempHome::write_text(t.home() / ".lmstudio" / "models", "not a folder");
  fs::create_directories(t.home() / ".cache" / "lm-studio" / "settings.json");
  TempHome::make_file(t.home() / ".cache" / "lm-studio" / "models" / "ok.gguf", 3);
  const auto out = scan_lmstudio();
  EXPECT_TRUE(out.errors.empty());
  ASSERT_EQ(out.models.size(), 1u);
  EXPECT_EQ(out.models[0].name, "ok.gguf");
}
