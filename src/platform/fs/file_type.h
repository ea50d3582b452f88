// The one file-type enum, from a stat mode or a directory listing.
#pragma once

namespace tarnwell {

enum class FileType { File, Dir, Link, Other };

// From st_mode (the S_IFMT bits).
FileType file_type_of_mode(unsigned mode);

}  // namespace tarnwell
