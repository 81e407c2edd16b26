#include "services/backup_files.h"

#include <utility>

#include "platform/os.h"
#include "services/error_numbers.h"
#include "services/file_names.h"
#include "services/held_files.h"
#include "services/run_error.h"
#include "services/text_files.h"

namespace vorak {
namespace {

using platform::FileHandle;
using platform::Status;

// One of the two files as the copy check found it, and held from then on.
struct HeldFile {
  std::string name;                 // as the program named it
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

// Raises 75 concerning the list: the list and the backup are one file.
[[noreturn]] void raiseOneFile() {
  raiseRunError(75, held.list.onDisk.label,
                held.list.name + " and " + held.backup.name + " are one file; " + held.list.name +
                    " was left unchanged");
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
    now.list.onDisk = findShapedFile(listName, shapeFileName(listName));
    now.backup.onDisk = findShapedFile(backupName, shapeFileName(backupName));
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
    if (held.backup.exists) hold(held.backup);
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
  const Status compared =
      platform::os().compareOpenFiles(held.list.handle, held.backup.handle, same, failedFile);
  if (compared == Status::ok && same) {
    held.checked = true;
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
  rewrite.backup = held.backup.handle;
  rewrite.size = held.backup.identity.size;
  rewrite.existed = held.list.exists;
  if (!rewrite.existed) platform::os().handleIdentity(held.listOutput, rewrite.made);
  detail::guardRewrite(std::move(rewrite));
}

bool listWrittenAlone(int channel) { return writtenAlone(channel); }

bool backupUnchanged() {
  if (held.backup.handle == -1) return true;
  platform::FileIdentity now;
  return platform::os().handleIdentity(held.backup.handle, now) == Status::ok &&
         now == held.backup.identity;
}

RunError changedWhileRewritten(bool listChanged) {
  if (listChanged) {
    return RunError(75, held.list.onDisk.label, held.list.name + " changed while it was rewritten");
  }
  return RunError(75, held.backup.onDisk.label,
                  held.backup.name + " changed while " + held.list.name + " was rewritten");
}

}  // namespace vorak
