// A strict reader for Ollama manifests, typed as it reads: it knows where each value belongs, so a wrong
// kind, a missing or repeated key and a short array are reported at the place the reader stopped.
#include "scanner/ollama_manifest.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "platform/text/text.h"

namespace tarnwell {
namespace {

// Nested containers deeper than this are refused, so a hostile file cannot exhaust the stack.
constexpr int kMaxDepth = 128;
// Found values quoted in messages are cut to this many bytes.
constexpr std::size_t kQuoteBytes = 64;

struct Failure {};  // thrown inside the reader only; parse_ollama_manifest turns it into the message

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Cuts valid UTF-8 to at most max bytes on a character boundary, marking the cut.
std::string clip(std::string s, std::size_t max) {
  if (s.size() <= max) return s;
  s.resize(boundary_before(s, max));
  return s + "\u2026";
}

std::string quote_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : clip(s, kQuoteBytes)) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          static constexpr char hex[] = "0123456789abcdef";
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

struct Number {
  std::string_view text;
  bool integer = true;  // no fraction, no exponent
  bool negative = false;
};

class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}

  std::expected<OllamaManifest, std::string> run() {
    try {
      OllamaManifest m = manifest();
      skip_ws();
      if (!eof()) fail_here("trailing characters");
      return m;
    } catch (const Failure&) { return std::unexpected(message_); }
  }

 private:
  std::string_view in_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  std::string message_;

  bool eof() const { return pos_ >= in_.size(); }
  char peek() const { return in_[pos_]; }
  void skip_ws() {
    while (!eof() && is_ws(peek())) ++pos_;
  }

  [[noreturn]] void fail_at(std::string_view what, std::size_t index) {
    const std::size_t end = std::min(index, in_.size());
    const auto before = in_.substr(0, end);
    const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    const std::size_t nl = before.rfind('\n');
    const std::size_t line_start = nl == std::string_view::npos ? 0 : nl + 1;
    const std::size_t column = index - line_start + 1;
    message_ = std::string(what) + " at line " + std::to_string(line) + " column " + std::to_string(column);
    throw Failure{};
  }
  // At the byte the reader is looking at (one past the end at the end of input).
  [[noreturn]] void fail_here(std::string_view what) { fail_at(what, pos_); }
  // At the last byte the reader consumed: the end of the token just read.
  [[noreturn]] void fail_after(std::string_view what) { fail_at(what, pos_ > 0 ? pos_ - 1 : 0); }

  void enter() {
    if (++depth_ > kMaxDepth) fail_here("recursion limit exceeded");
  }
  void leave() { --depth_; }

  // ---- Tokens --------------------------------------------------------------------------------------

  void literal(std::string_view word) {
    for (char c : word) {
      if (eof()) fail_here("EOF while parsing a value");
      if (peek() != c) fail_here("invalid literal");
      ++pos_;
    }
  }

  Number number() {
    const std::size_t start = pos_;
    Number n;
    auto digit = [&] { return !eof() && peek() >= '0' && peek() <= '9'; };
    auto need_digit = [&] {
      if (!digit()) fail_here(eof() ? "EOF while parsing a value" : "invalid number");
    };
    if (peek() == '-') {
      n.negative = true;
      ++pos_;
    }
    need_digit();
    if (peek() == '0') {
      ++pos_;
      if (digit()) fail_here("invalid number");
    } else {
      while (digit()) ++pos_;
    }
    if (!eof() && peek() == '.') {
      n.integer = false;
      ++pos_;
      need_digit();
      while (digit()) ++pos_;
    }
    if (!eof() && (peek() == 'e' || peek() == 'E')) {
      n.integer = false;
      ++pos_;
      if (!eof() && (peek() == '+' || peek() == '-')) ++pos_;
      need_digit();
      while (digit()) ++pos_;
    }
    n.text = in_.substr(start, pos_ - start);
    return n;
  }

  unsigned hex4() {
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
      if (eof()) fail_here("EOF while parsing a string");
      const char c = peek();
      unsigned d;
      if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
      else fail_here("invalid escape");
      v = v * 16 + d;
      ++pos_;
    }
    return v;
  }

  // One UTF-8 sequence starting at pos_ (a byte >= 0x80); rejects overlong forms, surrogates and values
  // above U+10FFFF.
  void utf8_sequence(std::string* out) {
    const auto b0 = static_cast<unsigned char>(peek());
    int extra;
    std::uint32_t cp;
    std::uint32_t min;
    if (b0 >= 0xC2 && b0 <= 0xDF) extra = 1, cp = b0 & 0x1F, min = 0x80;
    else if (b0 >= 0xE0 && b0 <= 0xEF) extra = 2, cp = b0 & 0x0F, min = 0x800;
    else if (b0 >= 0xF0 && b0 <= 0xF4) extra = 3, cp = b0 & 0x07, min = 0x10000;
    else fail_here("invalid unicode code point");
    const std::size_t start = pos_;
    ++pos_;
    for (int i = 0; i < extra; ++i) {
      if (eof()) fail_here("EOF while parsing a string");
      const auto b = static_cast<unsigned char>(peek());
      if ((b & 0xC0) != 0x80) fail_here("invalid unicode code point");
      cp = (cp << 6) | (b & 0x3F);
      ++pos_;
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) fail_at("invalid unicode code point", start);
    if (out) out->append(in_.substr(start, pos_ - start));
  }

  // The character a one-letter escape stands for, or 0 when the letter is none of JSON's.
  static char simple_escape(char e) {
    switch (e) {
      case '"': return '"';
      case '\\': return '\\';
      case '/': return '/';
      case 'b': return '\b';
      case 'f': return '\f';
      case 'n': return '\n';
      case 'r': return '\r';
      case 't': return '\t';
      default: return 0;
    }
  }

  // At the opening quote. With decode set, escapes must form real characters (no lone surrogates); a
  // string that is only skipped needs to be well-formed JSON, nothing more.
  void string(std::string* out, bool decode) {
    ++pos_;
    for (;;) {
      if (eof()) fail_here("EOF while parsing a string");
      const auto c = static_cast<unsigned char>(peek());
      if (c == '"') {
        ++pos_;
        return;
      }
      if (c < 0x20) fail_here("control character (\\u0000-\\u001F) found while parsing a string");
      if (c >= 0x80) {
        utf8_sequence(out);
        continue;
      }
      if (c != '\\') {
        if (out) *out += static_cast<char>(c);
        ++pos_;
        continue;
      }
      ++pos_;
      if (eof()) fail_here("EOF while parsing a string");
      const char e = peek();
      ++pos_;
      if (e == 'u') {
        unicode_escape(out, decode);
        continue;
      }
      const char plain = simple_escape(e);
      if (plain == 0) {
        --pos_;
        fail_here("invalid escape");
      }
      if (out) *out += plain;
    }
  }

  void unicode_escape(std::string* out, bool decode) {
    const unsigned first = hex4();
    if (first >= 0xDC00 && first <= 0xDFFF) {
      if (decode) fail_after("lone trailing surrogate in hex escape");
      if (out) append_utf8(*out, 0xFFFD);
      return;
    }
    if (first < 0xD800 || first > 0xDBFF) {
      if (out) append_utf8(*out, first);
      return;
    }
    if (in_.substr(pos_, 2) != "\\u") {
      if (decode) fail_after("lone leading surrogate in hex escape");
      if (out) append_utf8(*out, 0xFFFD);
      return;
    }
    pos_ += 2;
    const unsigned second = hex4();
    if (second < 0xDC00 || second > 0xDFFF) {
      if (decode) fail_after("lone leading surrogate in hex escape");
      if (out) {
        append_utf8(*out, 0xFFFD);
        append_utf8(*out, second >= 0xD800 && second <= 0xDBFF ? 0xFFFD : second);
      }
      return;
    }
    if (out) append_utf8(*out, 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00));
  }

  // ---- Values of no interest -----------------------------------------------------------------------

  void skip_value() {
    skip_ws();
    if (eof()) fail_here("EOF while parsing a value");
    switch (peek()) {
      case '{':
        object(false, [&](const std::string&) {
          colon();
          skip_value();
        });
        return;
      case '[':
        enter();
        ++pos_;
        skip_ws();
        if (!eof() && peek() == ']') {
          ++pos_;
          leave();
          return;
        }
        for (;;) {
          skip_value();
          if (!list_continues()) break;
        }
        leave();
        return;
      default: (void)scalar_description();
    }
  }

  // What stands at pos_, for an "invalid type" message. Scalars are consumed; an object or array is not.
  std::string scalar_description() {
    skip_ws();
    if (eof()) fail_here("EOF while parsing a value");
    switch (peek()) {
      case '{': return "map";
      case '[': return "sequence";
      case '"': {
        std::string s;
        string(&s, false);
        return "string " + quote_string(s);
      }
      case 't': literal("true"); return "boolean `true`";
      case 'f': literal("false"); return "boolean `false`";
      case 'n': literal("null"); return "null";
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) {
          const Number n = number();
          return std::string(n.integer ? "integer `" : "floating point `") + clip(std::string(n.text), 40) + "`";
        }
        fail_here("expected value");
    }
  }

  [[noreturn]] void wrong_type(std::string_view expected) {
    skip_ws();
    const bool container = !eof() && (peek() == '{' || peek() == '[');
    const std::string found = scalar_description();
    const std::string what = "invalid type: " + found + ", expected " + std::string(expected);
    if (container) fail_here(what);  // stopped at the opening bracket
    fail_after(what);
  }

  // ---- Containers ----------------------------------------------------------------------------------

  // After an element of a list: consumes "," (true) or "]" (false).
  bool list_continues() {
    skip_ws();
    if (eof()) fail_here("EOF while parsing a list");
    if (peek() == ']') {
      ++pos_;
      return false;
    }
    if (peek() != ',') fail_here("expected `,` or `]`");
    ++pos_;
    skip_ws();
    if (!eof() && peek() == ']') fail_here("trailing comma");
    return true;
  }

  // At '{'. Calls on_key for each key with the reader just after the key's closing quote; on_key reads
  // the colon and the value. Keys of an object that is only skipped are checked, not decoded.
  template <class OnKey>
  void object(bool typed, OnKey&& on_key) {
    enter();
    ++pos_;
    skip_ws();
    if (!eof() && peek() == '}') {
      ++pos_;
      leave();
      return;
    }
    for (;;) {
      skip_ws();
      if (eof()) fail_here("EOF while parsing an object");
      if (peek() != '"') fail_here("key must be a string");
      std::string key;
      string(typed ? &key : nullptr, typed);
      on_key(key);
      skip_ws();
      if (eof()) fail_here("EOF while parsing an object");
      if (peek() == '}') {
        ++pos_;
        break;
      }
      if (peek() != ',') fail_here("expected `,` or `}`");
      ++pos_;
      skip_ws();
      if (!eof() && peek() == '}') fail_here("trailing comma");
    }
    leave();
  }

  void colon() {
    skip_ws();
    if (eof()) fail_here("EOF while parsing an object");
    if (peek() != ':') fail_here("expected `:`");
    ++pos_;
  }

  // A struct of two fields in its positional form, at '['. first() and second() read one value each.
  template <class First, class Second>
  void pair(std::string_view struct_name, First&& first, Second&& second) {
    const std::string short_of = ", expected struct " + std::string(struct_name) + " with 2 elements";
    enter();
    ++pos_;
    skip_ws();
    if (eof()) fail_here("EOF while parsing a list");
    if (peek() == ']') {
      ++pos_;
      fail_after("invalid length 0" + short_of);
    }
    first();
    skip_ws();
    if (eof()) fail_here("EOF while parsing a list");
    if (peek() == ']') {
      ++pos_;
      fail_after("invalid length 1" + short_of);
    }
    if (peek() != ',') fail_here("expected `,` or `]`");
    ++pos_;
    skip_ws();
    if (!eof() && peek() == ']') fail_here("trailing comma");
    second();
    skip_ws();
    if (eof()) fail_here("EOF while parsing a list");
    if (peek() == ',') {
      ++pos_;
      skip_ws();
      fail_here(!eof() && peek() == ']' ? "trailing comma" : "trailing characters");
    }
    if (peek() != ']') fail_here("trailing characters");
    ++pos_;
    leave();
  }

  [[noreturn]] void duplicate(std::string_view key) { fail_after("duplicate field `" + std::string(key) + "`"); }
  [[noreturn]] void missing(std::string_view key) { fail_after("missing field `" + std::string(key) + "`"); }

  // ---- The manifest's own types --------------------------------------------------------------------

  std::string digest() {
    skip_ws();
    if (eof()) fail_here("EOF while parsing a value");
    if (peek() != '"') wrong_type("a string");
    std::string s;
    string(&s, true);
    return s;
  }

  std::uint64_t size() {
    skip_ws();
    if (eof()) fail_here("EOF while parsing a value");
    if (peek() != '-' && (peek() < '0' || peek() > '9')) wrong_type("u64");
    const Number n = number();
    std::uint64_t v = 0;
    if (n.integer && !n.negative) {
      const auto [end, ec] = std::from_chars(n.text.data(), n.text.data() + n.text.size(), v);
      if (ec == std::errc{} && end == n.text.data() + n.text.size()) return v;
    }
    fail_after(std::string("invalid type: ") + (n.integer ? "integer `" : "floating point `") +
               clip(std::string(n.text), 40) + "`, expected u64");
  }

  OllamaLayer layer() {
    skip_ws();
    if (eof()) fail_here("EOF while parsing a value");
    OllamaLayer out;
    if (peek() == '[') {
      pair(
          "OllamaLayer", [&] { out.digest = digest(); }, [&] { out.size = size(); });
      return out;
    }
    if (peek() != '{') wrong_type("struct OllamaLayer");
    std::optional<std::string> dig;
    std::optional<std::uint64_t> sz;
    object(true, [&](const std::string& key) {
      if (key == "digest") {
        if (dig) duplicate(key);
        colon();
        dig = digest();
      } else if (key == "size") {
        if (sz) duplicate(key);
        colon();
        sz = size();
      } else {
        colon();
        skip_value();
      }
    });
    if (!dig) missing("digest");
    if (!sz) missing("size");
    out.digest = std::move(*dig);
    out.size = *sz;
    return out;
  }

  std::vector<OllamaLayer> layer_list() {
    skip_ws();
    if (eof()) fail_here("EOF while parsing a value");
    if (peek() != '[') wrong_type("a sequence");
    std::vector<OllamaLayer> out;
    enter();
    ++pos_;
    skip_ws();
    if (!eof() && peek() == ']') {
      ++pos_;
      leave();
      return out;
    }
    do { out.push_back(layer()); } while (list_continues());
    leave();
    return out;
  }

  OllamaManifest manifest() {
    skip_ws();
    if (eof()) fail_here("EOF while parsing a value");
    OllamaManifest out;
    if (peek() == '[') {
      pair(
          "OllamaManifest", [&] { out.layers = layer_list(); }, [&] { out.config = layer(); });
      return out;
    }
    if (peek() != '{') wrong_type("struct OllamaManifest");
    std::optional<std::vector<OllamaLayer>> layers;
    std::optional<OllamaLayer> config;
    object(true, [&](const std::string& key) {
      if (key == "layers") {
        if (layers) duplicate(key);
        colon();
        layers = layer_list();
      } else if (key == "config") {
        if (config) duplicate(key);
        colon();
        config = layer();
      } else {
        colon();
        skip_value();
      }
    });
    if (!layers) missing("layers");
    if (!config) missing("config");
    out.layers = std::move(*layers);
    out.config = std::move(*config);
    return out;
  }
};

}  // namespace

std::expected<OllamaManifest, std::string> parse_ollama_manifest(std::string_view bytes) { return Reader(bytes).run(); }

}  // namespace tarnwell
