#include "platform/name_identity.h"

#include <sys/stat.h>

namespace tarnwell {

std::optional<NameIdentity> name_identity(const std::filesystem::path& p) {
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) return std::nullopt;
  return NameIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                      static_cast<std::uint64_t>(st.st_nlink), file_type_of_mode(st.st_mode)};
}

}  // namespace tarnwell
