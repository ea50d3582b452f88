/*
 * Checks how user folders are found inside a temporary home from TempHome. user_folders and
 * xdg_user_dir must re-read the XDG user-dirs file on every call and fall back to home/<Name>.
 * profile_folder and config_folder must ignore relative HOME and XDG_CONFIG_HOME values.
 * existing_unique_roots and existing_env_path are checked for dropping missing paths and merging
 * repeats.
 */
#include <array>

#include <gtest/gtest.h>

#include "fixture.h"
#include "platform/own_data/folders.h"

using namespace tarnwell;
using tarnwell::fixture::joined;
using tarnwell::fixture::TempHome;
namespace fs = std::filesystem;

TEST(UserDirs, ParsesXdgFileAfreshWithFallbacks) {
  TempHome t;
  const auto& h = t.home();
  // No file: every folder falls back to home/<Name>, whether or not it exists.
  EXPECT_EQ(user_folders(), (std::vector<Path>{h / "Downloads", h / "Documents", h / "Desktop"}));

  // The file changes with no refresh call, so what follows only passes if each lookup reads it
  // again.
  TempHome::write_text(h / ".config/user-dirs.dirs",
                       "# written by xdg-user-dirs-update\n"
                       "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n"
                       "XDG_DOCUMENTS_DIR=\"/srv/docs\"\n"
                       "XDG_DESKTOP_DIR=\"$HOME/\"\n");
  EXPECT_EQ(xdg_user_dir(UserDir::Downloads), h / "Fetched");
  EXPECT_EQ(xdg_user_dir(UserDir::Documents), Path("/srv/docs"));
  EXPECT_EQ(xdg_user_dir(UserDir::Desktop), std::nullopt);  // the home itself disables it
  // Desktop is disabled for xdg_user_dir, yet user_folders still lists its home/Desktop fallback,
  // in Downloads, Documents, Desktop order.
  EXPECT_EQ(user_folders(), (std::vector<Path>{h / "Fetched", "/srv/docs", h / "Desktop"}));

  // Read afresh; a broken value is absent; Documents and Desktop on one folder are listed once.
  TempHome::write_text(h / ".config/user-dirs.dirs",
                       "XDG_DOWNLOAD_DIR=$HOME/unquoted\n"
                       "XDG_DOCUMENTS_DIR=\"$HOME/Shared\"\n"
                       "XDG_DESKTOP_DIR=\"$HOME/Shared/\"\n");
  EXPECT_EQ(xdg_user_dir(UserDir::Downloads), std::nullopt);
  // The kept spelling is the first one, from Documents, without the trailing slash.
  EXPECT_EQ(user_folders(), (std::vector<Path>{h / "Downloads", h / "Shared"}));
}

TEST(ProfileFolder, HomeMustBeAbsoluteElsePasswd) {
  TempHome t;
  EXPECT_EQ(profile_folder(), t.home());
  EXPECT_EQ(data_dir(), t.home() / ".tarnwell");
  ::setenv("HOME", "relative/home", 1);
  auto p = profile_folder();
  ASSERT_TRUE(p);  // from the passwd entry
  EXPECT_NE(*p, Path("relative/home"));
  ::setenv("XDG_CONFIG_HOME", "not/absolute", 1);
  // The fallback is built on the passwd-derived profile folder, not on the relative HOME.
  EXPECT_EQ(config_folder(), *p / ".config");
}

TEST(ExistingRoots, DropsMissingAndRepeatsKeepsFirstForm) {
  TempHome t;
  const auto dir = t.home() / "models";
  fs::create_directories(dir);
  fs::create_symlink(dir, t.home() / "via-link");
  TempHome::write_text(t.home() / "file", "x");
  auto roots =
      existing_unique_roots({t.home() / "missing", dir.string() + "/", dir, t.home() / "via-link", t.home() / "file"});
  // The slash-ended spelling of dir comes first and is kept as written; dir and the link reach it
  // and are dropped; a plain file still counts.
  EXPECT_EQ(roots, (std::vector<Path>{dir.string() + "/", t.home() / "file"}));

  ::setenv("TARNWELL_TEST_VAR", joined(" ", dir.string()).c_str(), 1);
  EXPECT_EQ(existing_env_path("TARNWELL_TEST_VAR"), std::nullopt);  // used exactly as written
  ::setenv("TARNWELL_TEST_VAR", (t.home() / "file").c_str(), 1);
  EXPECT_EQ(existing_env_path("TARNWELL_TEST_VAR"), t.home() / "file");
  ::setenv("TARNWELL_TEST_VAR", "", 1);
  // An empty value yields no path rather than the current folder.
  EXPECT_EQ(existing_env_path("TARNWELL_TEST_VAR"), std::nullopt);
  ::unsetenv("TARNWELL_TEST_VAR");
}
