#include "move_external/trusted.h"

#include <algorithm>
#include <system_error>

#include "platform/own_data/folders.h"

namespace tarnwell {

std::expected<void, std::string> TrustedMoveDestinations::try_insert(const std::filesystem::path& canonical) {
  try {
    std::scoped_lock lock{mutex_};
    if (std::none_of(members_.begin(), members_.end(), [&](const auto& m) { return paths_equal(m, canonical); }))
      members_.push_back(canonical);
    return {};
  } catch (const std::system_error&) { return std::unexpected(std::string(kTrustUnavailableMessage)); }
}

std::expected<bool, std::string> TrustedMoveDestinations::try_contains(const std::filesystem::path& canonical) const {
  try {
    std::scoped_lock lock{mutex_};
    return std::any_of(members_.begin(), members_.end(), [&](const auto& m) { return paths_equal(m, canonical); });
  } catch (const std::system_error&) { return std::unexpected(std::string(kTrustUnavailableMessage)); }
}

}  // namespace tarnwell
