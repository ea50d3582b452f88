// The paths that moves of this process are working on. A busy path makes everything below it busy too; a trash,
// restore, delete or move that would touch a busy path, or a path above one, fails at once instead of waiting
// for the move. Paths are compared component by component as given, so callers pass canonical forms (a move its
// canonical sources, the trash commands canonical_path_keep_leaf of theirs).
#pragma once
#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace tarnwell {

// "{path} is being moved; try again when the move has finished"
std::string busy_message(const std::string& path);

class BusyPaths {
 public:
  // Releases its paths when it ends.
  class Claim {
   public:
    Claim() = default;
    Claim(Claim&& o) noexcept;
    Claim& operator=(Claim&& o) noexcept;
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;
    ~Claim();

   private:
    friend class BusyPaths;
    Claim(BusyPaths* owner, std::vector<std::string> keys) : owner_(owner), keys_(std::move(keys)) {}
    void release();
    BusyPaths* owner_ = nullptr;
    std::vector<std::string> keys_;
  };

  // Marks all the paths busy, or none: when one of them meets a path already busy (the same, below or above),
  // the error is its index, and nothing is claimed.
  std::expected<Claim, std::size_t> claim(const std::vector<std::filesystem::path>& paths);
  // Whether the path is busy or lies above a busy path.
  bool touches_busy(const std::filesystem::path& p) const;

 private:
  bool meets(const std::string& key) const;  // mutex_ held
  mutable std::mutex mutex_;
  std::vector<std::string> keys_;  // path_key of each claimed path; one entry per claim of it
};

// The one set of the process, shared by the move engine and the trash commands.
BusyPaths& busy_paths();

}  // namespace tarnwell
