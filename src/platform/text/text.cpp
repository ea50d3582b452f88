#include "platform/text/text.h"

#include <algorithm>
#include <span>
#include <vector>

namespace tarnwell {
namespace {

struct CaseMapping {
  char32_t code;
  char32_t to[3];  // unused places are 0
};
struct CodeRange {
  char32_t first, last;
};

#include "platform/text/case_tables.inc"

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not one (overlongs, surrogates and
// values above U+10FFFF are invalid, as in the WHATWG decoder).
std::size_t valid_sequence(std::string_view s, std::size_t i, char32_t& cp) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < len; ++k) {
    if (i + k >= s.size()) return 0;
    unsigned char d = b(i + k);
    if (k == 1 ? (d < lo || d > hi) : (d < 0x80 || d > 0xBF)) return 0;
    cp = (cp << 6) | (d & 0x3F);
  }
  return len;
}

// How many bytes the maximal invalid prefix at s[i] spans (the longest start of a valid sequence, at least 1).
std::size_t invalid_span(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) len = 2;
  else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else return 1;
  std::size_t k = 1;
  for (; k < len && i + k < s.size(); ++k) {
    unsigned char d = b(i + k);
    if (k == 1 ? (d < lo || d > hi) : (d < 0x80 || d > 0xBF)) break;
  }
  return k;
}

// The code points of the text, each invalid sequence as U+FFFD.
std::vector<char32_t> decode(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    if (std::size_t n = valid_sequence(s, i, cp)) {
      out.push_back(cp);
      i += n;
    } else {
      out.push_back(0xFFFD);
      i += invalid_span(s, i);
    }
  }
  return out;
}

bool in_ranges(std::span<const CodeRange> ranges, char32_t c) {
  auto it =
      std::upper_bound(ranges.begin(), ranges.end(), c, [](char32_t v, const CodeRange& r) { return v < r.first; });
  return it != ranges.begin() && c <= std::prev(it)->last;
}

const CaseMapping* find_mapping(std::span<const CaseMapping> table, char32_t c) {
  auto it =
      std::lower_bound(table.begin(), table.end(), c, [](const CaseMapping& m, char32_t v) { return m.code < v; });
  return it != table.end() && it->code == c ? &*it : nullptr;
}

void append_mapped(std::string& out, std::span<const CaseMapping> table, char32_t c) {
  const CaseMapping* m = find_mapping(table, c);
  if (!m) return append_utf8(out, c);
  for (char32_t t : m->to)
    if (t) append_utf8(out, t);
}

bool is_cased(char32_t c) { return in_ranges(kCasedRanges, c); }
bool is_case_ignorable(char32_t c) { return in_ranges(kCaseIgnorableRanges, c); }

// Final_Sigma: a cased letter, then case-ignorable ones, before; no case-ignorable ones then a cased letter after.
bool is_final_sigma(const std::vector<char32_t>& text, std::size_t i) {
  bool after_cased = false;
  for (std::size_t j = i; j-- > 0;) {
    if (is_cased(text[j])) {
      after_cased = true;
      break;
    }
    if (!is_case_ignorable(text[j])) break;
  }
  if (!after_cased) return false;
  for (std::size_t j = i + 1; j < text.size(); ++j) {
    if (is_cased(text[j])) return false;
    if (!is_case_ignorable(text[j])) break;
  }
  return true;
}

bool is_ascii(std::string_view s) {
  return std::none_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

std::string ascii_mapped(std::string_view s, char from, char to) {
  std::string out(s);
  for (char& c : out)
    if (c >= from && c <= static_cast<char>(from + 25)) c = static_cast<char>(c - from + to);
  return out;
}

bool is_continuation(std::string_view s, std::size_t i) { return (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80; }

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    char32_t cp;
    std::size_t n = valid_sequence(bytes, i, cp);
    if (n) {
      out.append(bytes.substr(i, n));
      i += n;
      continue;
    }
    out += "\xEF\xBF\xBD";
    i += invalid_span(bytes, i);
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) out += static_cast<char>(cp);
  else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::size_t boundary_before(std::string_view text, std::size_t pos) {
  pos = std::min(pos, text.size());
  while (pos > 0 && pos < text.size() && is_continuation(text, pos)) --pos;
  return pos;
}

std::size_t boundary_after(std::string_view text, std::size_t pos) {
  pos = std::min(pos, text.size());
  while (pos < text.size() && is_continuation(text, pos)) ++pos;
  return pos;
}

std::string_view first_characters(std::string_view text, std::size_t n) {
  std::size_t end = 0;
  for (std::size_t count = 0; end < text.size() && count < n; ++count) end = boundary_after(text, end + 1);
  return text.substr(0, end);
}

std::string unicode_lower(std::string_view text) {
  if (is_ascii(text)) return ascii_mapped(text, 'A', 'a');
  const std::vector<char32_t> cps = decode(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < cps.size(); ++i) {
    if (cps[i] == 0x03A3 && is_final_sigma(cps, i)) append_utf8(out, 0x03C2);
    else append_mapped(out, kLowerMappings, cps[i]);
  }
  return out;
}

std::string unicode_upper(std::string_view text) {
  if (is_ascii(text)) return ascii_mapped(text, 'a', 'A');
  std::string out;
  out.reserve(text.size());
  for (char32_t c : decode(text)) append_mapped(out, kUpperMappings, c);
  return out;
}

std::string simple_upper(std::string_view text) {
  if (is_ascii(text)) return ascii_mapped(text, 'a', 'A');
  std::string out;
  out.reserve(text.size());
  for (char32_t c : decode(text)) {
    const CaseMapping* m = find_mapping(kUpperMappings, c);
    // A multi-character mapping has no one-to-one form in the full table; the character stays.
    append_utf8(out, m && m->to[1] == 0 ? m->to[0] : c);
  }
  return out;
}

std::string upper_first(std::string_view text) {
  if (text.empty()) return {};
  const std::size_t first = boundary_after(text, 1);
  return unicode_upper(text.substr(0, first)) + std::string(text.substr(first));
}

bool is_white_space(char32_t c) { return in_ranges(kWhiteSpaceRanges, c); }

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t cp;
    std::size_t n = valid_sequence(text, begin, cp);
    if (n == 0 || !is_white_space(cp)) break;
    begin += n;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t start = boundary_before(text, end - 1);
    char32_t cp;
    if (valid_sequence(text, start, cp) != end - start || !is_white_space(cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace tarnwell
