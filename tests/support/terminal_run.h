// A whole run of the built program as a user at a terminal makes it, for the tests that
// break a run from below (a preloaded shim) and then run it again.
#pragma once

#include <string>
#include <vector>

#include "support/scratch_dir.h"
#include "support/side_dir.h"
#include "support/tmux_session.h"

namespace vorak::testing {

// Runs the built program in an 80 x 25 tmux pane in `dir`, without COMSPEC and NO87 and
// with the `environment` changes added, its standard error caught in `side`'s file
// "err", a key typed every 300 ms so that the pause and any prompt end, until it ends.
PaneResult runProgramInTerminal(const ScratchDir& dir, const SideDir& side,
                                const std::vector<std::string>& environment = {});

}  // namespace vorak::testing
