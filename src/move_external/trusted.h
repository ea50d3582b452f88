// Folders the user chose in the app's own folder dialog during this run; the only lock of the program.
#pragma once
#include <filesystem>
#include <mutex>
#include <vector>

namespace tarnwell {

class TrustedMoveDestinations {
 public:
  // Adds a canonical folder path (once, by path equality).
  void insert(const std::filesystem::path& canonical);
  bool contains(const std::filesystem::path& canonical) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::filesystem::path> members_;
};

}  // namespace tarnwell
