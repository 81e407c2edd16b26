#include "services/backup_files.h"

#include <utility>

#include "platform/os.h"
#include "services/error_numbers.h"
#include "services/file_names.h"
#include "services/run_error.h"

namespace vorak {
namespace {

using platform::Status;

// What the last look saw, with which file each name led to.
struct Seen {
  CheckedFiles files;
  platform::FileIdentity list;
  platform::FileIdentity backup;
};
Seen seen;

// The words for a look that the system refused: its reason, where it gave one, and that
// the list `listName` was left unchanged.
std::string refusedLook(const Status& status, const std::string& listName) {
  const std::string reason = status.addedReason();
  return (reason.empty() ? "" : reason + "; ") + listName + " was left unchanged";
}

// What `path` names now: false when nothing is there; raises when the system cannot
// tell, and for anything that is no disk file. `name` is the program's name for it.
bool lookAt(const std::string& path, const std::string& name, const std::string& listName,
            platform::FileIdentity& identity) {
  const Status status = platform::os().fileIdentity(path, identity);
  if (status == Status::fileNotFound || status == Status::pathNotFound) return false;
  if (status != Status::ok) {
    raiseRunError(errorNumberFor(FileRequest::look, status), name, refusedLook(status, listName));
  }
  if (!identity.regular) {
    raiseRunError(75, name, "not a regular file; " + listName + " was left unchanged");
  }
  return true;
}

// Whether `path` still names the file `before` (or, where `existed` is false, nothing).
bool stillAsSeen(const std::string& path, bool existed, const platform::FileIdentity& before) {
  platform::FileIdentity now;
  const bool there = platform::os().fileIdentity(path, now) == Status::ok;
  return there == existed && (!there || now == before);
}

}  // namespace

void claimDirectory() {
  const Status status = platform::os().lockCurrentDirectory();
  if (status == Status::ok) return;
  if (status == Status::lockViolation) {
    raiseRunError(70, {}, "another run of vorak is working in this directory");
  }
  raiseRunError(status == Status::noFreeHandle ? 67 : 75, {},
                withReason("the current directory cannot be locked", status));
}

const CheckedFiles& checkedFiles() { return seen.files; }

bool lookAtBothFiles(const std::string& listName, const std::string& backupName) {
  Seen now;
  try {
    const FileOnDisk list = findShapedFile(listName, shapeFileName(listName));
    const FileOnDisk backup = findShapedFile(backupName, shapeFileName(backupName));
    now.files.listPath = list.path;
    now.files.listLabel = list.label;
    now.files.backupPath = backup.path;
    now.files.backupLabel = backup.label;
  } catch (const RunError& error) {
    if (error.number() == 64) return false;
    throw;
  }
  now.files.listExists = lookAt(now.files.listPath, now.files.listLabel, listName, now.list);
  now.files.backupExists =
      lookAt(now.files.backupPath, now.files.backupLabel, listName, now.backup);
  if (now.files.listExists && now.files.backupExists && now.list.sameFile(now.backup)) {
    raiseRunError(75, now.files.listLabel,
                  listName + " and " + backupName + " are one file; " + listName +
                      " was left unchanged");
  }
  now.files.checked = true;
  seen = std::move(now);
  return true;
}

void checkBackupCopy(const std::string& listName, const std::string& backupName) {
  if (!lookAtBothFiles(listName, backupName) || !seen.files.listExists) return;
  const std::string unchanged = listName + " was left unchanged";
  bool same = false;
  int failedFile = 0;
  const Status compared =
      platform::os().compareFiles(seen.files.listPath, seen.files.backupPath, same, failedFile);
  if (compared == Status::ok && same) return;
  seen.files.checked = false;
  if (compared != Status::ok && failedFile == 1) {
    raiseRunError(errorNumberFor(FileRequest::look, compared), seen.files.listLabel,
                  refusedLook(compared, listName));
  }
  if (compared != Status::ok && compared != Status::fileNotFound) {
    raiseRunError(errorNumberFor(FileRequest::look, compared), seen.files.backupLabel,
                  withReason("the copy of " + listName + " could not be checked", compared) +
                      "; " + unchanged);
  }
  raiseRunError(75, seen.files.backupLabel,
                "no copy of " + listName + " was made; " + unchanged);
}

void checkFilesUnchanged(const std::string& listName, const std::string& backupName) {
  if (!seen.files.checked) return;
  const std::string changed =
      " changed after the copy was checked; " + listName + " was left unchanged";
  if (!stillAsSeen(seen.files.listPath, seen.files.listExists, seen.list)) {
    raiseRunError(75, seen.files.listLabel, listName + changed);
  }
  if (!stillAsSeen(seen.files.backupPath, seen.files.backupExists, seen.backup)) {
    raiseRunError(75, seen.files.backupLabel, backupName + changed);
  }
}

}  // namespace vorak
