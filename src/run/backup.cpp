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
// or redirection character, or a control byte that ends a line.
bool holdsCommandSyntax(std::string_view command) {
  for (const char c : command) {
    if (c == '|' || c == '<' || c == '>' || static_cast<unsigned char>(c) < 0x20) return true;
  }
  return false;
}

// The copy's outcome matters where a list file exists: the filter is about to rewrite
// it from the backup, so the backup must hold exactly its bytes.
void checkBackupCopy() {
  std::string listPath;
  std::string backupPath;
  try {
    listPath = shapeFileName(listFileName);
    backupPath = shapeFileName(backupFileName);
  } catch (const RunError&) {
    // A name that cannot be shaped can be opened by nobody: the filter's open refuses it
    // before the list file is touched.
    return;
  }
  auto& system = platform::os();
  if (!system.fileExists(listPath)) return;
  if (system.sameContents(listPath, backupPath)) return;
  raiseRunError(75, backupFileName,
                "no copy of " + listFileName + " was made; " + listFileName +
                    " was left unchanged");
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
