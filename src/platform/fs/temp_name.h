// The one form of the program's temporary names, for the data files' atomic writes and for the moves:
// ".<name>.tarnwell-<pid>-<n>", hidden beside the name it stands in for.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwell {

// A name no other call of this process has had; with the pid, none a running copy of the program has either.
// Another machine on a shared drive can still have made it, so it is created with O_EXCL or mkdir, never
// assumed free. A long name is cut so that the whole stays within the 255 bytes of a file name.
std::string temporary_name(std::string_view name);

// The pid in a temporary name made by temporary_name(name), or none for any other name.
std::optional<std::uint64_t> temporary_owner(std::string_view temp, std::string_view name);

}  // namespace tarnwell
