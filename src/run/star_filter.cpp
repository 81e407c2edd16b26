// The star-line filter: the backup on channel 1 becomes the list on channel 2, keeping
// the lines that begin with "*" and, at the end, the last line once more.
#include "run/run_sequence.h"
#include "services/console.h"
#include "services/error_trap.h"
#include "services/statement_check.h"
#include "services/text_files.h"

namespace vorak::run {

// The run is written in the services.
using namespace services;

void runStarFilter() {
  // An empty backup leaves an empty list: the read past its end comes before anything is
  // written, so that no record of the configuration left in currentLine reaches the list.
  statementCheck();
  if (atEndOfFile(1)) readLine(1, currentLine);
  for (;;) {
    statementCheck();
    armErrorTrap(errorTrap);
    statementCheck();
    if (atEndOfFile(1)) writeLine(2, currentLine);
    statementCheck();
    readLine(1, currentLine);
    statementCheck();
    if (!currentLine.empty() && currentLine[0] == '*') printLine(currentLine);
    statementCheck();
    if (!currentLine.empty() && currentLine[0] == '*') writeLine(2, currentLine);
  }
}

}  // namespace vorak::run
