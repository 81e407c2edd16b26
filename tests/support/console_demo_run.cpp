/*
 * Finds the demo program and polls for what it produces, a file or a screen in the pane. Both
 * waits look first and check a steady-clock deadline afterwards, so even a timeout of zero gets
 * one look.
 */
#include "support/console_demo_run.h"

#include <thread>

namespace vorak::testing {

std::string consoleDemoPath() { return std::string(VORAK_BUILD_DIR) + "/tests/console_demo"; }

bool waitForFile(const std::filesystem::path& file, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!std::filesystem::exists(file)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

ShownScreen shownScreen(const TmuxSession& pane, int rows) {
  return parseCapture(pane.tmux("capture-pane -p -e -N -t vorak"), rows, 80);
}

std::string waitUntilShown(const TmuxSession& pane, const ShownScreen& expected,
                           std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    ShownScreen shown = shownScreen(pane, 30);
    // Thirty rows are parsed and cut to the expected count: with 25 expected, rows 26 to 30 play
    // no part in the comparison.
    shown.resize(expected.size());
    const std::string differences = screenDifferences(shown, expected);
    if (differences.empty() || std::chrono::steady_clock::now() > deadline) return differences;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace vorak::testing
