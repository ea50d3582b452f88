// The one place where errno becomes text.
#pragma once
#include <string>
#include <system_error>

namespace tarnwell {

// "No such file or directory (os error 2)".
std::string os_error_text(int err);
// The same for an error_code of the system category; other categories give their own message.
std::string os_error_text(const std::error_code& ec);

}  // namespace tarnwell
