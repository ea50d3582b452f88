#include "platform/system/busy_paths.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "platform/fs/paths.h"

namespace tarnwell {

std::string busy_message(const std::string& path) {
  return path + " is being moved; try again when the move has finished";
}

BusyPaths::Claim::Claim(Claim&& o) noexcept : owner_(std::exchange(o.owner_, nullptr)), keys_(std::move(o.keys_)) {}

BusyPaths::Claim& BusyPaths::Claim::operator=(Claim&& o) noexcept {
  if (this != &o) {
    release();
    owner_ = std::exchange(o.owner_, nullptr);
    keys_ = std::move(o.keys_);
  }
  return *this;
}

BusyPaths::Claim::~Claim() { release(); }

void BusyPaths::Claim::release() {
  if (!owner_) return;
  std::scoped_lock lock{owner_->mutex_};
  for (const std::string& key : keys_) {
    auto it = std::find(owner_->keys_.begin(), owner_->keys_.end(), key);
    if (it != owner_->keys_.end()) owner_->keys_.erase(it);
  }
  owner_ = nullptr;
  keys_.clear();
}

bool BusyPaths::meets(const std::string& key) const {
  return std::any_of(keys_.begin(), keys_.end(), [&](const std::string& busy) {
    return is_same_or_below(key, busy) || is_same_or_below(busy, key);
  });
}

std::expected<BusyPaths::Claim, std::size_t> BusyPaths::claim(const std::vector<std::filesystem::path>& paths) {
  std::vector<std::string> keys;
  keys.reserve(paths.size());
  for (const auto& p : paths) keys.push_back(path_key(p));
  std::scoped_lock lock{mutex_};
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (meets(keys[i])) return std::unexpected(i);
  keys_.insert(keys_.end(), keys.begin(), keys.end());
  return Claim(this, std::move(keys));
}

bool BusyPaths::touches_busy(const std::filesystem::path& p) const {
  std::string key = path_key(p);
  std::scoped_lock lock{mutex_};
  return meets(key);
}

BusyPaths& busy_paths() {
  static BusyPaths paths;
  return paths;
}

}  // namespace tarnwell
