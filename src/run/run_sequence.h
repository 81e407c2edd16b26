// The run: one straight flow of steps over a few module-level text variables, under
// the one error trap. Each step lives in a source file of its own.
#pragma once

#include <string>

#include "services/run_error.h"
#include "services/text_files.h"

namespace vorak {

// The record just read during the scan, then the line just read by the filter (which
// may be a view of the backup's block: it is used before the next read).
extern TextLine currentLine;
// The user's own call, from the configuration.
extern std::string ownCall;
// The home BBS, from the configuration; the base name of the list and backup files.
extern std::string homeBbs;
// homeBbs followed by ".ULS".
extern std::string listFileName;
// homeBbs followed by ".BAK".
extern std::string backupFileName;

// Whether REVODER.CFG was found to hold a LF that no CR precedes (lines ended the Unix
// way, which the scan reads as one record); a failure line then says so.
extern bool configurationLineFeedsAlone;

// Whether the scan met a record that begins "HO" or "ho" and holds "HO": one that names
// the home BBS, or would with a name after its first blank. A failure line for the empty
// names says which of the two REVODER.CFG lacks.
extern bool homeBbsRecordSeen;

// The phases of the run, in order; the trap's handler reads it to tell the filter's
// normal end from a failure. The filter phase begins once the list is open for output.
enum class RunPhase { banner, scan, backup, notice, filter };
extern RunPhase runPhase;

// Runs the whole sequence; ends only through the trap or an end of the program.
[[noreturn]] void runSequence();

// The trap's handler: closes all files and ends the program.
[[noreturn]] void errorTrap(const RunError& error);

// Step 2: the banner, then yellow on blue.
void showBanner();
// Step 3: reads the configuration on channel 1 into ownCall and homeBbs.
void scanConfiguration();
// Step 5: builds the file names and has the interpreter make the backup copy.
void makeBackup();
// Step 6: the notice with its four values, the pause, the clear.
void showNotice();
// Step 8: the star-line filter over channels 1 and 2; ends only by an error. Kept out of
// line, so that a profile of the run can tell the filter's work from the rest
// (bench/README.md).
[[noreturn, gnu::noinline]] void runStarFilter();

}  // namespace vorak
