#include <gtest/gtest.h>

#include "fixture.h"
#include "harness_client.h"

using namespace tarnwell::fixture;

TEST(Dispatcher, FrameworkMessagesThroughTheHarness) {
  TempHome t;
  auto answers = run_harness({
      R"({"id":1,"cmd":"scan_all","args":{"includeLoose":"yes"}})",
      R"({"id":2,"cmd":"scan_all","args":{}})",
      R"({"id":3,"cmd":"Scan_all","args":{}})",
      R"({"id":4,"cmd":"scan_all ","args":{}})",
      R"({"id":5,"cmd":"scan_all","args":{"includeLoose":false,"extra":1}})",
      R"({"id":6,"cmd":"get_disk_usage"})",
      R"({"id":7,"harness":"dialog","answer":null})",
      R"({"id":8,"harness":"opened"})",
  });
  EXPECT_EQ(answers[-1], 0);
  EXPECT_EQ(answers[1]["error"],
            "invalid args `includeLoose` for command `scan_all`: invalid type: string \"yes\", expected a boolean");
  EXPECT_EQ(answers[2]["error"], "command scan_all missing required key includeLoose");
  EXPECT_EQ(answers[3]["error"], "Command Scan_all not found");
  EXPECT_EQ(answers[4]["error"], "Command scan_all  not found");
  ASSERT_TRUE(answers[5]["ok"].get<bool>());
  EXPECT_EQ(answers[5]["value"]["models"], nlohmann::json::array());
  EXPECT_EQ(answers[6]["value"]["totalBytes"], 0);
  EXPECT_EQ(answers[6]["value"].size(), 9u);
  EXPECT_TRUE(answers[7]["ok"].get<bool>());
  EXPECT_EQ(answers[8]["value"], nlohmann::json::array());
}

TEST(Dispatcher, ConcurrentScansEachAnswerWithTheirOwnResult) {
  TempHome t;
  TempHome::make_file(t.home() / "Downloads/m.gguf", 10'000'000);
  std::vector<std::string> lines;
  for (int i = 1; i <= 12; ++i)
    lines.push_back(R"({"id":)" + std::to_string(i) + R"(,"cmd":"scan_all","args":{"includeLoose":)" +
                    (i % 2 ? "true" : "false") + "}}");
  auto answers = run_harness(lines);
  for (int i = 1; i <= 12; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(answers[i]["ok"].get<bool>());
    EXPECT_EQ(answers[i]["value"]["models"].size(), i % 2 ? 1u : 0u);
  }
}
