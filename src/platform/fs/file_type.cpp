/*
 * Maps a stat mode to FileType by testing for a regular file, a folder and a link in turn, with
 * anything else giving Other.
 */
#include "platform/fs/file_type.h"

#include <sys/stat.h>

namespace tarnwell {

FileType file_type_of_mode(unsigned mode) {
  if (S_ISREG(mode)) return FileType::File;
  if (S_ISDIR(mode)) return FileType::Dir;
  if (S_ISLNK(mode)) return FileType::Link;
  return FileType::Other;
}

}  // namespace tarnwell
