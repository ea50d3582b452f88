/*
 * Tests the scan pipeline: id suffixing, partial hashing of same-size large files, and the ordered
 * merge of scanner outputs with totals in run_scan_with. It also covers the loose scan of the home
 * folders and the collapsing of every path that reaches one file into one row. Tests build real
 * files under a TempHome, then compare ids, paths, hashes and byte totals.
 */
#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>

#include <gtest/gtest.h>

#include "fixture.h"
#include "platform/fs/walk.h"
#include "scan_helpers.h"
#include "scanner/custom_paths.h"
#include "scanner/loose.h"
#include "scanner/scan_run.h"
#include "scanner/scanners.h"

using namespace tarnwell;
using tarnwell::fixture::joined;
using tarnwell::fixture::model_ids;
using tarnwell::fixture::TempHome;
namespace fs = std::filesystem;

namespace {

// Builds an entry whose name is always 'n', so only id, source, size and path differ between test
// entries.
ModelEntry entry(std::string id, ModelSource s = ModelSource::Custom, std::uint64_t size = 1, std::string path = "/p") {
  return new_model_entry(std::move(id), "n", s, size, std::move(path), 0, std::nullopt, std::nullopt);
}

}  // namespace

// The page finds where a moved model's data lives by cutting this prefix off the description.
TEST(MovedModels, ThePageCutsTheSamePrefixFromTheDescription) {
  // TARNWELL_SOURCE_DIR is joined to the path by string-literal concatenation. The find below
  // needs the exact declaration, quotes and semicolon included, so any change of spelling on the
  // page fails here.
  std::ifstream in(TARNWELL_SOURCE_DIR "/ui/src/model.ts");
  ASSERT_TRUE(in) << "ui/src/model.ts";
  const std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(page.find("const movedPrefix = '" + std::string(kMovedToPrefix) + "';"), std::string::npos);
}

TEST(IdSuffixes, RepeatsGetTheirCountOnlyBaseIdsCounted) {
  struct Case {
    std::vector<std::string> in, want;
  };
  // The first of each id stays bare, and later repeats get '~' and a running count for that id. An
  // id that already ends in a suffix is treated as its own id, so the third case ends with two
  // 'X~1' entries.
  const auto cases = std::to_array<Case>({
      {{"X", "Y", "X"}, {"X", "Y", "X~1"}},
      {{"X", "X", "X"}, {"X", "X~1", "X~2"}},
      {{"X~1", "X", "X"}, {"X~1", "X", "X~1"}},
  });
  for (const auto& c : cases) {
    std::vector<ModelEntry> ms;
    for (const auto& id : c.in) ms.push_back(entry(id));
    apply_id_suffixes(ms);
    EXPECT_EQ(model_ids(ms), c.want);
  }
}

TEST(PartialHash, OnlyLargeSharedSizesAreHashedFromTheFirst64KiB) {
  TempHome t;
  const auto d = t.root() / "files";
  // The 70,000-byte head is longer than the 64 KiB that gets hashed, so a and b hash alike
  // although b goes on differently.
  const std::string head(70000, 'a');
  auto a = TempHome::make_file(d / "a", 50'000'000, head);
  auto b = TempHome::make_file(d / "b", 50'000'000, head + "differs after the first 64 KiB");
  auto c = TempHome::make_file(d / "c", 50'000'000, "other start");
  auto small1 = TempHome::make_file(d / "s1", 49'999'999, head);
  auto small2 = TempHome::make_file(d / "s2", 49'999'999, head);
  auto lone = TempHome::make_file(d / "lone", 60'000'000, head);
  // s1 and s2 are one byte under the size where hashing starts, so they stay unhashed. lone is
  // hashed because dir has the same size, yet dir itself gets no hash. gone names no file on disk.
  std::vector<ModelEntry> ms = {
      entry("a", ModelSource::Loose, 50'000'000, a),
      entry("b", ModelSource::Loose, 50'000'000, b),
      entry("c", ModelSource::Loose, 50'000'000, c),
      entry("s1", ModelSource::Loose, 49'999'999, small1),
      entry("s2", ModelSource::Loose, 49'999'999, small2),
      entry("lone", ModelSource::Loose, 60'000'000, lone),
      // A folder of the same size as the lone file makes the file count twice but gets no hash itself.
      entry("dir", ModelSource::HuggingFace, 60'000'000, d),
      entry("gone", ModelSource::Loose, 50'000'000, (d / "vanished").string()),
  };
  apply_partial_hashes(ms);
  ASSERT_TRUE(ms[0].partialHash);
  // The hash is 16 hex characters, one 64-bit value.
  EXPECT_EQ(ms[0].partialHash->size(), 16u);
  EXPECT_EQ(ms[0].partialHash, ms[1].partialHash);
  EXPECT_NE(ms[0].partialHash, ms[2].partialHash);
  EXPECT_FALSE(ms[3].partialHash);
  EXPECT_FALSE(ms[4].partialHash);
  EXPECT_TRUE(ms[5].partialHash);
  EXPECT_FALSE(ms[6].partialHash);
  EXPECT_FALSE(ms[7].partialHash);
}

TEST(PartialHash, IsFnv1a64) {
  TempHome t;
  // FNV-1a 64 of "a" is af63dc4c8601ec8c; of nothing, the offset basis.
  EXPECT_EQ(partial_hash(TempHome::write_text(t.root() / "a", "a")), "af63dc4c8601ec8c");
  EXPECT_EQ(partial_hash(TempHome::write_text(t.root() / "e", "")), "cbf29ce484222325");
}

TEST(RunScan, ScannerOrderCrashLineAndTotals) {
  TempHome t;
  std::vector<ScannerFn> scanners = {
      [] {
        return ScannerOutput{{entry("o", ModelSource::Ollama, 5)}, {"first"}};
      },
      []() -> ScannerOutput { throw std::runtime_error("boom"); },
      [] {
        auto m = entry("o", ModelSource::HuggingFace, 7);
        m.reclaimableBytes = 3;
        return ScannerOutput{{m}, {"second"}};
      },
  };
  // Scanners run in list order, and the throwing one adds kScannerCrashLine at its place among the
  // errors without losing the others' output. The HuggingFace entry counts its reclaimableBytes of
  // 3, not its size of 7, so the total is 5 + 3 = 8. false leaves the loose scan out.
  auto r = run_scan_with(scanners, false);
  EXPECT_EQ(model_ids(r.models), (std::vector<std::string>{"o", "o~1"}));
  EXPECT_EQ(r.errors, (std::vector<std::string>{"first", kScannerCrashLine, "second"}));
  EXPECT_EQ(r.summary.ollamaBytes, 5u);
  EXPECT_EQ(r.summary.huggingFaceBytes, 3u);
  EXPECT_EQ(r.summary.looseBytes, 0u);
  EXPECT_EQ(r.summary.totalBytes, 8u);
}

TEST(LooseScan, FiltersIdsAndClaimedPaths) {
  TempHome t;
  const auto& h = t.home();
  const auto dl = h / "Downloads";
  // Kept: '.gguf' files of at least 10,000,000 bytes, with the extension matched regardless of
  // case, plus '.mlx' and '.onnx'. Dropped: the smaller file, '.part' and '.bin', hidden files and
  // anything under a hidden folder, the claimed file, and the symlink link.gguf.
  TempHome::make_file(dl / "Chat Model 8B.Q4_K_M.gguf", 10'000'000);
  TempHome::make_file(dl / "tiny.gguf", 9'999'999);
  TempHome::make_file(dl / "Model.GGUF", 20'000'000'000ULL);
  TempHome::make_file(dl / "model.gguf.part", 20'000'000);
  TempHome::make_file(dl / "model.bin", 20'000'000);
  TempHome::make_file(dl / ".old.gguf", 20'000'000);
  TempHome::make_file(dl / ".cache/deep/inside.gguf", 20'000'000);
  TempHome::make_file(dl / "sub/claimed.safetensors", 20'000'000);
  TempHome::make_file(dl / "sub/\xff"
                           "bytes.onnx",
                      20'000'000);
  TempHome::make_file(h / "Desktop/Model.mlx", 20'000'000);
  TempHome::make_file(h / "Desktop/\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3 \xC4\xB0.gguf", 20'000'000);  // ΟΔΟΣ İ
  TempHome::make_file(h / "elsewhere.gguf", 20'000'000);
  fs::create_symlink(h / "elsewhere.gguf", dl / "link.gguf");
  TempHome::set_mtime(dl / "Chat Model 8B.Q4_K_M.gguf", 1714003200);

  // The claimed path is passed in, and the file it names produces no loose row.
  auto out = scan_loose({(dl / "sub/claimed.safetensors").string()});
  EXPECT_TRUE(out.errors.empty());
  std::map<std::string, ModelEntry> by_name;
  for (const auto& m : out.models) by_name.emplace(m.name, m);
  std::vector<std::string> names;
  for (const auto& [n, m] : by_name) names.push_back(n);
  // by_name is a std::map, so names come out in byte order. The name holding an invalid byte is
  // reported with that byte replaced, not dropped.
  EXPECT_EQ(names, (std::vector<std::string>{"Chat Model 8B.Q4_K_M.gguf", "Model.GGUF", "Model.mlx",
                                             "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3 \xC4\xB0.gguf",
                                             "\xEF\xBF\xBD"
                                             "bytes.onnx"}));
  // Full case mapping: a final sigma, and a capital I with dot that lower-cases to two characters.
  EXPECT_EQ(by_name.at("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3 \xC4\xB0.gguf").id,
            "loose-\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82_i\xCC\x87");
  const auto& chat = by_name.at("Chat Model 8B.Q4_K_M.gguf");
  // The id is 'loose-' followed by the lower-cased name without its extension, with spaces made
  // underscores. The quantization tag is taken from the name as written.
  EXPECT_EQ(chat.id, "loose-chat_model_8b.q4_k_m");
  EXPECT_EQ(chat.quantization, "Q4_K_M");
  EXPECT_EQ(chat.lastModified, 1714003200);
  EXPECT_EQ(chat.source, ModelSource::Loose);
  EXPECT_EQ(chat.primaryPath, (dl / "Chat Model 8B.Q4_K_M.gguf").string());
  // At 20,000,000,000 bytes the entry is flagged isLarge.
  EXPECT_TRUE(by_name.at("Model.GGUF").isLarge);
  EXPECT_EQ(by_name.at("Model.mlx").id, "loose-model");
}

TEST(LooseScan, ReportsInTheOrderOfTheWalk) {
  TempHome t;
  const auto dl = t.home() / "Downloads";
  // Ninety nested files plus one at the top make any reordering visible. The walk with no options
  // below serves as the expected order for scan_loose.
  for (int i = 0; i < 30; ++i)
    for (int j = 0; j < 3; ++j) TempHome::make_file(dl / joined("d", i) / joined("e", j) / "m.gguf", 20'000'000);
  TempHome::make_file(dl / "top.gguf", 20'000'000);
  std::vector<std::string> walked;
  walk(dl, {}, [&](const WalkEntry& e) {
    if (e.type() == FileType::File) walked.push_back(e.path());
    return WalkAction::Continue;
  });
  std::vector<std::string> reported;
  for (const auto& m : scan_loose({}).models) reported.push_back(m.primaryPath);
  EXPECT_EQ(reported, walked);
}

TEST(LooseScan, RunScanAppendsLooseLastAndSuffixesRepeats) {
  TempHome t;
  const auto& h = t.home();
  TempHome::make_file(h / "Downloads/same.gguf", 10'000'000);
  TempHome::make_file(h / "Desktop/same.gguf", 10'000'000);
  // Documents redirected into Downloads: its files are met from both roots only if it is a distinct folder.
  auto r = run_scan_with({[] { return ScannerOutput{{entry("loose-same")}, {}}; }}, true);
  // The custom entry keeps the bare id, and the two loose files take '~1' and '~2'. looseBytes
  // sums only the loose files: 2 × 10,000,000.
  EXPECT_EQ(model_ids(r.models), (std::vector<std::string>{"loose-same", "loose-same~1", "loose-same~2"}));
  EXPECT_EQ(r.summary.looseBytes, 20'000'000u);
  // With no scanners and the loose scan off, nothing is reported.
  EXPECT_EQ(run_scan_with({}, false).models.size(), 0u);
}

// A file is one row however many folders, spellings and scanners reach it; other hard links to it join that row.
TEST(OneRowPerFile, FoldersReachingOneFileGiveOneRow) {
  TempHome t;
  const fs::path& h = t.home();
  const std::uint64_t mb = 1'000'000;
  const fs::path nested = TempHome::make_file(h / "nest/sub/nested.gguf", 2 * mb);
  const fs::path extra = TempHome::make_file(h / "extra/extra.gguf", 3 * mb);
  // A pair of hard links, both in listed folders, and a file whose other name no scan reaches.
  const fs::path pair = TempHome::make_file(h / "extra/pair.gguf", 5 * mb);
  fs::create_hard_link(pair, h / "nest/pair-too.gguf");
  const fs::path shared = TempHome::make_file(h / "extra/shared.gguf", 7 * mb);
  fs::create_directories(h / "backup");
  fs::create_hard_link(shared, h / "backup/shared.gguf");
  // A folder of Downloads listed through a link: the loose scan meets its file under another spelling.
  TempHome::make_file(h / "Downloads/models/dl.gguf", 11 * mb);
  fs::create_symlink(h / "Downloads", h / "dl-link");
  fs::create_symlink(h / "extra", h / "extra-link");
  // The list repeats folders through a trailing slash and a link, and nests one folder in another,
  // so several entries reach the same files. save_custom_paths stores the list that scan_custom
  // reads.
  ASSERT_TRUE(save_custom_paths({(h / "nest").string(), (h / "nest/sub").string(), (h / "extra").string(),
                                 (h / "extra/").string(), (h / "extra-link").string(), (h / "dl-link/models").string()})
                  .has_value());

  // The loose scan is on, yet dl.gguf gives a single custom row under its dl-link spelling, not a
  // second loose row.
  const ScanResult r = run_scan_with({scan_custom}, true);
  EXPECT_TRUE(r.errors.empty());
  std::map<std::string, const ModelEntry*> rows;
  for (const auto& m : r.models) EXPECT_TRUE(rows.emplace(m.primaryPath, &m).second) << "twice: " << m.primaryPath;
  std::vector<std::string> paths;
  for (const auto& [p, m] : rows) paths.push_back(p);
  // One row per file. backup/shared.gguf lies in no listed folder, so it never becomes a row of
  // its own.
  std::vector<std::string> want = {(h / "dl-link/models/dl.gguf").string(), extra.string(), shared.string(),
                                   (h / "nest/pair-too.gguf").string(), nested.string()};
  std::ranges::sort(want);
  EXPECT_EQ(paths, want);
  ASSERT_EQ(r.models.size(), 5u);
  for (const auto& m : r.models) EXPECT_EQ(m.source, ModelSource::Custom) << m.primaryPath;
  // The pair is met first in nest, and its name in extra joins that row.
  const ModelEntry* p = rows.at((h / "nest/pair-too.gguf").string());
  // allPaths starts with the name met first and then adds the other hard link. All names of the
  // pair are listed, so the full 5 MB counts as reclaimable. shared counts 0, because its name in
  // backup remains.
  EXPECT_EQ(p->allPaths, (std::vector<std::string>{(h / "nest/pair-too.gguf").string(), pair.string()}));
  EXPECT_EQ(p->reclaimableBytes, 5 * mb);
  EXPECT_EQ(rows.at(shared.string())->allPaths, std::vector<std::string>{shared.string()});
  EXPECT_EQ(rows.at(shared.string())->reclaimableBytes, 0u);
  EXPECT_EQ(rows.at(nested.string())->allPaths, std::vector<std::string>{nested.string()});
  EXPECT_EQ(rows.at(extra.string())->allPaths, std::vector<std::string>{extra.string()});
  EXPECT_EQ(rows.at((h / "dl-link/models/dl.gguf").string())->allPaths,
            std::vector<std::string>{(h / "dl-link/models/dl.gguf").string()});
  // The totals add reclaimable bytes, 2 + 3 + 5 + 11 MB, so shared's 7 MB is left out.
  EXPECT_EQ(r.summary.customBytes, (2 + 3 + 5 + 11) * mb);
  EXPECT_EQ(r.summary.looseBytes, 0u);
  EXPECT_EQ(r.summary.totalBytes, (2 + 3 + 5 + 11) * mb);
}
