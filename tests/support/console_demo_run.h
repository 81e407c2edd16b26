// The console demo in a tmux pane: where it is, and waits for what it and the pane show.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "support/terminal_cells.h"
#include "support/tmux_session.h"

namespace vorak::testing {

// Path of the console demo program.
std::string consoleDemoPath();

// Waits until the file exists; false after `timeout`.
bool waitForFile(const std::filesystem::path& file,
                 std::chrono::milliseconds timeout = std::chrono::seconds(20));

// The pane's top `rows` rows and 80 columns as the terminal shows them.
ShownScreen shownScreen(const TmuxSession& pane, int rows = 25);

// Waits until rows 1 to 25 of the pane show `expected`; gives the differences that are
// left after `timeout`, or an empty text.
std::string waitUntilShown(const TmuxSession& pane, const ShownScreen& expected,
                           std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace vorak::testing
