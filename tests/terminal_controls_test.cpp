// What the view sends each kind of terminal: the controls read from real terminfo
// entries, the bytes the view makes of them (colours, cursor hiding, addressing), the
// window on a smaller terminal, the clear of a larger one, the glyphs of an 8-bit
// codeset and the crash's bytes.
#include <gtest/gtest.h>

#include <string>

#include "platform/terminal_description.h"
#include "screen/cp437.h"
#include "screen/screen_grid.h"
#include "screen/terminal_view.h"

namespace vorak {
namespace {

using screen::CursorRequest;
using screen::FrameRequest;
using screen::TerminalView;

// Renders what the grid changed into one frame.
std::string frame(screen::TerminalView& view, screen::ScreenGrid& grid,
                  screen::FrameRequest request = {}) {
  std::string out;
  view.render(grid, grid.takeChanges(), request, out);
  return out;
}

// A view of `rows` x `columns` with `controls`.
screen::TerminalView viewOf(const text::TerminalControls& controls, int rows = 25,
                            int columns = 80) {
  screen::TerminalView view;
  view.setControls(controls);
  view.setTerminalSize(rows, columns);
  return view;
}

// The notice's colours and a line of text, drawn with the cursor hidden.
std::string yellowOnBlue(screen::TerminalView& view) {
  screen::ScreenGrid grid;
  grid.setColors(14, 1, 0);
  grid.clear();
  grid.printLine("Hallo");
  screen::FrameRequest hidden;
  hidden.cursor = screen::CursorRequest::hidden;
  return frame(view, grid, hidden);
}

TEST(TerminalControlsOf, EachEntryAsTheViewNeedsIt) {
  const struct {
    const char* term;
    bool addressable, ecmaAddressing, scrollRegion;
    int colours;
    bool ecmaAttributes, hidesCursor;
  } cases[] = {
      {"xterm-256color", true, true, true, 256, true, true},
      {"tmux-256color", true, true, true, 256, true, true},
      {"xterm", true, true, true, 8, true, true},
      {"linux", true, true, true, 8, true, true},
      {"screen", true, true, true, 8, true, true},
      {"vt100", true, true, true, 0, false, false},
      {"vt220", true, true, true, 0, false, true},
      {"dumb", false, true, true, 256, true, true},
      {"no-such-terminal", false, true, true, 256, true, true},
      {"", false, true, true, 256, true, true},
  };
  for (const auto& c : cases) {
    const text::TerminalControls controls = platform::terminalControlsOf(c.term, B38400);
    EXPECT_EQ(controls.addressable, c.addressable) << c.term;
    if (!c.addressable) continue;
    EXPECT_EQ(controls.ecmaAddressing, c.ecmaAddressing) << c.term;
    EXPECT_EQ(controls.scrollRegion, c.scrollRegion) << c.term;
    EXPECT_EQ(controls.colours, c.colours) << c.term;
    EXPECT_EQ(controls.ecmaAttributes, c.ecmaAttributes) << c.term;
    EXPECT_EQ(!controls.hideCursor.empty(), c.hidesCursor) << c.term;
  }
  // linux hides the cursor by its shape as well: it is shown by the entry's own string.
  EXPECT_EQ(platform::terminalControlsOf("linux", B38400).showCursor, "\x1b[?25h\x1b[?0c");
  EXPECT_EQ(platform::terminalControlsOf("xterm-256color", B38400).showCursor, "\x1b[?25h");
  // vt100 asks for padding after a cursor address, worked out for the line's speed.
  EXPECT_EQ(platform::terminalControlsOf("vt100", B9600).cursorPadding, std::string(5, '\0'));
  EXPECT_EQ(platform::terminalControlsOf("xterm-256color", B9600).cursorPadding, "");
}

TEST(TerminalViewOnEachKind, ColoursAndCursorAsTheEntryAllows) {
  const struct {
    const char* term;
    const char* expected;   // in the frame
    const char* forbidden;  // never in it
  } cases[] = {
      {"xterm-256color", "\x1b[0;93;44m", "\x1b[0;1;"},
      {"linux", "\x1b[0;1;33;44m", "93"},
      {"screen", "\x1b[0;1;33;44m", "93"},
      {"vt100", "Hallo", "\x1b[?25l"},
      {"vt220", "\x1b[?25l", "\x1b[0;"},
  };
  for (const auto& c : cases) {
    screen::TerminalView view = viewOf(platform::terminalControlsOf(c.term, B38400));
    const std::string sent = yellowOnBlue(view);
    EXPECT_NE(sent.find(c.expected), std::string::npos) << c.term;
    EXPECT_EQ(sent.find(c.forbidden), std::string::npos) << c.term;
  }
  // No colours: no SGR with a colour at all.
  for (const char* term : {"vt100", "vt220"}) {
    screen::TerminalView view = viewOf(platform::terminalControlsOf(term, B38400));
    const std::string sent = yellowOnBlue(view);
    EXPECT_EQ(sent.find("44"), std::string::npos) << term << ": a colour sent";
    EXPECT_EQ(sent.find("33"), std::string::npos) << term << ": a colour sent";
  }
}

TEST(TerminalViewOnEachKind, EightColoursChangeTheBoldOnlyWhereTheLightChanges) {
  text::TerminalControls controls;
  controls.colours = 8;
  const struct {
    std::uint8_t from, to;
    const char* sent;
  } cases[] = {
      {0x1E, 0x16, "\x1b[0;33;44m"},    // yellow to brown: the bold goes, from the defaults
      {0x16, 0x1E, "\x1b[1m"},          // brown to yellow: the bold comes
      {0x1E, 0x1C, "\x1b[31m"},         // yellow to light red: the bold stays
      {0x1E, 0x9E, "\x1b[5m"},          // blinking
      {0x9E, 0x1E, "\x1b[0;1;33;44m"},  // the blink goes
  };
  // The colour settings that give an attribute: the blink as foreground 16 and up.
  auto setAttribute = [](screen::ScreenGrid& grid, std::uint8_t attribute) {
    grid.setColors((attribute & 15) + ((attribute & 0x80) != 0 ? 16 : 0), (attribute >> 4) & 7, 0);
  };
  for (const auto& c : cases) {
    screen::TerminalView view = viewOf(controls);
    screen::ScreenGrid grid;
    setAttribute(grid, c.from);
    grid.clear();
    grid.output('a');
    frame(view, grid);  // the whole screen in the first attribute
    setAttribute(grid, c.to);
    grid.output('b');
    EXPECT_EQ(frame(view, grid), "\x1b[1;2H" + std::string(c.sent) + "b")
        << std::hex << static_cast<int>(c.from) << " to " << static_cast<int>(c.to);
  }
}

TEST(TerminalViewOnEachKind, AnEntryWithoutEcmaAddressingGetsItsOwnStrings) {
  text::TerminalControls controls;
  controls.ecmaAddressing = false;
  controls.scrollRegion = false;
  for (int row = 1; row <= text::controlTableRows; ++row)
    for (int column = 1; column <= text::controlTableColumns; ++column)
      controls.cursorTable.push_back("<" + std::to_string(row) + "," + std::to_string(column) +
                                     ">");
  screen::TerminalView view = viewOf(controls);
  screen::ScreenGrid grid;
  grid.clear();
  EXPECT_EQ(frame(view, grid).rfind("<1,1>\x1b[0;37;40m ", 0), 0u);
  grid.moveTo({7, 30});
  grid.output('X');
  EXPECT_EQ(frame(view, grid), "<7,30>X");
  // Scrolling repaints instead of using a region.
  for (int line = 0; line < 30; ++line) grid.printLine("line " + std::to_string(line));
  const std::string sent = frame(view, grid);
  EXPECT_EQ(sent.find("\x1b[1;24r"), std::string::npos);
  EXPECT_EQ(sent.find("\033D"), std::string::npos);
}

TEST(TerminalViewOnEachKind, ASmallerTerminalIsAWindowThatFollowsThePrintPosition) {
  screen::TerminalView view = viewOf(text::TerminalControls{}, 20, 60);
  screen::ScreenGrid grid;
  grid.clear();
  for (int line = 1; line <= 23; ++line) grid.printLine("line " + std::to_string(line));
  frame(view, grid);
  // The print position is on row 24: the window shows grid rows 5 to 24.
  EXPECT_EQ(view.terminalRowOf(24), 20);
  EXPECT_EQ(view.terminalRowOf(5), 1);
  EXPECT_TRUE(view.shows(23, 1, grid.cell(23, 1)));
  EXPECT_FALSE(view.shows(4, 1, grid.cell(4, 1)));
  // The cursor at the end stands at the print position in that window.
  screen::FrameRequest shown;
  shown.cursor = screen::CursorRequest::shown;
  shown.cursorAt = grid.printPosition();
  const std::string sent = frame(view, grid, shown);
  EXPECT_NE(sent.find("\x1b[20H"), std::string::npos) << sent;
}

TEST(TerminalViewOnEachKind, ALargerTerminalIsClearedBeforeTheFirstCell) {
  screen::TerminalView view = viewOf(text::TerminalControls{}, 43, 132);
  screen::ScreenGrid grid;
  EXPECT_EQ(frame(view, grid), "") << "nothing before the screen is used";
  grid.clear();
  const std::string sent = frame(view, grid);
  EXPECT_EQ(sent.rfind("\x1b[0m\x1b[H\x1b[2J", 0), 0u) << sent.substr(0, 20);
  grid.printLine("x");
  EXPECT_EQ(frame(view, grid).find("\x1b[2J"), std::string::npos) << "once";
}

TEST(TerminalViewOnEachKind, AFrameOverItsBudgetLeavesTheRestForTheNext) {
  screen::TerminalView view = viewOf(text::TerminalControls{});
  screen::ScreenGrid grid;
  grid.setColors(14, 1, 0);
  grid.clear();
  for (int line = 0; line < 24; ++line) grid.printLine(std::string(70, 'a' + line % 26));
  std::string out;
  view.render(grid, grid.takeChanges(), {}, out, 300);
  EXPECT_LT(out.size(), 300u + 200u);
  EXPECT_FALSE(view.shows(20, 1, grid.cell(20, 1)));
  out.clear();
  view.render(grid, grid.takeChanges(), {}, out);
  for (int row = 1; row <= 25; ++row) EXPECT_TRUE(view.shows(row, 1, grid.cell(row, 1))) << row;
}

TEST(EightBitGlyphs, TheCodesetsGlyphOrAnAsciiStandIn) {
  const struct {
    std::uint8_t byte;
    bool found;
    const char* converted;
    const char* shown;
  } cases[] = {
      {0x81, true, "\xfc", "\xfc"},  // u umlaut in Latin-1
      {0x41, true, "A", "A"},
      {0xCD, false, "", "-"},  // double horizontal line
      {0xC4, false, "", "-"},  // single horizontal line
      {0xBA, false, "", "|"},  // double vertical line
      {0xB3, false, "", "|"},
      {0xC9, false, "", "+"},  // corners, tees and crosses
      {0xC5, false, "", "+"},
      {0xBF, false, "", "+"},
      {0xB0, false, "", "?"},  // shades and blocks
      {0xDC, false, "", "?"},
      {0xE7, false, "", "?"},  // tau
      {0x01, false, "", "?"},  // the smiling face
      {0x00, false, "", " "},
      {0xFF, false, "", " "},
      {0x8E, true, "\x8e", "?"},             // a codeset that gives a C1 byte: never sent
      {0x8F, true, "\x1b", "?"},             // nor a C0 one
      {0x84, true, "\xc3\xa4", "\xc3\xa4"},  // more than one byte is fine where it is one column
  };
  for (const auto& c : cases) {
    EXPECT_EQ(screen::eightBitGlyph(c.byte, c.found, c.converted), c.shown)
        << std::hex << static_cast<int>(c.byte);
  }
}

TEST(EmergencyEnd, TheCursorOnALineOfItsOwnBelowTheRowsUsed) {
  const struct {
    const char* name;
    text::TerminalControls controls;
    int rows;
    int lastRow;
    const char* bytes;
  } cases[] = {
      {"nothing drawn yet", text::TerminalControls{}, 25, 0,
       "\x18\0337\033[r\0338\033[0m\033[?25h"},
      {"all 25 rows used", text::TerminalControls{}, 25, 25,
       "\x18\x1b[r\x1b[0m\x1b[25H\r\n\x1b[?25h"},
      {"rows 1 to 10 used", text::TerminalControls{}, 25, 10,
       "\x18\x1b[r\x1b[0m\x1b[10H\r\n\x1b[?25h"},
      {"a terminal of 20 rows", text::TerminalControls{}, 20, 25,
       "\x18\x1b[r\x1b[0m\x1b[20H\r\n\x1b[?25h"},
  };
  for (const auto& c : cases) {
    screen::TerminalView view = viewOf(c.controls, c.rows, 80);
    EXPECT_EQ(view.emergencyEnd(c.lastRow), c.bytes) << c.name;
  }
  text::TerminalControls dumb;
  dumb.addressable = false;
  EXPECT_EQ(viewOf(dumb).emergencyEnd(25), "") << "a terminal that is not drawn on";
}

}  // namespace
}  // namespace vorak
