#include "move_external/trusted.h"

#include <algorithm>

#include "platform/folders.h"

namespace tarnwell {

void TrustedMoveDestinations::insert(const std::filesystem::path& canonical) {
  std::scoped_lock lock{mutex_};
  if (std::none_of(members_.begin(), members_.end(), [&](const auto& m) { return paths_equal(m, canonical); }))
    members_.push_back(canonical);
}

bool TrustedMoveDestinations::contains(const std::filesystem::path& canonical) const {
  std::scoped_lock lock{mutex_};
  return std::any_of(members_.begin(), members_.end(), [&](const auto& m) { return paths_equal(m, canonical); });
}

}  // namespace tarnwell
