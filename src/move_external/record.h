// A move's own record of what it makes outside the data folder: each call that moves anything keeps
// a file under data_dir()/moves, locked for the whole call, that names every temporary it creates and every
// original it sets aside, by path, device and inode, and the stage each item has reached. A record whose owner
// died is taken over by recover_interrupted_moves, which acts only on what is proven to be the move's own: an
// item that had been checked is completed (or, when its copy is no longer where the old path leads, left as it
// is), any other is put back, and an entry that no longer matches the disk is dropped without touching anything.
// On the destination, which may have been unplugged and plugged back since, the proof is the token in the
// temporary folder's marker and a copy's content equal to its original (move_external/proof.h); numbers count
// there only on a file system that keeps them. Nothing is ever removed because of its name.
#pragma once
#include <cstdint>
#include <expected>
#include <string>

#include "platform/fs/changes.h"
#include "platform/fs/file_identity.h"
#include "platform/own_data/record_file.h"

namespace tarnwell {

// Whether `name` in the folder `dir` (AT_FDCWD with a path) is the recorded entry; a link is not followed.
bool holds(int dir, const std::string& name, const FileIdentity& id);

// One item moved across file systems. Names are single components inside their folders.
struct MoveEntry {
  // Copying: the temporary folder exists and is being filled. Copied: the copy is complete inside it, or
  // already under its own name. Switching: a link was made beside the old path, and the exchange may have put
  // the original in its place. Checked: the original was compared and found unchanged: the move stands.
  // Renaming: on one file system, the item is being renamed into the destination and, when link_text is set,
  // a link made at its old path.
  enum class Stage { Copying, Copied, Switching, Checked, Renaming } stage = Stage::Copying;
  std::string destination;    // the folder the copy goes into
  std::string temp;           // the temporary folder there that holds the copy until it is placed
  std::string name;           // the item's name, at its old place and in the destination
  std::string source_folder;  // the canonical folder that holds the old path
  std::string aside;          // the link's temporary name beside the old path; the original's after the exchange
  std::string spare;          // where a swap without RENAME_EXCHANGE keeps the original for a moment
  std::string link_text;      // what the link holds
  std::string token;          // random; the temporary folder's marker holds it (move_external/proof.h)
  FileIdentity temp_id, copy_id, original_id, link_id;
};

class MoveRecord {
 public:
  // Writes the item's state (the file is created with the first); it is durable after the next sync.
  std::expected<void, std::string> note(std::size_t item, const MoveEntry& entry);
  std::expected<void, std::string> sync();
  // The call has ended: nothing of it is left to recover.
  ~MoveRecord() { file_.remove(); }

 private:
  RecordFile file_;
};

// Completes or puts back the items of every record whose call has ended without finishing (a kill, a power
// loss); records of calls still running, here or in another process, are left to them. Runs at the start of
// every move and of the program. Reports nothing: what it cannot settle stays as it is.
void recover_interrupted_moves();

}  // namespace tarnwell
