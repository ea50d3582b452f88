/*
 * Tests resolve_lossy_path, which takes a path as text in which undecodable name bytes show as
 * U+FFFD and finds the one path on disk that reads as that text. The TrashHome fixture supplies
 * the work folder and file(), which creates the raw-byte names used below.
 */
#include <array>
#include <optional>

#include "platform/text/lossy_path.h"
#include "platform/text/text.h"
#include "test_trash_fixture.h"

using namespace tarnwell;
using namespace trash_test;

namespace {

class LossyPath : public TrashHome {};

TEST_F(LossyPath, ATextFindsTheOneNameOnDiskThatReadsAsIt) {
  // The UTF-8 bytes of U+FFFD, the replacement character.
  const std::string fffd = "\xEF\xBF\xBD";
  for (const char* name : {"one\xff.gguf", "two\xff.gguf", "two\xfe.gguf", "exact\xEF\xBF\xBD.gguf", "exact\xff.gguf",
                           "dir\xff/m.gguf", "plain.gguf"})
    file(name);
  struct Case {
    const char* what;
    std::string text;  // relative to work
    bool keep_leaf;
    std::optional<std::string> found;  // relative to work; none: the failure
  };
  // Each folder on the way must match exactly one entry on disk. Two matches, none, or a name that
  // already holds U+FFFD beside a raw one all fail alike. keep_leaf resolves only the folders and
  // leaves the last part as written. Text without U+FFFD comes back unchanged, whether or not it
  // exists.
  const auto cases = std::to_array<Case>({
      {"a byte that is not UTF-8", "one" + fffd + ".gguf", false, "one\xff.gguf"},
      {"two names that read the same", "two" + fffd + ".gguf", false, std::nullopt},
      {"a name holding U+FFFD itself, beside one that reads the same", "exact" + fffd + ".gguf", false, std::nullopt},
      {"nothing reads so", "none" + fffd + ".gguf", false, std::nullopt},
      {"a folder on the way", "dir" + fffd + "/m.gguf", false, "dir\xff/m.gguf"},
      {"a folder on the way, the leaf kept as written", "dir" + fffd + "/gone" + fffd, true, "dir\xff/gone" + fffd},
      {"a missing folder on the way", "gone" + fffd + "/m.gguf", false, std::nullopt},
      {"no U+FFFD: the text as it is, on disk or not", "missing.gguf", false, "missing.gguf"},
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = work.native() + "/" + c.text;
    auto got = resolve_lossy_path(text, c.keep_leaf);
    if (c.found) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(got->native(), work.native() + "/" + *c.found);
    } else {
      // Every failure gives this one message, naming the text as it was given.
      EXPECT_EQ(got, std::unexpected(text + " matches no file or more than one file on disk; rename the file and "
                                            "scan again"));
    }
  }
}

}  // namespace
