#include "scanner/scan_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <iterator>
#include <thread>
#include <unordered_map>

#include "platform/unique_fd.h"
#include "scanner/loose.h"

namespace tarnwell {
namespace {

void append(ScanResult& result, ScannerOutput&& output) {
  std::move(output.models.begin(), output.models.end(), std::back_inserter(result.models));
  std::move(output.errors.begin(), output.errors.end(), std::back_inserter(result.errors));
}

// Runs the scanners on threads of their own, all started before any is joined. A scanner that throws
// contributes only the crash line at its place.
void run_scanner_threads(const std::vector<ScannerFn>& scanners, ScanResult& result) {
  struct Slot {
    std::optional<ScannerOutput> output;
    std::thread thread;
  };
  std::vector<Slot> slots(scanners.size());
  for (std::size_t i = 0; i < scanners.size(); ++i) {
    slots[i].thread = std::thread([&scanner = scanners[i], &slot = slots[i]] {
      try {
        slot.output = scanner();
      } catch (...) { slot.output.reset(); }
    });
  }
  for (auto& slot : slots) {
    slot.thread.join();
    if (!slot.output) {
      result.errors.emplace_back(kScannerCrashLine);
      continue;
    }
    append(result, std::move(*slot.output));
  }
}

void add_loose(ScanResult& result) {
  std::unordered_set<std::string> claimed;
  for (const auto& m : result.models)
    for (const auto& p : m.allPaths) claimed.insert(p);
  append(result, scan_loose(claimed));
}

}  // namespace

ScanResult run_scan(bool include_loose) { return run_scan_with(default_scanners(), include_loose); }

ScanResult run_scan_with(const std::vector<ScannerFn>& scanners, bool include_loose) {
  ScanResult result;
  run_scanner_threads(scanners, result);
  if (include_loose) add_loose(result);
  apply_id_suffixes(result.models);
  apply_partial_hashes(result.models);
  result.summary = compute_summary(result.models);
  return result;
}

void apply_id_suffixes(std::vector<ModelEntry>& models) {
  std::unordered_map<std::string, std::uint64_t> seen;
  for (auto& m : models) {
    auto& n = seen[m.id];
    if (n == 0) {
      n = 1;
      continue;
    }
    // Only base ids are counted: the suffixed id is not entered.
    std::string base = m.id;
    m.id = base + "~" + std::to_string(n);
    ++n;
  }
}

std::optional<std::string> partial_hash(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  const UniqueFd guard(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::array<unsigned char, HASH_CHUNK_BYTES> buf;
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  std::size_t wanted = PARTIAL_HASH_BYTES;
  while (wanted > 0) {
    ssize_t n = ::read(fd, buf.data(), std::min(wanted, buf.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      hash ^= buf[static_cast<std::size_t>(i)];
      hash *= 0x100000001b3ULL;
    }
    wanted -= static_cast<std::size_t>(n);
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return std::string(text);
}

void apply_partial_hashes(std::vector<ModelEntry>& models) {
  std::unordered_map<std::uint64_t, std::uint64_t> sizes;
  for (const auto& m : models)
    if (m.sizeBytes >= HASH_MIN_BYTES) ++sizes[m.sizeBytes];
  for (auto& m : models)
    if (m.sizeBytes >= HASH_MIN_BYTES && sizes[m.sizeBytes] >= 2) m.partialHash = partial_hash(m.primaryPath);
}

ScanSummary compute_summary(const std::vector<ModelEntry>& models) {
  ScanSummary s;
  for (const auto& m : models) {
    const std::uint64_t b = m.reclaimableBytes;
    switch (m.source) {
      case ModelSource::Ollama: s.ollamaBytes += b; break;
      case ModelSource::LmStudio: s.lmStudioBytes += b; break;
      case ModelSource::HuggingFace: s.huggingFaceBytes += b; break;
      case ModelSource::Loose: s.looseBytes += b; break;
      case ModelSource::Whisper: s.whisperBytes += b; break;
      case ModelSource::ComfyUi: s.comfyUiBytes += b; break;
      case ModelSource::CodingCache: s.codingCacheBytes += b; break;
      case ModelSource::Custom: s.customBytes += b; break;
    }
    s.totalBytes += b;
  }
  return s;
}

Json scan_all(bool include_loose) { return to_json(run_scan(include_loose)); }

Json get_disk_usage() { return to_json(run_scan(false).summary); }

}  // namespace tarnwell
