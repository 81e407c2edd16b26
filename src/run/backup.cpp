// The working file names and the backup copy made by the command interpreter.
#include <string_view>

#include "platform/os.h"
#include "run/run_sequence.h"
#include "services/command_call.h"
#include "services/file_names.h"
#include "services/program_end.h"

namespace vorak {
namespace {

// Whether the command text could make an interpreter do more than the one copy: a pipe
// or redirection character, or a control byte (DEL included) that may end a line or
// edit it.
bool holdsCommandSyntax(std::string_view command) {
  for (const char c : command) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '|' || c == '<' || c == '>' || byte < 0x20 || byte == 0x7F) return true;
  }
  return false;
}

// The error for a file the copy check could not read: a file that another program holds
// is refused as the channels refuse it, a failing device is a device error, no descriptor
// left is too many files, and any other refusal is an access error.
int checkRefusal(platform::Status status) {
  switch (status) {
    case platform::Status::sharingViolation:
    case platform::Status::lockViolation:
    case platform::Status::writeProtected:
      return 70;
    case platform::Status::deviceIoError:
      return 57;
    case platform::Status::notReady:
      return 71;
    case platform::Status::noFreeHandle:
      return 67;
    default:
      return 75;
  }
}

// What `path` names now: false when nothing is there; raises when the system cannot
// tell, and for anything that is no disk file. `name` is the program's name for it.
bool lookAt(const std::string& path, const std::string& name, platform::FileIdentity& identity) {
  const platform::Status status = platform::os().fileIdentity(path, identity);
  if (status == platform::Status::fileNotFound || status == platform::Status::pathNotFound) {
    return false;
  }
  if (status != platform::Status::ok) {
    raiseRunError(checkRefusal(status), name, listFileName + " was left unchanged");
  }
  if (!identity.regular) {
    raiseRunError(75, name, "not a regular file; " + listFileName + " was left unchanged");
  }
  return true;
}

// Looks at the list and the backup as they are now, into checkedFiles: each must be a disk
// file where it exists, and the two must not be one file under two names (a copy onto
// itself may empty it, and the filter would read the file it writes). False when a name
// breaks the rules: nobody can open it, and the filter's open refuses it before the list
// file is touched.
bool lookAtBothFiles() {
  CheckedFiles seen;
  try {
    const FileOnDisk list = findShapedFile(listFileName, shapeFileName(listFileName));
    const FileOnDisk backup = findShapedFile(backupFileName, shapeFileName(backupFileName));
    seen.listPath = list.path;
    seen.listLabel = list.label;
    seen.backupPath = backup.path;
    seen.backupLabel = backup.label;
  } catch (const RunError& error) {
    if (error.number() == 64) return false;
    throw;
  }
  seen.listExists = lookAt(seen.listPath, seen.listLabel, seen.list);
  seen.backupExists = lookAt(seen.backupPath, seen.backupLabel, seen.backup);
  if (seen.listExists && seen.backupExists && seen.list.sameFile(seen.backup)) {
    raiseRunError(75, seen.listLabel,
                  listFileName + " and " + backupFileName + " are one file; " + listFileName +
                      " was left unchanged");
  }
  seen.checked = true;
  checkedFiles = std::move(seen);
  return true;
}

// The copy's outcome matters where a list file exists: the filter is about to rewrite it
// from the backup, so the backup must hold exactly its bytes. Where that cannot be known,
// the run stops here too, with the list untouched. What the check saw of both files is
// kept for the look just before the list is opened for output.
void checkBackupCopy() {
  if (!lookAtBothFiles() || !checkedFiles.listExists) return;
  const std::string unchanged = listFileName + " was left unchanged";
  bool same = false;
  int failedFile = 0;
  const platform::Status compared =
      platform::os().compareFiles(checkedFiles.listPath, checkedFiles.backupPath, same, failedFile);
  if (compared == platform::Status::ok && same) return;
  checkedFiles.checked = false;
  if (compared != platform::Status::ok && failedFile == 1) {
    raiseRunError(checkRefusal(compared), checkedFiles.listLabel, unchanged);
  }
  if (compared != platform::Status::ok && compared != platform::Status::fileNotFound) {
    raiseRunError(checkRefusal(compared), checkedFiles.backupLabel,
                  "the copy of " + listFileName + " could not be checked; " + unchanged);
  }
  raiseRunError(75, checkedFiles.backupLabel, "no copy of " + listFileName + " was made; " + unchanged);
}

}  // namespace

void makeBackup() {
  statementCheck();
  listFileName = homeBbs + ".ULS";
  statementCheck();
  backupFileName = homeBbs + ".BAK";
  statementCheck();
  const std::string command = "copy " + listFileName + " " + backupFileName;
  statementCheck();
  if (holdsCommandSyntax(command)) raiseRunError(64, listFileName);
  statementCheck();
  lookAtBothFiles();
  statementCheck();
  runCommand(command);
  statementCheck();
  checkBackupCopy();
}

void checkFilesUnchanged() {
  if (!checkedFiles.checked) return;
  const std::string changed = " changed after the copy was checked; " + listFileName +
                              " was left unchanged";
  platform::FileIdentity now;
  const bool listThere = platform::os().fileIdentity(checkedFiles.listPath, now) ==
                         platform::Status::ok;
  if (listThere != checkedFiles.listExists || (listThere && now != checkedFiles.list)) {
    raiseRunError(75, checkedFiles.listLabel, listFileName + changed);
  }
  const bool backupThere = platform::os().fileIdentity(checkedFiles.backupPath, now) ==
                           platform::Status::ok;
  if (backupThere != checkedFiles.backupExists || (backupThere && now != checkedFiles.backup)) {
    raiseRunError(75, checkedFiles.backupLabel, backupFileName + changed);
  }
}

}  // namespace vorak
