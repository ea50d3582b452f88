// DeletionDate of a trash info file: "YYYY-MM-DDThh:mm:ss" in local time.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwell {

std::string deletion_date_now();
// Unix seconds; 0 for anything but a valid date in that exact form.
std::int64_t parse_deletion_date(std::string_view text);

}  // namespace tarnwell
