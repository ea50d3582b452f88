// The scan run: seven scanners on threads of their own, then loose files, unique ids, partial hashes, totals.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "scanner/model.h"
#include "scanner/scanners.h"

namespace tarnwell {

inline constexpr std::uint64_t HASH_MIN_BYTES = 50'000'000ULL;
inline constexpr std::size_t PARTIAL_HASH_BYTES = 65'536;
inline constexpr std::size_t HASH_CHUNK_BYTES = 8'192;
inline constexpr const char* kScannerCrashLine = "A scanner crashed; results may be incomplete";

ScanResult run_scan(bool include_loose);
ScanResult run_scan_with(const std::vector<ScannerFn>& scanners, bool include_loose);

// The stages of the run, exposed for the tests.
// A file (device and inode, the last name not followed) reached more than once keeps the first row that
// reached it; its other names that are other hard links join that row's allPaths. A one-file row whose file
// has more links than names reached frees nothing: reclaimableBytes 0.
void keep_one_row_per_file(std::vector<ModelEntry>& models);
// A row whose primaryPath is a symbolic link (a model moved away) frees nothing: reclaimableBytes 0 and the
// description "Moved to <the link's canonical target>".
// The page reads the target back from behind this prefix (movedPrefix in ui/src/model.ts): the two must agree.
inline constexpr std::string_view kMovedToPrefix = "Moved to ";
void mark_moved_models(std::vector<ModelEntry>& models);
void apply_id_suffixes(std::vector<ModelEntry>& models);
void apply_partial_hashes(std::vector<ModelEntry>& models);
ScanSummary compute_summary(const std::vector<ModelEntry>& models);
// FNV-1a 64 over the first 64 KiB of a regular file; absent when it cannot be read.
std::optional<std::string> partial_hash(const std::string& path);

// Command bodies.
Json scan_all(bool include_loose);
Json get_disk_usage();

}  // namespace tarnwell
