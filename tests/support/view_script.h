// A fixed script of screen work drawn frame by frame through a terminal view, for the
// tests that pin what a kind of terminal receives.
#pragma once

#include <string>
#include <vector>

#include "text/terminal_controls.h"

namespace vorak::testing {

// The frames a view of `rows` x `columns` with `controls` sends for the script, in order.
std::vector<std::string> runViewScript(const text::TerminalControls& controls, int rows,
                                       int columns);

// The controls of terminal kind `term` as the program reads them at start-up, on a line
// of 38400 baud (a pty's).
text::TerminalControls capabilitiesOf(const char* term);

// `frame` on one line: printable ASCII as it is, backslash and every other byte as \xHH.
std::string escapeFrame(const std::string& frame);

}  // namespace vorak::testing
