// The filter of a run alone, without the configuration, the backup copy and the notice's
// pause: opens BACKUP as channel 1 and LIST as channel 2 in the current directory and
// runs the star-line filter to its end, as a run does after the pause. For comparing
// two builds of the filter against each other (bench/README.md, "Comparing two builds"),
// where a whole run would spend 8 seconds in the pause for every sample.
//
//   vorak-bench-filter BACKUP LIST
#include <cstdio>

#include "run/run_sequence.h"
#include "services/error_trap.h"
#include "services/start_up.h"
#include "services/text_files.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vorak-bench-filter BACKUP LIST\n");
    return 2;
  }
  vorak::services::startUp();
  try {
    vorak::services::armErrorTrap(vorak::run::errorTrap);
    vorak::run::runPhase = vorak::run::RunPhase::filter;
    vorak::services::openFile("I", 1, argv[1]);
    vorak::services::openFile("O", 2, argv[2]);
    vorak::run::runStarFilter();
  } catch (const vorak::services::RunError& error) {
    vorak::services::takeRaisedError(error);
  }
}
