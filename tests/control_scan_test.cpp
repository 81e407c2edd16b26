// The search for control bytes 16 and 8 bytes at a time, and two of the places that
// handle text in runs between the control bytes it finds: the redirected standard output
// and the screen grid (the line reader's are in text_files_test.cpp). Each is checked
// against what the rules give byte by byte, with the bytes that matter at every offset.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "screen/screen_grid.h"
#include "services/console.h"
#include "support/fake_clock_os.h"
#include "support/redirected_console.h"
#include "support/sample_text.h"
#include "text/control_scan.h"

namespace vorak {
using namespace vorak::services;
namespace {

using testing::plainByte;
using testing::plainLine;

// The first byte below 20h, looked for one byte at a time.
std::size_t firstControlByteSlowly(const std::string& bytes) {
  std::size_t at = 0;
  while (at < bytes.size() && static_cast<unsigned char>(bytes[at]) >= 0x20) ++at;
  return at;
}

// ---- The search -------------------------------------------------------------------

TEST(ControlScan, FindsTheFirstControlByteAtEveryLengthAndPlace) {
  // Each text lies in storage of exactly its own size, so that a read outside it is
  // caught by the address sanitizer; the storage's own alignment shifts with the length.
  const char controls[] = {0x00, 0x01, 0x09, 0x0A, 0x0D, 0x1A, 0x1B, 0x1F};
  for (std::size_t length = 0; length <= 80; ++length) {
    for (std::size_t place = 0; place <= length; ++place) {
      std::string text(length, ' ');
      for (std::size_t i = 0; i < length; ++i) text[i] = plainByte(i * 7 + length);
      if (place < length) text[place] = controls[(place + length) % sizeof controls];
      // A second control byte behind the first one must not be taken for it.
      if (place + 3 < length) text[place + 3] = 0x00;
      const auto storage = std::make_unique<char[]>(length + 1);
      std::copy(text.begin(), text.end(), storage.get());
      const char* const begin = storage.get();
      const char* const end = begin + length;
      const std::size_t expected = firstControlByteSlowly(text);
      SCOPED_TRACE("length " + std::to_string(length) + ", control byte at " +
                   std::to_string(place));
      EXPECT_EQ(static_cast<std::size_t>(text::firstControlByte(begin, end) - begin), expected);
      EXPECT_EQ(static_cast<std::size_t>(text::firstControlByteByWords(begin, end) - begin),
                expected);
      // From every start inside the text.
      for (std::size_t from = 0; from <= length; ++from) {
        const std::size_t tail = firstControlByteSlowly(text.substr(from)) + from;
        ASSERT_EQ(static_cast<std::size_t>(text::firstControlByte(begin + from, end) - begin), tail)
            << "from " << from;
        ASSERT_EQ(
            static_cast<std::size_t>(text::firstControlByteByWords(begin + from, end) - begin),
            tail)
            << "from " << from;
      }
    }
  }
}

TEST(ControlScan, MarksEachControlByteOf64AndNoOther) {
  for (int value = 0; value < 256; ++value) {
    for (std::size_t place = 0; place < 64; ++place) {
      std::string bytes(64, ' ');
      for (std::size_t i = 0; i < 64; ++i) {
        bytes[i] = plainByte(i * 5 + static_cast<std::size_t>(value));
      }
      bytes[place] = static_cast<char>(value);
      std::uint64_t expected = 0;
      for (std::size_t i = 0; i < 64; ++i) {
        if (static_cast<unsigned char>(bytes[i]) < 0x20) expected |= std::uint64_t{1} << i;
      }
      ASSERT_EQ(text::controlBytesOf64(bytes.data()), expected)
          << "byte " << value << " at " << place;
    }
  }
}

TEST(ControlScan, MarksTheControlBytesOfABlockAlikeInEveryWidth) {
  // Every byte value at every place of a 512-byte block, a few at a time.
  std::string block(512, ' ');
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 37 + 11) % 256);
  std::array<std::uint64_t, 8> expected{};
  for (std::size_t i = 0; i < block.size(); ++i) {
    if (static_cast<unsigned char>(block[i]) < 0x20) {
      expected[i / 64] |= std::uint64_t{1} << (i % 64);
    }
  }
  std::array<std::uint64_t, 8> bits{};
  text::controlBytesOfWords(block.data(), bits.data(), bits.size());
  EXPECT_EQ(bits, expected);
  bits.fill(0);
  text::controlBytesOfBlock(block.data(), bits.data(), bits.size());
  EXPECT_EQ(bits, expected);
#if defined(VORAK_CONTROL_SCAN_AVX2)
  if (text::processorHasAvx2()) {
    bits.fill(0);
    text::controlBytesOfWordsAvx2(block.data(), bits.data(), bits.size());
    EXPECT_EQ(bits, expected);
  }
#endif
}

// ---- Redirected output -------------------------------------------------------------------

class RedirectedRuns : public testing::RedirectedConsoleTest {
 protected:
  // What printLine writes for `text`.
  std::string printed(const std::string& text) {
    system.standardOutput.clear();
    printLine(text);
    syncConsole();
    return system.standardOutput;
  }

  // What the rules give for `text`, byte by byte: CR and LF each as CR LF, NUL dropped,
  // every other byte as it is, and a CR LF at the end.
  static std::string byTheRules(const std::string& text) {
    std::string expected;
    for (const char c : text) {
      if (c == '\r' || c == '\n') {
        expected += "\r\n";
      } else if (c != '\0') {
        expected += c;
      }
    }
    return expected + "\r\n";
  }
};

TEST_F(RedirectedRuns, EachByteGoesOutByTheRulesWhereverItFalls) {
  // The bytes with rules, other control bytes and bytes from 80h on.
  const char bytes[] = {'\r', '\n', '\0', '\t', 0x07, 0x1A, 0x1F, '\x80', '\xFF'};
  for (std::size_t length = 1; length <= 70; ++length) {
    for (std::size_t place = 0; place < length; ++place) {
      for (const char byte : bytes) {
        std::string text = plainLine(length, place);
        text[place] = byte;
        ASSERT_EQ(printed(text), byTheRules(text))
            << "byte " << static_cast<int>(static_cast<unsigned char>(byte)) << " at " << place
            << " of " << length;
      }
    }
  }
}

TEST_F(RedirectedRuns, TwoBytesWithRulesGoOutByTheRulesWhereverTheyFall) {
  // The second byte may fall in the last 16 bytes of the text, which go out as one piece
  // only when every byte in front of them went out as itself.
  const char bytes[] = {'\r', '\n', '\0', '\t'};
  for (std::size_t length = 2; length <= 40; ++length) {
    for (std::size_t first = 0; first < length; ++first) {
      for (std::size_t second = first + 1; second < length; ++second) {
        for (const char a : bytes) {
          for (const char b : bytes) {
            std::string text = plainLine(length, first + second);
            text[first] = a;
            text[second] = b;
            ASSERT_EQ(printed(text), byTheRules(text))
                << static_cast<int>(a) << " at " << first << ", " << static_cast<int>(b) << " at "
                << second << " of " << length;
          }
        }
      }
    }
  }
}

TEST_F(RedirectedRuns, TextsLongerThanTheBufferGoOutWhole) {
  std::string text = plainLine(32767, 1);
  text[100] = '\n';
  text[20000] = '\r';
  std::string expected = text.substr(0, 100) + "\r\n" + text.substr(101, 20000 - 101) + "\r\n" +
                         text.substr(20001) + "\r\n";
  printLine("short");
  printLine(text);
  syncConsole();
  EXPECT_TRUE(system.standardOutput == "short\r\n" + expected);
}

// ---- The screen grid ---------------------------------------------------------------------

// Everything a grid shows and reports.
struct GridState {
  std::vector<screen::Cell> cells;
  screen::Position position;
  screen::GridChanges changes;
  int beeps = 0;

  friend bool operator==(const GridState& a, const GridState& b) {
    return a.cells == b.cells && a.position == b.position && a.changes.rows == b.changes.rows &&
           a.changes.scrolled == b.changes.scrolled && a.beeps == b.beeps;
  }
};

GridState stateOf(screen::ScreenGrid& grid, int beeps) {
  GridState state;
  for (int r = 1; r <= screen::ScreenGrid::rows; ++r)
    for (int c = 1; c <= screen::ScreenGrid::columns; ++c) state.cells.push_back(grid.cell(r, c));
  state.position = grid.printPosition();
  state.changes = grid.takeChanges();
  state.beeps = beeps;
  return state;
}

TEST(GridRuns, PrintLineDoesWhatTheBytesDoOneByOne) {
  // Every kind of byte of character output: glyph control bytes, the beep, TAB, the line
  // ends, home, clear, the four moves, and bytes from 80h on.
  const char kinds[] = {0x01, 0x07, 0x08, 0x09, 0x0A, 0x0B,   0x0C,   0x0D, 0x1A,
                        0x1B, 0x1C, 0x1D, 0x1E, 0x1F, '\x80', '\xFF', 0x00};
  for (const int column : {1, 30, 79}) {
    for (const std::size_t length :
         {std::size_t{1}, std::size_t{17}, std::size_t{80}, std::size_t{81}, std::size_t{170}}) {
      for (std::size_t place = 0; place < length; ++place) {
        for (const char kind : kinds) {
          std::string text = plainLine(length, place + static_cast<std::size_t>(column));
          text[place] = kind;
          // The same screen under both.
          screen::ScreenGrid inRuns;
          inRuns.setColors(14, 1, 0);
          inRuns.moveTo({12, column});
          screen::ScreenGrid oneByOne = inRuns;
          inRuns.takeChanges();
          oneByOne.takeChanges();

          const int runBeeps = inRuns.printLine(text);
          int byteBeeps = 0;
          if (oneByOne.lineEndComesFirst(text.size())) oneByOne.output('\r');
          for (const char byte : text) {
            byteBeeps += oneByOne.output(static_cast<std::uint8_t>(byte));
          }
          oneByOne.output('\r');
          ASSERT_TRUE(stateOf(inRuns, runBeeps) == stateOf(oneByOne, byteBeeps))
              << "byte " << static_cast<int>(static_cast<unsigned char>(kind)) << " at " << place
              << " of " << length << " from column " << column;
        }
      }
    }
  }
}

}  // namespace
}  // namespace vorak
