// Folders the user chose in the app's own folder dialog during this run; one lock guards the set.
#pragma once
#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace tarnwell {

inline constexpr const char* kTrustUnavailableMessage = "Destination trust state is unavailable";

class TrustedMoveDestinations {
 public:
  // Adds a canonical folder path (once, by path equality). A lock that cannot be taken gives
  // kTrustUnavailableMessage instead of an exception.
  std::expected<void, std::string> try_insert(const std::filesystem::path& canonical);
  std::expected<bool, std::string> try_contains(const std::filesystem::path& canonical) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::filesystem::path> members_;
};

}  // namespace tarnwell
