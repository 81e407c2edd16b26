// The run's directory and the two files the run works on there: the list and its backup,
// looked at around the interpreter's copy so that the list is rewritten only from an
// exact copy, and only while both are still as checked.
#pragma once

#include <string>

namespace vorak {

// Takes the current directory for this run until the process ends: two runs at once
// would copy over the backup that the other is reading. Raises 70 when another run
// holds it, 67 or 75 when it cannot be locked.
void claimDirectory();

// What the copy check saw of the list and the backup.
struct CheckedFiles {
  bool checked = false;       // both names could be shaped, and the check ran
  std::string listPath;       // the files found for the shaped names, in any letter case
  std::string backupPath;
  std::string listLabel;      // their names for messages (with the name on disk where
  std::string backupLabel;    // it differs)
  bool listExists = false;
  bool backupExists = false;
};
const CheckedFiles& checkedFiles();

// Looks at the list `listName` and the backup `backupName` as they are now: each must be
// a disk file where it exists, and the two must not be one file under two names (a copy
// onto itself may empty it, and the filter would read the file it writes). False, with
// nothing checked, when a name breaks the rules: nobody can open it, and the filter's
// open refuses it before the list file is touched.
bool lookAtBothFiles(const std::string& listName, const std::string& backupName);

// After the copy: where a list file exists, the backup must hold exactly its bytes, as
// the filter is about to rewrite the list from it. Raises, the list untouched, where
// it does not or where that cannot be known.
void checkBackupCopy(const std::string& listName, const std::string& backupName);

// Just before the list is opened for output: raises 75, the list untouched, when the
// list or the backup is no longer what the copy check saw.
void checkFilesUnchanged(const std::string& listName, const std::string& backupName);

}  // namespace vorak
