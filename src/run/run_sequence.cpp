// The run sequence and the trap's handler.
#include "run/run_sequence.h"

#include <exception>
#include <new>

#include "services/backup_files.h"
#include "services/console.h"
#include "services/error_lines.h"
#include "services/error_trap.h"
#include "services/line_ends.h"
#include "services/program_end.h"
#include "services/statement_check.h"
#include "services/text_files.h"

namespace vorak::run {

// The run is written in the services.
using namespace services;

TextLine currentLine;
std::string ownCall;
std::string homeBbs;
std::string listFileName;
std::string backupFileName;
bool configurationLineFeedsAlone = false;
bool homeBbsRecordSeen = false;
RunPhase runPhase = RunPhase::banner;

namespace {
// The steps of the run under the one error trap.
[[noreturn]] void runTrappedSteps();
}  // namespace

void runSequence() {
  // An exception that is no run-time error (a lack of memory where no service expects
  // one, say) ends the run all the same with the list put back, never by abort; so does
  // one that the trap's handler meets.
  try {
    runTrappedSteps();
  } catch (const std::bad_alloc&) {
    unexpectedEnd(true);
  } catch (const std::exception&) {
    unexpectedEnd(false);
  }
}

namespace {

void runTrappedSteps() {
  try {
    statementCheck();
    armErrorTrap(errorTrap);
    runPhase = RunPhase::banner;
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
    // The backup and the list are the files the copy check found and saw, or the run
    // ends here with the list untouched.
    openCheckedFile("I", 1, backupFileName);
    statementCheck();
    // The backup on the disk and the rewrite marked, so that nothing that ends the run
    // from here on, a power loss included, loses the list's old bytes.
    markListRewrite();
    statementCheck();
    openCheckedFile("O", 2, listFileName);
    // From here on every end but the complete one puts the list's old bytes back.
    guardListRewrite();
    runPhase = RunPhase::filter;
    statementCheck();
    runStarFilter();
  } catch (const RunError& error) {
    takeRaisedError(error);
  }
}

// The end of a failure: the list put back where it was being rewritten, one line on
// standard error with the file the error concerns and what the list holds, and the
// error's number as the status.
[[noreturn]] void endAsFailure(const RunError& error) {
  // Once the list is open for output a failure would leave it short: its old bytes are
  // put back from the backup, and the line says what it holds.
  std::string detail = error.detail();
  // Without a home BBS the names are ".ULS" and ".BAK", which no file can have: the line
  // says what REVODER.CFG lacked, in place of what the name broke. Where REVODER.CFG's
  // lines end in LF alone, its records run together, and the line says that instead.
  if (error.number() == 64 && configurationLineFeedsAlone) {
    detail.clear();
  } else if (error.number() == 64 && homeBbs.empty() && runPhase >= RunPhase::backup) {
    detail = homeBbsRecordSeen
                 ? "REVODER.CFG gave no home BBS: its HOMEBBS record has no name after a blank "
                   "(a TAB is no blank)"
                 : "REVODER.CFG gave no home BBS: no HOMEBBS record with HO in upper case";
  } else if (!homeBbs.empty() && homeBbs.front() == ' ' && !error.fileName().empty() &&
             error.fileName().front() == ' ') {
    // Two blanks after HOMEBBS: the names begin with the second, which the copy's command
    // line drops, and which no file has.
    if (!detail.empty()) detail.insert(0, "; ");
    detail.insert(0, "REVODER.CFG's home BBS begins with a blank");
  }
  const std::string_view holds = putBackRewrite();
  if (!holds.empty()) {
    if (!detail.empty()) detail += "; ";
    detail += holds;
  }
  std::string line = "vorak: ";
  if (!error.fileName().empty()) line += error.fileName() + ": ";
  line += error.text();
  if (!detail.empty()) line += " (" + detail + ")";
  if (configurationLineFeedsAlone) {
    line +=
        " (REVODER.CFG's lines end in LF alone, the Unix way, so its records run together; "
        "REVODER writes CR LF: " +
        conversionAdvice("REVODER.CFG") + ")";
  }
  reportToStandardError(line);
  statementCheck();
  endProgram(error.number());
}

}  // namespace

void errorTrap(const RunError& error) {
  statementCheck();
  // The filter's read past the end of the backup is how every complete run ends.
  const bool filterEnded = runPhase == RunPhase::filter && error.number() == 62;
  // Whether another program wrote to the list meanwhile, looked at before the close
  // writes the last block.
  const bool listAlone = !filterEnded || listWrittenAlone(2);
  closeAllFiles();
  // The list is the filter's result only where no other program wrote to it and the
  // backup it was made from stayed as checked: else the end is a failure, and the list
  // goes back.
  if (filterEnded && (!listAlone || !backupUnchanged())) {
    endAsFailure(changedWhileRewritten(!listAlone));
  }
  // The complete list on the disk before its mark goes; where it cannot be, it goes back.
  if (filterEnded) {
    try {
      syncRewrittenList();
    } catch (const RunError& failed) {
      endAsFailure(failed);
    }
  }
  // A request taken here still finds the list guarded; from its completion to the end
  // there is no statement check that could take one.
  statementCheck();
  if (filterEnded) rewriteComplete();
  if (filterEnded && !redirectedOutputLost()) endProgram();
  if (filterEnded) {
    // The list is complete, but the kept lines written to standard output are not.
    const std::string reason = redirectedOutputLossReason();
    reportToStandardError("vorak: standard output: " + std::string(errorText(57)) + " (" +
                          (reason.empty() ? "" : reason + "; ") +
                          "the text written there is incomplete; " + listFileName +
                          " is complete)");
    statementCheck();
    endProgram(57);
  }
  // Anything else is a failure, and the caller is told so, with the file it concerns.
  endAsFailure(error);
}

}  // namespace vorak::run
