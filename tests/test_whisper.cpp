#include <array>
#include <map>

#include <gtest/gtest.h>

#include "fixture.h"
#include "scanner/scanners.h"

using namespace tarnwell;
using tarnwell::fixture::TempHome;
namespace fs = std::filesystem;

TEST(WhisperScan, NamesTestsAndDisplayNames) {
  TempHome t;
  const auto root = t.home() / ".cache" / "whisper";
  struct Case {
    std::string file;
    std::uint64_t size;
    std::string display;  // empty: not reported
  };
  const auto cases = std::to_array<Case>({
      {"ggml-large-v3.bin", 1'000'000, "Whisper Large V3"},
      {"ggml-base.en.bin", 2'000'000, "Whisper Base.en"},
      {"ggml-large-v3-turbo-q5_0.bin", 2'000'000, "Whisper Large V3 Turbo Q5_0"},
      {"large-v3.pt", 2'000'000, "Whisper Large V3.pt"},
      {"tiny.pt", 2'000'000, "Whisper Tiny.pt"},
      {"ggml-.bin", 2'000'000, "Whisper "},
      {"ggml--x.bin", 2'000'000, "Whisper  X"},
      {"ggml-ggml-tiny.bin.bin", 2'000'000, "Whisper Tiny"},
      {"ggml-small-.bin", 2'000'000, "Whisper Small "},
      {"ggml-ßig-émile.bin", 2'000'000, "Whisper SSig Émile"},
      {".cache.pt", 2'000'000, "Whisper .cache.pt"},
      {"ggml-small.bin", 999'999, ""},
      {"GGML-small.bin", 2'000'000, ""},
      {"ggml-small.BIN", 2'000'000, ""},
      {"model.PT", 2'000'000, ""},
      {"ggml-small.bin.txt", 2'000'000, ""},
  });
  for (const auto& c : cases) TempHome::make_file(root / c.file, c.size);
  fs::create_symlink(root / "tiny.pt", root / "link.pt");
  TempHome::set_mtime(root / "tiny.pt", 1714003200);

  const ScannerOutput out = scan_whisper();
  EXPECT_TRUE(out.errors.empty());
  std::map<std::string, ModelEntry> found;
  for (const auto& m : out.models) found.emplace(fs::path(m.primaryPath).filename().string(), m);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto it = found.find(c.file);
    if (c.display.empty()) {
      EXPECT_EQ(it, found.end());
      continue;
    }
    ASSERT_NE(it, found.end());
    EXPECT_EQ(it->second.name, c.display);
    EXPECT_EQ(it->second.id, "whisper-" + c.file);
    EXPECT_EQ(it->second.sizeBytes, c.size);
    EXPECT_EQ(it->second.description, "Local Whisper transcription model");
    EXPECT_EQ(it->second.source, ModelSource::Whisper);
    EXPECT_EQ(it->second.quantization, std::nullopt);
    EXPECT_EQ(it->second.primaryPath, (root / c.file).string());
  }
  EXPECT_EQ(found.size(), 11u);
  EXPECT_EQ(found.at("tiny.pt").lastModified, 1714003200);
}

TEST(WhisperScan, FourRootsInOrderEachFolderOnce) {
  TempHome t;
  const auto roots = std::to_array<fs::path>({t.home() / ".cache/whisper", t.home() / ".local/share/whisper",
                                              t.home() / "whisper.cpp/models", t.home() / ".config" / "whisper"});
  for (std::size_t i = roots.size(); i-- > 0;) TempHome::make_file(roots[i] / "sub" / "ggml-Large.bin", 1'000'000 + i);
  const auto out = scan_whisper();
  ASSERT_EQ(out.models.size(), 4u);
  for (std::size_t i = 0; i < roots.size(); ++i) {
    SCOPED_TRACE(roots[i].string());
    EXPECT_EQ(out.models[i].primaryPath, (roots[i] / "sub" / "ggml-Large.bin").string());
    EXPECT_EQ(out.models[i].id, "whisper-ggml-Large.bin");  // the scan run makes repeats unique
  }

  // The same folder reached again through a link is walked once.
  TempHome other;
  fs::create_directories(other.home() / ".local/share");
  TempHome::make_file(other.home() / ".cache/whisper/ggml-tiny.bin", 1'000'000);
  fs::create_symlink(other.home() / ".cache/whisper", other.home() / ".local/share/whisper");
  EXPECT_EQ(scan_whisper().models.size(), 1u);
}
