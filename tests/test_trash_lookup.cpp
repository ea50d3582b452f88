#include <array>
#include <optional>

#include "platform/own_data/folders.h"
#include "test_trash_fixture.h"
#include "trash/lookup.h"

using namespace tarnwell;
using namespace trash_test;

namespace {

class BinLookup : public TrashHome {};

TEST_F(BinLookup, KeepLeafCanonicalisesOnlyTheFolder) {
  fs::create_directories(work / "real");
  fs::create_symlink(work / "real", work / "link");
  fs::create_symlink(work / "elsewhere", work / "real/leaf-link");
  const std::string w = work.native();
  const auto cases = std::to_array<std::pair<std::string, std::string>>({
      {w + "/real/x.gguf", w + "/real/x.gguf"},
      {w + "//real/./x.gguf", w + "/real/x.gguf"},
      {w + "/link/x.gguf", w + "/real/x.gguf"},
      {w + "/real/leaf-link", w + "/real/leaf-link"},
      {w + "/link/sub/../x", w + "/link/sub/../x"},  // the folder does not exist: kept as written
      {w + "/real/dir/", w + "/real/dir"},
      {w + "/Real/x", w + "/Real/x"},
      {"/", "/"},
      {"/a/..", "/a/.."},
      {"", ""},
      {"x.gguf", "x.gguf"},
  });
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_TRUE(paths_equal(canonical_path_keep_leaf(in), want)) << canonical_path_keep_leaf(in);
  }
}

TEST_F(BinLookup, HintPicksItsOwnItemElseTheLatestDeletion) {
  const std::string f = work.native();
  fs::create_directories(work / "m");
  plant("x.gguf", info(f + "/m/x.gguf", "2024-01-01T00:00:00"));
  plant("x.2.gguf", info(f + "/m/x.gguf", "2024-06-01T00:00:00"));
  plant("x.3.gguf", info(f + "/m/x.gguf", "2023-01-01T00:00:00"));
  plant("other.gguf", info(f + "/m/other.gguf", "2025-01-01T00:00:00"));
  const std::string first = (trash() / "files/x.gguf").native();

  auto latest = find_bin_item(f + "/m/x.gguf", "");
  ASSERT_TRUE(latest && *latest);
  EXPECT_EQ((*latest)->binPath, trash() / "files/x.2.gguf");

  auto hinted = find_bin_item(f + "//m/./x.gguf", first);
  ASSERT_TRUE(hinted && *hinted);
  EXPECT_EQ((*hinted)->binPath, first);

  // A hint naming an item from another place is ignored.
  auto wrong_hint = find_bin_item(f + "/m/x.gguf", (trash() / "files/other.gguf").native());
  ASSERT_TRUE(wrong_hint && *wrong_hint);
  EXPECT_EQ((*wrong_hint)->binPath, trash() / "files/x.2.gguf");

  auto none = find_bin_item(f + "/m/y.gguf", first);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST_F(BinLookup, TiesGoToTheLastListedAndLinkedFoldersMatch) {
  const std::string f = work.native();
  fs::create_directories(work / "store");
  fs::create_symlink(work / "store", work / "via");
  plant("a", info(f + "/via/t.bin", "2024-01-01T00:00:00"));
  plant("b", info(f + "/store/t.bin", "2024-01-01T00:00:00"));
  plant("c", info(f + "/store/t.bin", "2024-01-01T00:00:00"));
  auto all = list_bin_items();
  ASSERT_TRUE(all);
  fs::path last_listed;
  for (const auto& item : *all) {
    if (item.originalName == "t.bin") last_listed = item.binPath;
  }
  auto found = find_bin_item(f + "/via/t.bin", "");
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->binPath, last_listed);
}

TEST_F(BinLookup, AStampFindsOnlyItsOwnItem) {
  const std::string x = work.native() + "/m/x.gguf";
  fs::create_directories(work / "m");
  const fs::path own = plant("x.gguf", info(x, "2024-01-01T00:00:00"));
  plant("x.2.gguf", info(x, "2024-06-01T00:00:00"));
  auto bin = BinIndex::list();
  ASSERT_TRUE(bin);
  auto listed = bin->find(x, own.native());
  ASSERT_TRUE(listed && *listed);
  const ItemStamp stamp = *stamp_of(**listed);

  struct Case {
    const char* what;
    ItemStamp stamp;
    std::string hint;
    std::optional<fs::path> found;
  };
  const auto cases = std::to_array<Case>({
      {"its own name and date", stamp, own.native(), own},
      {"another item's name", stamp, (trash() / "files/x.2.gguf").native(), {}},
      {"no name recorded", stamp, "", {}},
      {"the same name trashed again later", {stamp.device, stamp.inode, "2024-01-01T00:00:01"}, own.native(), {}},
      // Numbers change when the drive is mounted again: they prove nothing here.
      {"its own after a remount gave it new numbers",
       {stamp.device + 1, stamp.inode + 1, stamp.deletionDate},
       own.native(),
       own},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto found = bin->find(x, c.hint, &c.stamp);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found ? std::optional<fs::path>((*found)->binPath) : std::nullopt, c.found);
  }
  // Once the command has put the item back, it is not found again.
  bin->drop(**listed);
  auto again = bin->find(x, own.native(), &stamp);
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
}

TEST_F(BinLookup, AFailedListingIsReportedNotHidden) {
  fs::create_directories(trash() / "files");
  write_text(trash() / "info", "");
  auto found = find_bin_item((work / "x").native(), "");
  ASSERT_FALSE(found);
  EXPECT_TRUE(found.error().starts_with("The Trash could not be read: Trash operation failed: ")) << found.error();
}

}  // namespace
