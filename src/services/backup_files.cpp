#include "services/backup_files.h"

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/os.h"
#include "services/error_numbers.h"
#include "services/file_names.h"
#include "services/held_files.h"
#include "services/rewrite_mark.h"
#include "services/run_error.h"
#include "services/text_files.h"

namespace vorak {
namespace {

using platform::FileHandle;
using platform::Status;

// One of the two files as the copy check found it, and held from then on.
struct HeldFile {
  std::string name;                 // as the program named it
  std::string shaped;               // its shaped name
  FileOnDisk onDisk;                // the entry found for it in any letter case
  bool exists = false;              // whether the check found a file there
  platform::FileIdentity identity;  // what the check saw
  FileHandle handle = -1;           // open for reading since the check; -1: not held
};

// What the last look saw, and what the check holds since.
struct Held {
  bool checked = false;  // both names could be shaped, and the look ran
  HeldFile list;
  HeldFile backup;
  FileHandle listOutput = -1;  // the list as opened for the rewrite, for its put-back
  bool checksumTaken = false;          // whether the copy check took the backup's checksum
  std::uint64_t backupChecksum = 0;    // then: the checksum of the bytes it compared
  // Whether the checked files' times are coarse (no part below the second), so that a
  // change within one step of them leaves them as they were; the backup's bytes are then
  // looked at again, by `backupSum`, the sum of its bytes at the check.
  bool coarseTimes = false;
  std::uint64_t backupSum = 0;
};
Held held;

// The lock on the list's directory: a descriptor held until the process ends.
FileHandle directoryLock = -1;

// Closes `handle` where it is open; allocates nothing.
void release(FileHandle& handle) {
  if (handle == -1) return;
  platform::os().closeFile(handle);
  handle = -1;
}

// The directory part of a path found on disk ("/" for a file in the root).
std::string directoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return path.substr(0, slash == 0 ? 1 : slash);
}

// The words for a look that the system refused: its reason, where it gave one, and that
// the list `listName` was left unchanged.
std::string refusedLook(const Status& status, const std::string& listName) {
  const std::string reason = status.addedReason();
  return (reason.empty() ? "" : reason + "; ") + listName + " was left unchanged";
}

// What `file`'s name stands for now: false when nothing is there; raises when the system
// cannot tell, and for anything that is no disk file. `listName` is for the words.
bool lookAt(HeldFile& file, const std::string& listName) {
  const Status status = platform::os().fileIdentity(file.onDisk.path, file.identity);
  if (status == Status::fileNotFound || status == Status::pathNotFound) return false;
  if (status != Status::ok) {
    raiseRunError(errorNumberFor(FileRequest::look, status), file.onDisk.label,
                  refusedLook(status, listName));
  }
  if (!file.identity.regular) {
    raiseRunError(75, file.onDisk.label, "not a regular file; " + listName + " was left unchanged");
  }
  return true;
}

// Opens `file` for reading and holds it, taking what the descriptor is as what the check
// saw; the refusal met, if any (nothing is held then).
Status hold(HeldFile& file) {
  auto& system = platform::os();
  FileHandle handle = -1;
  Status status = system.openForReading(file.onDisk.path, handle);
  if (status != Status::ok) return status;
  platform::FileIdentity identity;
  status = system.handleIdentity(handle, identity);
  if (status != Status::ok) {
    system.closeFile(handle);
    return status;
  }
  file.identity = identity;
  file.handle = handle;
  return Status::ok;
}

// Whether a time (nanoseconds since the epoch) has no part below the second: a file
// system that keeps whole seconds (exFAT through FUSE, many SMB servers) or steps of two
// seconds (FAT).
bool coarse(std::int64_t time) { return time % 1'000'000'000 == 0; }

// Whether either time of a file is coarse.
bool coarseTimes(const platform::FileIdentity& identity) {
  return coarse(identity.modified) || coarse(identity.changed);
}

// Reads the file `file` from its start to its end, and beside it `other` where that is
// open: the sum of `file`'s bytes (64-bit FNV-1a) in `sum`, and in `same` whether
// `other` holds the same bytes. The refusal met, if any.
Status readBeside(FileHandle file, FileHandle other, std::uint64_t& sum, bool& same) {
  auto& system = platform::os();
  constexpr std::size_t blockBytes = 64 * 1024;
  std::vector<char> block(blockBytes);
  std::vector<char> otherBlock(other == -1 ? 0 : blockBytes);
  sum = 14695981039346656037ull;
  same = true;
  for (std::int64_t at = 0;;) {
    std::size_t got = 0;
    if (const Status status = system.readFileAt(file, at, block.data(), block.size(), got); status != Status::ok) {
      return status;
    }
    if (other != -1 && same) {
      // The other file is read to the same length, and where this one ends, one byte
      // beyond: it must end there too.
      const std::size_t want = got == 0 ? 1 : got;
      std::size_t otherGot = 0;
      while (otherGot < want) {
        std::size_t part = 0;
        if (const Status status =
                system.readFileAt(other, at + static_cast<std::int64_t>(otherGot), otherBlock.data() + otherGot,
                                  want - otherGot, part);
            status != Status::ok) {
          return status;
        }
        if (part == 0) break;
        otherGot += part;
      }
      same = got == 0 ? otherGot == 0 : otherGot == got && std::memcmp(block.data(), otherBlock.data(), got) == 0;
    }
    if (got == 0) return Status::ok;
    for (std::size_t i = 0; i < got; ++i) {
      sum = (sum ^ static_cast<unsigned char>(block[i])) * 1099511628211ull;
    }
    at += static_cast<std::int64_t>(got);
  }
}

// Where the checked files' times are coarse, takes the sum of the held backup's bytes as
// the check saw them; a read that fails raises, the list untouched.
void sumBackupWhereTimesAreCoarse(const std::string& listName) {
  held.coarseTimes = held.backup.handle != -1 &&
                     (coarseTimes(held.backup.identity) || (held.list.exists && coarseTimes(held.list.identity)));
  if (!held.coarseTimes) return;
  bool unused = true;
  if (const Status status = readBeside(held.backup.handle, -1, held.backupSum, unused); status != Status::ok) {
    held.checked = false;
    raiseRunError(errorNumberFor(FileRequest::look, status), held.backup.onDisk.label,
                  withReason("the copy of " + listName + " could not be checked", status) + "; " + listName +
                      " was left unchanged");
  }
}

// Raises 75 concerning the list: the list and the backup are one file.
[[noreturn]] void raiseOneFile() {
  raiseRunError(75, held.list.onDisk.label,
                held.list.name + " and " + held.backup.name + " are one file; " + held.list.name +
                    " was left unchanged");
}

// Where the checked files' times are coarse, a change within one step of them leaves
// them as they were: before the rewrite their bytes are looked at again, through the
// descriptors the check holds and before any other is opened (fusefat's older open files
// read zeros once the file is opened again). The backup must still sum as it did, and
// the list must still hold its bytes; else 75 concerning the file that changed, with
// `changed` as the backup's detail.
void checkBytesAgain(const std::string& changed) {
  std::uint64_t sum = 0;
  bool same = true;
  const Status status = readBeside(held.backup.handle, held.list.exists ? held.list.handle : -1, sum, same);
  if (status != Status::ok) {
    raiseRunError(errorNumberFor(FileRequest::look, status), held.backup.onDisk.label,
                  withReason("the copy of " + held.list.name + " could not be checked", status) + "; " +
                      held.list.name + " was left unchanged");
  }
  if (sum != held.backupSum) raiseRunError(75, held.backup.onDisk.label, changed);
  if (!same) {
    raiseRunError(75, held.list.onDisk.label,
                  held.list.name + " changed after the copy was checked; " + held.list.name + " was left unchanged");
  }
}

}  // namespace

namespace detail {

bool removeIfStillNamed(const std::string& path, const platform::FileIdentity& made) {
  auto& system = platform::os();
  platform::FileIdentity there;
  const Status status = system.entryIdentity(path, there);
  if (status == Status::fileNotFound || status == Status::pathNotFound) return true;
  if (status != Status::ok) return false;
  if (!there.sameFile(made)) return true;
  const Status removed = system.removeFile(path);
  return removed == Status::ok || removed == Status::fileNotFound;
}

void releaseHeldFiles() {
  release(held.list.handle);
  release(held.backup.handle);
  release(held.listOutput);
}

}  // namespace detail

void claimListDirectory(const std::string& listName) {
  std::string directory;
  try {
    directory = directoryOf(findShapedFile(listName, shapeFileName(listName)).path);
  } catch (const RunError&) {
    // The name cannot be shaped or found: it takes no lock, and the step that opens it
    // meets the same refusal.
    return;
  }
  // A lock taken again (only a test does that) replaces the one before.
  release(directoryLock);
  FileHandle handle = -1;
  const Status status = platform::os().lockDirectory(directory, handle);
  if (status == Status::ok) {
    directoryLock = handle;
    return;
  }
  if (status == Status::fileNotFound || status == Status::pathNotFound) return;
  if (status == Status::lockViolation) {
    raiseRunError(70, {}, "another run of vorak is working in this directory");
  }
  raiseRunError(status == Status::noFreeHandle ? 67 : 75, {},
                withReason("the directory of " + listName + " cannot be locked", status));
}

CheckedFiles checkedFiles() {
  return {held.checked, held.list.onDisk.path, held.list.onDisk.label, held.list.exists};
}

bool lookAtBothFiles(const std::string& listName, const std::string& backupName) {
  Held now;
  now.list.name = listName;
  now.backup.name = backupName;
  try {
    now.list.shaped = shapeFileName(listName);
    now.backup.shaped = shapeFileName(backupName);
    now.list.onDisk = findShapedFile(listName, now.list.shaped);
    now.backup.onDisk = findShapedFile(backupName, now.backup.shaped);
  } catch (const RunError& error) {
    if (error.number() == 64) return false;
    throw;
  }
  detail::releaseHeldFiles();
  held = std::move(now);
  held.list.exists = lookAt(held.list, listName);
  held.backup.exists = lookAt(held.backup, listName);
  if (held.list.exists && held.backup.exists && held.list.identity.sameFile(held.backup.identity)) {
    raiseOneFile();
  }
  held.checked = true;
  return true;
}

void checkBackupCopy(const std::string& listName, const std::string& backupName) {
  if (!lookAtBothFiles(listName, backupName)) return;
  const std::string unchanged = listName + " was left unchanged";
  if (!held.list.exists) {
    // Without a list an older backup is filtered into a new one; it is held where it can
    // be, and where it cannot, its open for the filter meets the refusal.
    if (held.backup.exists && hold(held.backup) == Status::ok) sumBackupWhereTimesAreCoarse(listName);
    return;
  }
  held.checked = false;
  if (const Status status = hold(held.list); status != Status::ok) {
    raiseRunError(errorNumberFor(FileRequest::look, status), held.list.onDisk.label,
                  refusedLook(status, listName));
  }
  if (!held.backup.exists) {
    raiseRunError(75, held.backup.onDisk.label, "no copy of " + listName + " was made; " + unchanged);
  }
  if (const Status status = hold(held.backup); status != Status::ok) {
    if (status == Status::fileNotFound || status == Status::pathNotFound) {
      raiseRunError(75, held.backup.onDisk.label, "no copy of " + listName + " was made; " + unchanged);
    }
    raiseRunError(errorNumberFor(FileRequest::look, status), held.backup.onDisk.label,
                  withReason("the copy of " + listName + " could not be checked", status) +
                      "; " + unchanged);
  }
  // What the descriptors hold is what the rest of the run relies on: looked at again.
  if (held.list.identity.sameFile(held.backup.identity)) raiseOneFile();
  bool same = false;
  int failedFile = 0;
  const Status compared = platform::os().compareOpenFiles(held.list.handle, held.backup.handle,
                                                          same, failedFile, held.backupChecksum);
  if (compared == Status::ok && same) {
    held.checked = true;
    held.checksumTaken = true;
    sumBackupWhereTimesAreCoarse(listName);
    return;
  }
  if (compared != Status::ok && failedFile == 1) {
    raiseRunError(errorNumberFor(FileRequest::look, compared), held.list.onDisk.label,
                  refusedLook(compared, listName));
  }
  if (compared != Status::ok) {
    raiseRunError(errorNumberFor(FileRequest::look, compared), held.backup.onDisk.label,
                  withReason("the copy of " + listName + " could not be checked", compared) +
                      "; " + unchanged);
  }
  raiseRunError(75, held.backup.onDisk.label, "no copy of " + listName + " was made; " + unchanged);
}

void openCheckedFile(std::string_view mode, int channel, const std::string& fileName) {
  const char letter = mode.empty() ? 0 : static_cast<char>(mode.front() & ~0x20);
  HeldFile* file = nullptr;
  if (held.checked && (letter == 'I' || letter == 'O')) {
    if (fileName == held.list.name) file = &held.list;
    if (fileName == held.backup.name) file = &held.backup;
  }
  if (file == nullptr) {
    openFile(mode, channel, fileName);
    return;
  }
  const bool output = letter == 'O';
  const std::string changed =
      fileName + " changed after the copy was checked; " + held.list.name + " was left unchanged";
  // Where the times are coarse, the bytes are looked at again before the list is opened
  // for the rewrite.
  if (!output && file == &held.backup && held.coarseTimes) checkBytesAgain(changed);
  // The list for the rewrite, and a backup the check could not hold, get a descriptor
  // of the copy check's own beside the channel's, which closes before the end's put-back.
  FileHandle* copy = output ? &held.listOutput : file->handle == -1 ? &file->handle : nullptr;
  if (copy != nullptr) release(*copy);
  detail::openHeldFile(output, channel, file->onDisk, file->exists ? &file->identity : nullptr,
                       changed, copy);
}

void guardListRewrite() {
  // Without the check the names could not be shaped, and no list was opened.
  if (!held.checked || held.listOutput == -1) return;
  detail::RewriteToGuard rewrite;
  rewrite.listName = held.list.name;
  rewrite.backupName = held.backup.name;
  rewrite.listPath = held.list.onDisk.path;
  rewrite.list = held.listOutput;
  rewrite.listRead = held.list.handle;
  rewrite.backup = held.backup.handle;
  rewrite.size = held.backup.identity.size;
  rewrite.existed = held.list.exists;
  if (!rewrite.existed) platform::os().handleIdentity(held.listOutput, rewrite.made);
  detail::guardRewrite(std::move(rewrite));
}

void markListRewrite() {
  // Without the check the names could not be shaped, and no list is opened.
  if (!held.checked || held.backup.handle == -1) return;
  auto& system = platform::os();
  const std::string unchanged = held.list.name + " was left unchanged";
  // The backup's bytes, and its name, on the disk before anything can cut the list: the
  // interpreter may be any program, and a copy in the DOS way syncs nothing.
  Status status = system.syncFile(held.backup.handle);
  if (status == Status::ok) status = system.syncDirectory(directoryOf(held.backup.onDisk.path));
  if (status != Status::ok) {
    raiseRunError(errorNumberFor(FileRequest::transfer, status), held.backup.onDisk.label,
                  withReason("it could not be made to last", status) + "; " + unchanged);
  }
  // An older backup, with no list to compare it with, is read for its checksum now.
  if (!held.checksumTaken) {
    status = system.checksumOfFile(held.backup.handle, held.backupChecksum);
    if (status != Status::ok) {
      raiseRunError(errorNumberFor(FileRequest::look, status), held.backup.onDisk.label,
                    refusedLook(status, held.list.name));
    }
    held.checksumTaken = true;
  }
  RewriteMark mark;
  mark.listExisted = held.list.exists;
  mark.backupSize = held.backup.identity.size;
  mark.backupModified = held.backup.identity.modified;
  mark.backupChecksum = held.backupChecksum;
  const std::string path = markPathFor(held.list.onDisk.path, held.list.shaped);
  // Noted before it is made, so that every end from here on removes a mark that is there
  // while the list is whole.
  detail::noteRewriteMark(path, directoryOf(path));
  status = system.replaceFileDurably(path, markText(mark));
  if (status != Status::ok) {
    raiseRunError(errorNumberFor(FileRequest::transfer, status), path.substr(path.rfind('/') + 1),
                  withReason("the mark of the rewrite of " + held.list.name + " could not be made",
                             status) +
                      "; " + unchanged);
  }
}

void syncRewrittenList() {
  if (held.listOutput == -1) return;
  const Status status = platform::os().syncFile(held.listOutput);
  if (status != Status::ok) {
    raiseRunError(errorNumberFor(FileRequest::transfer, status), held.list.onDisk.label,
                  withReason("its new bytes could not be made to last", status));
  }
}

bool listWrittenAlone(int channel) { return writtenAlone(channel); }

bool backupUnchanged() {
  if (held.backup.handle == -1) return true;
  platform::FileIdentity now;
  if (platform::os().handleIdentity(held.backup.handle, now) != Status::ok || now != held.backup.identity) {
    return false;
  }
  if (!held.coarseTimes) return true;
  // Times that a change within one step leaves as they were: the bytes must still sum
  // as they did at the check.
  std::uint64_t sum = 0;
  bool unused = true;
  return readBeside(held.backup.handle, -1, sum, unused) == Status::ok && sum == held.backupSum;
}

RunError changedWhileRewritten(bool listChanged) {
  if (listChanged) {
    return RunError(75, held.list.onDisk.label, held.list.name + " changed while it was rewritten");
  }
  return RunError(75, held.backup.onDisk.label,
                  held.backup.name + " changed while " + held.list.name + " was rewritten");
}

}  // namespace vorak
