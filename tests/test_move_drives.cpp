// Moves to the drives users plug in: exFAT and FAT, which hold no symbolic links and number files afresh at
// every mount, on loop devices that tests unplug and plug back.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <map>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixture.h"
#include "loop_drive.h"
#include "move_external/engine.h"
#include "move_external/record.h"

namespace tarnwell {
namespace {

namespace fs = std::filesystem;
using fixture::DriveKind;
using fixture::TempHome;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Everything below a folder: kind and content, links as their text.
std::map<std::string, std::string> contents(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = it->path().lexically_relative(root).native();
    if (it->is_symlink()) out[rel] = "link:" + fs::read_symlink(it->path()).native();
    else if (it->is_directory()) out[rel] = "dir";
    else out[rel] = TempHome::read_text(it->path());
  }
  return out;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

// A Hugging Face cache folder: its snapshot holds links into its blobs.
fs::path hugging_face_folder(const fs::path& parent) {
  const fs::path model = parent / "models--org--tiny";
  TempHome::write_text(model / "blobs" / "0a1b2c", "weights");
  TempHome::write_text(model / "refs" / "main", "abc123");
  fs::create_directories(model / "snapshots" / "abc123");
  fs::create_symlink("../../blobs/0a1b2c", model / "snapshots" / "abc123" / "model.safetensors");
  return model;
}

struct NoLinkCase {
  DriveKind kind;
  // fusefat loses a folder's entries when it renames it: the copy is seen to be empty once placed, and the
  // folder stays where it was.
  bool folders_move;
};
class NoLinkDrives : public ::testing::TestWithParam<NoLinkCase> {};

// The item with links fails in words and leaves nothing on the drive; the link-free items beside it still move.
TEST_P(NoLinkDrives, AFolderWithLinksIsRefusedInWordsAndTheRestMoves) {
  TempHome home;
  LOOP_DRIVE_OR_SKIP(drive, GetParam().kind);
  const fs::path models = home.root() / "models";
  const fs::path hf = hugging_face_folder(models);
  const fs::path plain = models / "plain";
  TempHome::write_text(plain / "a.bin", "aaa");
  const fs::path file = TempHome::write_text(models / "model.gguf", "GGUF");
  const auto hf_before = contents(hf), plain_before = contents(plain);

  MoveResult r = move_model_files(drive.root(), {hf.native(), plain.native(), file.native()}, 10, true);

  EXPECT_EQ(r.error, drive.root().native() + " cannot hold symbolic links, which " + hf.native() +
                         " contains: choose a folder on a drive formatted as ext4, Btrfs, XFS or NTFS");
  EXPECT_FALSE(r.success);
  EXPECT_EQ(contents(hf), hf_before);
  EXPECT_EQ(contents(plain), plain_before);  // at its old path, or through its link
  EXPECT_EQ(TempHome::read_text(file), "GGUF");
  if (GetParam().folders_move) {
    EXPECT_THAT(r.movedTo, ElementsAre((drive.root() / "plain").native(), (drive.root() / "model.gguf").native()));
    EXPECT_THAT(r.symlinksCreated, ElementsAre(plain.native(), file.native()));
    EXPECT_THAT(names_in(drive.root()), ElementsAre("model.gguf", "plain"));
  } else {
    EXPECT_THAT(r.movedTo, ElementsAre((drive.root() / "model.gguf").native()));
    EXPECT_FALSE(fs::is_symlink(plain));
    EXPECT_THAT(names_in(drive.root()), ElementsAre("model.gguf"));
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, NoLinkDrives,
                         ::testing::Values(NoLinkCase{DriveKind::Exfat, true}, NoLinkCase{DriveKind::Fat, false}),
                         [](const auto& info) { return std::string(fixture::drive_kind_name(info.param.kind)); });

}  // namespace
}  // namespace tarnwell
