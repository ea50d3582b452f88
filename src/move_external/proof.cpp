/*
 * Supplies the evidence the move engine needs before it removes an original: random tokens written
 * as marker files into a temporary folder and read back, a comparison of a copy with its original,
 * and a test of whether a file system keeps inode numbers. same_content picks the comparison by
 * entry kind: links by their text, folders by recursing through same_folder, and regular files by
 * size and then bytes through same_bytes. Each lookup goes through a directory descriptor and
 * opens with O_NOFOLLOW.
 */
#include "move_external/proof.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <set>

#include "platform/fs/changes.h"
#include "platform/fs/dir.h"
#include "platform/fs/error.h"
#include "platform/fs/file_io.h"
#include "platform/fs/unique_fd.h"

namespace tarnwell {
namespace {

constexpr std::size_t kTokenBytes = 16;
constexpr const char* kMarker = ".tarnwell-move-marker";
// Magic numbers of statfs(2): these number files afresh at a mount, or whenever they like.
constexpr long kMsdosMagic = 0x4d44, kExfatMagic = 0x2011BAB0, kFuseMagic = 0x65735546;

// Each chunk read from a is matched by reading b until the same count arrives; a read error or b
// ending early gives false. When a reaches its end, b must end too: a has 5 bytes and b has 6, the
// 5 match, then the one-byte read of b returns 1, so false.
bool same_bytes(int a, int b) {
  constexpr std::size_t kChunk = 128 * 1024;
  auto left = std::make_unique_for_overwrite<char[]>(kChunk), right = std::make_unique_for_overwrite<char[]>(kChunk);
  for (;;) {
    ssize_t n = ::read(a, left.get(), kChunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    std::size_t got = 0;
    while (got < static_cast<std::size_t>(n)) {
      ssize_t m = ::read(b, right.get() + got, static_cast<std::size_t>(n) - got);
      if (m < 0 && errno == EINTR) continue;
      if (m <= 0) return false;
      got += static_cast<std::size_t>(m);
    }
    if (std::char_traits<char>::compare(left.get(), right.get(), got) != 0) return false;
    if (n == 0) {
      char extra = 0;
      return ::read(b, &extra, 1) == 0;
    }
  }
}

UniqueFd open_regular(int dir, const std::string& name) {
  // O_NONBLOCK keeps a FIFO from blocking the open. Anything that is not a regular file, found by
  // fstat after opening, yields an empty descriptor.
  UniqueFd fd{::openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY)};
  struct stat st {};
  if (!fd.ok() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return UniqueFd{};
  return fd;
}

bool same_folder(int copy, int original, bool partial) {
  auto copied = list_dir(copy), kept = list_dir(original);
  if (!copied || !kept) return false;
  // In partial mode the original may have lost entries, so counts may differ. The loop covers only
  // names still in the original, and each must exist in the copy with equal content.
  if (!partial && copied->size() != kept->size()) return false;
  std::set<std::string> names;
  for (const DirItem& item : *copied) names.insert(item.name);
  for (const DirItem& item : *kept)
    if (!names.contains(item.name) || !same_content(copy, item.name, original, item.name, partial)) return false;
  return true;
}

}  // namespace

std::string new_move_token() {
  unsigned char bytes[kTokenBytes];
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked, so it is called again for the rest, and EINTR is
  // retried.
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {};  // no token: nothing can be proven by one, so nothing is removed by one
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  // Each byte becomes two lowercase hex digits, so 16 bytes give a 32-character token; 0x3f gives
  // "3f".
  for (unsigned char b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

std::string marker_name(const std::string& item_name) {
  // An item that itself bears the marker's name gets a marker with "-2" appended, so the two never
  // share a name in the temporary folder.
  return item_name == kMarker ? std::string(kMarker) + "-2" : std::string(kMarker);
}

std::expected<void, std::string> write_marker(int temp_dir, const std::string& item_name, const std::string& token) {
  // An empty token is refused, so no marker is ever empty. O_EXCL fails if a marker is already
  // there.
  if (token.empty()) return std::unexpected(os_error_text(EIO));
  UniqueFd fd{
      ::openat(temp_dir, marker_name(item_name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
  if (!fd.ok()) return std::unexpected(os_error_text(errno));
  if (!write_all(fd.get(), token)) return std::unexpected(os_error_text(errno));
  if (fd.close() != 0) return std::unexpected(os_error_text(errno));
  return {};
}

bool holds_marker(int dir, const std::string& temp, const std::string& item_name, const std::string& token) {
  // The read is capped at 4096 bytes, does not follow a link, and must equal the token exactly.
  if (token.empty() || temp.empty()) return false;
  auto folder = open_folder(dir, temp);
  if (!folder) return false;
  auto text = read_whole_file_at(folder->get(), marker_name(item_name).c_str(),
                                 ReadFileOptions{.max_bytes = 4096, .follow_link = false});
  return text && *text == token;
}

bool keeps_inode_numbers(int dir_fd) {
  struct statfs fs {};
  if (::fstatfs(dir_fd, &fs) != 0) return false;
  const long type = static_cast<long>(fs.f_type);
  // A failed fstatfs counts as not keeping, while any type not listed counts as keeping.
  return type != kMsdosMagic && type != kExfatMagic && type != kFuseMagic;
}

bool same_content(int copy_dir, const std::string& copy, int original_dir, const std::string& original,
                  bool original_partly_removed) {
  auto a = identity_at(copy_dir, copy), b = identity_at(original_dir, original);
  if (!a || !b || a->kind != b->kind) return false;
  switch (a->kind) {
    case FileType::Link: {
      auto x = read_link_at(copy_dir, copy), y = read_link_at(original_dir, original);
      return x && y && *x == *y;
    }
    case FileType::Dir: {
      auto x = open_folder(copy_dir, copy), y = open_folder(original_dir, original);
      return x && y && same_folder(x->get(), y->get(), original_partly_removed);
    }
    case FileType::File: {
      // Sizes are compared first, so files of different length are never read.
      if (a->size != b->size) return false;
      UniqueFd x = open_regular(copy_dir, copy), y = open_regular(original_dir, original);
      return x.ok() && y.ok() && same_bytes(x.get(), y.get());
    }
    default: return false;
  }
}

}  // namespace tarnwell
