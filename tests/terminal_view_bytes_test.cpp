// The bytes an 80 x 25 xterm-256color (or tmux-256color) terminal receives: a fixed
// script of every kind of screen work, drawn frame by frame, must give the very bytes
// recorded in tests/data/view_frames_xterm_80x25.txt. A change that alters one byte of
// what such a terminal gets shows here as the first frame that differs.
//
// VORAK_RECORD_VIEW_FRAMES=FILE writes the frames of this build to FILE instead (to
// record them again after a change that is meant to alter them).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "screen/screen_grid.h"
#include "screen/terminal_view.h"
#include "support/view_script.h"

namespace vorak {
namespace {

// The recorded frames, one a line, escaped as escapeFrame writes them.
std::vector<std::string> recordedFrames() {
  std::ifstream in(std::string(VORAK_SOURCE_DIR) + "/tests/data/view_frames_xterm_80x25.txt");
  std::vector<std::string> frames;
  for (std::string line; std::getline(in, line);) frames.push_back(line);
  return frames;
}

TEST(TerminalViewBytes, AnXtermOf80By25GetsTheRecordedBytes) {
  for (const char* term : {"xterm-256color", "tmux-256color"}) {
    const std::vector<std::string> frames =
        testing::runViewScript(testing::capabilitiesOf(term), 25, 80);
    if (const char* record = std::getenv("VORAK_RECORD_VIEW_FRAMES")) {
      std::ofstream out(record);
      for (const auto& frame : frames) out << testing::escapeFrame(frame) << '\n';
      GTEST_SKIP() << "recorded " << frames.size() << " frames in " << record;
    }
    const std::vector<std::string> recorded = recordedFrames();
    ASSERT_EQ(frames.size(), recorded.size()) << term;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      ASSERT_EQ(testing::escapeFrame(frames[i]), recorded[i]) << term << ": frame " << i;
    }
  }
}

}  // namespace
}  // namespace vorak
