// The banner and the Dutch notice screen.
#include <string_view>

#include "run/run_sequence.h"
#include "services/console.h"
#include "services/statement_check.h"

namespace vorak::run {

// The run is written in the services.
using namespace services;
namespace {

// The notice's fixed layer: 14 lines, each on its own row from row 1.
void showNoticeText() {
  statementCheck();
  // Starts the text at row 1, which the fixed rows and columns of showNotice count on.
  clearScreen();
  statementCheck();
  printLine("");
  statementCheck();
  printLine("           Hallo        dit is VORAK.EXE voor REVODER");
  statementCheck();
  printLine("");
  statementCheck();
  printLine("      ALS HOME-BBS HEB IK IN DE REVODER.CFG FILE GEVONDEN ");
  statementCheck();
  printLine("");
  statementCheck();
  // The four quotes land in columns 54 to 57, and showNotice covers them by printing the quoted
  // file name from column 53.
  printLine(std::string("        DERHALVE ZOEK IK NAAR ASTERIKSEN IN DE FILE  ''") + "''   ");
  statementCheck();
  printLine("");
  statementCheck();
  printLine("             VOORDAT DEZE REGELS ONDER SNEEUWEN, VORAK IK");
  statementCheck();
  printLine("");
  statementCheck();
  printLine("                DE OVERIGE REGELS.");
  statementCheck();
  printLine("");
  statementCheck();
  printLine("      Tot aan de volgende opstart kunt U de orginele file terug vinden");
  statementCheck();
  printLine("");
  statementCheck();
  // Ends in column 13, so that the backup's name can follow from column 14.
  printLine("         als ");
}

}  // namespace

void showBanner() {
  statementCheck();
  clearScreen();
  statementCheck();
  printLine("DIVU.EXE");
  statementCheck();
  printLine("VORAK for REVODER, rebuilt for POSIX systems");
  statementCheck();
  printLine("gebruik van dit programma is voor eigen risico !");
  statementCheck();
  clearScreen();
  statementCheck();
  // In the grid a colour change repaints no cell, so the new background fills the screen only with
  // the clear that opens the notice.
  setColors(14, 1);
}

// The fixed text has to come first, since it begins with a clear. Each value is then printed over
// its row, and the grid changes only the cells that the value covers.
void showNotice() {
  statementCheck();
  showNoticeText();
  statementCheck();
  moveCursor(2, 18);
  statementCheck();
  // The gap left for the call is columns 18 to 24: up to seven characters fit before "dit".
  printLine(ownCall);
  statementCheck();
  moveCursor(4, 59);
  statementCheck();
  printLine(homeBbs);
  statementCheck();
  moveCursor(6, 53);
  statementCheck();
  printLine("''" + listFileName + "''");
  statementCheck();
  moveCursor(14, 14);
  statementCheck();
  printLine(backupFileName);
  statementCheck();
  pauseSeconds(8);
  statementCheck();
  clearScreen();
}

}  // namespace vorak::run
