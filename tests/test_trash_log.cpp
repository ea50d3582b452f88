#include <array>
#include <set>
#include <string_view>

#include "test_trash_fixture.h"
#include "trash/log.h"

using namespace tarnwell;
using namespace trash_test;

namespace {

TrashEntry sample(std::string id) {
  TrashEntry e;
  e.id = std::move(id);
  e.modelName = "Llama 3";
  e.originalPaths = {"/m/a.gguf", "/m/b"};
  e.trashedPaths = {"/t/files/a.gguf", ""};
  e.trashedAt = 1700000000;
  e.sizeBytes = 18446744073709551615ULL;
  e.source = "Ollama";
  return e;
}

TEST(TrashLogFormat, WritesTheExactPrettyLayout) {
  TrashEntry a = sample("m-1700000000000000000");
  a.modelName = "Ünïcode \"q\" C:\\x\n";
  a.originalPaths = {"/m/ä.gguf"};
  a.trashedPaths = {"/t/files/ä.gguf"};
  TrashEntry b = sample("n-1");
  b.originalPaths = {};
  b.trashedPaths = {};
  b.trashedAt = -5;
  b.sizeBytes = 0;
  const std::string expected =
      "[\n"
      "  {\n"
      "    \"id\": \"m-1700000000000000000\",\n"
      "    \"modelName\": \"Ünïcode \\\"q\\\" C:\\\\x\\n\",\n"
      "    \"originalPaths\": [\n"
      "      \"/m/ä.gguf\"\n"
      "    ],\n"
      "    \"trashedPaths\": [\n"
      "      \"/t/files/ä.gguf\"\n"
      "    ],\n"
      "    \"trashedAt\": 1700000000,\n"
      "    \"sizeBytes\": 18446744073709551615,\n"
      "    \"source\": \"Ollama\"\n"
      "  },\n"
      "  {\n"
      "    \"id\": \"n-1\",\n"
      "    \"modelName\": \"Llama 3\",\n"
      "    \"originalPaths\": [],\n"
      "    \"trashedPaths\": [],\n"
      "    \"trashedAt\": -5,\n"
      "    \"sizeBytes\": 0,\n"
      "    \"source\": \"Ollama\"\n"
      "  }\n"
      "]";
  EXPECT_EQ(format_trash_log({a, b}), expected);
  EXPECT_EQ(format_trash_log({}), "[]");
  auto back = parse_trash_log(expected);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, (std::vector<TrashEntry>{a, b}));
}

TEST(TrashLogParse, AcceptsAnyKeyOrderExtraKeysBlanksAndUnevenLists) {
  auto got = parse_trash_log(
      " \r\n\t[{\"source\":\"Custom\",\"extra\":{\"deep\":[1,{\"x\":null}],\"f\":1.5},\"sizeBytes\":-0,"
      "\"trashedAt\":-9223372036854775808,\"trashedPaths\":[],\"originalPaths\":[\"/a\",\"/b\"],"
      "\"modelName\":\"\",\"id\":\"x\",\"more\":true}]\n ");
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].id, "x");
  EXPECT_EQ((*got)[0].source, "Custom");
  EXPECT_EQ((*got)[0].trashedAt, INT64_MIN);
  EXPECT_EQ((*got)[0].sizeBytes, 0u);
  EXPECT_EQ((*got)[0].originalPaths, (std::vector<std::string>{"/a", "/b"}));
  EXPECT_TRUE((*got)[0].trashedPaths.empty());
  EXPECT_EQ(parse_trash_log("[]"), std::vector<TrashEntry>{});
}

TEST(TrashLogParse, RejectsEveryBrokenRule) {
  const std::string ok_tail = R"("modelName":"n","originalPaths":[],"trashedPaths":[],"source":"s")";
  auto entry = [&](std::string id, std::string at, std::string size) {
    return "[{\"id\":" + id + ",\"trashedAt\":" + at + ",\"sizeBytes\":" + size + "," + ok_tail + "}]";
  };
  struct Case {
    const char* what;
    std::string text;
  };
  const auto cases = std::to_array<Case>({
      {"top-level object", "{\"id\":\"x\"}"},
      {"text after the array", entry("\"x\"", "1", "1") + " x"},
      {"second value", entry("\"x\"", "1", "1") + "[]"},
      {"fractional trashedAt", entry("\"x\"", "1.7e9", "1")},
      {"trashedAt with a fraction", entry("\"x\"", "1.0", "1")},
      {"negative sizeBytes", entry("\"x\"", "1", "-1")},
      {"sizeBytes above 64 bits", entry("\"x\"", "1", "18446744073709551616")},
      {"trashedAt above int64", entry("\"x\"", "9223372036854775808", "1")},
      {"null id", entry("null", "1", "1")},
      {"numeric id", entry("5", "1", "1")},
      {"string trashedAt", entry("\"x\"", "\"1\"", "1")},
      {"missing key", R"([{"id":"x","trashedAt":1,"sizeBytes":1,"modelName":"n","originalPaths":[],"source":"s"}])"},
      {"duplicate key", "[{\"id\":\"x\",\"id\":\"y\",\"trashedAt\":1,\"sizeBytes\":1," + ok_tail + "}]"},
      {"number in a path list",
       R"([{"id":"x","trashedAt":1,"sizeBytes":1,"modelName":"n","originalPaths":[1],"trashedPaths":[],"source":"s"}])"},
      {"null path list",
       R"([{"id":"x","trashedAt":1,"sizeBytes":1,"modelName":"n","originalPaths":null,"trashedPaths":[],"source":"s"}])"},
      {"element not an object", "[" + entry("\"x\"", "1", "1").substr(1, entry("\"x\"", "1", "1").size() - 2) + ",3]"},
      {"byte-order mark", "\xEF\xBB\xBF[]"},
      {"invalid UTF-8 in a string", entry("\"\xC3\x28\"", "1", "1")},
      {"comment", "[] // c"},
      {"truncated", entry("\"x\"", "1", "1").substr(0, 30)},
      {"empty file", ""},
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(parse_trash_log(c.text).has_value()) << c.text;
  }
  EXPECT_TRUE(parse_trash_log(entry("\"x\"", "1", "1")).has_value());
}

TEST(TrashLogStamps, AreWrittenAfterTheTrashedPathsAndReadBack) {
  TrashEntry e = sample("m-1");
  e.trashedStamps = std::vector<ItemStamp>{{2049, 18446744073709551615ULL, "2026-01-02T03:04:05"}, {0, 7, ""}};
  TrashEntry none = sample("m-2");
  none.trashedStamps = std::vector<ItemStamp>{};
  const std::string text = format_trash_log({e, none});
  EXPECT_NE(text.find("    \"trashedPaths\": [\n"
                      "      \"/t/files/a.gguf\",\n"
                      "      \"\"\n"
                      "    ],\n"
                      "    \"trashedStamps\": [\n"
                      "      {\n"
                      "        \"device\": 2049,\n"
                      "        \"inode\": 18446744073709551615,\n"
                      "        \"deletionDate\": \"2026-01-02T03:04:05\"\n"
                      "      },\n"
                      "      {\n"
                      "        \"device\": 0,\n"
                      "        \"inode\": 7,\n"
                      "        \"deletionDate\": \"\"\n"
                      "      }\n"
                      "    ],\n"
                      "    \"trashedAt\": "),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"trashedStamps\": [],\n"), std::string::npos);
  EXPECT_EQ(format_trash_log({sample("m-3")}).find("trashedStamps"), std::string::npos)
      << "an entry without stamps stays without";
  auto back = parse_trash_log(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, (std::vector<TrashEntry>{e, none}));

  // Written by a later version: keys unknown here inside a stamp are passed over.
  auto later = parse_trash_log(R"([{"id":"x","trashedAt":1,"sizeBytes":1,"modelName":"n","originalPaths":[],)"
                               R"("trashedPaths":[],"source":"s","trashedStamps":[{"inode":-0,"more":{"a":[1]},)"
                               R"("deletionDate":"d","device":3,"flag":true}]}])");
  ASSERT_TRUE(later);
  ASSERT_EQ(later->size(), 1u);
  EXPECT_EQ((*later)[0].trashedStamps, (std::vector<ItemStamp>{{3, 0, "d"}}));
}

TEST(TrashLogStamps, ABrokenStampMakesTheLogUnusable) {
  auto with = [](const std::string& stamps) {
    return R"([{"id":"x","trashedAt":1,"sizeBytes":1,"modelName":"n","originalPaths":[],"trashedPaths":[],)"
           R"("source":"s","trashedStamps":)" +
           stamps + "}]";
  };
  const auto cases = std::to_array<std::pair<const char*, std::string>>({
      {"not a list", with(R"({"device":1,"inode":2,"deletionDate":"d"})")},
      {"null", with("null")},
      {"a string in the list", with(R"(["d"])")},
      {"missing inode", with(R"([{"device":1,"deletionDate":"d"}])")},
      {"negative device", with(R"([{"device":-1,"inode":2,"deletionDate":"d"}])")},
      {"device as text", with(R"([{"device":"1","inode":2,"deletionDate":"d"}])")},
      {"numeric date", with(R"([{"device":1,"inode":2,"deletionDate":5}])")},
      {"duplicate inode", with(R"([{"device":1,"inode":2,"inode":3,"deletionDate":"d"}])")},
      {"twice", with(R"([],"trashedStamps":[])")},
  });
  for (const auto& [what, text] : cases) {
    SCOPED_TRACE(what);
    EXPECT_FALSE(parse_trash_log(text).has_value()) << text;
  }
  EXPECT_TRUE(parse_trash_log(with(R"([{"device":1,"inode":2,"deletionDate":"d"}])")).has_value());
}

class TrashLogFile : public TrashHome {};

TEST_F(TrashLogFile, FirstSaveCreatesTheFolderAndLeavesNoTemporaryFile) {
  EXPECT_TRUE(load_trash_log().empty());
  EXPECT_FALSE(fs::exists(log_file().parent_path())) << "a load never creates the data folder";
  ASSERT_TRUE(save_trash_log({sample("a-1")}));
  EXPECT_EQ(read_text(log_file()), format_trash_log({sample("a-1")}));
  EXPECT_EQ(load_trash_log(), std::vector<TrashEntry>{sample("a-1")});
  ASSERT_TRUE(save_trash_log({}));
  EXPECT_EQ(read_text(log_file()), "[]");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(log_file().parent_path())) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"trash_log.json"});
}

TEST_F(TrashLogFile, AnUnusableLogReadsEmptyAndIsKeptAsideBeforeTheNextSave) {
  // The contents of every file kept aside beside the log.
  auto kept_aside = [&] {
    std::multiset<std::string> texts;
    for (const auto& e : fs::directory_iterator(log_file().parent_path())) {
      if (!e.path().filename().native().starts_with("trash_log.json.unreadable-")) continue;
      texts.insert(e.is_directory() ? "<folder>" : read_text(e.path()));
    }
    return texts;
  };
  write_text(log_file(), "{\"not\": \"a list\"}");
  EXPECT_TRUE(load_trash_log().empty());
  EXPECT_EQ(read_text(log_file()), "{\"not\": \"a list\"}") << "reading changes nothing";

  ASSERT_TRUE(save_trash_log({sample("a-1")}));
  EXPECT_EQ(kept_aside(), std::multiset<std::string>{"{\"not\": \"a list\"}"});
  EXPECT_EQ(load_trash_log(), std::vector<TrashEntry>{sample("a-1")});

  // A good log is rewritten in place, never set aside.
  ASSERT_TRUE(save_trash_log({}));
  EXPECT_EQ(kept_aside().size(), 1u);

  // A second broken log does not overwrite the first one kept aside, even within the same second.
  write_text(log_file(), "[1]");
  ASSERT_TRUE(save_trash_log({}));
  EXPECT_EQ(kept_aside(), (std::multiset<std::string>{"{\"not\": \"a list\"}", "[1]"}));
  EXPECT_EQ(read_text(log_file()), "[]");

  // A folder where the log belongs is moved aside whole.
  fs::remove(log_file());
  fs::create_directories(log_file() / "inner");
  EXPECT_TRUE(load_trash_log().empty());
  ASSERT_TRUE(save_trash_log({sample("a-1")}));
  EXPECT_EQ(kept_aside().count("<folder>"), 1u);
  EXPECT_EQ(load_trash_log().size(), 1u);
}

TEST_F(TrashLogFile, ASaveThatCannotCreateTheFolderFailsWithTheSystemText) {
  write_text(home / ".tarnwell", "a file where the folder belongs");
  auto r = save_trash_log({sample("a-1")});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("(os error "), std::string::npos) << r.error();
  EXPECT_EQ(read_text(home / ".tarnwell"), "a file where the folder belongs");
}

}  // namespace
