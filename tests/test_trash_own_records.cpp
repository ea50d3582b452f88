#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <string>

#include "platform/own_data/own_records.h"
#include "test_trash_fixture.h"

using namespace tarnwell;
using namespace trash_test;

namespace {

class OwnRecords : public TrashHome {};

TEST_F(OwnRecords, TrashFoldersAndTheDataFolderAreKnownUnderEverySpelling) {
  fs::create_directories(trash() / "info");
  fs::create_directories(home / ".tarnwell");
  fs::create_directories(work / "real-data");
  fs::create_directory_symlink(home / ".local", work / "via");
  const std::string uid = std::to_string(::geteuid());
  struct Case {
    const char* what;
    fs::path path;
    bool holds;   // trashing or moving it away is refused
    bool inside;  // moving into it is refused
  };
  const auto cases = std::to_array<Case>({
      {"the home trash", trash(), true, true},
      {"its info folder", trash() / "info", true, true},
      {"something not yet in it", trash() / "files/new", true, true},
      {"a folder above it", home / ".local/share", true, false},
      {"the data folder", home / ".tarnwell", true, true},
      {"a file in it", home / ".tarnwell/custom_paths.json", true, true},
      {"the home folder", home, true, false},
      {"the root", "/", true, false},
      {"through a link to a folder above", work / "via/share/Trash/info", true, true},
      {"a link in place of the leaf", work / "via", false, false},
      {"beside them", home / ".local/share/applications", false, false},
      {"a look-alike name", home / ".local/share/Trash-old", false, false},
      {"an ordinary folder", work / "models", false, false},
      {"a mount's shared trash", "/dev/shm/.Trash/" + uid, true, true},
      {"a mount's own trash", "/dev/shm/.Trash-" + uid + "/files/x", true, true},
      {"the top of a mount", "/dev/shm", true, false},
      {"another user's trash there", "/dev/shm/.Trash-" + uid + "0", false, false},
      {"the home folder by a '..' leaf", work / "..", true, false},
      {"the data folder by a '..' leaf", home / ".tarnwell/custom/..", true, true},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(holds_own_records(c.path), c.holds) << c.path;
    EXPECT_EQ(inside_own_records(c.path), c.inside) << c.path;
  }

  // The data folder where a link leads counts as much as the link.
  fs::remove(home / ".tarnwell");
  fs::create_directory_symlink(work / "real-data", home / ".tarnwell");
  EXPECT_TRUE(holds_own_records(home / ".tarnwell"));
  EXPECT_TRUE(holds_own_records(work / "real-data/trash_log.json"));
  EXPECT_TRUE(inside_own_records(work / "real-data"));
}

}  // namespace
