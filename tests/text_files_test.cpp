// Text file channels over real files in a scratch directory; the fault layer only for
// refusals the system cannot be made to give on demand.
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/layer.h"
#include "services/run_error.h"
#include "services/text_files.h"
#include "support/child_process.h"
#include "support/fault_os.h"
#include "support/sample_text.h"
#include "support/scratch_dir.h"

namespace vorak {
using namespace vorak::services;
namespace {

using namespace std::string_literals;
using platform::Status;
using testing::FaultCall;

// The error that `action` raised, if any.
std::optional<RunError> errorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const RunError& error) {
    return error;
  }
  return std::nullopt;
}

// The number of the error that `action` raised, or 0.
int errorNumberOf(const std::function<void()>& action) {
  const auto error = errorOf(action);
  return error ? error->number() : 0;
}

// Descriptors the process has open now.
int openDescriptorCount() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

// Takes the user "nobody" (when running as root), so that permissions count.
bool becomeNobody() {
  if (::getuid() != 0) return true;
  return ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0;
}

class TextFiles : public ::testing::Test {
 protected:
  testing::ScratchDir dir;
  testing::FaultOs system;

  void TearDown() override { closeEverything(); }

  // Closes every channel, whatever the closes answer.
  void closeEverything() {
    system.clearFaults();
    for (int attempt = 0; attempt < 300 && openChannelCount() > 0; ++attempt) {
      try {
        closeAllFiles();
      } catch (const RunError&) {
      }
    }
  }

  // The items of `bytes`, read until the reader raises; the error is checked.
  std::vector<std::string> itemsOf(const std::string& bytes, bool probeEnd) {
    return readAll(bytes, probeEnd, [](std::string& target) { readItem(1, target); });
  }

  // The lines of `bytes`, read until the reader raises.
  std::vector<std::string> linesOf(const std::string& bytes, bool probeEnd) {
    return readAll(bytes, probeEnd, [](std::string& target) { readLine(1, target); });
  }

  std::vector<std::string> readAll(const std::string& bytes, bool probeEnd,
                                   const std::function<void(std::string&)>& read) {
    dir.write("IN.TXT", bytes);
    return readAllWritten(probeEnd, read);
  }

  // readAll over the IN.TXT written last.
  std::vector<std::string> readAllWritten(bool probeEnd,
                                          const std::function<void(std::string&)>& read) {
    openFile("I", 1, "in.txt");
    std::vector<std::string> got;
    std::string target = "before";
    for (int reads = 0; reads < 1000; ++reads) {
      // The end test takes nothing: asking it between reads changes no result.
      if (probeEnd) {
        atEndOfFile(1);
        atEndOfFile(1);
      }
      const auto error = errorOf([&] { read(target); });
      if (error) {
        EXPECT_EQ(error->number(), 62);
        EXPECT_EQ(error->fileName(), "in.txt");
        EXPECT_EQ(target, got.empty() ? "before" : got.back())
            << "a failed read changed the target";
        EXPECT_EQ(atEndOfFile(1), -1) << "the end test after the end";
        break;
      }
      got.push_back(target);
    }
    closeAllFiles();
    return got;
  }

  // The lines of the IN.TXT written last, read in the filter's order of calls: each read
  // into the one held TextLine, then the end test (which may read the next block), then
  // the line taken as it is after the test.
  std::vector<std::string> heldLinesOfWritten() {
    openFile("I", 1, "in.txt");
    std::vector<std::string> got;
    TextLine line;
    for (int reads = 0; reads < 1000; ++reads) {
      const auto error = errorOf([&] { readLine(1, line); });
      if (error) {
        EXPECT_EQ(error->number(), 62);
        EXPECT_EQ(line.text(), got.empty() ? "" : got.back()) << "a failed read changed the line";
        break;
      }
      atEndOfFile(1);
      got.emplace_back(line.text());
    }
    closeAllFiles();
    return got;
  }
};

// ---- The readers ------------------------------------------------------------------

TEST_F(TextFiles, ReadersSplitBytesIntoItemsAndLines) {
  const struct {
    const char* what;
    std::string bytes;
    std::vector<std::string> items;
    std::vector<std::string> lines;
  } cases[] = {
      {"two records",
       "AX MY CALL1\r\nHO BBS1\r\n",
       {"AX MY CALL1", "HO BBS1"},
       {"AX MY CALL1", "HO BBS1"}},
      {"commas, blanks and a quoted comma",
       "  ho, x ,\"a,b\" c\r\n",
       {"ho", "x", "a,b", "c"},
       {"  ho, x ,\"a,b\" c"}},
      {"quoted then plain", "\"abc\"def,ghi\r\n", {"abc", "def", "ghi"}, {"\"abc\"def,ghi"}},
      {"comma at the line end", "x,\r\ny\r\n", {"x", "", "y"}, {"x,", "y"}},
      {"TABs and a trailing blank", "\tAB\t \r\n", {"AB\t"}, {"\tAB\t "}},
      {"CR LF inside quotes", "\"a\r\nb\"\r\n", {"a\r\nb"}, {"\"a", "b\""}},
      {"lines ended by LF alone", "a\nb\nc\n", {"abc"}, {"a\nb\nc\n"}},
      {"LF CR inside a line", "a\n\rb\r\nc", {"ab", "c"}, {"a\n\rb", "c"}},
      {"LFs and one CR dropped from an item", "a\n\n\rb\r\n", {"ab"}, {"a\n\n\rb"}},
      {"CR without LF", "a\rb", {"a", "b"}, {"a", "b"}},
      {"CR CR LF", "x\r\r\n", {"x", ""}, {"x", ""}},
      {"NUL dropped", "A\0B\r\n"s, {"AB"}, {"AB"}},
      {"1Ah ends the text", "abc\032def", {"abc"}, {"abc"}},
      {"1Ah first", "\032abc", {}, {}},
      {"1Ah after the last line", "x\r\n\x1A", {"x"}, {"x"}},
      {"empty file", "", {}, {}},
      {"only blanks", "   ", {}, {"   "}},
      {"no line end at the end", "a,b", {"a", "b"}, {"a,b"}},
      {"blanks and comma after a quoted item", "\"ab\"  ,c\r\n", {"ab", "c"}, {"\"ab\"  ,c"}},
      {"quote never closed", "\"abc", {"abc"}, {"\"abc"}},
      {"quote inside a plain item", "\"a\"b\"c\"\r\n", {"a", "b\"c\""}, {"\"a\"b\"c\""}},
      {"quote after a TAB", "\t\"q\" \r\n", {"q"}, {"\t\"q\" "}},
      {"trailing blanks of an item", "ab  \r\n", {"ab"}, {"ab  "}},
  };
  // Whole blocks, and reads of one byte each: what a reader carries from one read to the
  // next (an open quote, a CR waiting for its LF) is carried whatever the reads are.
  for (const bool oneByteReads : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (oneByteReads ? " (1-byte reads)" : ""));
      system.readSizes = oneByteReads ? testing::ReadSizes({1}) : testing::ReadSizes();
      EXPECT_EQ(itemsOf(c.bytes, oneByteReads), c.items);
      EXPECT_EQ(linesOf(c.bytes, oneByteReads), c.lines);
    }
  }
}

// Each line end rule, and the item reader's, wherever the edge of a block falls: the
// first line's length runs over two block edges, read in whole blocks of 512 bytes, in
// blocks of 37 and in sequences of short reads, one of them with a block that ends right
// behind the first byte of the end and a block of one byte behind it. The lines are also
// read in the filter's order, into one held TextLine with the end test between the read
// and the use: a short block may leave the end test to read over where the line lay.
TEST_F(TextFiles, EachLineEndRuleHoldsWhereverTheBlockEdgeFalls) {
  const struct {
    const char* name;
    std::string end;                      // what follows the first line
    std::string lineTail;                 // what the rule adds to the first line
    std::string itemTail;                 // what it adds to the first item
    std::vector<std::string> linesAfter;  // the lines read behind it
    std::vector<std::string> itemsAfter;  // the items read behind it
  } ends[] = {
      {"CR LF", "\r\nnext\r\n", "", "", {"next"}, {"next"}},
      {"CR alone", "\rnext", "", "", {"next"}, {"next"}},
      {"CR ending the file", "\r", "", "", {}, {}},
      {"CR CR LF", "\r\r\nnext", "", "", {"", "next"}, {"", "next"}},
      {"CR NUL LF", "\r\0\nnext"s, "", "", {"\nnext"}, {"next"}},
      {"CR then 1Ah", "\r\x1Anext\r\n", "", "", {}, {}},
      {"CR LF then 1Ah", "\r\n\x1Anext", "", "", {}, {}},
      {"1Ah", "\x1Anext\r\n", "", "", {}, {}},
      {"LF run and a CR inside the line",
       "\n\n\rmore\r\nnext",
       "\n\n\rmore",
       "more",
       {"next"},
       {"next"}},
      {"NUL dropped", "\0mid\r\n"s, "mid", "mid", {}, {}},
      {"NUL ending the file", "\0"s, "", "", {}, {}},
      {"the end of the file", "", "", "", {}, {}},
  };
  // What a reader gives for a first text `first` followed by the end `end`.
  const auto expected = [](const std::string& first, const std::string& end,
                           const std::string& tail, const std::vector<std::string>& after) {
    std::vector<std::string> texts;
    // A file with no byte in front of its end holds no text; a NUL is such a byte.
    const bool nothing = first.empty() && (end.empty() || end.front() == 0x1A);
    if (!nothing) texts.push_back(first + tail);
    texts.insert(texts.end(), after.begin(), after.end());
    return texts;
  };
  // The reads for a first text of `length` bytes: sizes of one read after another, over
  // and over; none is a whole block each time.
  const auto readPlans = [](std::size_t length) {
    // The block that ends right behind the end's first byte, then one of a single byte.
    std::vector<std::size_t> edge = length + 1 <= 512
                                        ? std::vector<std::size_t>{length + 1, 1}
                                        : std::vector<std::size_t>{512, length + 1 - 512, 1};
    return std::vector<std::vector<std::size_t>>{{}, {37}, {10, 1, 512}, edge};
  };
  const auto shown = [](const std::vector<std::size_t>& sizes) {
    if (sizes.empty()) return std::string(" (whole blocks)");
    std::string text = " (reads of";
    for (const std::size_t size : sizes) text += " " + std::to_string(size);
    return text + ", over and over)";
  };
  for (const auto& e : ends) {
    for (std::size_t length = 0; length <= 1030; ++length) {
      // Every plain byte and the control bytes without a rule for the line reader;
      // letters for the item reader, whose blanks, commas and quotes have rules.
      const std::string line = testing::plainLine(length, length);
      const auto lines = expected(line, e.end, e.lineTail, e.linesAfter);
      std::string item(length, 'a');
      for (std::size_t i = 0; i < length; ++i) item[i] = static_cast<char>('a' + i % 26);
      const auto items = expected(item, e.end, e.itemTail, e.itemsAfter);
      const auto plans = readPlans(length);
      dir.write("IN.TXT", line + e.end);
      for (const auto& sizes : plans) {
        system.readSizes = sizes;
        ASSERT_EQ(readAllWritten(false, [](std::string& target) { readLine(1, target); }), lines)
            << e.name << ", first line of " << length << " bytes" << shown(sizes);
        system.readSizes = sizes;
        ASSERT_EQ(heldLinesOfWritten(), lines)
            << e.name << ", first line of " << length << " bytes, held" << shown(sizes);
      }
      dir.write("IN.TXT", item + e.end);
      for (const auto& sizes : plans) {
        system.readSizes = sizes;
        ASSERT_EQ(readAllWritten(false, [](std::string& target) { readItem(1, target); }), items)
            << e.name << ", first item of " << length << " bytes" << shown(sizes);
      }
    }
  }
}

// The filter's order of calls over reads of 10, 1 and 512 bytes: the CR ends the first
// block, so the CR rule reads the LF alone as the next block; the end test then finds
// that block used up and reads the next one. The line read last is used after that, as
// the list's last line, and must still be the line.
TEST_F(TextFiles, ShortReadsChangeNoLineHandedOut) {
  dir.write("IN.TXT", "L1\r\n*xyzw\r\n\032ABCDEFGH");
  system.readSizes = {10, 1, 512};
  openFile("I", 1, "in.txt");
  TextLine line;
  readLine(1, line);
  EXPECT_EQ(atEndOfFile(1), 0);
  EXPECT_EQ(line.text(), "L1");
  readLine(1, line);
  EXPECT_EQ(atEndOfFile(1), -1);
  EXPECT_EQ(line.text(), "*xyzw");
  EXPECT_EQ(errorNumberOf([&] { readLine(1, line); }), 62);
  EXPECT_EQ(line.text(), "*xyzw");
}

TEST_F(TextFiles, ControlBytesLeftBehindAShortBlockAreNotRead) {
  // The first block is full of line ends; a short block behind it leaves most of them in
  // the buffer, behind its end.
  std::string block;
  std::vector<std::string> blockLines;
  while (block.size() + 3 <= 510) {
    block += "x\r\n";
    blockLines.push_back("x");
  }
  block += std::string(512 - block.size(), 'y');
  ASSERT_EQ(block.size(), 512u);
  for (std::size_t tail = 1; tail < 512; ++tail) {
    std::vector<std::string> expected = blockLines;
    expected.push_back(std::string(512 - 3 * blockLines.size(), 'y') + std::string(tail, 'z'));
    ASSERT_EQ(linesOf(block + std::string(tail, 'z'), false), expected)
        << "a last block of " << tail << " bytes";
  }
}

TEST_F(TextFiles, EndTestIsTrueAtTheEndAndBeforeA1Ah) {
  const struct {
    std::string bytes;
    int reads;     // lines read before the test
    int expected;  // -1 true, 0 false
  } cases[] = {
      {"", 0, -1},      {"   ", 0, 0},         {"\x1A", 0, -1},  {"a\r\n", 0, 0},
      {"a\r\n", 1, -1}, {"a\r\n\032b", 1, -1}, {"a\r\nb", 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("bytes '" + c.bytes + "' after " + std::to_string(c.reads) + " reads");
    dir.write("IN.TXT", c.bytes);
    openFile("I", 1, "IN.TXT");
    std::string line;
    for (int i = 0; i < c.reads; ++i) readLine(1, line);
    EXPECT_EQ(atEndOfFile(1), c.expected);
    EXPECT_EQ(atEndOfFile(1), c.expected) << "asked twice";
    closeAllFiles();
  }
}

TEST_F(TextFiles, BytesBehindA1AhAreNeverRead) {
  // The block that holds the 1Ah is the last one asked for.
  dir.write("IN.TXT", "abc\x1A" + std::string(5000, 'd'));
  openFile("I", 1, "IN.TXT");
  std::string line;
  readLine(1, line);
  EXPECT_EQ(line, "abc");
  EXPECT_EQ(errorNumberOf([&] { readLine(1, line); }), 62);
  EXPECT_EQ(errorNumberOf([&] { readItem(1, line); }), 62);
  EXPECT_EQ(system.calls(FaultCall::readFile), 1);
}

TEST_F(TextFiles, ItemReaderNotesALineFeedThatNoCrPrecedes) {
  const struct {
    const char* bytes;
    bool alone;
  } cases[] = {
      {"AX25 MYCALL a\r\nHOMEBBS b\r\n", false},
      {"AX25 MYCALL a\nHOMEBBS b\n", true},
      {"AX25 MYCALL a\r\n\nHOMEBBS b\r\n", true},  // an empty line ended by LF alone
      {"\"A\r\nB\"\r\n", false},                   // CR LF inside quotes
      {"\"A\nB\"\r\n", true},
      {"A,B\r\n", false},
  };
  for (const auto& c : cases) {
    dir.write("IN.TXT", c.bytes);
    openFile("I", 1, "IN.TXT");
    std::string item;
    while (!atEndOfFile(1)) readItem(1, item);
    EXPECT_EQ(lineFeedAloneSeen(1), c.alone) << c.bytes;
    closeAllFiles();
  }
}

TEST_F(TextFiles, ReadLimitKeepsLongTextsFromTheTarget) {
  const struct {
    const char* what;
    bool item;
    std::string bytes;
    int error;  // 0: delivered
    std::size_t length;
  } cases[] = {
      {"line of 32765", false, std::string(32765, 'l') + "\r\n", 0, 32765},
      {"line of 32766", false, std::string(32766, 'l') + "\r\n", 0, 32766},
      {"line of 32767", false, std::string(32767, 'l') + "\r\n", 5, 0},
      {"last line of 32767 without CR LF", false, std::string(32767, 'l'), 5, 0},
      {"line of 32766 with LFs", false, std::string(32763, 'l') + "\n\n\r\r\n", 0, 32766},
      {"line of 32767 with LFs", false, std::string(32764, 'l') + "\n\n\r\r\n", 5, 0},
      {"item of 32765", true, std::string(32765, 'i') + "\r\n", 0, 32765},
      {"item of 32766", true, std::string(32766, 'i') + ",", 0, 32766},
      {"item of 32767", true, std::string(32767, 'i') + "\r\n", 5, 0},
      {"quoted item of 32765", true, "\"" + std::string(32765, 'q') + "\"", 0, 32765},
      {"quoted item of 32766", true, "\"" + std::string(32766, 'q') + "\"", 5, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dir.write("LONG.TXT", c.bytes);
    openFile("I", 1, "long.txt");
    std::string target = "before";
    const auto error = errorOf([&] { c.item ? readItem(1, target) : readLine(1, target); });
    if (c.error == 0) {
      EXPECT_FALSE(error) << error->text();
      EXPECT_EQ(target.size(), c.length);
    } else {
      ASSERT_TRUE(error);
      EXPECT_EQ(error->number(), c.error);
      EXPECT_EQ(error->text(), "Illegal function call");
      EXPECT_EQ(error->fileName(), "long.txt");
      EXPECT_EQ(error->detail(),
                "it holds a line or item longer than 32766 bytes, the longest that can be read");
      EXPECT_EQ(target, "before");
      EXPECT_EQ(openChannelCount(), 1) << "the channel stays open";
    }
    closeAllFiles();
  }
}

// ---- The writer -------------------------------------------------------------------

TEST_F(TextFiles, WriterPutsTextAndCrLfUnchanged) {
  const struct {
    const char* what;
    std::vector<std::string> texts;
    std::string file;
  } cases[] = {
      {"one line", {"abc"}, "abc\r\n"},
      {"empty text", {""}, "\r\n"},
      {"1Ah and NUL kept", {"a\032b\0c"s}, "a\032b\0c\r\n"s},
      {"CR and LF kept", {"a\rb\nc"}, "a\rb\nc\r\n"},
      {"no line width", {std::string(2000, 'w')}, std::string(2000, 'w') + "\r\n"},
      {"nothing written", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dir.write("OUT.TXT", "old contents that must go");
    openFile("O", 2, "out.txt");
    for (const auto& text : c.texts) writeLine(2, text);
    closeAllFiles();
    EXPECT_EQ(dir.read("OUT.TXT"), c.file);
  }
}

TEST_F(TextFiles, FileKeepsItsOldBytesUntilThe513thByte) {
  const std::string old(1000, 'o');
  dir.write("OUT.TXT", old);
  openFile("O", 2, "OUT.TXT");
  EXPECT_EQ(dir.read("OUT.TXT"), old) << "opening for output does not shorten the file";
  const std::string first = std::string(510, 'a');
  writeLine(2, first);  // 512 bytes: the buffer is full, nothing is written yet
  EXPECT_EQ(dir.read("OUT.TXT"), old) << "after 512 bytes";
  writeLine(2, "b");  // the 513th byte flushes: the file is cut and gets the first block
  EXPECT_EQ(dir.read("OUT.TXT"), first + "\r\n") << "after 513 bytes";
  closeAllFiles();
  EXPECT_EQ(dir.read("OUT.TXT"), first + "\r\nb\r\n");
}

TEST_F(TextFiles, WriterAsksOnlyForWholeBlocksUntilTheClose) {
  dir.write("OUT.TXT", "old");
  openFile("O", 2, "OUT.TXT");
  writeLine(2, std::string(598, 'x'));  // 600 bytes
  EXPECT_EQ(system.calls(FaultCall::writeFile), 1);
  EXPECT_EQ(dir.read("OUT.TXT"), std::string(512, 'x'));
  for (int i = 0; i < 100; ++i) writeLine(2, "line");  // 600 more bytes
  EXPECT_EQ(system.calls(FaultCall::writeFile), 2);
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "OUT.TXT"), 1024u);
  closeAllFiles();
  EXPECT_EQ(system.calls(FaultCall::writeFile), 3);
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "OUT.TXT"), 1200u);
  EXPECT_EQ(system.calls(FaultCall::truncateFile), 1);
}

TEST_F(TextFiles, OutputFileIsCreatedWhenMissing) {
  openFile("O", 2, "new.txt");
  EXPECT_TRUE(dir.exists("NEW.TXT"));
  writeLine(2, "x");
  closeAllFiles();
  EXPECT_EQ(dir.read("NEW.TXT"), "x\r\n");
  EXPECT_EQ(system.calls(FaultCall::createFile), 1);
  EXPECT_EQ(system.calls(FaultCall::openForWriting), 2) << "opened again after the creation";
}

// ---- Checks before the work -------------------------------------------------------

TEST_F(TextFiles, ChannelChecksComeInTheirOrder) {
  dir.write("IN.TXT", "a\r\n");
  openFile("I", 1, "in.txt");
  openFile("O", 2, "out.txt");
  std::string target;
  const struct {
    const char* what;
    std::function<void()> action;
    int error;
    const char* fileName;
  } cases[] = {
      {"readItem channel 0", [&] { readItem(0, target); }, 52, ""},
      {"readItem channel 256", [&] { readItem(256, target); }, 52, ""},
      {"readItem channel -1", [&] { readItem(-1, target); }, 52, ""},
      {"readItem channel never opened", [&] { readItem(3, target); }, 52, ""},
      {"readLine channel 0", [&] { readLine(0, target); }, 52, ""},
      {"readLine channel 256", [&] { readLine(256, target); }, 52, ""},
      {"readLine channel never opened", [&] { readLine(255, target); }, 52, ""},
      {"writeLine channel 0", [&] { writeLine(0, "x"); }, 52, ""},
      {"writeLine channel 256", [&] { writeLine(256, "x"); }, 52, ""},
      {"writeLine channel never opened", [&] { writeLine(3, "x"); }, 52, ""},
      {"atEndOfFile channel never opened", [&] { atEndOfFile(3); }, 52, ""},
      {"atEndOfFile channel 0", [&] { atEndOfFile(0); }, 52, ""},
      {"atEndOfFile channel 256", [&] { atEndOfFile(256); }, 52, ""},
      {"readItem from output", [&] { readItem(2, target); }, 62, "out.txt"},
      {"readLine from output", [&] { readLine(2, target); }, 62, "out.txt"},
      {"writeLine to input", [&] { writeLine(1, "x"); }, 54, "in.txt"},
      {"atEndOfFile on output", [&] { atEndOfFile(2); }, 54, "out.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto error = errorOf(c.action);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->number(), c.error);
    EXPECT_EQ(error->fileName(), c.fileName);
  }
  EXPECT_EQ(openChannelCount(), 2);
  readLine(1, target);
  EXPECT_EQ(target, "a") << "the input channel was not moved";
  closeAllFiles();
  EXPECT_EQ(dir.read("OUT.TXT"), "");
}

TEST_F(TextFiles, OpeningChecksAndRefusesInItsOrder) {
  const struct {
    const char* mode;
    int channel;
    std::string name;
    int error;  // 0: opened
  } cases[] = {
      {"", 3, "EXIST.TXT", 54},
      {"X", 3, "EXIST.TXT", 54},
      {"R", 3, "EXIST.TXT", 54},
      {"A", 3, "EXIST.TXT", 54},
      {"", 0, "", 54},
      {"I", 3, "", 52},
      {"I", 0, "", 52},
      {"I", 3, "LPT1:X", 68},
      {"O", 3, "kybd:", 68},
      {"I", 3, "Pipe:", 68},
      {"I", 0, "LPT1:X", 52},
      {"I", 1, "com1:", 55},
      {"I", 3, "LPT1", 53},
      {"I", 3, "LPT4:X", 64},
      {"I", 3, "A,B.ULS", 64},
      {"I", 0, "A,B.ULS", 64},
      {"I", 1, ".ULS", 64},
      {"I", 3, "A*.ULS", 64},
      {"O", 3, "A?", 64},
      {"I", 3, "*\\X.TXT", 76},
      {"I", 0, "EXIST.TXT", 52},
      {"I", 256, "EXIST.TXT", 52},
      {"I", -1, "EXIST.TXT", 52},
      {"I", 1, "EXIST.TXT", 55},
      {"O", 3, "in.txt", 55},
      {"O", 3, "C:IN.TXT", 55},
      {"O", 3, ".\\in.txt", 55},
      // The same file under another name is the same file.
      {"O", 3, "HARD.TXT", 55},
      {"O", 3, "SOFT.TXT", 55},
      // No disk file: refused without waiting for another end of the FIFO.
      {"I", 3, "FIFO.TXT", 75},
      {"O", 3, "FIFO.TXT", 75},
      {"I", 3, "ZERO.TXT", 75},
      {"I", 3, "MISSING.TXT", 53},
      {"I", 3, "NODIR\\X.TXT", 76},
      {"O", 3, "NODIR\\X.TXT", 76},
      {"I", 3, "EXIST.TXT\\X", 76},
      {"I", 3, "SUBDIR", 75},
      {"O", 3, "SUBDIR", 75},
      {"i", 3, "EXIST.TXT", 0},
      {"Input", 3, "in.txt", 0},
      {"o", 3, "new.txt", 0},
      {"output", 255, "EXIST.TXT", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("openFile(\"" + std::string(c.mode) + "\", " + std::to_string(c.channel) + ", \"" +
                 c.name + "\")");
    closeEverything();
    dir.write("IN.TXT", "in\r\n");
    dir.write("EXIST.TXT", "exist\r\n");
    std::filesystem::create_directories(dir.path() / "SUBDIR");
    for (const char* link : {"HARD.TXT", "SOFT.TXT", "ZERO.TXT"}) {
      std::filesystem::remove(dir.path() / link);
    }
    std::filesystem::create_hard_link(dir.path() / "IN.TXT", dir.path() / "HARD.TXT");
    std::filesystem::create_symlink("IN.TXT", dir.path() / "SOFT.TXT");
    std::filesystem::create_symlink("/dev/zero", dir.path() / "ZERO.TXT");
    if (!dir.exists("FIFO.TXT")) {
      ASSERT_EQ(::mkfifo((dir.path() / "FIFO.TXT").c_str(), 0644), 0);
    }
    openFile("I", 1, "IN.TXT");
    const auto error = errorOf([&] { openFile(c.mode, c.channel, c.name); });
    if (c.error == 0) {
      EXPECT_FALSE(error) << error->number() << " " << error->text();
      EXPECT_EQ(openChannelCount(), 2);
      continue;
    }
    ASSERT_TRUE(error);
    EXPECT_EQ(error->number(), c.error) << error->text();
    EXPECT_EQ(error->fileName(), c.name) << "the name as the program gave it";
    if (c.name == "FIFO.TXT" || c.name == "ZERO.TXT") {
      EXPECT_EQ(error->detail(), "not a regular file");
    }
    EXPECT_EQ(openChannelCount(), 1) << "a failed open opens nothing";
    EXPECT_EQ(dir.read("EXIST.TXT"), "exist\r\n");
    EXPECT_FALSE(dir.exists("NEW.TXT"));
  }
}

TEST_F(TextFiles, OneFileMayBeOpenForInputOnSeveralChannels) {
  dir.write("IN.TXT", "a\r\nb\r\n");
  openFile("I", 1, "IN.TXT");
  openFile("I", 2, "in.txt");
  std::string one;
  std::string two;
  readLine(1, one);
  readLine(2, two);
  EXPECT_EQ(one, "a");
  EXPECT_EQ(two, "a");
}

// ---- Refusals of the system -------------------------------------------------------

TEST_F(TextFiles, OpeningMapsEachRefusalOntoItsError) {
  struct Row {
    const char* mode;
    bool exists;  // whether the file is on disk before the open
    FaultCall call;
    int nth;
    Status status;
    int error;
  };
  const Row cases[] = {
      // Input: the open itself.
      {"I", true, FaultCall::openForReading, 1, Status::pathNotFound, 76},
      {"I", true, FaultCall::openForReading, 1, Status::fileNotFound, 53},
      {"I", true, FaultCall::openForReading, 1, Status::sharingViolation, 70},
      {"I", true, FaultCall::openForReading, 1, Status::lockViolation, 70},
      {"I", true, FaultCall::openForReading, 1, Status::accessDenied, 75},
      {"I", true, FaultCall::openForReading, 1, Status::noDirectoryEntry, 75},
      {"I", true, FaultCall::openForReading, 1, Status::noFreeHandle, 67},
      {"I", true, FaultCall::openForReading, 1, Status::noMemory, 53},
      {"I", true, FaultCall::openForReading, 1, Status::other, 53},
      {"I", true, FaultCall::openForReading, 1, Status::writeProtected, 70},
      {"I", true, FaultCall::openForReading, 1, Status::notReady, 71},
      {"I", true, FaultCall::openForReading, 1, Status::deviceIoError, 57},
      // Output: the first open.
      {"O", true, FaultCall::openForWriting, 1, Status::pathNotFound, 76},
      {"O", true, FaultCall::openForWriting, 1, Status::sharingViolation, 70},
      {"O", true, FaultCall::openForWriting, 1, Status::lockViolation, 70},
      {"O", true, FaultCall::openForWriting, 1, Status::accessDenied, 75},
      {"O", true, FaultCall::openForWriting, 1, Status::noDirectoryEntry, 75},
      {"O", true, FaultCall::openForWriting, 1, Status::noFreeHandle, 67},
      {"O", true, FaultCall::openForWriting, 1, Status::noMemory, 67},
      {"O", true, FaultCall::openForWriting, 1, Status::other, 67},
      {"O", true, FaultCall::openForWriting, 1, Status::writeProtected, 70},
      {"O", true, FaultCall::openForWriting, 1, Status::notReady, 71},
      {"O", true, FaultCall::openForWriting, 1, Status::deviceIoError, 57},
      // Output: the creation of a missing file.
      {"O", false, FaultCall::createFile, 1, Status::noDirectoryEntry, 67},
      {"O", false, FaultCall::createFile, 1, Status::accessDenied, 75},
      {"O", false, FaultCall::createFile, 1, Status::sharingViolation, 75},
      {"O", false, FaultCall::createFile, 1, Status::lockViolation, 75},
      {"O", false, FaultCall::createFile, 1, Status::fileNotFound, 53},
      {"O", false, FaultCall::createFile, 1, Status::pathNotFound, 67},
      {"O", false, FaultCall::createFile, 1, Status::noFreeHandle, 67},
      {"O", false, FaultCall::createFile, 1, Status::other, 67},
      {"O", false, FaultCall::createFile, 1, Status::writeProtected, 70},
      {"O", false, FaultCall::createFile, 1, Status::notReady, 71},
      {"O", false, FaultCall::createFile, 1, Status::deviceIoError, 57},
      // Output: closing the new file.
      {"O", false, FaultCall::closeFile, 1, Status::other, 67},
      {"O", false, FaultCall::closeFile, 1, Status::deviceIoError, 57},
      // Output: the open after the creation.
      {"O", false, FaultCall::openForWriting, 2, Status::accessDenied, 75},
      {"O", false, FaultCall::openForWriting, 2, Status::sharingViolation, 70},
      {"O", false, FaultCall::openForWriting, 2, Status::lockViolation, 70},
      {"O", false, FaultCall::openForWriting, 2, Status::fileNotFound, 53},
      {"O", false, FaultCall::openForWriting, 2, Status::pathNotFound, 67},
      {"O", false, FaultCall::openForWriting, 2, Status::noFreeHandle, 67},
      {"O", false, FaultCall::openForWriting, 2, Status::other, 67},
      {"O", false, FaultCall::openForWriting, 2, Status::notReady, 71},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE("row " + std::to_string(row++) + ": " + c.mode + " call " +
                 std::to_string(static_cast<int>(c.call)) + " #" + std::to_string(c.nth) +
                 " status " + std::to_string(static_cast<int>(c.status)));
    closeEverything();
    std::filesystem::remove(dir.path() / "FILE.TXT");
    if (c.exists) dir.write("FILE.TXT", "kept\r\n");
    const int descriptors = openDescriptorCount();
    testing::FaultOs faulty;
    faulty.fail(c.call, c.nth, c.status);
    const auto error = errorOf([&] { openFile(c.mode, 1, "file.txt"); });
    EXPECT_EQ(faulty.faultsMet(), 1);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->number(), c.error) << error->text();
    EXPECT_EQ(error->fileName(), "file.txt");
    EXPECT_EQ(openChannelCount(), 0);
    EXPECT_EQ(openDescriptorCount(), descriptors) << "a refused open leaves no file open";
    if (c.exists) {
      EXPECT_EQ(dir.read("FILE.TXT"), "kept\r\n");
    }
  }
}

TEST_F(TextFiles, RefusedReadRaisesAndLeavesTheChannelAndTargetAsTheyWere) {
  const struct {
    Status status;
    int error;
  } cases[] = {
      {Status::sharingViolation, 70}, {Status::lockViolation, 70},
      {Status::accessDenied, 75},     {Status::other, 75},
      {Status::noMemory, 75},         {Status::deviceIoError, 57},
      {Status::notReady, 71},         {Status::writeProtected, 70},
  };
  const std::string longLine(600, 'l');
  dir.write("IN.TXT", "L1\r\n" + longLine + "\r\nL3\r\n");
  for (const auto& c : cases) {
    SCOPED_TRACE("status " + std::to_string(static_cast<int>(c.status)));
    closeEverything();
    system.fail(FaultCall::readFile, system.calls(FaultCall::readFile) + 1, c.status);
    openFile("I", 1, "in.txt");
    std::string target = "before";
    auto error = errorOf([&] { readLine(1, target); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->number(), c.error);
    EXPECT_EQ(error->fileName(), "in.txt");
    EXPECT_EQ(target, "before");
    EXPECT_EQ(openChannelCount(), 1);
    // The end test meets the refusal as well; then reading goes on.
    system.fail(FaultCall::readFile, system.calls(FaultCall::readFile) + 1, c.status);
    EXPECT_EQ(errorNumberOf([&] { atEndOfFile(1); }), c.error);
    readLine(1, target);
    EXPECT_EQ(target, "L1");
    // A refusal in the middle of a line: the target still holds the last line.
    system.fail(FaultCall::readFile, system.calls(FaultCall::readFile) + 1, c.status);
    EXPECT_EQ(errorNumberOf([&] { readLine(1, target); }), c.error);
    EXPECT_EQ(target, "L1");
    system.clearFaults();
  }
}

// A line read into a TextLine may be a view of the channel's block. The filter's own
// pattern: it is used after the end test that follows it, and must outlive a failed read
// of the next line, also when that read has already read blocks over the one it lay in,
// and the close of the channel.
TEST_F(TextFiles, LineKeptFromReadToReadOutlivesTheEndTestAFailedReadAndTheClose) {
  // Block 1: "L1" and a line whose CR LF ends the block; block 2 on: a line of 1,600
  // bytes, so that its read takes four blocks.
  const std::string edge(506, 'e');
  const std::string longLine(1600, 'l');
  dir.write("IN.TXT", "L1\r\n" + edge + "\r\n" + longLine + "\r\nlast");
  for (const int failingBlock : {2, 3, 4, 5}) {
    SCOPED_TRACE("the read of block " + std::to_string(failingBlock) + " refused");
    closeEverything();
    openFile("I", 1, "in.txt");
    const int before = system.calls(FaultCall::readFile);
    TextLine line;
    readLine(1, line);
    EXPECT_EQ(line.text(), "L1");
    readLine(1, line);
    EXPECT_EQ(line.text(), edge);
    // The end test reads block 2 over nothing the line lies in.
    system.fail(FaultCall::readFile, before + failingBlock, Status::deviceIoError);
    if (failingBlock == 2) {
      EXPECT_EQ(errorNumberOf([&] { atEndOfFile(1); }), 57);
      EXPECT_EQ(line.text(), edge);
      continue;
    }
    EXPECT_EQ(atEndOfFile(1), 0);
    EXPECT_EQ(line.text(), edge);
    EXPECT_EQ(errorNumberOf([&] { readLine(1, line); }), 57);
    EXPECT_EQ(line.text(), edge);
  }
  // Unrefused, the reads go on to the end.
  closeEverything();
  openFile("I", 1, "in.txt");
  TextLine line;
  std::vector<std::string> lines;
  while (!atEndOfFile(1)) {
    readLine(1, line);
    lines.emplace_back(line.text());
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"L1", edge, longLine, "last"}));
  EXPECT_EQ(errorNumberOf([&] { readLine(1, line); }), 62);
  EXPECT_EQ(line.text(), "last");
  // The close hands the line a copy of its own; a read into the same TextLine from
  // another file, gathered for its NUL, looks at nothing of the closed one.
  closeEverything();
  EXPECT_EQ(line.text(), "last");
  dir.write("NUL.TXT", "a\0b\r\n"s);
  openFile("I", 1, "nul.txt");
  readLine(1, line);
  EXPECT_EQ(line.text(), "ab");
  // So does it to a line that is a view of the block when the channel closes.
  closeEverything();
  dir.write("TWO.TXT", "L1\r\nL2\r\n");
  openFile("I", 1, "two.txt");
  readLine(1, line);
  closeEverything();
  EXPECT_EQ(line.text(), "L1");
}

TEST_F(TextFiles, RefusedWriteDropsTheWaitingBytesAndKeepsTheChannel) {
  const struct {
    Status status;
    int error;
  } cases[] = {
      {Status::sharingViolation, 70}, {Status::lockViolation, 70},
      {Status::accessDenied, 75},     {Status::other, 75},
      {Status::noDirectoryEntry, 75}, {Status::deviceIoError, 57},
      {Status::notReady, 71},         {Status::writeProtected, 70},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("status " + std::to_string(static_cast<int>(c.status)));
    closeEverything();
    openFile("O", 2, "out.txt");
    system.fail(FaultCall::writeFile, system.calls(FaultCall::writeFile) + 1, c.status);
    writeLine(2, std::string(510, 'a'));
    const auto error = errorOf([&] { writeLine(2, "b"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->number(), c.error);
    EXPECT_EQ(error->fileName(), "out.txt");
    EXPECT_EQ(openChannelCount(), 1);
    writeLine(2, "c");
    closeAllFiles();
    // The first block is lost; what was written after it is there.
    EXPECT_EQ(dir.read("OUT.TXT"), "c\r\n");
  }
}

TEST_F(TextFiles, RefusedCutRaisesAndKeepsTheChannel) {
  dir.write("OUT.TXT", "old");
  openFile("O", 2, "OUT.TXT");
  system.fail(FaultCall::truncateFile, 1, Status::writeProtected);
  writeLine(2, std::string(510, 'a'));
  EXPECT_EQ(errorNumberOf([&] { writeLine(2, "b"); }), 70);
  EXPECT_EQ(openChannelCount(), 1);
}

TEST_F(TextFiles, ShortWriteClosesTheChannelThenRaisesDiskFull) {
  dir.write("OUT.TXT", "old");
  openFile("O", 2, "out.txt");
  dir.write("IN.TXT", "in\r\n");
  openFile("I", 1, "IN.TXT");
  system.shortWrite(1, 100);
  const auto error = errorOf([&] { writeLine(2, std::string(600, 'a')); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->number(), 61);
  EXPECT_EQ(error->text(), "Disk full");
  EXPECT_EQ(error->fileName(), "out.txt");
  EXPECT_EQ(openChannelCount(), 1) << "the full channel is closed, the other stays";
  EXPECT_EQ(errorNumberOf([&] { writeLine(2, "x"); }), 52) << "channel 2 is free";
  EXPECT_EQ(dir.read("OUT.TXT"), std::string(100, 'a')) << "what was stored stays";
  openFile("O", 2, "OUT.TXT");  // the channel can be had again
  closeAllFiles();
  EXPECT_EQ(system.calls(FaultCall::closeFile), 3);
}

TEST_F(TextFiles, RealShortWriteAtTheFileSizeLimit) {
  // The system's own size limit stands in for a full disk: EFBIG after a partial write.
  const int status = testing::exitStatusInChild([&] {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{700, 700};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 102;
    openFile("O", 2, "big.txt");
    const int error = errorNumberOf([] { writeLine(2, std::string(1200, 'b')); });
    return openChannelCount() == 0 ? error : 103;
  });
  EXPECT_EQ(status, 61);
  EXPECT_EQ(dir.read("BIG.TXT"), std::string(700, 'b'));
}

TEST_F(TextFiles, CloseAllFilesFailureClosesThatChannelAndRaises) {
  const struct {
    const char* what;
    FaultCall call;
    Status status;
    bool shortWrite;
    int error;
    std::string firstFile;  // channel 1's file afterwards
  } cases[] = {
      {"close refused", FaultCall::closeFile, Status::other, false, 75, "one\r\n"},
      {"close: lock", FaultCall::closeFile, Status::lockViolation, false, 70, "one\r\n"},
      {"close: device", FaultCall::closeFile, Status::deviceIoError, false, 57, "one\r\n"},
      {"close: not ready", FaultCall::closeFile, Status::notReady, false, 71, "one\r\n"},
      {"close: full disk", FaultCall::closeFile, Status::diskFull, false, 61, "one\r\n"},
      {"flush refused", FaultCall::writeFile, Status::accessDenied, false, 75, ""},
      {"flush: sharing", FaultCall::writeFile, Status::sharingViolation, false, 70, ""},
      {"flush short", FaultCall::writeFile, Status::diskFull, true, 61, "on"},
      {"cut refused", FaultCall::truncateFile, Status::other, false, 75, "old"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    closeEverything();
    dir.write("ONE.TXT", "old");
    dir.write("THREE.TXT", "three\r\n");
    openFile("O", 1, "one.txt");
    openFile("O", 2, "two.txt");
    openFile("I", 3, "three.txt");
    writeLine(1, "one");
    writeLine(2, "two");
    if (c.shortWrite) {
      system.shortWrite(system.calls(FaultCall::writeFile) + 1, 2);
    } else {
      system.fail(c.call, system.calls(c.call) + 1, c.status);
    }
    const auto error = errorOf([] { closeAllFiles(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->number(), c.error);
    EXPECT_EQ(error->fileName(), "one.txt");
    EXPECT_EQ(openChannelCount(), 2) << "channel 1 is closed, 2 and 3 stay open";
    EXPECT_EQ(errorNumberOf([] { writeLine(1, "x"); }), 52);
    EXPECT_EQ(dir.read("ONE.TXT"), c.firstFile);
    closeAllFiles();
    EXPECT_EQ(openChannelCount(), 0);
    EXPECT_EQ(dir.read("TWO.TXT"), "two\r\n");
  }
}

TEST_F(TextFiles, CloseAllFilesWithNothingOpenDoesNothing) {
  closeAllFiles();
  EXPECT_EQ(openChannelCount(), 0);
  EXPECT_EQ(system.calls(FaultCall::closeFile), 0);
}

// ---- Other programs' hold on a file -----------------------------------------------

// A lock on LOCKED.TXT, held for the lifetime of the value.
class Lock {
 public:
  enum Kind { description, process, whole };

  Lock(Kind kind, bool exclusive) {
    if (kind == process) {
      holdInAnotherProcess(exclusive);
      return;
    }
    descriptor_ = ::open("LOCKED.TXT", O_RDWR | O_CLOEXEC);
    if (kind == whole) {
      ok_ = ::flock(descriptor_, exclusive ? LOCK_EX : LOCK_SH) == 0;
      return;
    }
    struct flock lock {};
    lock.l_type = exclusive ? F_WRLCK : F_RDLCK;
    lock.l_whence = SEEK_SET;
    ok_ = ::fcntl(descriptor_, F_OFD_SETLK, &lock) == 0;
  }

  ~Lock() {
    if (descriptor_ >= 0) ::close(descriptor_);
    if (child_ > 0) {
      ::close(release_);
      ::waitpid(child_, nullptr, 0);
    }
  }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

  bool ok() const { return ok_; }

 private:
  // A traditional record lock belongs to a process: another one must hold it.
  void holdInAnotherProcess(bool exclusive) {
    int ready[2];
    int release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
    child_ = ::fork();
    if (child_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      const int fd = ::open("LOCKED.TXT", O_RDWR);
      struct flock lock {};
      lock.l_type = exclusive ? F_WRLCK : F_RDLCK;
      lock.l_whence = SEEK_SET;
      const char answer = ::fcntl(fd, F_SETLK, &lock) == 0 ? 'y' : 'n';
      (void)!::write(ready[1], &answer, 1);
      char ignored;
      (void)!::read(release[0], &ignored, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char answer = 'n';
    ok_ = ::read(ready[0], &answer, 1) == 1 && answer == 'y';
    ::close(ready[0]);
  }

  int descriptor_ = -1;
  pid_t child_ = -1;
  int release_ = -1;
  bool ok_ = false;
};

TEST_F(TextFiles, FileLockedByAnotherIsRefusedWithPermissionDenied) {
  const struct {
    const char* what;
    Lock::Kind kind;
    bool exclusive;
    const char* mode;
    int error;
  } cases[] = {
      {"description write lock, input", Lock::description, true, "I", 70},
      {"description write lock, output", Lock::description, true, "O", 70},
      {"description read lock, input", Lock::description, false, "I", 0},
      {"description read lock, output", Lock::description, false, "O", 70},
      {"process write lock, input", Lock::process, true, "I", 70},
      {"process write lock, output", Lock::process, true, "O", 70},
      {"process read lock, input", Lock::process, false, "I", 0},
      {"process read lock, output", Lock::process, false, "O", 70},
      {"exclusive flock, input", Lock::whole, true, "I", 70},
      {"exclusive flock, output", Lock::whole, true, "O", 70},
      {"shared flock, input", Lock::whole, false, "I", 0},
      {"shared flock, output", Lock::whole, false, "O", 70},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    closeEverything();
    dir.write("LOCKED.TXT", "locked\r\n");
    {
      Lock lock(c.kind, c.exclusive);
      ASSERT_TRUE(lock.ok());
      const auto error = errorOf([&] { openFile(c.mode, 1, "locked.txt"); });
      EXPECT_EQ(error ? error->number() : 0, c.error);
      if (error) {
        EXPECT_EQ(error->fileName(), "locked.txt");
      }
      closeEverything();
      EXPECT_EQ(dir.read("LOCKED.TXT"), "locked\r\n");
    }
    // Once the lock is given back, the file opens.
    openFile(c.mode, 1, "locked.txt");
  }
}

// ---- Refusals the system really makes ---------------------------------------------

TEST_F(TextFiles, RefusalByPermissionAsAnotherUser) {
  dir.write("READONLY.TXT", "keep\r\n");
  dir.write("NOREAD.TXT", "secret\r\n");
  ::chmod((dir.path() / "READONLY.TXT").c_str(), 0444);
  ::chmod((dir.path() / "NOREAD.TXT").c_str(), 0000);
  ::chmod(dir.path().c_str(), 0555);
  const struct {
    const char* mode;
    const char* name;
    int error;
  } cases[] = {
      {"O", "readonly.txt", 75},
      {"I", "noread.txt", 75},
      {"O", "new.txt", 75},  // no right to make an entry in the directory
      {"I", "readonly.txt", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.name);
    const int status = testing::exitStatusInChild([&] {
      if (!becomeNobody()) return 104;
      return errorNumberOf([&] { openFile(c.mode, 1, c.name); });
    });
    EXPECT_EQ(status, c.error);
  }
  ::chmod(dir.path().c_str(), 0755);
  EXPECT_EQ(dir.read("READONLY.TXT"), "keep\r\n");
  EXPECT_FALSE(dir.exists("NEW.TXT"));
}

// A file that is there is not "not found" for want of a descriptor, in either mode.
TEST_F(TextFiles, NoFreeHandleIsTooManyFilesForInputAndOutput) {
  dir.write("EXIST.TXT", "x\r\n");
  const struct {
    const char* mode;
    int error;
  } cases[] = {{"I", 67}, {"O", 67}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    const int status = testing::exitStatusInChild([&] {
      // The same open, and a raised error, once while descriptors are free: the
      // undefined-behaviour checker needs descriptors of its own to check an object's
      // type the first time it meets it.
      openFile(c.mode, 1, "exist.txt");
      closeAllFiles();
      errorNumberOf([] { openFile("I", 1, "missing.txt"); });
      const rlimit limit{32, 32};
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 102;
      while (::dup(0) >= 0) {
      }
      return errorNumberOf([&] { openFile(c.mode, 1, "exist.txt"); });
    });
    EXPECT_EQ(status, c.error);
  }
}

}  // namespace
}  // namespace vorak
