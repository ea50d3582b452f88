/*
 * Checks the path helpers: equality, joining, splitting into parent and leaf, and containment, all
 * by whole components on plain strings, plus canonical resolution inside a temporary home. Each
 * table test runs its cases under SCOPED_TRACE, so a failure names the input that caused it.
 */
#include <array>

#include <gtest/gtest.h>

#include "fixture.h"
#include "platform/fs/paths.h"

using namespace tarnwell;
using tarnwell::fixture::TempHome;
namespace fs = std::filesystem;

TEST(PathEquality, ComponentsCompareByteForByte) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  // Doubled slashes, a trailing slash and '.' components are ignored, but case, backslashes and
  // '..' are compared as written, so '/a/b/..' is not '/a'.
  const auto cases = std::to_array<Case>({
      {"/a/b", "/a/b/", true},
      {"/a//b", "/a/b", true},
      {"/a/./b", "/a/b", true},
      {"/a/B", "/a/b", false},
      {"a\\b", "a/b", false},
      {"/a/b/..", "/a", false},
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(paths_equal(c.a, c.b), c.equal);
  }
  EXPECT_EQ(path_join("/x/", "y"), Path("/x/y"));
  EXPECT_EQ(path_join("/x", "y"), Path("/x/y"));
}

TEST(PathSplit, ParentAndLeafComeFromTheComponents) {
  struct Case {
    const char* path;
    std::optional<ParentAndLeaf> split;
  };
  // The leaf is the last component left after dropping '.' and empty ones, and '..' is never
  // resolved, so '/a/../c' keeps it in the parent. An input whose last real component is missing
  // or is '..' gives no split.
  const auto cases = std::to_array<Case>({
      {"/a//b/./c/", ParentAndLeaf{"/a/b", "c"}},
      {"/c", ParentAndLeaf{"/", "c"}},
      {"c", ParentAndLeaf{"", "c"}},
      {"./c", ParentAndLeaf{".", "c"}},
      {"a/./c", ParentAndLeaf{"a", "c"}},
      {"/./c", ParentAndLeaf{"/", "c"}},
      {"/a/../c", ParentAndLeaf{"/a/..", "c"}},
      {"", std::nullopt},
      {"/", std::nullopt},
      {"//", std::nullopt},
      {".", std::nullopt},
      {"/a/.", ParentAndLeaf{"/", "a"}},
      {"/a/..", std::nullopt},
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto got = split_parent_leaf(c.path);
    // ASSERT ends the whole test on a mismatch, so the dereferences below never reach an empty
    // optional.
    ASSERT_EQ(got.has_value(), c.split.has_value());
    if (got) {
      EXPECT_EQ(got->parent, c.split->parent);
      EXPECT_EQ(got->leaf, c.split->leaf);
    }
  }
}

TEST(PathBelow, SameOrBelowGoesByWholeComponents) {
  struct Case {
    const char* inner;
    const char* outer;
    bool below;
  };
  // Matching is by whole components, so '/a/bc' is outside '/a/b'. A relative or empty side is
  // never below anything.
  const auto cases = std::to_array<Case>({
      {"/a/b", "/a/b", true},
      {"/a/b/c", "/a/b", true},
      {"/a/b/c", "/a//b/", true},
      {"/a/./b/c", "/a/b", true},
      {"/a/bc", "/a/b", false},
      {"/a", "/a/b", false},
      {"/anything", "/", true},
      {"/", "/", true},
      {"a/b", "/a", false},
      {"/a/b/../c", "/a/b", true},
      {"", "/a", false},
      {"/a", "", false},
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.inner) + " in " + c.outer);
    EXPECT_EQ(is_same_or_below(c.inner, c.outer), c.below);
  }
}

TEST(CanonicalPath, ResolvesLinksAndReportsMissing) {
  TempHome t;
  fs::create_directories(t.home() / "real/sub");
  fs::create_symlink(t.home() / "real", t.home() / "link");
  auto c = canonical_path(t.home() / "link/sub");
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, fs::canonical(t.home() / "real/sub"));
  auto missing = canonical_path(t.home() / "nothing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}
