// Paths travel as lossy text (lossy_utf8): a name that is not UTF-8 reads with U+FFFD in it, and two names can
// read the same. These find the name on disk that such a text stands for, or say that no single one does.
#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarnwell {

// The text holds U+FFFD, so it may stand for a name that is not UTF-8.
bool holds_replacement_character(std::string_view text);

// "{text} matches no file or more than one file on disk; rename the file and scan again".
std::string lossy_match_failure(std::string_view text);

// The path that the text names on disk: the text itself when it holds no U+FFFD; else each component holding
// one is replaced by the one entry of its folder whose lossy name equals it (an entry named exactly so is one
// of them). No such entry, or more than one, in any folder fails with lossy_match_failure; so does a folder
// that cannot be listed. With keep_leaf the last component stays as written (its item need not be on disk).
std::expected<std::filesystem::path, std::string> resolve_lossy_path(const std::string& text, bool keep_leaf = false);

}  // namespace tarnwell
