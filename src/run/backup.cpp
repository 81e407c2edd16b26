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
// is refused as the channels refuse it, a failing device is a device error, and any other
// refusal is an access error.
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
    default:
      return 75;
  }
}

// The copy's outcome matters where a list file exists: the filter is about to rewrite it
// from the backup, so the backup must hold exactly its bytes. Where that cannot be known,
// the run stops here too, with the list untouched.
void checkBackupCopy() {
  FileOnDisk list;
  FileOnDisk backup;
  try {
    list = findShapedFile(listFileName, shapeFileName(listFileName));
    backup = findShapedFile(backupFileName, shapeFileName(backupFileName));
  } catch (const RunError& error) {
    // A name that breaks the rules can be opened by nobody: the filter's open refuses it
    // before the list file is touched.
    if (error.number() == 64) return;
    throw;
  }
  const std::string unchanged = listFileName + " was left unchanged";
  auto& system = platform::os();
  const platform::Status listStatus = system.fileStatus(list.path);
  if (listStatus == platform::Status::fileNotFound ||
      listStatus == platform::Status::pathNotFound) {
    return;
  }
  if (listStatus != platform::Status::ok) {
    raiseRunError(checkRefusal(listStatus), list.label, unchanged);
  }
  bool same = false;
  int failedFile = 0;
  const platform::Status compared = system.compareFiles(list.path, backup.path, same, failedFile);
  if (compared == platform::Status::ok && same) return;
  if (compared != platform::Status::ok && failedFile == 1) {
    raiseRunError(checkRefusal(compared), list.label, unchanged);
  }
  if (compared != platform::Status::ok && compared != platform::Status::fileNotFound) {
    raiseRunError(checkRefusal(compared), backup.label,
                  "the copy of " + listFileName + " could not be checked; " + unchanged);
  }
  raiseRunError(75, backup.label, "no copy of " + listFileName + " was made; " + unchanged);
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
  runCommand(command);
  statementCheck();
  checkBackupCopy();
}

}  // namespace vorak
