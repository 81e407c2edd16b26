// The run sequence and the trap's handler.
#include "run/run_sequence.h"

#include "services/backup_files.h"
#include "services/console.h"
#include "services/program_end.h"
#include "services/text_files.h"

namespace vorak {

TextLine currentLine;
std::string ownCall;
std::string homeBbs;
std::string listFileName;
std::string backupFileName;
bool configurationLineFeedsAlone = false;
bool homeBbsRecordSeen = false;
RunPhase runPhase = RunPhase::banner;
void runSequence() {
  try {
    statementCheck();
    armErrorTrap(errorTrap);
    runPhase = RunPhase::banner;
    statementCheck();
    claimDirectory();
    statementCheck();
    showBanner();
    runPhase = RunPhase::scan;
    statementCheck();
    openFile("I", 1, "REVODER.CFG");
    statementCheck();
    scanConfiguration();
    statementCheck();
    closeAllFiles();
    runPhase = RunPhase::backup;
    statementCheck();
    makeBackup();
    runPhase = RunPhase::notice;
    statementCheck();
    showNotice();
    statementCheck();
    openFile("I", 1, backupFileName);
    statementCheck();
    checkFilesUnchanged(listFileName, backupFileName);
    openFile("O", 2, listFileName);
    // From here on every end but the complete one puts the list's old bytes back.
    guardRewrite(listFileName, checkedFiles().listPath, backupFileName,
                 checkedFiles().backupPath, checkedFiles().listExists);
    runPhase = RunPhase::filter;
    statementCheck();
    runStarFilter();
  } catch (const RunError& error) {
    takeRaisedError(error);
  }
}

void errorTrap(const RunError& error) {
  statementCheck();
  closeAllFiles();
  // The filter's read past the end of the backup is how every complete run ends.
  const bool normalEnd = runPhase == RunPhase::filter && error.number() == 62;
  // A request taken here still finds the list guarded; from its completion to the end
  // there is no statement check that could take one.
  statementCheck();
  if (normalEnd) rewriteComplete();
  if (normalEnd && !redirectedOutputLost()) endProgram();
  if (normalEnd) {
    // The list is complete, but the kept lines written to standard output are not.
    reportToStandardError("vorak: standard output: " + std::string(errorText(57)) +
                          " (the text written there is incomplete; " + listFileName +
                          " is complete)");
    statementCheck();
    endProgram(57);
  }
  // Anything else is a failure, and the caller is told so, with the file it concerns.
  // Once the list is open for output a failure would leave it short: its old bytes are
  // put back from the backup, and the line says what it holds.
  std::string detail = error.detail();
  // Without a home BBS the names are ".ULS" and ".BAK", which no file can have: the line
  // says what REVODER.CFG lacked.
  if (error.number() == 64 && homeBbs.empty() && runPhase >= RunPhase::backup) {
    if (!detail.empty()) detail.insert(0, "; ");
    detail.insert(0, homeBbsRecordSeen
                         ? "REVODER.CFG gave no home BBS: its HOMEBBS record has no name after "
                           "its first blank"
                         : "REVODER.CFG gave no home BBS: no HOMEBBS record with HO in upper "
                           "case");
  }
  const std::string holds = putBackRewrite();
  if (!holds.empty()) {
    if (!detail.empty()) detail += "; ";
    detail += holds;
  }
  std::string line = "vorak: ";
  if (!error.fileName().empty()) line += error.fileName() + ": ";
  line += error.text();
  if (!detail.empty()) line += " (" + detail + ")";
  if (configurationLineFeedsAlone) {
    line += " (REVODER.CFG has lines ended by LF alone; REVODER writes CR LF)";
  }
  reportToStandardError(line);
  statementCheck();
  endProgram(error.number());
}

}  // namespace vorak
