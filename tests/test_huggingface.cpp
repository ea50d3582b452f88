// The Hugging Face hub cache scanner.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.h"
#include "scan_helpers.h"
#include "scanner/scan_run.h"
#include "scanner/scanners.h"
#include "scoped_env.h"
#include "unprivileged.h"

namespace tarnwell {
namespace {

namespace fs = std::filesystem;
using fixture::find_model;
using fixture::model_ids;
using fixture::ScopedEnv;
using fixture::TempHome;

// One model folder as the hub writes it: blobs named by hash, refs/main, and a snapshot of links into blobs.
struct Repo {
  fs::path dir;
  // Writes a blob of `size` bytes named by `hash` and stamps its mtime. Then it adds `file_name`
  // in the one snapshot folder as a link to that blob; parents are created first, so a `file_name`
  // with folders in it also works.
  void blob(const std::string& hash, std::uint64_t size, std::int64_t mtime, const std::string& file_name) {
    const fs::path b = TempHome::make_file(dir / "blobs" / hash, size);
    TempHome::set_mtime(b, mtime);
    const fs::path link = dir / "snapshots/3f2a9c1e8b7d6a5f4e3d2c1b0a9f8e7d6c5b4a39" / file_name;
    fs::create_directories(link.parent_path());
    // The target is relative: from snapshots/<commit>/ it goes up two levels to the model folder,
    // then into blobs. So the link still resolves after the whole model folder is copied elsewhere
    // with its links kept, as AMovedModelIsListedButFreesNothing does.
    fs::create_symlink(fs::path("../../blobs") / hash, link);
  }
};

// refs/main names the same commit as the snapshot folder that blob() fills, so each Repo looks
// like a complete checkout of main.
Repo repo(const fs::path& cache, const std::string& name) {
  Repo r{cache / name};
  TempHome::write_text(r.dir / "refs/main", "3f2a9c1e8b7d6a5f4e3d2c1b0a9f8e7d6c5b4a39");
  return r;
}

// Only regular files under blobs count: 16,060,522,944 + 9,085 + 100 = 16,060,532,129 bytes.
// lastModified is the newest blob mtime, 1,720,000,000, not the older 1,600,000,000 of the nested
// part.
TEST(HuggingFace, SizesAndTimesComeFromBlobsOnly) {
  TempHome home;
  const fs::path cache = home.home() / ".cache/huggingface/hub";
  Repo r = repo(cache, "models--meta-llama--Llama-3.1-8B-Instruct");
  r.blob("a7f3b1c2d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f", 16'060'522'944, 1'700'000'000,
         "model.safetensors");
  r.blob("5b2d1e0c9f8a7b6c5d4e3f2a1b0c9d8e7f6a5b4c3d2e1f0a9b8c7d6e5f4a3b2c", 9'085, 1'720'000'000, "config.json");
  // Counted: a file in a sub-folder of blobs. Not counted: a link inside blobs, files outside blobs.
  TempHome::set_mtime(TempHome::make_file(r.dir / "blobs/incomplete/part", 100), 1'600'000'000);
  // If this link were followed, the 100-byte part would be counted twice.
  fs::create_symlink(r.dir / "blobs/incomplete/part", r.dir / "blobs/link");
  // The snapshot links and this file lie outside blobs, so none of their sizes reach sizeBytes.
  TempHome::make_file(r.dir / "snapshots/extra.bin", 1'000'000);
  // The .locks folder and version.txt sit beside the model folders, and neither begins with
  // "models--", so exactly one entry comes back.
  TempHome::make_file(cache / ".locks/models--meta-llama--Llama-3.1-8B-Instruct/x.lock", 0);
  TempHome::write_text(cache / "version.txt", "1");

  const ScannerOutput out = scan_huggingface();
  EXPECT_TRUE(out.errors.empty());
  ASSERT_EQ(out.models.size(), 1u);
  const ModelEntry& m = out.models[0];
  EXPECT_EQ(m.id, "hf-models--meta-llama--Llama-3.1-8B-Instruct");
  // The name drops "models--" and turns only the first "--" after it into "/", as the cases in
  // ModelFoldersAndTheirNames also show.
  EXPECT_EQ(m.name, "meta-llama/Llama-3.1-8B-Instruct");
  EXPECT_EQ(m.source, ModelSource::HuggingFace);
  EXPECT_EQ(m.sizeBytes, 16'060'522'944u + 9'085 + 100);
  EXPECT_EQ(m.reclaimableBytes, m.sizeBytes);
  // The size is above the 10,000,000,000-byte line checked in test_model.cpp, so the entry is
  // large.
  EXPECT_TRUE(m.isLarge);
  EXPECT_EQ(m.lastModified, 1'720'000'000);
  EXPECT_EQ(m.primaryPath, r.dir.string());
  EXPECT_EQ(m.allPaths, std::vector<std::string>{r.dir.string()});
  EXPECT_EQ(m.deleteRisk, DeleteRisk::Safe);
  // Hub entries carry no quantization, description or partial hash, even with a model.safetensors
  // inside.
  EXPECT_FALSE(m.quantization || m.description || m.partialHash);
}

TEST(HuggingFace, ModelFoldersAndTheirNames) {
  TempHome home;
  const fs::path cache = home.home() / ".cache/huggingface/hub";
  struct Case {
    const char* folder;
    const char* name;  // nullptr: not a model folder
  };
  // Names keep every later "--" as written ("org/name--gguf"). An empty rest gives an empty name,
  // and a rest starting with "--" gives "/x". The prefix is matched with case, so "Models--",
  // "model--" and datasets are skipped.
  const auto cases = std::to_array<Case>({
      {"models--org--name", "org/name"},
      {"models--org--name--gguf", "org/name--gguf"},
      {"models--name", "name"},
      {"models--", ""},
      {"models----x", "/x"},
      {"Models--org--upper", nullptr},
      {"datasets--org--data", nullptr},
      {"model--org--x", nullptr},
  });
  // Each case gets one 10-byte blob, so every reported case must show sizeBytes 10.
  for (const auto& c : cases) TempHome::make_file(cache / c.folder / "blobs/b", 10);
  // A plain file with the prefix is not a model folder, and the final count leaves no room for it.
  TempHome::write_text(cache / "models--file", "a file, not a folder");
  // A folder without blobs still counts, at 0 bytes and time 0.
  fs::create_directories(cache / "models--empty--repo/snapshots");
  // A link to a model folder elsewhere is followed, and so is its blobs folder.
  TempHome::make_file(home.root() / "disk/models--x--linked/blobs/b", 7);
  fs::create_symlink(home.root() / "disk/models--x--linked", cache / "models--x--linked");
  // A dangling link is neither reported nor an error, as the count below and the empty errors
  // show.
  fs::create_symlink(home.root() / "nowhere", cache / "models--x--broken");

  const ScannerOutput out = scan_huggingface();
  EXPECT_TRUE(out.errors.empty());
  std::size_t expected = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    const ModelEntry* m = find_model(out, std::string("hf-") + c.folder);
    if (!c.name) {
      EXPECT_EQ(m, nullptr);
      continue;
    }
    ++expected;
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->name, c.name);
    EXPECT_EQ(m->sizeBytes, 10u);
  }
  const ModelEntry* empty = find_model(out, "hf-models--empty--repo");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->sizeBytes, 0u);
  EXPECT_EQ(empty->lastModified, 0);
  const ModelEntry* linked = find_model(out, "hf-models--x--linked");
  ASSERT_NE(linked, nullptr);
  EXPECT_EQ(linked->sizeBytes, 7u);
  EXPECT_EQ(linked->primaryPath, (cache / "models--x--linked").string());
  // Five named cases, plus the empty repo and the linked one, make 7 entries.
  EXPECT_EQ(out.models.size(), expected + 2);
}

// The ids are not sorted: they come back in the order the directory itself lists them, whatever
// that order is on this file system.
TEST(HuggingFace, ModelsComeInListingOrder) {
  TempHome home;
  const fs::path cache = home.home() / ".cache/huggingface/hub";
  for (const char* n : {"models--c--3", "models--a--1", "models--b--2", "models--e--5", "models--d--4"})
    fs::create_directories(cache / n);
  std::vector<std::string> listed;
  for (const auto& e : fs::directory_iterator(cache)) listed.push_back("hf-" + e.path().filename().string());
  EXPECT_EQ(model_ids(scan_huggingface()), listed);
}

// The cases show how the root is chosen. An existing HF_HUB_CACHE wins. Otherwise an existing
// HF_HOME gives HF_HOME/hub even when hub is absent, and then nothing is found and no error is
// raised. Otherwise ~/.cache/huggingface/hub is used. Missing or empty values fall through to the
// next choice.
TEST(HuggingFace, TheRootFollowsTheEnvironment) {
  TempHome home;
  TempHome::make_file(home.home() / ".cache/huggingface/hub/models--default--m/blobs/b", 1);
  TempHome::make_file(home.root() / "hub-cache/models--hub--m/blobs/b", 1);
  TempHome::make_file(home.root() / "hf-home/hub/models--home--m/blobs/b", 1);
  fs::create_directories(home.root() / "hf-home-without-hub");
  const std::string missing = (home.root() / "missing").string();

  struct Case {
    const char* name;
    std::optional<std::string> hub_cache, hf_home;
    std::vector<std::string> ids;
  };
  const auto cases = std::to_array<Case>({
      {"default", std::nullopt, std::nullopt, {"hf-models--default--m"}},
      {"HF_HUB_CACHE first",
       (home.root() / "hub-cache").string(),
       (home.root() / "hf-home").string(),
       {"hf-models--hub--m"}},
      {"HF_HUB_CACHE missing, HF_HOME", missing, (home.root() / "hf-home").string(), {"hf-models--home--m"}},
      {"HF_HOME without hub is final", std::nullopt, (home.root() / "hf-home-without-hub").string(), {}},
      {"both missing", missing, missing, {"hf-models--default--m"}},
      {"empty values", std::string(), std::string(), {"hf-models--default--m"}},
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case sets only the variables it names, and the scoped values last just for that
    // iteration.
    std::optional<ScopedEnv> a, b;
    if (c.hub_cache) a.emplace("HF_HUB_CACHE", *c.hub_cache);
    if (c.hf_home) b.emplace("HF_HOME", *c.hf_home);
    const ScannerOutput out = scan_huggingface();
    EXPECT_EQ(model_ids(out), c.ids);
    EXPECT_TRUE(out.errors.empty());
  }
  {
    SCOPED_TRACE("no home folder");
    // With HOME pointing nowhere, the default root is missing and the scan yields no models.
    ScopedEnv h("HOME", (home.root() / "no-such-home").string());
    EXPECT_TRUE(scan_huggingface().models.empty());
  }
}

// When the root itself cannot be listed, the scan gives no models and one error line in the OS
// message form: errno 20 for a file, 13 for a locked folder.
TEST(HuggingFace, ARootThatCannotBeListedGivesOneLine) {
  TempHome home;
  const fs::path file = TempHome::write_text(home.root() / "not-a-folder", "x");
  {
    ScopedEnv v("HF_HUB_CACHE", file.string());
    const ScannerOutput out = scan_huggingface();
    EXPECT_TRUE(out.models.empty());
    EXPECT_EQ(out.errors, std::vector<std::string>{"Cannot read Hugging Face cache: Not a directory (os error 20)"});
  }
  const fs::path locked = home.root() / "locked";
  fs::create_directories(locked / "models--a--b");
  // The other user must be able to reach the locked folder, and fs::perms::none is what stops that
  // user. Root ignores permission bits, hence run_unprivileged, whose result is JSON.
  fixture::open_to_others(home.root(), home.root());
  fs::permissions(locked, fs::perms::none);
  ScopedEnv v("HF_HUB_CACHE", locked.string());
  const auto out = fixture::run_unprivileged(scan_huggingface);
  EXPECT_TRUE(out.models.empty());
  EXPECT_EQ(out.errors, Json::array({"Cannot read Hugging Face cache: Permission denied (os error 13)"}));
}

// Unreadable parts of blobs are skipped without error. models--a--b keeps its readable 5 bytes and
// drops the hidden 50. models--c--d, whose whole blobs folder is locked, is listed at 0.
TEST(HuggingFace, UnreadableBlobsStillGiveTheEntry) {
  TempHome home;
  const fs::path cache = home.home() / ".cache/huggingface/hub";
  TempHome::make_file(cache / "models--a--b/blobs/readable", 5);
  TempHome::make_file(cache / "models--a--b/blobs/locked/hidden", 50);
  TempHome::make_file(cache / "models--c--d/blobs/hidden", 60);
  fixture::open_to_others(home.root(), cache / "models--a--b/blobs");
  fixture::open_to_others(home.root(), cache / "models--c--d");
  fs::permissions(cache / "models--a--b/blobs/locked", fs::perms::none);
  fs::permissions(cache / "models--c--d/blobs", fs::perms::none);
  const auto out = fixture::run_unprivileged(scan_huggingface);
  EXPECT_TRUE(out.errors.empty());
  ASSERT_EQ(out.models.size(), 2u);
  for (const auto& m : out.models) EXPECT_EQ(m["sizeBytes"], m["id"] == "hf-models--a--b" ? 5 : 0) << m.dump();
}

// What a move leaves at the model's old place: the folder elsewhere and a link to it.
TEST(HuggingFace, AMovedModelIsListedButFreesNothing) {
  TempHome home;
  const fs::path cache = home.home() / ".cache/huggingface/hub";
  Repo kept = repo(cache, "models--org--kept");
  kept.blob("k", 5'000, 1'700'000'000, "model.safetensors");
  struct Case {
    const char* what;
    fs::path drive;
  };
  std::vector<Case> cases = {{"the same file system", home.root() / "drive"}};
  // A second case runs only when /dev/shm is writable and lies on another device than the
  // temporary root, so that the link crosses file systems.
  struct stat shm, here;
  if (::stat("/dev/shm", &shm) == 0 && ::stat(home.root().c_str(), &here) == 0 && shm.st_dev != here.st_dev &&
      ::access("/dev/shm", W_OK) == 0)
    cases.push_back({"another file system", fs::path("/dev/shm") / home.root().filename()});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Repo moved = repo(cache, "models--org--moved");
    moved.blob("m", 151'000'000, 1'700'000'000, "model.safetensors");
    fs::create_directories(c.drive);
    const fs::path target = c.drive / "models--org--moved";
    // copy_symlinks copies the relative snapshot link as a link, so it still points into the
    // copied blobs.
    fs::copy(moved.dir, target, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fs::remove_all(moved.dir);
    fs::create_symlink(target, moved.dir);

    // The moved model keeps its 151,000,000 bytes as its size but reclaims 0, and its description
    // names the canonical target after kMovedToPrefix.
    const ScanResult r = run_scan_with({scan_huggingface}, false);
    EXPECT_TRUE(r.errors.empty());
    ASSERT_EQ(r.models.size(), 2u);
    const auto it = std::ranges::find(r.models, "hf-models--org--moved", &ModelEntry::id);
    ASSERT_NE(it, r.models.end());
    EXPECT_EQ(it->sizeBytes, 151'000'000u);
    EXPECT_EQ(it->reclaimableBytes, 0u);
    EXPECT_EQ(it->primaryPath, moved.dir.string());
    EXPECT_EQ(it->description, std::string(kMovedToPrefix) + fs::canonical(target).string());
    // The summary totals hold only the kept model's 5,000 bytes; the moved model's bytes count in
    // neither.
    EXPECT_EQ(r.summary.huggingFaceBytes, 5'000u);
    EXPECT_EQ(r.summary.totalBytes, 5'000u);
    // The link and the drive are removed so the next case can build models--org--moved at the same
    // place.
    fs::remove(moved.dir);
    fs::remove_all(c.drive);
  }
}

}  // namespace
}  // namespace tarnwell
