/*
 * Runs the built program in a tmux pane and keeps typing a key until it ends or the attempts run
 * out.
 */
#include "support/terminal_run.h"

#include <chrono>

namespace vorak::testing {

PaneResult runProgramInTerminal(const ScratchDir& dir, const SideDir& side,
                                const std::vector<std::string>& environment) {
  using namespace std::chrono_literals;
  std::vector<std::string> all = {"-NO87", "-COMSPEC", "VORAK=" VORAK_BINARY,
                                  "SIDE=" + side.path().string()};
  all.insert(all.end(), environment.begin(), environment.end());
  // The exec replaces the shell, so the end that gets recorded is the program's own.
  TmuxSession pane(dir.path(), "/bin/sh", {"-c", "exec \"$VORAK\" 2>\"$SIDE/err\""}, all);
  PaneResult result;
  // At about 300 ms a round, 200 rounds give up after roughly a minute, with ended still false.
  for (int attempt = 0; attempt < 200 && !result.ended; ++attempt) {
    result = pane.waitForEnd(300ms);
    if (!result.ended) pane.sendKeys("x");
  }
  return result;
}

}  // namespace vorak::testing
