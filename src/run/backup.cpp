// The working file names and the backup copy made by the command interpreter.
#include <string_view>

#include "run/run_sequence.h"
#include "services/backup_files.h"
#include "services/command_call.h"
#include "services/line_ends.h"
#include "services/program_end.h"
#include "services/rewrite_mark.h"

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

}  // namespace

void makeBackup() {
  statementCheck();
  listFileName = homeBbs + ".ULS";
  statementCheck();
  backupFileName = homeBbs + ".BAK";
  statementCheck();
  // One run at a time in the list's directory, from here to the end: a second run there,
  // by any path, would copy over the backup this one reads.
  claimListDirectory(listFileName);
  statementCheck();
  // A run before this one that was cut off in its rewrite has left the list short: it is
  // put back from the backup before anything is copied over that, or the run ends here.
  recoverCutOffRewrite(listFileName, backupFileName);
  statementCheck();
  const std::string command = "copy " + listFileName + " " + backupFileName;
  statementCheck();
  if (holdsCommandSyntax(command)) raiseRunError(64, listFileName);
  statementCheck();
  const bool looked = lookAtBothFiles(listFileName, backupFileName);
  statementCheck();
  // A list whose lines end in LF alone would be read as one line: refused before the
  // copy, so that nothing is touched.
  if (looked && checkedFiles().listExists) {
    refuseUnixLineEnds(checkedFiles().listPath, checkedFiles().listLabel);
  }
  statementCheck();
  runCommand(command);
  statementCheck();
  checkBackupCopy(listFileName, backupFileName);
}

}  // namespace vorak
