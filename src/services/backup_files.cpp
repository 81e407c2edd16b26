// The copy check: the run's lock on the list's directory, the look at the list and its
// backup around the interpreter's copy, and the two files held from the check to the end.
// The guard of the rewrite, which puts the list back from the held files, is beside it in
// rewrite_guard.cpp.
#include "services/backup_files.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "platform/directories.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/signal_list.h"
#include "services/command_call.h"
#include "services/error_numbers.h"
#include "services/file_names.h"
#include "services/held_files.h"
#include "services/line_ends.h"
#include "services/rewrite_mark.h"
#include "services/run_error.h"
#include "services/text_files.h"
#include "services/text_files_held.h"
#include "text/checksum.h"
#include "text/letter_case.h"

namespace vorak::services {
namespace {

using platform::Descriptor;
using platform::Status;

// One of the two files as the copy check found it, and held from then on.
struct HeldFile {
  std::string name;                 // as the program named it
  std::string shaped;               // its shaped name
  FileOnDisk onDisk;                // the entry found for it in any letter case
  bool exists = false;              // whether the check found a file there
  platform::FileIdentity identity;  // what the check saw
  Descriptor file;                  // open for reading since the check; none: not held
};

// What the last look saw, and what the check holds since.
struct Held {
  bool checked = false;  // both names could be shaped, and the look ran
  HeldFile list;
  HeldFile backup;
  Descriptor listOutput;  // the list as opened for the rewrite, for its put-back
  // The checksum of the backup's bytes (text/checksum.h), once the check has read them:
  // for the mark of the rewrite, and where the checked files' times are coarse (no part
  // below the second, so that a change within one step of them leaves them as they
  // were), for the looks at the bytes again before the rewrite and at its end.
  bool checksumTaken = false;
  std::uint64_t backupChecksum = 0;
  bool coarseTimes = false;
};
Held held;

// The lock on the list's directory: a descriptor held until the process ends.
Descriptor directoryLock;

// Closes `file` where it is open; allocates nothing.
void release(Descriptor& file) {
  if (file) platform::files().closeFile(file);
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

// The words for a copy that could not be read to the end, with the system's reason.
std::string uncheckedCopy(const Status& status, const std::string& listName) {
  return withReason("the copy of " + listName + " could not be checked", status) + "; " + listName +
         " was left unchanged";
}

// What `file`'s name stands for now: false when nothing is there; raises when the system
// cannot tell, and for anything that is no disk file. `listName` is for the words.
bool lookAt(HeldFile& file, const std::string& listName) {
  const Status status = platform::paths().fileIdentity(file.onDisk.path, file.identity);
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
  Descriptor opened;
  Status status = platform::paths().openForReading(file.onDisk.path, opened);
  if (status != Status::ok) return status;
  platform::FileIdentity identity;
  status = platform::files().handleIdentity(opened, identity);
  if (status != Status::ok) {
    platform::files().closeFile(opened);
    return status;
  }
  file.identity = identity;
  file.file = std::move(opened);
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

// How much of a file one read of the check asks for.
constexpr std::size_t blockBytes = 64 * 1024;

// What readBeside found.
struct ReadBeside {
  Status status;               // the refusal met, if any
  bool otherRefused = false;   // whether it was a read of `other`
  std::uint64_t checksum = 0;  // of `file`'s bytes, where all were read
  bool same = true;            // whether `other` holds the same bytes
};

// Reads `file` from its start to its end, and beside it `other` where that is given, to
// the same length and, where `file` ends, one byte beyond (it must end there too): the
// checksum of `file`'s bytes, and whether `other` holds them. Both positions stay.
ReadBeside readBeside(const Descriptor& file, const Descriptor* other) {
  auto& files = platform::files();
  ReadBeside answer;
  std::vector<char> block(blockBytes);
  std::vector<char> otherBlock(other == nullptr ? 0 : blockBytes);
  text::Checksum bytes;
  for (std::int64_t at = 0;;) {
    std::size_t got = 0;
    answer.status = files.readFileAt(file, at, block.data(), block.size(), got);
    if (answer.status != Status::ok) return answer;
    if (other != nullptr && answer.same) {
      const std::size_t want = got == 0 ? 1 : got;
      std::size_t otherGot = 0;
      while (otherGot < want) {
        std::size_t part = 0;
        answer.status = files.readFileAt(*other, at + static_cast<std::int64_t>(otherGot),
                                         otherBlock.data() + otherGot, want - otherGot, part);
        if (answer.status != Status::ok) {
          answer.otherRefused = true;
          return answer;
        }
        if (part == 0) break;
        otherGot += part;
      }
      answer.same = got == 0
                        ? otherGot == 0
                        : otherGot == got && std::memcmp(block.data(), otherBlock.data(), got) == 0;
    }
    if (got == 0) {
      answer.checksum = bytes.value();
      return answer;
    }
    bytes.take(std::string_view(block.data(), got));
    at += static_cast<std::int64_t>(got);
  }
}

// Takes the checksum of the held backup's bytes as the check sees them, where it is not
// taken yet; the refusal met, if any.
Status takeBackupChecksum() {
  if (held.checksumTaken) return Status::ok;
  const ReadBeside read = readBeside(held.backup.file, nullptr);
  if (read.status != Status::ok) return read.status;
  held.backupChecksum = read.checksum;
  held.checksumTaken = true;
  return Status::ok;
}

// Where the checked files' times are coarse, takes the checksum of the held backup's
// bytes as the check saw them; a read that fails raises, the list untouched.
void checksumWhereTimesAreCoarse(const std::string& listName) {
  held.coarseTimes =
      held.backup.file.isOpen() &&
      (coarseTimes(held.backup.identity) || (held.list.exists && coarseTimes(held.list.identity)));
  if (!held.coarseTimes) return;
  if (const Status status = takeBackupChecksum(); status != Status::ok) {
    held.checked = false;
    raiseRunError(errorNumberFor(FileRequest::look, status), held.backup.onDisk.label,
                  uncheckedCopy(status, listName));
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
// read zeros once the file is opened again). The backup must still read as it did, and
// the list must still hold its bytes; else 75 concerning the file that changed, with
// `changed` as the backup's detail.
void checkBytesAgain(const std::string& changed) {
  const ReadBeside read =
      readBeside(held.backup.file, held.list.exists ? &held.list.file : nullptr);
  if (read.status != Status::ok) {
    raiseRunError(errorNumberFor(FileRequest::look, read.status), held.backup.onDisk.label,
                  uncheckedCopy(read.status, held.list.name));
  }
  if (read.checksum != held.backupChecksum) raiseRunError(75, held.backup.onDisk.label, changed);
  if (!read.same) {
    raiseRunError(75, held.list.onDisk.label,
                  held.list.name + " changed after the copy was checked; " + held.list.name +
                      " was left unchanged");
  }
}

}  // namespace

void releaseCheckedFiles() {
  release(held.list.file);
  release(held.backup.file);
  release(held.listOutput);
}

void claimListDirectory(const std::string& listName) {
  detail::noteListName(listName);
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
  const Status status = platform::directories().lockDirectory(directory, directoryLock);
  if (status == Status::ok || status == Status::fileNotFound || status == Status::pathNotFound) {
    return;
  }
  if (status == Status::lockViolation) {
    raiseRunError(70, {}, "another run of vorak is working in this directory");
  }
  raiseRunError(status == Status::noFreeHandle ? 67 : 75, {},
                withReason("the directory of " + listName + " cannot be locked", status));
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
  releaseCheckedFiles();
  held = std::move(now);
  held.list.exists = lookAt(held.list, listName);
  held.backup.exists = lookAt(held.backup, listName);
  if (held.list.exists && held.backup.exists && held.list.identity.sameFile(held.backup.identity)) {
    raiseOneFile();
  }
  held.checked = true;
  return true;
}

void refuseListWithUnixLineEnds() {
  if (held.checked && held.list.exists) {
    refuseUnixLineEnds(held.list.onDisk.path, held.list.onDisk.label);
  }
}

void checkBackupCopy(const std::string& listName, const std::string& backupName) {
  if (!lookAtBothFiles(listName, backupName)) return;
  const std::string unchanged = listName + " was left unchanged";
  if (!held.list.exists) {
    // Without a list an older backup is filtered into a new one; it is held where it can
    // be, and where it cannot, its open for the filter meets the refusal.
    if (held.backup.exists && hold(held.backup) == Status::ok) {
      checksumWhereTimesAreCoarse(listName);
    }
    return;
  }
  held.checked = false;
  if (const Status status = hold(held.list); status != Status::ok) {
    raiseRunError(errorNumberFor(FileRequest::look, status), held.list.onDisk.label,
                  refusedLook(status, listName));
  }
  // No copy: where a signal ended the interpreter (the break key reaches it too), the
  // line says so.
  std::string noCopy = "no copy of " + listName + " was made";
  if (const int signal = lastInterpreterEndSignal(); signal != 0) {
    noCopy += " (the command interpreter was ended by " + platform::signalName(signal) + ")";
  }
  noCopy += "; " + unchanged;
  if (!held.backup.exists) raiseRunError(75, held.backup.onDisk.label, noCopy);
  if (const Status status = hold(held.backup); status != Status::ok) {
    if (status == Status::fileNotFound || status == Status::pathNotFound) {
      raiseRunError(75, held.backup.onDisk.label, noCopy);
    }
    raiseRunError(errorNumberFor(FileRequest::look, status), held.backup.onDisk.label,
                  uncheckedCopy(status, listName));
  }
  // What the descriptors hold is what the rest of the run relies on: looked at again.
  if (held.list.identity.sameFile(held.backup.identity)) raiseOneFile();
  // Files of two sizes are no copy; files of one size are read side by side.
  if (held.list.identity.size == held.backup.identity.size) {
    const ReadBeside read = readBeside(held.backup.file, &held.list.file);
    if (read.status != Status::ok && read.otherRefused) {
      raiseRunError(errorNumberFor(FileRequest::look, read.status), held.list.onDisk.label,
                    refusedLook(read.status, listName));
    }
    if (read.status != Status::ok) {
      raiseRunError(errorNumberFor(FileRequest::look, read.status), held.backup.onDisk.label,
                    uncheckedCopy(read.status, listName));
    }
    if (read.same) {
      held.checked = true;
      held.checksumTaken = true;
      held.backupChecksum = read.checksum;
      checksumWhereTimesAreCoarse(listName);
      return;
    }
  }
  raiseRunError(75, held.backup.onDisk.label, noCopy);
}

void openCheckedFile(std::string_view mode, int channel, const std::string& fileName) {
  const char letter = mode.empty() ? 0 : text::upperCase(mode.front());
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
  Descriptor* copy = output ? &held.listOutput : file->file.isOpen() ? nullptr : &file->file;
  if (copy != nullptr) release(*copy);
  // The list's bytes, looked at again where only its change time moved at the open. The
  // check's own descriptor may still read the copy an overlay left below: the list is
  // opened again by its name on disk, and must be the checked file.
  const auto listStillTheBackup = [] {
    Descriptor fresh;
    if (platform::paths().openForReading(held.list.onDisk.path, fresh) != Status::ok) {
      return false;
    }
    platform::FileIdentity there;
    if (platform::files().handleIdentity(fresh, there) != Status::ok ||
        !there.sameFile(held.list.identity)) {
      return false;
    }
    const ReadBeside read = readBeside(held.backup.file, &fresh);
    return read.status == Status::ok && read.same;
  };
  openHeldFile(output, channel, file->onDisk, file->exists ? &file->identity : nullptr, changed,
               copy, output ? std::function<bool()>(listStillTheBackup) : std::function<bool()>());
}

void guardListRewrite() {
  // Without the check the names could not be shaped, and no list was opened.
  if (!held.checked || !held.listOutput) return;
  detail::RewriteToGuard rewrite;
  rewrite.listName = held.list.name;
  rewrite.backupName = held.backup.name;
  rewrite.listPath = held.list.onDisk.path;
  rewrite.list = &held.listOutput;
  rewrite.listRead = &held.list.file;
  rewrite.backup = &held.backup.file;
  rewrite.size = held.backup.identity.size;
  rewrite.checksumKnown = held.checksumTaken;
  rewrite.checksum = held.backupChecksum;
  rewrite.existed = held.list.exists;
  if (!rewrite.existed) platform::files().handleIdentity(held.listOutput, rewrite.made);
  detail::guardRewrite(std::move(rewrite));
}

void markListRewrite() {
  // Without the check the names could not be shaped, and no list is opened.
  if (!held.checked || !held.backup.file) return;
  const std::string unchanged = held.list.name + " was left unchanged";
  // The backup's bytes, and its name, on the disk before anything can cut the list: the
  // interpreter may be any program, and a copy in the DOS way syncs nothing.
  Status status = platform::files().syncFile(held.backup.file);
  if (status == Status::ok) {
    status = platform::directories().syncDirectory(directoryOf(held.backup.onDisk.path));
  }
  if (status != Status::ok) {
    raiseRunError(errorNumberFor(FileRequest::transfer, status), held.backup.onDisk.label,
                  withReason("it could not be made to last", status) + "; " + unchanged);
  }
  // An older backup, with no list to compare it with, is read for its checksum now.
  if (status = takeBackupChecksum(); status != Status::ok) {
    raiseRunError(errorNumberFor(FileRequest::look, status), held.backup.onDisk.label,
                  refusedLook(status, held.list.name));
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
  placeMark(path, mark, held.list.name);
}

void syncRewrittenList() {
  if (!held.listOutput) return;
  const Status status = platform::files().syncFile(held.listOutput);
  if (status != Status::ok) {
    raiseRunError(errorNumberFor(FileRequest::transfer, status), held.list.onDisk.label,
                  withReason("its new bytes could not be made to last", status));
  }
}

bool listWrittenAlone(int channel) {
  return writtenAlone(channel) && detail::guardedListStillNamed();
}

bool backupUnchanged() {
  if (!held.backup.file) return true;
  platform::FileIdentity now;
  if (platform::files().handleIdentity(held.backup.file, now) != Status::ok ||
      now != held.backup.identity) {
    return false;
  }
  if (!held.coarseTimes) return true;
  // Times that a change within one step leaves as they were: the bytes must still read
  // as they did at the check.
  const ReadBeside read = readBeside(held.backup.file, nullptr);
  return read.status == Status::ok && read.checksum == held.backupChecksum;
}

RunError changedWhileRewritten(bool listChanged) {
  if (listChanged) {
    return RunError(75, held.list.onDisk.label, held.list.name + " changed while it was rewritten");
  }
  return RunError(75, held.backup.onDisk.label,
                  held.backup.name + " changed while " + held.list.name + " was rewritten");
}

}  // namespace vorak::services
