#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixture.h"
#include "harness_client.h"
#include "move_external/commands.h"
#include "move_external/trusted.h"
#include "scripted_gui.h"

namespace tarnwell {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

constexpr const char* UNTRUSTED = "Choose the move destination with the app's folder picker before moving models";

ModelEntry model(std::string id, std::vector<std::string> paths, std::uint64_t bytes) {
  ModelEntry m;
  m.id = std::move(id);
  m.name = m.id;
  m.primaryPath = paths.empty() ? "" : paths.front();
  m.allPaths = std::move(paths);
  m.sizeBytes = m.reclaimableBytes = bytes;
  return m;
}

void write_file(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

class MoveCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = "/tmp/tarnwell-movecmd-XXXXXX";
    root_ = ::mkdtemp(tmpl.data());
    const char* old = std::getenv("TMPDIR");
    if (old) saved_tmpdir_ = old;
    fs::create_directories(root_ / "tmp");
    ::setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
    dest_ = root_ / "dest";
    fs::create_directories(dest_);
  }
  void TearDown() override {
    if (saved_tmpdir_) ::setenv("TMPDIR", saved_tmpdir_->c_str(), 1);
    else ::unsetenv("TMPDIR");
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  void trust(const fs::path& folder) {
    gui_.queue_answer(folder.native());
    ASSERT_TRUE(pick_move_destination_folder(gui_, trusted_));
  }

  // A scan that reports `models_` and counts its runs.
  ScanFn scan() {
    return [this](bool include_loose) {
      ++scans_;
      last_include_loose_ = include_loose;
      ScanResult r;
      r.models = models_;
      return r;
    };
  }

  fs::path root_, dest_;
  std::optional<std::string> saved_tmpdir_;
  fixture::ScriptedGui gui_;
  TrustedMoveDestinations trusted_;
  std::vector<ModelEntry> models_;
  int scans_ = 0;
  bool last_include_loose_ = false;
};

TEST_F(MoveCommandsTest, PickTrustsTheFolderUnderAnySpelling) {
  fs::create_directory_symlink(dest_, root_ / "via-link");
  gui_.queue_answer(std::nullopt);
  gui_.queue_answer(dest_.native() + "/");

  auto cancelled = pick_move_destination_folder(gui_, trusted_);
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(*cancelled, std::nullopt);
  EXPECT_EQ(require_trusted_destination(dest_.native(), trusted_), std::unexpected(std::string(UNTRUSTED)));

  auto picked = pick_move_destination_folder(gui_, trusted_);
  ASSERT_TRUE(picked);
  EXPECT_EQ(*picked, dest_.native() + "/");  // as the dialog gave it
  const fixture::GuiEvent dialog{"dialog", "Select a destination folder for moved models"};
  EXPECT_THAT(gui_.events(), ElementsAre(dialog, dialog));

  const auto spellings = std::to_array<std::string>(
      {dest_.native(), dest_.native() + "/", dest_.native() + "//./", (root_ / "via-link").native(),
       (root_ / "tmp" / ".." / "dest").native()});
  for (const std::string& s : spellings) {
    SCOPED_TRACE(s);
    EXPECT_EQ(require_trusted_destination(s, trusted_), dest_);
  }
}

TEST_F(MoveCommandsTest, DestinationRefusals) {
  write_file(root_ / "file", "f");
  fs::create_symlink(root_ / "gone", root_ / "dangling");
  fs::create_directories(root_ / "other");
  fs::create_directory_symlink(root_ / "other", root_ / "link-to-other");
  fs::create_directories(root_ / "picked-then-deleted");
  trust(root_ / "picked-then-deleted");
  fs::remove(root_ / "picked-then-deleted");

  const std::string missing = "Cannot access destination folder: No such file or directory (os error 2)";
  struct Case {
    const char* name;
    fs::path dir;
    std::string pick_message;     // what the pick fails with ("" = the pick succeeds)
    std::string require_message;  // what a move to a folder never picked fails with
  };
  const auto cases = std::to_array<Case>({
      {"a file", root_ / "file", "Destination must be a folder", "Destination must be a folder"},
      {"missing", root_ / "missing", missing, missing},
      {"a dangling link", root_ / "dangling", missing, missing},
      {"picked, then deleted", root_ / "picked-then-deleted", missing, missing},
      {"an existing folder never picked", root_ / "other", "", UNTRUSTED},
      {"a link to a folder never picked", root_ / "link-to-other", "", UNTRUSTED},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(require_trusted_destination(c.dir.native(), trusted_), std::unexpected(c.require_message));
    if (c.pick_message.empty()) continue;
    TrustedMoveDestinations fresh;
    gui_.queue_answer(c.dir.native());
    EXPECT_EQ(pick_move_destination_folder(gui_, fresh), std::unexpected(c.pick_message));
  }
}

TEST_F(MoveCommandsTest, ChecksRunTrustThenScanThenEngine) {
  write_file(root_ / "m" / "a.gguf", "a");
  models_ = {model("a", {(root_ / "m" / "a.gguf").native()}, 1)};
  const std::string untrusted = (root_ / "m").native();

  // Untrusted: refused before any scan, also with an empty selection.
  EXPECT_EQ(move_models_to_external(trusted_, untrusted, {}, true, true, scan()), std::unexpected(std::string(UNTRUSTED)));
  EXPECT_EQ(move_to_external(trusted_, untrusted, "a", true, true, scan()), std::unexpected(std::string(UNTRUSTED)));
  EXPECT_EQ(scans_, 0);

  trust(dest_);
  EXPECT_EQ(move_models_to_external(trusted_, dest_.native(), {}, true, true, scan()),
            std::unexpected(std::string("No models were selected")));
  EXPECT_EQ(scans_, 0);

  // One unknown id stops the whole batch; the ids after it are not looked at.
  EXPECT_EQ(move_models_to_external(trusted_, dest_.native(), {"a", "nope", "also-nope"}, false, true, scan()),
            std::unexpected(std::string("Model was not found in the latest scan: nope")));
  EXPECT_EQ(move_to_external(trusted_, dest_.native(), "A", true, true, scan()),
            std::unexpected(std::string("Model was not found in the latest scan: A")));
  EXPECT_EQ(scans_, 2);
  EXPECT_TRUE(last_include_loose_);
  EXPECT_FALSE(fs::is_symlink(root_ / "m" / "a.gguf"));
  EXPECT_FALSE(fs::exists(dest_ / "a.gguf"));

  // Problems of the move itself come back inside the result; the command succeeds.
  models_ = {model("gone", {(root_ / "m" / "gone.gguf").native()}, 5)};
  auto gone = move_to_external(trusted_, dest_.native(), "gone", true, true, scan());
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->error, "No existing model files were found to move");
}

TEST_F(MoveCommandsTest, MovesTheScannedPathsAndBytes) {
  write_file(root_ / "m" / "a.gguf", "a");
  write_file(root_ / "m" / "shared.bin", "s");
  write_file(root_ / "m" / "b.gguf", "b");
  write_file(root_ / "m" / "c.gguf", "c");
  const std::string m = (root_ / "m").native();
  models_ = {model("a", {m + "/a.gguf", m + "/shared.bin"}, 10), model("b", {m + "/b.gguf", m + "/shared.bin"}, 200),
             model("c", {m + "/c.gguf"}, 3000)};
  trust(dest_);

  auto one = move_to_external(trusted_, dest_.native(), "c", true, true, scan());
  ASSERT_TRUE(one);
  EXPECT_TRUE(one->success);
  EXPECT_THAT(one->movedTo, ElementsAre((dest_ / "c.gguf").native()));
  EXPECT_EQ(one->freedBytes, 3000u);

  // "a" twice: its paths move once and its bytes count once; the path it shares with "b" moves once.
  auto batch = move_models_to_external(trusted_, dest_.native(), {"a", "b", "a"}, false, true, scan());
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->error, std::nullopt);
  EXPECT_THAT(batch->movedTo, ElementsAre((dest_ / "a.gguf").native(), (dest_ / "shared.bin").native(),
                                          (dest_ / "b.gguf").native()));
  EXPECT_THAT(batch->symlinksCreated, ElementsAre(m + "/a.gguf", m + "/shared.bin", m + "/b.gguf"));
  EXPECT_EQ(batch->freedBytes, 210u);
  EXPECT_EQ(scans_, 2);
}

TEST(ResolveModels, FirstExactIdWinsAndOrderIsKept) {
  auto scan = [](bool) {
    ScanResult r;
    r.models = {model("x", {"/first"}, 1), model("X", {"/upper"}, 2), model("x", {"/second"}, 3),
                model("y", {"/y1", "/y2"}, 4)};
    return r;
  };
  auto got = resolve_models({"y", "x", "X", "x"}, true, scan);
  ASSERT_TRUE(got);
  std::vector<std::string> firsts;
  for (const ModelEntry& m : *got) firsts.push_back(m.allPaths.front());
  EXPECT_THAT(firsts, ElementsAre("/y1", "/first", "/upper", "/first"));
  EXPECT_THAT(flatten_model_paths(*got), ElementsAre("/y1", "/y2", "/first", "/upper", "/first"));
}

// The whole road with the real scan: a loose file in Downloads moves to another file system.
TEST(MoveFlow, MovedModelLeavesTheScanAndStillOpensAtItsOldPath) {
  fixture::TempHome home;
  const fs::path file =
      fixture::TempHome::make_file(home.home() / "Downloads" / "Tiny Model.Q4_K_M.gguf", 12'000'000, "GGUF-head");
  std::string tmpl = "/dev/shm/tarnwell-moveflow-XXXXXX";
  const fs::path dest = ::mkdtemp(tmpl.data());
  fixture::ScriptedGui gui;
  gui.queue_answer(dest.native());
  TrustedMoveDestinations trusted;
  ASSERT_TRUE(pick_move_destination_folder(gui, trusted));
  const std::string id = "loose-tiny_model.q4_k_m";

  // Without loose files the fresh scan does not report it, so nothing moves.
  EXPECT_EQ(move_to_external(trusted, dest.native(), id, false, true),
            std::unexpected("Model was not found in the latest scan: " + id));
  EXPECT_FALSE(fs::is_symlink(file));

  auto moved = move_to_external(trusted, dest.native(), id, true, true);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->error, std::nullopt);
  EXPECT_TRUE(moved->success);
  EXPECT_THAT(moved->movedTo, ElementsAre((dest / "Tiny Model.Q4_K_M.gguf").native()));
  EXPECT_THAT(moved->symlinksCreated, ElementsAre(file.native()));
  EXPECT_EQ(moved->freedBytes, 12'000'000u);

  for (const ModelEntry& m : run_scan(true).models) EXPECT_NE(m.primaryPath, file.native());
  EXPECT_TRUE(fs::is_symlink(file));
  EXPECT_EQ(fixture::TempHome::read_text(file).substr(0, 9), "GGUF-head");
  EXPECT_EQ(fs::file_size(file), 12'000'000u);
  EXPECT_EQ(move_to_external(trusted, dest.native(), id, true, true),
            std::unexpected("Model was not found in the latest scan: " + id));
  fs::remove_all(dest);
}

TEST(MoveCommandRows, ArgumentsAndTrustThroughTheDispatcher) {
  fixture::TempHome home;
  const fs::path dest = home.home() / "dest";
  fs::create_directories(dest);
  fixture::TempHome::write_text(home.home() / "file", "f");
  auto line = [](int id, const char* cmd, nlohmann::json args) {
    return nlohmann::json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}}.dump();
  };
  auto answers = fixture::run_harness({
      line(1, "move_to_external", {{"destDir", dest.native()}, {"modelId", "a"}, {"includeLoose", true}}),
      line(2, "move_models_to_external",
           {{"destDir", dest.native()}, {"modelIds", "a"}, {"includeLoose", true}, {"createSymlink", true}}),
      line(3, "move_to_external",
           {{"trustedDestinations", {dest.native()}},
            {"destDir", dest.native()},
            {"modelId", "a"},
            {"includeLoose", true},
            {"createSymlink", true}}),
      line(4, "move_models_to_external",
           {{"destDir", dest.native()}, {"modelIds", nlohmann::json::array()}, {"includeLoose", true},
            {"createSymlink", true}}),
      nlohmann::json{{"id", 5}, {"harness", "dialog"}, {"answer", (home.home() / "file").native()}}.dump(),
      line(6, "pick_move_destination_folder", nlohmann::json::object()),
  });
  EXPECT_EQ(answers[-1], 0);
  EXPECT_EQ(answers[1]["error"], "command move_to_external missing required key createSymlink");
  EXPECT_THAT(answers[2]["error"].get<std::string>(),
              ::testing::StartsWith("invalid args `modelIds` for command `move_models_to_external`: "));
  EXPECT_EQ(answers[3]["error"], UNTRUSTED);
  EXPECT_EQ(answers[4]["error"], UNTRUSTED);
  EXPECT_EQ(answers[6]["error"], "Destination must be a folder");

  auto picked = fixture::run_harness({
      nlohmann::json{{"id", 1}, {"harness", "dialog"}, {"answer", dest.native() + "/"}}.dump(),
      line(2, "pick_move_destination_folder", nlohmann::json::object()),
  });
  EXPECT_EQ(picked[2]["value"], dest.native() + "/");
  auto cancelled = fixture::run_harness({
      nlohmann::json{{"id", 1}, {"harness", "dialog"}, {"answer", nullptr}}.dump(),
      line(2, "pick_move_destination_folder", nlohmann::json::object()),
  });
  EXPECT_TRUE(cancelled[2]["ok"].get<bool>());
  EXPECT_EQ(cancelled[2]["value"], nullptr);
}

}  // namespace
}  // namespace tarnwell
