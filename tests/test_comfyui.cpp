#include <array>

#include <gtest/gtest.h>

#include "fixture.h"
#include "scanner/scanners.h"
#include "unprivileged.h"

using namespace tarnwell;
using tarnwell::fixture::joined;
using tarnwell::fixture::TempHome;
namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

constexpr std::array<std::pair<const char*, const char*>, 11> kFolders = {{
    {"checkpoints", "Stable Diffusion checkpoint"},
    {"loras", "LoRA adapter"},
    {"vae", "VAE model"},
    {"controlnet", "ControlNet model"},
    {"unet", "UNet model"},
    {"diffusion_models", "Diffusion model"},
    {"clip", "CLIP model"},
    {"text_encoders", "Text encoder"},
    {"upscale_models", "Upscale model"},
    {"embeddings", "Textual inversion embedding"},
    {"diffusers", "Diffusers model"},
}};

std::vector<std::string> paths_of(const ScannerOutput& out) {
  std::vector<std::string> v;
  for (const auto& m : out.models) v.push_back(m.primaryPath);
  return v;
}

}  // namespace

TEST(ComfyUiScan, EveryModelFolderGivesItsKindInTableOrder) {
  TempHome t;
  const auto root = t.home() / "Downloads" / "ComfyUI";
  const auto exts = std::to_array<const char*>({".safetensors", ".ckpt", ".pt", ".pth", ".bin", ".gguf"});
  for (std::size_t i = kFolders.size(); i-- > 0;)  // created backwards: the order must come from the table
    TempHome::make_file(root / "models" / kFolders[i].first / joined("k", i, exts[i % exts.size()]), 1'000'000 + i);
  const auto out = scan_comfyui();
  EXPECT_TRUE(out.errors.empty());
  ASSERT_EQ(out.models.size(), kFolders.size());
  for (std::size_t i = 0; i < kFolders.size(); ++i) {
    SCOPED_TRACE(kFolders[i].first);
    const ModelEntry& m = out.models[i];
    EXPECT_EQ(m.description, kFolders[i].second);
    EXPECT_EQ(m.id, "comfy-k" + std::to_string(i));
    EXPECT_EQ(m.sizeBytes, 1'000'000 + i);
    EXPECT_EQ(m.source, ModelSource::ComfyUi);
    EXPECT_EQ(m.quantization, std::nullopt);
    EXPECT_TRUE(m.primaryPath.starts_with(root.string() + "/models/" + kFolders[i].first + "/"));
  }
}

TEST(ComfyUiScan, FileRulesSizeFloorDotsLinksAndIds) {
  TempHome t;
  const auto models = t.home() / "ComfyUI" / "models";
  const auto ckpt = TempHome::make_file(models / "checkpoints" / "My Model.SafeTensors", 1'000'000);
  TempHome::make_file(models / "checkpoints" / "small.ckpt", 999'999);
  TempHome::make_file(models / "checkpoints" / ".hidden.safetensors", 2'000'000);
  TempHome::make_file(models / "checkpoints" / "notes.txt", 2'000'000);
  const auto inner = TempHome::make_file(models / "checkpoints" / ".cache" / "inner.safetensors", 2'000'000);
  const auto lora = TempHome::make_file(models / "loras" / "My Model.SafeTensors", 3'000'000);
  const auto unet = TempHome::make_file(models / "unet" / "flux-Q4_K_M.gguf", 4'000'000);
  fs::create_directories(models / "vae");
  fs::create_directories(models / "clip");
  fs::create_symlink(ckpt, models / "vae" / "linked.safetensors");
  TempHome::make_file(t.root() / "moved" / "far.safetensors", 5'000'000);
  fs::create_symlink(t.root() / "moved", models / "clip" / "moved");
  TempHome::set_mtime(ckpt, 1714003200);

  const auto out = scan_comfyui();
  EXPECT_TRUE(out.errors.empty());
  const auto paths = paths_of(out);
  ASSERT_EQ(paths.size(), 4u);
  const auto& c = out.models[0].primaryPath == ckpt.string() ? out.models[0] : out.models[1];
  EXPECT_EQ(c.primaryPath, ckpt.string());
  EXPECT_EQ(c.id, "comfy-my_model");
  EXPECT_EQ(c.name, "My Model.SafeTensors");
  EXPECT_EQ(c.lastModified, 1714003200);
  EXPECT_EQ(c.allPaths, std::vector<std::string>{ckpt.string()});
  EXPECT_NE(std::ranges::find(paths, inner.string()), paths.end());
  EXPECT_EQ(out.models[2].primaryPath, lora.string());
  EXPECT_EQ(out.models[2].id, "comfy-my_model");  // the scan run makes repeated ids unique
  EXPECT_EQ(out.models[3].primaryPath, unet.string());
  EXPECT_EQ(out.models[3].description, "UNet model");
  EXPECT_EQ(out.models[3].quantization, std::nullopt);
}

TEST(ComfyUiScan, InstallationsThenExtraBasePathsEachFolderOnce) {
  TempHome t;
  const auto install = t.home() / "ComfyUI";
  const auto portable = t.home() / ".local" / "share" / "ComfyUI_windows_portable" / "ComfyUI";
  const auto extra = t.home() / "extra base";
  const auto second = t.root() / "second";
  const auto a = TempHome::make_file(install / "models" / "vae" / "a.pt", 1'000'000);
  const auto b = TempHome::make_file(portable / "models" / "vae" / "b.pt", 1'000'000);
  const auto e = TempHome::make_file(extra / "models" / "loras" / "e.pt", 1'000'000);
  const auto s = TempHome::make_file(second / "models" / "vae" / "s.pt", 1'000'000);
  const auto commented = t.root() / "commented";
  TempHome::make_file(commented / "models" / "vae" / "c.pt", 1'000'000);
  TempHome::write_text(install / "extra_model_paths.yaml",
                       "# Rename this to extra_model_paths.yaml and ComfyUI will load it\n"
                       "comfyui:\n"
                       "    base_path: \"~/extra base\"\n"
                       "    is_default: true\n"
                       "    checkpoints: models/checkpoints/\n"
                       "    loras: models/loras/\n"
                       "\n"
                       "a111:\n"
                       "    base_path: ''\n"
                       "    base_path:\n"
                       "    #base_path: " +
                           commented.string() +
                           "\n"
                           "    # base_path: " +
                           commented.string() +
                           "\n"
                           "    base_path: /no/such/folder\n"
                           "    Base_path: " +
                           commented.string() +
                           "\n"
                           "    base_path: '\"" +
                           commented.string() +
                           "\"'\n"
                           "    base_path: ~/ComfyUI\r\n"
                           "other:\n"
                           "\xC2\xA0   base_path: \t\"\"'" +
                           second.string() +
                           "'\" \xE3\x80\x80\r\n"
                           "    base_path: " +
                           extra.string() +
                           "/\n"
                           "    vae: models/vae");
  // A second file with garbage in it reads as nothing.
  TempHome::write_text(portable / "extra_model_paths.yaml", "\xFF\xFE\x00base_path: "s + second.string() + "\n");

  const auto out = scan_comfyui();
  EXPECT_TRUE(out.errors.empty());
  EXPECT_EQ(paths_of(out), (std::vector<std::string>{a.string(), b.string(), e.string(), s.string()}));
}

TEST(ComfyUiScan, OddAndBrokenStoresAreSkipped) {
  TempHome t;
  const auto install = t.home() / "ComfyUI";
  TempHome::write_text(install / "models" / "checkpoints", "a file where the folder belongs");
  fs::create_directories(install / "extra_model_paths.yaml");
  TempHome::make_file(install / "models" / "loras" / "ok.pt", 1'000'000);
  TempHome::write_text(t.home() / "Documents" / "ComfyUI", "a file, not an installation");
  const auto out = scan_comfyui();
  EXPECT_TRUE(out.errors.empty());
  ASSERT_EQ(out.models.size(), 1u);
  EXPECT_EQ(out.models[0].name, "ok.pt");
}

TEST(ComfyUiScan, AFileWhoseMetadataCannotBeReadGivesAStatLine) {
  TempHome t;
  const auto locked = t.home() / "ComfyUI" / "models" / "checkpoints" / "locked";
  const auto file = TempHome::make_file(locked / "m.safetensors", 2'000'000);
  TempHome::make_file(t.home() / "ComfyUI" / "models" / "loras" / "ok.pt", 2'000'000);
  fixture::open_to_others(t.root(), locked);
  fs::permissions(locked, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

  const auto out = fixture::run_unprivileged(scan_comfyui);
  ASSERT_EQ(out.errors.size(), 1u);
  EXPECT_EQ(out.errors[0], "stat " + file.string() + ": Permission denied (os error 13)");
  ASSERT_EQ(out.models.size(), 1u);
  EXPECT_EQ(out.models[0]["name"], "ok.pt");
}
