// The readers and the writer at their limits, over real files: texts one short of, at
// and one past the read limit with every terminator, and the writer's CR LF split across
// the edges of its 512-byte blocks. (The readers' block edges are swept in
// text_files_test.cpp.)
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/layer.h"
#include "services/run_error.h"
#include "services/text_files.h"
#include "support/scratch_dir.h"
#include "support/test_os.h"

namespace vorak {
using namespace vorak::services;
namespace {

using namespace std::string_literals;

// What one read gave: the text, or the number it raised.
struct Read {
  int error = 0;
  std::size_t length = 0;  // of the text, when delivered
  std::string text;        // compared only where a row gives it
};

class Boundaries : public ::testing::Test {
 protected:
  testing::ScratchDir dir;
  testing::TestOs system;

  void TearDown() override {
    for (int attempt = 0; attempt < 10 && openChannelCount() > 0; ++attempt) {
      try {
        closeAllFiles();
      } catch (const RunError&) {
      }
    }
  }

  // Opens `bytes` as channel 1 and reads up to `reads` times (fewer when a read raises).
  std::vector<Read> readsOf(const std::string& bytes, bool items, int reads) {
    dir.write("EDGE.TXT", bytes);
    openFile("I", 1, "EDGE.TXT");
    std::vector<Read> got;
    std::string target = "before";
    for (int i = 0; i < reads; ++i) {
      const std::string previous = target;
      try {
        items ? readItem(1, target) : readLine(1, target);
      } catch (const RunError& error) {
        EXPECT_EQ(target, previous) << "a failed read changed its target";
        EXPECT_EQ(openChannelCount(), 1) << "a failed read closed the channel";
        got.push_back({error.number(), 0, {}});
        break;
      }
      got.push_back({0, target.size(), target});
    }
    closeAllFiles();
    return got;
  }
};

// Read results as short text, for a failure message: "32766" for a delivered text of that
// length, "e5" for an error.
std::string describe(const std::vector<Read>& reads) {
  std::string text;
  for (const auto& read : reads) {
    if (!text.empty()) text += " ";
    text += read.error != 0 ? "e" + std::to_string(read.error) : std::to_string(read.length);
  }
  return text;
}

TEST_F(Boundaries, TextsAroundTheReadLimitWithEveryTerminator) {
  constexpr std::size_t limit = readLimit;  // 32,766
  const struct {
    const char* what;
    bool item;
    std::string bytes;
    const char* expected;  // the reads, as describe() shows them
  } cases[] = {
      // Lines: a terminator ends the line, except a LF, which is part of it.
      {"line 32765 CR LF", false, std::string(limit - 1, 'l') + "\r\nnext\r\n", "32765 4 e62"},
      {"line 32766 CR LF", false, std::string(limit, 'l') + "\r\nnext\r\n", "32766 4 e62"},
      {"line 32767 CR LF", false, std::string(limit + 1, 'l') + "\r\nnext\r\n", "e5"},
      {"line 32765 CR", false, std::string(limit - 1, 'l') + "\rnext\r\n", "32765 4 e62"},
      {"line 32766 CR", false, std::string(limit, 'l') + "\rnext\r\n", "32766 4 e62"},
      {"line 32767 CR", false, std::string(limit + 1, 'l') + "\rnext\r\n", "e5"},
      {"line 32765 LF", false, std::string(limit - 1, 'l') + "\n", "32766 e62"},
      {"line 32766 LF", false, std::string(limit, 'l') + "\n", "e5"},
      {"line 32767 LF", false, std::string(limit + 1, 'l') + "\n", "e5"},
      {"line 32765 none", false, std::string(limit - 1, 'l'), "32765 e62"},
      {"line 32766 none", false, std::string(limit, 'l'), "32766 e62"},
      {"line 32767 none", false, std::string(limit + 1, 'l'), "e5"},
      {"line 32765 1Ah", false, std::string(limit - 1, 'l') + "\x1Anext\r\n", "32765 e62"},
      {"line 32766 1Ah", false, std::string(limit, 'l') + "\x1Anext\r\n", "32766 e62"},
      {"line 32767 1Ah", false, std::string(limit + 1, 'l') + "\x1Anext\r\n", "e5"},
      // Items: a LF is dropped and never ends a plain item.
      {"item 32765 CR LF", true, std::string(limit - 1, 'i') + "\r\nnext\r\n", "32765 4 e62"},
      {"item 32766 CR LF", true, std::string(limit, 'i') + "\r\nnext\r\n", "32766 4 e62"},
      {"item 32767 CR LF", true, std::string(limit + 1, 'i') + "\r\nnext\r\n", "e5"},
      {"item 32765 CR", true, std::string(limit - 1, 'i') + "\rnext\r\n", "32765 4 e62"},
      {"item 32766 CR", true, std::string(limit, 'i') + "\rnext\r\n", "32766 4 e62"},
      {"item 32767 CR", true, std::string(limit + 1, 'i') + "\rnext\r\n", "e5"},
      {"item 32765 LF", true, std::string(limit - 1, 'i') + "\n", "32765 e62"},
      {"item 32766 LF", true, std::string(limit, 'i') + "\n", "32766 e62"},
      {"item 32767 LF", true, std::string(limit + 1, 'i') + "\n", "e5"},
      {"item 32765 LF then more", true, std::string(limit - 1, 'i') + "\nnx\r\n", "e5"},
      {"item 32765 none", true, std::string(limit - 1, 'i'), "32765 e62"},
      {"item 32766 none", true, std::string(limit, 'i'), "32766 e62"},
      {"item 32767 none", true, std::string(limit + 1, 'i'), "e5"},
      {"item 32765 1Ah", true, std::string(limit - 1, 'i') + "\x1Anext\r\n", "32765 e62"},
      {"item 32766 1Ah", true, std::string(limit, 'i') + "\x1Anext\r\n", "32766 e62"},
      {"item 32767 1Ah", true, std::string(limit + 1, 'i') + "\x1Anext\r\n", "e5"},
      {"item 32766 comma", true, std::string(limit, 'i') + ",next\r\n", "32766 4 e62"},
      {"item 32767 comma", true, std::string(limit + 1, 'i') + ",next\r\n", "e5"},
      // Leading blanks are not part of an item.
      {"item 32766 after blanks", true, "   " + std::string(limit, 'i') + "\r\n", "32766 e62"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(readsOf(c.bytes, c.item, 4)), c.expected) << c.what;
  }
}

TEST_F(Boundaries, WriterSplitsCrLfAcrossBlocksAndLosesNoByte) {
  // Each row writes its texts after a line that fills the first block up to the byte
  // named; the file afterwards is every text with its CR LF, nothing more.
  const struct {
    const char* what;
    std::vector<std::string> texts;
  } cases[] = {
      {"CR at 511, LF at 512", {std::string(510, 'w'), "x"}},
      {"CR LF fills the block exactly", {std::string(510, 'w')}},
      {"CR at 1023, LF at 1024", {std::string(1022, 'w'), "y"}},
      {"CR LF at 1022/1023", {std::string(1021, 'w'), "y"}},
      {"1Ah at 511, CR LF over the edge, a NUL line", {std::string(511, 'w') + "\x1A", "\0"s}},
      {"a text of the read limit", {std::string(readLimit, 'w'), "end"}},
      {"an empty text on the edge", {std::string(510, 'w'), "", ""}},
  };
  for (const auto& c : cases) {
    dir.write("OUT.TXT", std::string(3000, 'o'));
    openFile("O", 2, "OUT.TXT");
    std::string expected;
    for (const auto& text : c.texts) {
      writeLine(2, text);
      expected += text + "\r\n";
    }
    closeAllFiles();
    EXPECT_EQ(dir.read("OUT.TXT"), expected) << c.what;
  }
}

}  // namespace
}  // namespace vorak
