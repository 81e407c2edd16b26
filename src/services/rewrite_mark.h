// The mark of a rewrite under way: a small file beside the list, made and synced before
// the list is opened for output and removed once the list is whole again, so that a run
// after one that was cut off (SIGKILL, a power loss) knows that the list may be short
// and the backup holds its old bytes, and never copies a short list over that backup.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vorak::services {

// What a mark says: the backup the list is rewritten from, told in a way that survives a
// reboot and a file system without lasting inode numbers (FAT on an SD card), and
// whether the list was there before the rewrite.
struct RewriteMark {
  bool listExisted = false;
  std::int64_t backupSize = 0;       // bytes
  std::int64_t backupModified = 0;   // last change of its data, nanoseconds since the epoch
  std::uint64_t backupChecksum = 0;  // XXH64 of its bytes (text/checksum.h)
  bool operator==(const RewriteMark&) const = default;
};

// The largest mark this program writes, with room to spare: a file under the mark's name
// that holds more is not one.
inline constexpr std::size_t markSizeLimit = 512;

// The text of a mark: a first line that says whose it is and its form, then one line a
// field.
std::string markText(const RewriteMark& mark);

// Reads the text of a mark into `mark`; false where it is not a mark in the form this
// program writes (another program's file, or one changed since).
bool readMarkText(std::string_view text, RewriteMark& mark);

// Where the mark of a rewrite of the list lies: in the directory of `listPath` (the list
// on disk), named after the last component of the list's shaped name `shapedList`, upper
// case as shaping leaves it, with a dot before it and ".vorak-rewrite" after it.
std::string markPathFor(const std::string& listPath, const std::string& shapedList);

// Puts the mark `mark` of the rewrite of the list `listName` under `path` so that after a
// power loss the name holds it whole or not at all: written to a file of its own beside
// it (`path` with ".new" after it, made new), synced, renamed over `path`, and the
// directory synced. Raises, the list untouched, where that cannot be done, concerning
// the file whose step failed.
void placeMark(const std::string& path, const RewriteMark& mark, const std::string& listName);

// After the lock on the list's directory and before the copy: where a mark of a rewrite of
// the list `listName` is there, the run before this one was cut off in that rewrite, or
// in putting the list back. Where the backup `backupName` is the one the mark names and
// the list is what a rewrite or a put-back cut off leaves (text/cut_off_rewrite.h), the
// list is put back from the backup and synced (a list that was new is removed instead),
// the mark removed, one line says so, and the run goes on. Anything else (no backup,
// another backup, a list changed since, a mark this program did not write) raises 75
// with a detail that says what was found, nothing touched.
void recoverCutOffRewrite(const std::string& listName, const std::string& backupName);

}  // namespace vorak::services
