// A fixed script of screen work drawn frame by frame through a terminal view, for the
// tests that pin what a kind of terminal receives.
#pragma once

#include <string>
#include <vector>

namespace vorak::testing {

// The frames a view of `rows` x `columns` sends for the script, in order.
std::vector<std::string> runViewScript(int rows, int columns);

// `frame` on one line: printable ASCII as it is, backslash and every other byte as \xHH.
std::string escapeFrame(const std::string& frame);

}  // namespace vorak::testing
