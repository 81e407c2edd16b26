// The terminal harness itself must be able to fail: a program that leaves the modes
// changed, or dies by a signal, has to show as such.
#include <gtest/gtest.h>

#include "support/scratch_dir.h"
#include "support/tmux_session.h"

namespace vorak::testing {
namespace {

TEST(TerminalHarness, SeesHowTheProgramEndedAndWhetherTheModesChanged) {
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    bool exited;
    int code;
    bool modesSame;
  } cases[] = {
      {"true", {"-c", "exit 0"}, true, 0, true},
      {"exit 7", {"-c", "exit 7"}, true, 7, true},
      {"stty -echo", {"-c", "stty -echo"}, true, 0, false},
      {"killed by SIGINT", {"-c", "kill -INT $$"}, false, 2, true},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    TmuxSession pane(dir.path(), "/bin/sh", c.arguments);
    const PaneResult result = pane.waitForEnd();
    ASSERT_TRUE(result.ended) << c.name;
    EXPECT_EQ(result.exited, c.exited) << c.name << "\n" << result.details;
    EXPECT_EQ(result.code, c.code) << c.name << "\n" << result.details;
    EXPECT_EQ(result.modesSame, c.modesSame) << c.name << "\n" << result.details;
  }
}

TEST(TerminalHarness, ShowsWhatTheProgramWrote) {
  ScratchDir dir;
  TmuxSession pane(dir.path(), "/bin/sh", {"-c", "printf 'one\\ntwo'; sleep 5"});
  EXPECT_TRUE(pane.waitForText("two"));
  EXPECT_EQ(pane.screen()[0], "one");
}

}  // namespace
}  // namespace vorak::testing
