// The Ollama scanner: manifest reader, store passes, roots and what a running server changes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.h"
#include "loopback_listener.h"
#include "platform/system/tcp_probe.h"
#include "scan_helpers.h"
#include "scanner/ollama.h"
#include "scanner/ollama_manifest.h"
#include "scanner/scanners.h"
#include "scoped_env.h"
#include "unprivileged.h"

namespace tarnwell {
namespace {

namespace fs = std::filesystem;

// ---- Fixtures ----------------------------------------------------------------------------------------

using fixture::find_model;
using fixture::Listener;
using fixture::model_ids;
using fixture::ScopedEnv;
using fixture::TempHome;

// Thin wrappers over TempHome so the store helpers below read by intent; sparse_file makes a file
// whose length is exactly size bytes.
void write_file(const fs::path& p, const std::string& bytes) { TempHome::write_text(p, bytes); }
void sparse_file(const fs::path& p, std::uint64_t size) { TempHome::make_file(p, size); }

// Builds "sha256:" plus 64 hex digits by multiplying n+1 by a fixed odd 64-bit constant, wrapping
// modulo 2^64, and printing the 16-digit product four times. An odd multiplier is invertible
// modulo 2^64, so distinct n give distinct digests. buf holds 16 digits plus the terminator, and
// %016llx pads to exactly 16.
std::string digest_of(int n) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", 0x9e3779b97f4a7c15ULL * static_cast<unsigned long long>(n + 1));
  return std::string("sha256:") + buf + buf + buf + buf;
}

// Maps a digest to its blob file name by swapping the 7-character "sha256:" prefix for "sha256-".
// The digest must be at least 7 characters long, or substr throws out_of_range.
std::string blob_file(const std::string& digest) { return "sha256-" + digest.substr(7); }

// One manifest entry: a digest and the size declared for it. As a blob on disk, size is also the
// file's length.
struct Layer {
  std::string digest;
  std::uint64_t size;
};

// A store laid out as Ollama writes it.
struct Store {
  // The models folder that holds the manifests and blobs subfolders.
  fs::path root;

  fs::path blobs() const { return root / "blobs"; }
  fs::path blob(const std::string& digest) const { return blobs() / blob_file(digest); }

  // The blob's on-disk length equals its declared size unless a test passes a different Layer, as
  // DeclaredSizesThatPass64BitsSaturate does.
  void add_blob(const Layer& l) { sparse_file(blob(l.digest), l.size); }

  // Writes an object-form manifest at manifests/registry/ns/model/tag. Digests and sizes are
  // spliced in unescaped, so tests can plant digests such as "../secret".
  fs::path add_manifest(const std::string& model, const std::string& tag, const Layer& config,
                        const std::vector<Layer>& layers, const std::string& registry = "registry.ollama.ai",
                        const std::string& ns = "library") {
    std::string json = R"({"schemaVersion":2,"mediaType":"application/vnd.docker.distribution.manifest.v2+json",)";
    json += R"("config":{"mediaType":"application/vnd.docker.container.image.v1+json","digest":")" + config.digest +
            R"(","size":)" + std::to_string(config.size) + "},\"layers\":[";
    // Layer media types cycle by index modulo 4, so a fifth layer is tagged "model" again. The
    // scanner's results in these tests do not depend on them.
    const char* kinds[] = {"model", "template", "license", "params"};
    for (std::size_t i = 0; i < layers.size(); ++i) {
      // A comma goes before every element except the first, keeping the array valid JSON.
      if (i) json += ",";
      json += std::string(R"({"mediaType":"application/vnd.ollama.image.)") + kinds[i % 4] + R"(","digest":")" +
              layers[i].digest + R"(","size":)" + std::to_string(layers[i].size) + "}";
    }
    json += "]}";
    return add_raw_manifest(model, tag, json, registry, ns);
  }

  // Writes bytes unchanged four levels below manifests; the returned path is what error lines and
  // primaryPath must name.
  fs::path add_raw_manifest(const std::string& model, const std::string& tag, const std::string& bytes,
                            const std::string& registry = "registry.ollama.ai", const std::string& ns = "library") {
    const fs::path p = root / "manifests" / registry / ns / model / tag;
    write_file(p, bytes);
    return p;
  }
};

// ---- The manifest reader -----------------------------------------------------------------------------

TEST(OllamaManifest, ReadsObjectAndPositionalForms) {
  // One spelling of a manifest, named for SCOPED_TRACE.
  struct Case {
    const char* name;
    std::string json;
  };
  const auto cases = std::to_array<Case>({
      {"object with extra keys",
       "\r\n\t {\"schemaVersion\":2,\"mediaType\":\"x\",\"config\":{\"mediaType\":\"c\",\"digest\":\"sha256:c\","
       "\"size\":7,\"annotations\":{\"a\":[1,2.5e3,null,true,false,{\"\\ud83d\\ude00\":\"\\ud800\"}]}},"
       "\"layers\":[{\"digest\":\"sha256:a\",\"size\":18446744073709551615},[\"sha256:b\",0]]} \n"},
      {"positional", "[[{\"size\":18446744073709551615,\"digest\":\"sha256:a\"},[\"sha256:b\",0]],[\"sha256:c\",7]]"},
      {"escaped keys",
       "{\"\\u006cayers\":[[\"sha256:a\",18446744073709551615],[\"sha256:b\",0]],"
       "\"con\\u0066ig\":{\"digest\":\"sha256:\\u0063\",\"size\":7}}"},
      {"every one-letter escape",
       R"({"x\"\\\/\b\f\n\r\t":"\"\\\/\b\f\n\r\t","layers":[["sha256:a",18446744073709551615],["sha256:b",0]],)"
       R"("config":["sha256:c",7]})"},
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A failed parse prints its message, so a broken case shows where the reader stopped.
    auto m = parse_ollama_manifest(c.json);
    ASSERT_TRUE(m.has_value()) << m.error();
    EXPECT_EQ(m->config.digest, "sha256:c");
    EXPECT_EQ(m->config.size, 7u);
    // Asserted, not expected, so a short layer list ends the case before layers[1] is indexed.
    ASSERT_EQ(m->layers.size(), 2u);
    EXPECT_EQ(m->layers[0].digest, "sha256:a");
    EXPECT_EQ(m->layers[0].size, 18446744073709551615ULL);
    EXPECT_EQ(m->layers[1].digest, "sha256:b");
    EXPECT_EQ(m->layers[1].size, 0u);
  }
}

// Each message names the first problem and the 1-based line and column where reading stopped.
// Missing fields point at the object's closing brace: in {"layers":[]}, that brace is column 13. A
// duplicate key points at its closing quote: in {"layers":[],"layers":[]}, the second key spans
// columns 14 to 21, giving 21. A wrongly typed scalar points at its last character: null gives
// column 4.
TEST(OllamaManifest, ReportsTheFirstProblemWhereTheReaderStopped) {
  struct Case {
    std::string json;
    const char* message;
  };
  // A valid config fragment spliced into cases so each fails only for the reason it targets.
  const std::string cfg = R"("config":{"digest":"d","size":1})";
  const auto cases = std::to_array<Case>({
      // The manifest's own types.
      {"{}", "missing field `layers` at line 1 column 2"},
      {R"({"layers":[]})", "missing field `config` at line 1 column 13"},
      {"{\n  \"layers\": []\n}", "missing field `config` at line 3 column 1"},
      {R"({"layers":[{"size":1}],)" + cfg + "}", "missing field `digest` at line 1 column 21"},
      {R"({"layers":[{"digest":"d"}],)" + cfg + "}", "missing field `size` at line 1 column 25"},
      {R"({"layers":[],"layers":[]})", "duplicate field `layers` at line 1 column 21"},
      {R"({"config":{"digest":"a","digest":"b","size":1},"layers":[]})",
       "duplicate field `digest` at line 1 column 32"},
      {"5", "invalid type: integer `5`, expected struct OllamaManifest at line 1 column 1"},
      {" \"x\"", "invalid type: string \"x\", expected struct OllamaManifest at line 1 column 4"},
      {"null", "invalid type: null, expected struct OllamaManifest at line 1 column 4"},
      {"true", "invalid type: boolean `true`, expected struct OllamaManifest at line 1 column 4"},
      {R"({"layers":{},)" + cfg + "}", "invalid type: map, expected a sequence at line 1 column 11"},
      {R"({"layers":[7],)" + cfg + "}", "invalid type: integer `7`, expected struct OllamaLayer at line 1 column 12"},
      {R"({"layers":[],"config":"sha256:x"})",
       "invalid type: string \"sha256:x\", expected struct OllamaLayer at line 1 column 32"},
      {R"({"layers":[],"config":{"digest":5,"size":1}})",
       "invalid type: integer `5`, expected a string at line 1 column 33"},
      {R"({"layers":[],"config":{"digest":"d","size":-1}})",
       "invalid type: integer `-1`, expected u64 at line 1 column 45"},
      {R"({"layers":[],"config":{"digest":"d","size":1.5}})",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 46"},
      {R"({"layers":[],"config":{"digest":"d","size":1e3}})",
       "invalid type: floating point `1e3`, expected u64 at line 1 column 46"},
      {R"({"layers":[],"config":{"digest":"d","size":"1"}})",
       "invalid type: string \"1\", expected u64 at line 1 column 46"},
      {R"({"layers":[],"config":{"digest":"d","size":null}})", "invalid type: null, expected u64 at line 1 column 47"},
      {R"({"layers":[],"config":{"digest":"d","size":18446744073709551616}})",
       "invalid type: integer `18446744073709551616`, expected u64 at line 1 column 63"},
      {"[]", "invalid length 0, expected struct OllamaManifest with 2 elements at line 1 column 2"},
      {"[[]]", "invalid length 1, expected struct OllamaManifest with 2 elements at line 1 column 4"},
      {R"([[["sha256:a"]],["d",1]])",
       "invalid length 1, expected struct OllamaLayer with 2 elements at line 1 column 14"},
      {R"([[],["d",1],5])", "trailing characters at line 1 column 13"},
      {R"([[],["d",1],])", "trailing comma at line 1 column 13"},
      {R"([[],["d",1,2]])", "trailing characters at line 1 column 12"},
      {R"({"layers":[],)" + cfg + "} x", "trailing characters at line 1 column 48"},
      {R"({"layers":[],)" + cfg + "}{}", "trailing characters at line 1 column 47"},
      // Malformed JSON.
      {"", "EOF while parsing a value at line 1 column 1"},
      {" \n ", "EOF while parsing a value at line 2 column 2"},
      {R"({"layers":[{"digest":"sha)", "EOF while parsing a string at line 1 column 26"},
      {R"({"layers":[],)", "EOF while parsing an object at line 1 column 14"},
      {R"({"layers":[)", "EOF while parsing a value at line 1 column 12"},
      {R"({"layers":[1)", "invalid type: integer `1`, expected struct OllamaLayer at line 1 column 12"},
      {R"({"layers":[],"config":{"digest":"d","size":1},})", "trailing comma at line 1 column 47"},
      {R"({"layers" [],)" + cfg + "}", "expected `:` at line 1 column 11"},
      {R"({layers:[]})", "key must be a string at line 1 column 2"},
      {R"({"layers":[],"x":tru,)" + cfg + "}", "invalid literal at line 1 column 21"},
      {R"({"layers":[],"x":01,)" + cfg + "}", "invalid number at line 1 column 19"},
      {R"({"layers":[],"x":"\q",)" + cfg + "}", "invalid escape at line 1 column 20"},
      {"{\"layers\":[],\"x\":\"\xff\"," + cfg + "}", "invalid unicode code point at line 1 column 19"},
      {"{\"layers\":[],\"x\":\"\xc0\xaf\"," + cfg + "}", "invalid unicode code point at line 1 column 19"},
      {"{\"layers\":[],\"x\":\"a\tb\"," + cfg + "}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 20"},
      {R"({"layers":[],"config":{"digest":"\udc00","size":1}})",
       "lone trailing surrogate in hex escape at line 1 column 39"},
      {"\xef\xbb\xbf{}", "expected value at line 1 column 1"},
  });
  // The JSON is traced rather than an index, so a failure shows the input itself.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto m = parse_ollama_manifest(c.json);
    // Asserted first so error() is read only from a failed result.
    ASSERT_FALSE(m.has_value());
    EXPECT_EQ(m.error(), c.message);
  }
}

// 200,000 unclosed openers nest far past any sane depth, for arrays and for objects. The reader
// must stop with a recursion error, and must report it before the missing config or the early end
// of input.
TEST(OllamaManifest, RefusesDeepNestingWithoutExhaustingTheStack) {
  for (const char* open : {"[", "{\"a\":"}) {
    SCOPED_TRACE(open);
    std::string json = "{\"layers\":[],\"x\":";
    // The input never closes or adds config; the depth error must come first.
    for (int i = 0; i < 200'000; ++i) json += open;
    auto m = parse_ollama_manifest(json);
    ASSERT_FALSE(m.has_value());
    EXPECT_TRUE(m.error().starts_with("recursion limit exceeded at line 1 column ")) << m.error();
  }
  // Well inside the limit the same shape is fine.
  std::string json = "{\"layers\":[],\"config\":[\"d\",1],\"x\":" + std::string(100, '[') + std::string(100, ']') + "}";
  EXPECT_TRUE(parse_ollama_manifest(json).has_value());
}

TEST(OllamaManifest, LongFoundValuesAreCutInTheMessage) {
  // A 10,000-digit integer overflows u64 and must be reported without the whole literal.
  const std::string big(10'000, '7');
  auto m = parse_ollama_manifest(R"({"layers":[],"config":{"digest":"d","size":)" + big + "}}");
  ASSERT_FALSE(m.has_value());
  EXPECT_LT(m.error().size(), 200u);
  EXPECT_TRUE(m.error().starts_with("invalid type: integer `7777")) << m.error();
  // The prefix {"layers":[],"config":{"digest":"d","size": is 43 characters, so the number spans
  // columns 44 to 10,043. The column given is the last digit, 43 + 10,000, even though the literal
  // in the message is cut.
  EXPECT_TRUE(m.error().ends_with("`, expected u64 at line 1 column " + std::to_string(43 + big.size()))) << m.error();
}

// Fuzzes a realistic manifest: each run applies 1 to 4 random edits, each a replacement, an
// erasure of 1 to 8 characters, or an insertion. Any input that fails must still yield a message
// ending in a line and column of at least 1.
TEST(OllamaManifest, AnyMutationOfARealManifestParsesOrGivesAPositionedMessage) {
  const std::string real =
      R"({"schemaVersion":2,"mediaType":"application/vnd.docker.distribution.manifest.v2+json","config":)"
      R"({"mediaType":"application/vnd.docker.container.image.v1+json","digest":"sha256:34bb5ab01051a11372a9)"
      R"(1f95f3fbbc51173eed8e7f13ec395b9ae9b8bd0e242b","size":561},"layers":[{"mediaType":"application/vnd.ol)"
      R"(lama.image.model","digest":"sha256:667b0c1932bc6ffc593ed1d03f895bf2dc8dc6df21db3042284a6f4416b06a29",)"
      R"("size":4661211424},["sha256:4fa551d4f938f68b8c1e6afa9d28befb70e3f33f75d0753248d530364aeea40f",1429]]})";
  // The characters are literal: "0-9" adds '0', '-' and '9', not a range. The alphabet mixes JSON
  // punctuation, escape letters, a NUL and non-ASCII bytes.
  static constexpr char kAlphabet[] = "{}[]\\\",:0-9.eE \n\x00\xff\xc3tfnu";
  // Built with an explicit length, so the embedded NUL is kept; sizeof - 1 drops only the
  // terminator.
  const std::string alphabet(kAlphabet, sizeof kAlphabet - 1);
  const std::regex form(R"(.+ at line [1-9][0-9]* column [1-9][0-9]*)");
  // A fixed seed makes std::mt19937 yield the same sequence everywhere, so a failing input can be
  // reproduced.
  std::mt19937 rng(1234);
  for (int i = 0; i < 20'000; ++i) {
    std::string s = real;
    const int edits = 1 + static_cast<int>(rng() % 4);
    // The empty check keeps rng() % s.size() from dividing by zero.
    for (int k = 0; k < edits && !s.empty(); ++k) {
      const std::size_t at = rng() % s.size();
      switch (rng() % 3) {
        case 0: s[at] = alphabet[rng() % alphabet.size()]; break;
        case 1: s.erase(at, 1 + rng() % 8); break;
        default: s.insert(at, 1, alphabet[rng() % alphabet.size()]);
      }
    }
    auto m = parse_ollama_manifest(s);
    // Only failures are checked, since a mutation can leave valid JSON that parses.
    if (!m) { ASSERT_TRUE(std::regex_match(m.error(), form)) << s << "\n" << m.error(); }
  }
}

// ---- One store root ----------------------------------------------------------------------------------

TEST(OllamaStore, SharedLayersStayOutOfReclaimableBytes) {
  // Two tags share the weights and template layers but have their own configs; a fifth blob is
  // named by no manifest.
  TempHome home;
  Store s{home.home() / "store"};
  const Layer weights{digest_of(1), 4'661'211'424};
  const Layer tmpl{digest_of(2), 1'429};
  const Layer cfg_a{digest_of(3), 485};
  const Layer cfg_b{digest_of(4), 487};
  const Layer orphan{digest_of(5), 1'000};
  for (const auto& l : {weights, tmpl, cfg_a, cfg_b, orphan}) s.add_blob(l);
  const fs::path a = s.add_manifest("llama3", "8b", cfg_a, {weights, tmpl});
  const fs::path b = s.add_manifest("llama3", "latest", cfg_b, {weights, tmpl});
  // lastModified comes from the manifest file's mtime, in seconds.
  TempHome::set_mtime(a, 1'714'003'200);

  // The results must match in both states except deleteRisk. Manifest-backed tags become Risky
  // while a server runs; the orphan stays Safe.
  for (const bool running : {false, true}) {
    SCOPED_TRACE(running ? "server running" : "server stopped");
    const ScannerOutput out = scan_ollama_root(s.root, running);
    EXPECT_TRUE(out.errors.empty());
    ASSERT_EQ(out.models.size(), 3u);
    // Manifests first, the orphan last.
    EXPECT_EQ(out.models[2].id, "ollama-orphan-" + blob_file(orphan.digest));

    const ModelEntry* e = find_model(out, "ollama-llama3-8b");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->name, "llama3:8b");
    EXPECT_EQ(e->source, ModelSource::Ollama);
    // Size counts every declared layer once: 4,661,211,424 + 1,429 + 485 = 4,661,213,338, yet
    // isLarge stays false.
    EXPECT_EQ(e->sizeBytes, weights.size + tmpl.size + cfg_a.size);
    // Only the manifest file and the tag's own config would be freed. The shared weights and
    // template stay, because the other tag needs them.
    EXPECT_EQ(e->reclaimableBytes, fs::file_size(a) + cfg_a.size);
    EXPECT_EQ(e->primaryPath, a.string());
    // The paths list the manifest first, then the tag's own blobs; shared layers are left out.
    EXPECT_EQ(e->allPaths, (std::vector<std::string>{a.string(), s.blob(cfg_a.digest).string()}));
    EXPECT_EQ(e->lastModified, 1'714'003'200);
    EXPECT_EQ(e->description, "Shares 2 layers with other Ollama tags \u2014 shared data is kept");
    EXPECT_EQ(e->deleteRisk, running ? DeleteRisk::Risky : DeleteRisk::Safe);
    EXPECT_FALSE(e->isLarge);
    EXPECT_FALSE(e->quantization || e->partialHash);

    const ModelEntry* f = find_model(out, "ollama-llama3-latest");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->reclaimableBytes, fs::file_size(b) + cfg_b.size);
    EXPECT_EQ(f->deleteRisk, e->deleteRisk);

    const ModelEntry& o = out.models[2];
    // The name shows the first 8 and last 8 bytes of a blob file name, with an ellipsis between.
    // Here the first 8 are "sha256-" and one hex digit.
    EXPECT_EQ(o.name, "Orphaned blob (sha256-" + orphan.digest.substr(7, 1) + "\u2026" +
                          orphan.digest.substr(orphan.digest.size() - 8) + ")");
    EXPECT_EQ(o.sizeBytes, orphan.size);
    EXPECT_EQ(o.reclaimableBytes, orphan.size);
    EXPECT_EQ(o.allPaths, std::vector<std::string>{s.blob(orphan.digest).string()});
    EXPECT_EQ(o.description, "Not referenced by any Ollama model \u2014 safe to remove");
    EXPECT_EQ(o.deleteRisk, DeleteRisk::Safe);
  }
}

TEST(OllamaStore, CountsEachDigestOnceAndToleratesMissingBlobs) {
  TempHome home;
  Store s{home.home() / "store"};
  // 20,000,000,000 bytes, enough to set isLarge.
  const Layer shared{digest_of(1), 20'000'000'000};
  const Layer cfg_a{digest_of(2), 100};
  const Layer cfg_b{digest_of(3), 200};
  const Layer missing{digest_of(4), 300};
  s.add_blob(shared);
  s.add_blob(cfg_a);
  // One shared layer; the config repeated among the layers with another size counts once, first size wins.
  const fs::path a = s.add_manifest("big", "q4", cfg_a, {shared, Layer{cfg_a.digest, 999}, shared});
  s.add_manifest("big", "q8", cfg_b, {shared});
  // Nothing of this one exists on disk.
  const fs::path c = s.add_manifest("ghost", "1", missing, {Layer{digest_of(5), 400}});
  fs::create_directories(s.blobs());

  const ScannerOutput out = scan_ollama_root(s.root, false);
  ASSERT_EQ(out.models.size(), 3u);
  const ModelEntry* e = find_model(out, "ollama-big-q4");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->sizeBytes, shared.size + cfg_a.size);
  EXPECT_TRUE(e->isLarge);
  EXPECT_EQ(e->reclaimableBytes, fs::file_size(a) + cfg_a.size);
  EXPECT_EQ(e->allPaths, (std::vector<std::string>{a.string(), s.blob(cfg_a.digest).string()}));
  // Singular "layer": the twice-listed shared digest counts as one.
  EXPECT_EQ(e->description, "Shares 1 layer with other Ollama tags \u2014 shared data is kept");

  // Its config blob is missing: declared size counted, nothing reclaimable beyond the manifest.
  const ModelEntry* q8 = find_model(out, "ollama-big-q8");
  ASSERT_NE(q8, nullptr);
  // A missing blob still adds its declared size. It adds no path and frees nothing, hence only the
  // manifest path.
  EXPECT_EQ(q8->sizeBytes, shared.size + cfg_b.size);
  EXPECT_EQ(q8->allPaths.size(), 1u);

  const ModelEntry* g = find_model(out, "ollama-ghost-1");
  ASSERT_NE(g, nullptr);
  // 300 + 400 declared. Only the manifest is reclaimable, and with nothing shared there is no
  // description.
  EXPECT_EQ(g->sizeBytes, 700u);
  EXPECT_EQ(g->reclaimableBytes, fs::file_size(c));
  EXPECT_EQ(g->allPaths, std::vector<std::string>{c.string()});
  EXPECT_FALSE(g->description.has_value());
}

TEST(OllamaStore, BadManifestsGiveOneLineEachAndTheirBlobsBecomeOrphans) {
  TempHome home;
  Store s{home.home() / "store"};
  const Layer kept{digest_of(1), 10};
  const Layer used_by_bad{digest_of(2), 20};
  const Layer cfg{digest_of(3), 30};
  for (const auto& l : {kept, used_by_bad, cfg}) s.add_blob(l);
  s.add_manifest("good", "1", cfg, {kept});
  // A reference to a blob that only the bad manifests name; once those fail to parse, it surfaces
  // as an orphan.
  const std::string ref = "{\"digest\":\"" + used_by_bad.digest + "\",\"size\":20}";
  struct Bad {
    const char* tag;
    std::string bytes;
    const char* message;
  };
  // Each message is a prefix, since columns that depend on digest length are left open. The cases
  // are truncated input, a Latin-1 byte, deep nesting, a size past u64, and binary bytes.
  const auto bad = std::to_array<Bad>({
      {"empty", "", "EOF while parsing a value at line 1 column 1"},
      {"truncated", "{\"config\":" + ref + ",\"layers\":[" + ref.substr(0, 20),
       "EOF while parsing a string at line 1 column "},
      {"latin1", "{\"config\":" + ref + ",\"layers\":[],\"license\":\"caf\xe9\"}",
       "invalid unicode code point at line 1 column "},
      {"nested", "{\"config\":" + ref + ",\"layers\":[],\"x\":" + std::string(5000, '['),
       "recursion limit exceeded at line 1 column "},
      {"huge",
       "{\"config\":" + ref + ",\"layers\":[{\"digest\":\"" + kept.digest + "\",\"size\":18446744073709551616}]}",
       "invalid type: integer `18446744073709551616`, expected u64 at line 1 column "},
      {"binary", std::string("\x00\x01\xfe\xff\x89PNG", 8), "expected value at line 1 column 1"},
  });
  for (const auto& b : bad) s.add_raw_manifest("bad", b.tag, b.bytes);

  const ScannerOutput out = scan_ollama_root(s.root, false);
  // Exactly one error line per unparsable manifest.
  ASSERT_EQ(out.errors.size(), bad.size());
  for (const auto& b : bad) {
    SCOPED_TRACE(b.tag);
    const std::string prefix = "Cannot parse manifest " +
                               (s.root / "manifests/registry.ollama.ai/library/bad" / b.tag).string() + ": " +
                               b.message;
    // Error lines are searched, so their order is left free.
    bool seen = false;
    for (const auto& line : out.errors) seen = seen || line.starts_with(prefix);
    EXPECT_TRUE(seen) << prefix;
  }
  // kept and cfg stay in use through the good tag, so only the blob named solely by bad manifests
  // becomes an orphan.
  EXPECT_EQ(model_ids(out),
            (std::vector<std::string>{"ollama-good-1", "ollama-orphan-" + blob_file(used_by_bad.digest)}));
}

// One manifest file with no permissions, and one registry folder that cannot be listed. Errors
// carry the system text plus "(os error N)".
TEST(OllamaStore, UnreadableManifestsAndFoldersGiveTheSystemText) {
  TempHome home;
  Store s{home.home() / "store"};
  const Layer cfg{digest_of(1), 1};
  const Layer hidden_cfg{digest_of(2), 2};
  s.add_blob(cfg);
  s.add_blob(hidden_cfg);
  const fs::path p = s.add_manifest("m", "t", cfg, {});
  // The unprivileged run must still reach these folders; permission bits only bind a process
  // without elevated rights.
  fixture::open_to_others(home.root(), p.parent_path());
  fixture::open_to_others(home.root(), s.blobs());
  fs::permissions(p, fs::perms::none);
  s.add_manifest("hidden", "t", hidden_cfg, {}, "private.example");
  const fs::path hidden = s.root / "manifests/private.example";
  fs::permissions(hidden, fs::perms::none);
  // run_unprivileged returns JSON, so the entries below are read by key.
  const auto out = fixture::run_unprivileged([&] { return scan_ollama_root(s.root, false); });
  const Json errors =
      Json::array({"Cannot read manifest " + p.string() + ": Permission denied (os error 13)",
                   "Cannot read manifest folder " + hidden.string() + ": Permission denied (os error 13)"});
  // Compared as sets, since the order of error lines is left free.
  EXPECT_EQ(std::set<Json>(out.errors.begin(), out.errors.end()), std::set<Json>(errors.begin(), errors.end()));
  // Their blobs are not counted, so they show as orphans, which may still belong to those models.
  ASSERT_EQ(out.models.size(), 2u);
  for (const auto& m : out.models) {
    EXPECT_TRUE(m["id"].get<std::string>().starts_with("ollama-orphan-"));
    // With a manifest unreadable, an orphan may still belong to it, so none is offered as Safe.
    EXPECT_EQ(m["deleteRisk"], "Unknown");
  }
}

TEST(OllamaStore, AnUnreadableManifestMakesEveryOrphanUnsure) {
  TempHome home;
  Store s{home.home() / "store"};
  const Layer cfg{digest_of(1), 10};
  const Layer of_bad{digest_of(2), 20};
  const Layer stray{digest_of(3), 30};
  for (const auto& l : {cfg, of_bad, stray}) s.add_blob(l);
  s.add_manifest("good", "1", cfg, {});
  // Scanned before the bad manifest exists, as the baseline for the entry compared below.
  const ScannerOutput before = scan_ollama_root(s.root, false);
  // Cut off after the config, so it cannot parse; its config blob then shows as an orphan.
  s.add_raw_manifest("bad", "1", "{\"config\":{\"digest\":\"" + of_bad.digest + "\",\"size\":20},");

  const ScannerOutput out = scan_ollama_root(s.root, false);
  ASSERT_EQ(out.errors.size(), 1u);
  EXPECT_TRUE(out.errors[0].starts_with("Cannot parse manifest "));
  ASSERT_EQ(model_ids(out), (std::vector<std::string>{"ollama-good-1", "ollama-orphan-" + blob_file(of_bad.digest),
                                                      "ollama-orphan-" + blob_file(stray.digest)}));
  // The good manifest's entry differs only in its risk and note; no orphan is offered as safe any more.
  Json good = to_json(before.models[0]);
  good["deleteRisk"] = "Unknown";
  good["description"] =
      "May share layers with an Ollama model whose manifest could not be read \u2014 check before removing";
  EXPECT_EQ(to_json(out.models[0]), good);
  for (std::size_t i = 1; i < out.models.size(); ++i) {
    SCOPED_TRACE(out.models[i].id);
    EXPECT_EQ(out.models[i].deleteRisk, DeleteRisk::Unknown);
    EXPECT_EQ(out.models[i].description,
              "May belong to an Ollama model whose manifest could not be read \u2014 check before removing");
  }
  // Read whole, the same store offers its one orphan as safe.
  ASSERT_EQ(before.models.size(), 3u);
  EXPECT_EQ(before.models[2].deleteRisk, DeleteRisk::Safe);
}

// Three ways to make one manifest unreadable: unparsable bytes, a tag link to nothing, and a
// registry folder that cannot be listed. Each case is undone before the next, so exactly one error
// is present at a time.
TEST(OllamaStore, AManifestThatCannotBeReadLeavesNoTagSafe) {
  TempHome home;
  Store s{home.home() / "store"};
  const Layer shared{digest_of(1), 100};
  const Layer cfg_a{digest_of(2), 10};
  const Layer cfg_b{digest_of(3), 20};
  const Layer cfg_c{digest_of(4), 30};
  for (const auto& l : {shared, cfg_a, cfg_b, cfg_c}) s.add_blob(l);
  s.add_manifest("a", "1", cfg_a, {shared});
  s.add_manifest("b", "1", cfg_b, {shared});
  s.add_manifest("c", "1", cfg_c, {});
  const std::string shares = "Shares 1 layer with other Ollama tags \u2014 shared data is kept";
  const std::string unsure =
      "May share layers with an Ollama model whose manifest could not be read \u2014 check before removing";
  const std::string more = "; may share more with a manifest that could not be read";
  const fs::path library = s.root / "manifests/registry.ollama.ai/library";
  const fs::path hidden = s.root / "manifests/private.example";
  // The unprivileged scan must be able to enter the store.
  fixture::open_to_others(home.root(), s.root);
  struct Case {
    const char* what;
    std::function<void()> spoil;  // makes one more manifest of the store unreadable
    std::function<void()> mend;
  };
  const auto cases = std::to_array<Case>({
      {"unparsable", [&] { s.add_raw_manifest("bad", "1", "{\"config\":"); }, [&] { fs::remove_all(library / "bad"); }},
      {"link to nothing", [&] { fs::create_symlink(home.root() / "unplugged", library / "c/gone"); },
       [&] { fs::remove(library / "c/gone"); }},
      {"folder that cannot be listed",
       [&] {
         // This tag also names the shared layer, but sits in a folder that becomes unlistable.
         s.add_manifest("d", "1", cfg_c, {shared}, "private.example");
         fs::permissions(hidden, fs::perms::none);
       },
       [&] {
         // Permissions are restored before removal, since a folder without permissions cannot be
         // emptied.
         fs::permissions(hidden, fs::perms::owner_all);
         fs::remove_all(hidden);
       }},
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.spoil();
    for (const bool running : {false, true}) {
      const auto out = fixture::run_unprivileged([&] { return scan_ollama_root(s.root, running); });
      ASSERT_EQ(out.errors.size(), 1u);
      std::map<std::string, Json> by_id;
      for (const auto& m : out.models) by_id.emplace(m["id"], m);
      for (const char* id : {"ollama-a-1", "ollama-b-1", "ollama-c-1"}) {
        SCOPED_TRACE(id);
        ASSERT_TRUE(by_id.contains(id));
        // A running server wins over the unsure state: Risky while running, Unknown otherwise.
        EXPECT_EQ(by_id[id]["deleteRisk"], running ? "Risky" : "Unknown");
        // Tags that share a layer keep the sharing note and gain the suffix; the tag sharing
        // nothing gets the unsure note alone.
        EXPECT_EQ(by_id[id]["description"], std::string(id) == "ollama-c-1" ? unsure : shares + more);
      }
    }
    c.mend();
  }
  // Read whole again, the store is as it always was.
  const ScannerOutput out = scan_ollama_root(s.root, false);
  EXPECT_TRUE(out.errors.empty());
  EXPECT_EQ(find_model(out, "ollama-a-1")->description, shares);
  EXPECT_EQ(find_model(out, "ollama-c-1")->description, std::nullopt);
  // With everything readable again and no server, every entry is Safe.
  for (const auto& m : out.models) EXPECT_EQ(m.deleteRisk, DeleteRisk::Safe) << m.id;
}

TEST(OllamaStore, ATagMovedAwayStillHoldsTheLayersItShares) {
  TempHome home;
  Store s{home.home() / "store"};
  const Layer shared{digest_of(1), 4'000'000'000};
  const Layer cfg_a{digest_of(2), 10};
  const Layer cfg_b{digest_of(3), 20};
  for (const auto& l : {shared, cfg_a, cfg_b}) s.add_blob(l);
  const fs::path a = s.add_manifest("a", "1", cfg_a, {shared});
  s.add_manifest("b", "1", cfg_b, {shared});
  // What a move of tag a leaves behind: its manifest and its own blob are links to the other drive.
  const fs::path drive = home.root() / "drive";
  fs::create_directories(drive);
  for (const fs::path& p : {a, s.blob(cfg_a.digest)}) {
    fs::rename(p, drive / p.filename());
    fs::create_symlink(drive / p.filename(), p);
  }
  const ScannerOutput out = scan_ollama_root(s.root, false);
  EXPECT_TRUE(out.errors.empty());
  // A linked manifest is not listed as a tag, yet its layers still count as in use.
  ASSERT_EQ(model_ids(out), std::vector<std::string>{"ollama-b-1"});
  const ModelEntry& b = out.models[0];
  EXPECT_EQ(b.description, "Shares 1 layer with other Ollama tags \u2014 shared data is kept");
  // Two paths: the manifest and its config, never the layer a still needs.
  EXPECT_EQ(b.allPaths.size(), 2u);  // its manifest and its config, never the layer a still needs
  EXPECT_EQ(b.reclaimableBytes, fs::file_size(s.root / "manifests/registry.ollama.ai/library/b/1") + cfg_b.size);
  EXPECT_EQ(b.deleteRisk, DeleteRisk::Safe);

  // A moved manifest that cannot be read through its link counts as unreadable.
  fs::remove(drive / "1");
  const ScannerOutput lost = scan_ollama_root(s.root, false);
  EXPECT_EQ(lost.errors, std::vector<std::string>{"Cannot read manifest " + a.string() +
                                                  ": No such file or directory (os error 2)"});
  ASSERT_EQ(model_ids(lost), std::vector<std::string>{"ollama-b-1"});
  // That unreadable manifest makes b unsure, even though the scanner can no longer see what it
  // shared.
  EXPECT_EQ(lost.models[0].deleteRisk, DeleteRisk::Unknown);
  EXPECT_EQ(lost.models[0].description,
            "May share layers with an Ollama model whose manifest could not be read \u2014 check before removing");
}

// A move that failed halfway: one blob went (a link now), the other stayed. The tag keeps both paths, and only
// what is still here counts as reclaimable.
TEST(OllamaStore, AMovedBlobStaysInThePathsAndFreesNothing) {
  TempHome home;
  Store s{home.home() / "store"};
  const Layer cfg{digest_of(1), 100};
  const Layer layer{digest_of(2), 5'000};
  for (const auto& l : {cfg, layer}) s.add_blob(l);
  const fs::path m = s.add_manifest("t", "1", cfg, {layer});
  const fs::path drive = home.root() / "drive";
  fs::create_directories(drive);
  // The layer blob is replaced by a link to its new location; the config blob stays in place.
  fs::rename(s.blob(layer.digest), drive / s.blob(layer.digest).filename());
  fs::create_symlink(drive / s.blob(layer.digest).filename(), s.blob(layer.digest));

  const ScannerOutput out = scan_ollama_root(s.root, false);
  ASSERT_EQ(model_ids(out), std::vector<std::string>{"ollama-t-1"});
  EXPECT_EQ(out.models[0].allPaths,
            (std::vector<std::string>{m.string(), s.blob(cfg.digest).string(), s.blob(layer.digest).string()}));
  // Declared sizes still sum to 5,100.
  EXPECT_EQ(out.models[0].sizeBytes, cfg.size + layer.size);
  // The linked layer adds nothing to reclaimable bytes; only the manifest and the 100-byte config
  // count.
  EXPECT_EQ(out.models[0].reclaimableBytes, fs::file_size(m) + cfg.size);
}

TEST(OllamaStore, DeclaredSizesThatPass64BitsSaturate) {
  TempHome home;
  Store s{home.home() / "store"};
  // UINT64_MAX - 5 plus the 10-byte layer would wrap to 4. Sums must saturate at UINT64_MAX
  // instead.
  const Layer cfg{digest_of(1), UINT64_MAX - 5};
  const Layer weights{digest_of(2), 10};
  // Blobs are 1 byte on disk, yet reclaimable also saturates, so it is built from declared sizes
  // of blobs that exist.
  s.add_blob(Layer{cfg.digest, 1});
  s.add_blob(Layer{weights.digest, 1});
  s.add_manifest("m", "t", cfg, {weights});
  const ScannerOutput out = scan_ollama_root(s.root, false);
  ASSERT_EQ(out.models.size(), 1u);
  EXPECT_EQ(out.models[0].sizeBytes, UINT64_MAX);
  EXPECT_EQ(out.models[0].reclaimableBytes, UINT64_MAX);
  EXPECT_TRUE(out.models[0].isLarge);
}

// Only regular files exactly at manifests/registry/ns/model/tag count as tags. A file at depth 3,
// one at depth 5, a folder at depth 4 and a link at depth 4 do not.
TEST(OllamaStore, OnlyRegularFilesAtTheFourthLevelAreManifests) {
  TempHome home;
  Store s{home.home() / "store"};
  const Layer cfg{digest_of(1), 1};
  const Layer via_link{digest_of(2), 2};
  for (const auto& l : {cfg, via_link}) s.add_blob(l);
  s.add_manifest("real", "1", cfg, {});
  const fs::path elsewhere = home.home() / "moved-manifest";
  write_file(elsewhere, "{\"config\":{\"digest\":\"" + via_link.digest + "\",\"size\":2},\"layers\":[]}");
  // A link at tag depth is not listed as a tag, but the blob it names is kept out of the orphans.
  fs::create_symlink(elsewhere, s.root / "manifests/registry.ollama.ai/library/real/linked");
  write_file(s.root / "manifests/registry.ollama.ai/library/level3", "{}");
  write_file(s.root / "manifests/registry.ollama.ai/library/real/deep/level5", "{}");
  fs::create_directories(s.root / "manifests/registry.ollama.ai/library/real/folder-at-4");
  // In blobs: a link and a sub-folder are never orphans; any other file is, whatever its name. The blob that
  // only the linked manifest names is in use, not an orphan.
  fs::create_symlink(s.blob(via_link.digest), s.blobs() / "link-to-blob");
  // A file inside a sub-folder of blobs is never an orphan.
  sparse_file(s.blobs() / "partial" / "sha256-abc", 5);
  write_file(s.blobs() / "0123456789abcdef", "x");
  // Seventeen characters: longer than 16, so the name is cut to the first 8, an ellipsis and the
  // last 8.
  write_file(s.blobs() / "0123456789abcdefg", "xy");
  // Cuts count bytes and never split a UTF-8 character. The euro sign covers bytes 7 to 9, so the
  // front keeps 6 bytes ("abcdef"). The back keeps only "-12345", since 8 bytes would begin inside
  // the second euro sign.
  write_file(s.blobs() / "abcdef\u20ac-tail\u20ac-12345", "xyz");
  // An invalid byte is shown as U+FFFD, in the name and in the id alike.
  write_file(s.blobs() / "raw\xff", "");

  const ScannerOutput out = scan_ollama_root(s.root, false);
  EXPECT_TRUE(out.errors.empty());
  ASSERT_NE(find_model(out, "ollama-real-1"), nullptr);
  // Manifest-backed tags come before orphans.
  EXPECT_EQ(out.models.front().id, "ollama-real-1");
  std::vector<std::string> names;
  for (const auto& m : out.models)
    if (m.id.starts_with("ollama-orphan-")) names.push_back(m.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{
                       "Orphaned blob (0123456789abcdef)",
                       "Orphaned blob (01234567\u20269abcdefg)",
                       "Orphaned blob (abcdef\u2026-12345)",
                       "Orphaned blob (raw\ufffd)",
                   }));
  EXPECT_NE(find_model(out, "ollama-orphan-raw\ufffd"), nullptr);
  // One tag plus the four orphan files.
  EXPECT_EQ(out.models.size(), 5u);
}

TEST(OllamaStore, MissingOrOddFoldersYieldWhatTheyCan) {
  TempHome home;
  {
    // Without a manifests folder, the store yields nothing, not even orphans.
    SCOPED_TRACE("blobs without manifests: nothing, not even orphans");
    Store s{home.home() / "a"};
    s.add_blob(Layer{digest_of(1), 1});
    EXPECT_TRUE(scan_ollama_root(s.root, false).models.empty());
  }
  {
    // A manifests path that is a file counts as no tags and gives no error, so every blob becomes
    // an orphan.
    SCOPED_TRACE("manifests that is a file");
    Store s{home.home() / "b"};
    write_file(s.root / "manifests", "not a folder");
    s.add_blob(Layer{digest_of(1), 1});
    const ScannerOutput out = scan_ollama_root(s.root, false);
    EXPECT_EQ(model_ids(out), std::vector<std::string>{"ollama-orphan-" + blob_file(digest_of(1))});
    EXPECT_TRUE(out.errors.empty());
  }
  {
    // A blobs path that is a file leaves the tag with only its manifest path.
    SCOPED_TRACE("blobs that is a file");
    Store s{home.home() / "c"};
    s.add_manifest("m", "t", Layer{digest_of(1), 1}, {});
    write_file(s.blobs(), "not a folder");
    const ScannerOutput out = scan_ollama_root(s.root, false);
    EXPECT_EQ(model_ids(out), std::vector<std::string>{"ollama-m-t"});
    EXPECT_EQ(out.models[0].allPaths.size(), 1u);
  }
  {
    // Links in place of the manifests and blobs folders are followed.
    SCOPED_TRACE("manifests and blobs that are links to folders elsewhere");
    Store moved{home.home() / "moved"};
    moved.add_manifest("m", "t", Layer{digest_of(1), 1}, {});
    moved.add_blob(Layer{digest_of(1), 1});
    moved.add_blob(Layer{digest_of(2), 1});
    Store s{home.home() / "e"};
    fs::create_directories(s.root);
    fs::create_symlink(moved.root / "manifests", s.root / "manifests");
    fs::create_symlink(moved.root / "blobs", s.root / "blobs");
    EXPECT_EQ(model_ids(scan_ollama_root(s.root, false)),
              (std::vector<std::string>{"ollama-m-t", "ollama-orphan-" + blob_file(digest_of(2))}));
  }
  {
    // A 40 MiB file (41,943,040 bytes) at tag depth is refused with the EFBIG system text, not
    // parsed.
    SCOPED_TRACE("a file at manifest depth too big to be a manifest");
    Store s{home.home() / "f"};
    const fs::path p = s.add_manifest("m", "t", Layer{digest_of(1), 1}, {});
    TempHome::make_file(p, 40u << 20, "{");
    const ScannerOutput out = scan_ollama_root(s.root, false);
    EXPECT_TRUE(out.models.empty());
    EXPECT_EQ(out.errors,
              std::vector<std::string>{"Cannot read manifest " + p.string() + ": File too large (os error 27)"});
  }
  {
    // The same model and tag under two registries gives two entries with the same id; ids are not
    // unique.
    SCOPED_TRACE("the same model under two registries");
    Store s{home.home() / "d"};
    s.add_manifest("m", "t", Layer{digest_of(1), 1}, {});
    s.add_manifest("m", "t", Layer{digest_of(2), 1}, {}, "hf.co", "someone");
    EXPECT_EQ(model_ids(scan_ollama_root(s.root, false)), (std::vector<std::string>{"ollama-m-t", "ollama-m-t"}));
  }
}

// A secret file sits beside blobs, so a digest resolved as a relative path would reach it. Hostile
// digests such as "../secret", "..", "." and "" still add their declared sizes, 1 + 7 + 8 + 9 + 10
// = 35, but contribute no paths.
TEST(OllamaStore, DigestsNeverLeadOutOfTheBlobsFolder) {
  TempHome home;
  Store s{home.home() / "store"};
  write_file(s.root / "secret", "keep me");
  write_file(s.blobs() / "real", "x");
  const Layer cfg{"sha256:" + std::string(64, 'a'), 1};
  s.add_blob(cfg);
  s.add_manifest("evil", "1", cfg, {Layer{"../secret", 7}, Layer{"..", 8}, Layer{".", 9}, Layer{"", 10}});
  const ScannerOutput out = scan_ollama_root(s.root, false);
  const ModelEntry* e = find_model(out, "ollama-evil-1");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->sizeBytes, 1u + 7 + 8 + 9 + 10);
  ASSERT_EQ(e->allPaths.size(), 2u);
  // The only blob path is the real config.
  EXPECT_EQ(e->allPaths[1], s.blob(cfg.digest).string());
}

TEST(OllamaStore, SystemWideRoots) {
  struct Case {
    const char* root;
    bool system_wide;
  };
  // Paths are compared after normalising repeated slashes, "." segments and a trailing slash, and
  // must be absolute. They match /usr/share/ollama or /var/lib/ollama by whole components, so
  // "ollama2", a bare "/usr/share" and those folders nested under other folders do not count.
  const auto cases = std::to_array<Case>({
      {"/usr/share/ollama/models", true},
      {"/usr/share/ollama", true},
      {"//usr/./share//ollama/.ollama/models/", true},
      {"/var/lib/ollama/models", true},
      {"/usr/share/ollama2/models", false},
      {"/usr/share", false},
      {"usr/share/ollama/models", false},
      {"/home/u/usr/share/ollama", false},
      {"/opt/var/lib/ollama", false},
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root);
    EXPECT_EQ(is_system_wide_ollama_root(c.root), c.system_wide);
  }
}

// ---- The whole scanner -------------------------------------------------------------------------------

TEST(OllamaScanner, RootsComeFromOllamaModelsElseTheHomeFolder) {
  TempHome home;
  Store def{home.home() / ".ollama/models"};
  def.add_manifest("default", "1", Layer{digest_of(1), 1}, {});
  Store env{home.home() / "elsewhere"};
  env.add_manifest("env", "1", Layer{digest_of(2), 1}, {});

  EXPECT_EQ(model_ids(scan_ollama()), std::vector<std::string>{"ollama-default-1"});
  {
    ScopedEnv v("OLLAMA_MODELS", env.root.string());
    EXPECT_EQ(model_ids(scan_ollama()), std::vector<std::string>{"ollama-env-1"});
  }
  {
    // A folder that does not exist falls back to the default root.
    ScopedEnv v("OLLAMA_MODELS", (home.home() / "missing").string());
    EXPECT_EQ(model_ids(scan_ollama()), std::vector<std::string>{"ollama-default-1"});
  }
  {
    // A leading space is not trimmed; the value is not an existing folder, so the default root is
    // used.
    ScopedEnv v("OLLAMA_MODELS", " " + env.root.string());
    EXPECT_EQ(model_ids(scan_ollama()), std::vector<std::string>{"ollama-default-1"});
  }
  {
    // A variable naming a file does not fall back: the scan yields no models and no errors.
    ScopedEnv v("OLLAMA_MODELS", TempHome::write_text(home.home() / "a-file", "x").string());
    const ScannerOutput out = scan_ollama();
    EXPECT_TRUE(out.models.empty() && out.errors.empty());
  }
  {
    // A home folder that does not exist yields no models.
    ScopedEnv v("HOME", (home.home() / "nobody-home").string());
    EXPECT_TRUE(scan_ollama().models.empty());
  }
}

TEST(OllamaScanner, ARunningServerMarksManifestsRisky) {
  TempHome home;
  Store def{home.home() / ".ollama/models"};
  def.add_manifest("m", "1", Layer{digest_of(1), 1}, {});
  def.add_blob(Layer{digest_of(9), 1});
  {
    // A listener on port 11434 is what the scanner sees as a running server.
    Listener server(11434);
    // Skipped rather than failed when another process already holds the port.
    if (!server.ok()) GTEST_SKIP() << "127.0.0.1:11434 is taken";
    const ScannerOutput out = scan_ollama();
    ASSERT_EQ(out.models.size(), 2u);
    // The manifest-backed tag is Risky while the server runs; the orphan stays Safe.
    EXPECT_EQ(out.models[0].deleteRisk, DeleteRisk::Risky);
    EXPECT_EQ(out.models[1].deleteRisk, DeleteRisk::Safe);
  }
  // Port now free (we held it a moment ago), unless another test grabbed it in between.
  const ScannerOutput out = scan_ollama();
  ASSERT_EQ(out.models.size(), 2u);
  // Safe is expected only once the port is seen refusing connections, since another process may
  // take it after the listener closes.
  if (!tcp_accepts("127.0.0.1", 11434, std::chrono::milliseconds(200))) {
    EXPECT_EQ(out.models[0].deleteRisk, DeleteRisk::Safe);
  }
}

}  // namespace
}  // namespace tarnwell
