/*
 * Tests scanner/model.h: the tag rules of detect_quantization, the fields new_model_entry fills
 * and where isLarge starts, and the compact JSON that to_json and dump_compact write for an entry
 * and for an empty scan result.
 */
#include <array>

#include <gtest/gtest.h>

#include "scanner/model.h"

using namespace tarnwell;

// Matching ignores case, and tags are tried in list order, not by their position in the name:
// "Q8_0-Q4_K_M" yields Q4_K_M, and a Q tag beats BF16. A tag inside a longer one still matches
// (Q6_K_L gives Q6_K, IQ4_0 gives Q4_0), while F16, Q5_0 and IQ4_XS match nothing. Invalid UTF-8
// elsewhere in the name does not stop a match.
TEST(DetectQuantization, TagsInListOrderThenFloatNames) {
  struct Case {
    const char* name;
    std::optional<std::string> want;
  };
  const auto cases = std::to_array<Case>({
      {"chat-7b-instruct.q4_k_m.gguf", "Q4_K_M"},
      {"model-Q4_K_S-BF16.gguf", "Q4_K_S"},
      {"Model.BF16.safetensors", "bf16"},
      {"encoder_fp16.onnx", "fp16"},
      {"x.F32.gguf", "f32"},
      {"x-fp32.bin", "f32"},
      {"x.F16.gguf", std::nullopt},
      {"x.Q5_0.gguf", std::nullopt},
      {"x-Q6_K_L.gguf", "Q6_K"},
      {"x-IQ4_0.gguf", "Q4_0"},
      {"x-Q8_0-Q4_K_M.gguf", "Q4_K_M"},
      {"x-IQ4_XS.gguf", std::nullopt},
      {"plain.gguf", std::nullopt},
      {"\xff\xfe-q8_0.gguf", "Q8_0"},
      {"\xEF\xAC\x80"
       "32.gguf",
       "f32"},  // the ligature ff upper-cases to two letters
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detect_quantization(c.name), c.want);
  }
}

// isLarge means strictly above 10,000,000,000 bytes: exactly that many is not large, and one more
// is. A new entry has allPaths holding only the primary path, and reclaimableBytes equal to
// sizeBytes.
TEST(ModelEntry, NewEntryDefaultsAndLargeBoundary) {
  auto e = new_model_entry("id", "n", ModelSource::Loose, 10'000'000'000ULL, "/p", 5, std::nullopt, "d");
  EXPECT_FALSE(e.isLarge);
  EXPECT_EQ(e.allPaths, std::vector<std::string>{"/p"});
  EXPECT_EQ(e.primaryPath, "/p");
  EXPECT_EQ(e.reclaimableBytes, e.sizeBytes);
  EXPECT_EQ(e.deleteRisk, DeleteRisk::Safe);
  EXPECT_FALSE(e.partialHash);
  EXPECT_TRUE(new_model_entry("id", "n", ModelSource::Loose, 10'000'000'001ULL, "/p", 0, {}, {}).isLarge);
}

// Keys come in a fixed order, absent optionals are written as null, and backslashes in
// Windows-style paths are escaped.
TEST(ModelJson, EntryIsCompactOrderedWithNulls) {
  auto e = new_model_entry("loose-chat_model_8b.q4_k_m", "Chat Model 8B.Q4_K_M.gguf", ModelSource::Loose, 4920734016ULL,
                           "C:\\Users\\user\\Downloads\\Chat Model 8B.Q4_K_M.gguf", 1714003200, "Q4_K_M", std::nullopt);
  EXPECT_EQ(dump_compact(to_json(e)),
            R"({"id":"loose-chat_model_8b.q4_k_m","name":"Chat Model 8B.Q4_K_M.gguf","source":"Loose",)"
            R"("sizeBytes":4920734016,"reclaimableBytes":4920734016,)"
            R"("primaryPath":"C:\\Users\\user\\Downloads\\Chat Model 8B.Q4_K_M.gguf",)"
            R"("allPaths":["C:\\Users\\user\\Downloads\\Chat Model 8B.Q4_K_M.gguf"],"lastModified":1714003200,)"
            R"("deleteRisk":"Safe","quantization":"Q4_K_M","description":null,"isLarge":false,"partialHash":null})");
}

// An empty result still writes every summary field as 0, and its arrays as empty. Non-ASCII text
// is written as raw UTF-8, and a negative lastModified stays signed.
TEST(ModelJson, EmptyResultAndUtf8) {
  EXPECT_EQ(dump_compact(to_json(ScanResult{})),
            R"({"models":[],"summary":{"ollamaBytes":0,"lmStudioBytes":0,"huggingFaceBytes":0,"looseBytes":0,)"
            R"("whisperBytes":0,"comfyUiBytes":0,"codingCacheBytes":0,"customBytes":0,"totalBytes":0},"errors":[]})");
  auto e = new_model_entry("i", "n", ModelSource::Custom, 0, "/p", -3, std::nullopt, "a \xe2\x80\x94 b");
  e.deleteRisk = DeleteRisk::Risky;
  e.source = ModelSource::ComfyUi;
  const std::string text = dump_compact(to_json(e));
  EXPECT_NE(text.find("\"description\":\"a \xe2\x80\x94 b\""), std::string::npos);
  EXPECT_NE(text.find("\"lastModified\":-3"), std::string::npos);
  EXPECT_NE(text.find("\"source\":\"ComfyUi\""), std::string::npos);
  EXPECT_NE(text.find("\"deleteRisk\":\"Risky\""), std::string::npos);
}
