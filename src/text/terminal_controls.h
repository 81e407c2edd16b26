// What a kind of terminal takes: the control strings and glyphs that the view of the
// screen sends it, as plain data. The platform fills it in once at start-up from the
// terminal's terminfo entry and the locale; the view only appends these bytes, so that a
// test can hand it any terminal as a table.
//
// The defaults are the terminal the view was first built against, an xterm in a UTF-8
// locale: ECMA-48 cursor addressing, scroll region, attributes and 256 colours.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace vorak {

// The rows and columns for which a terminal without ECMA-48 cursor addressing gets its
// cursor strings worked out at start-up (the grid's size: the view draws no further).
inline constexpr int controlTableRows = 25;
inline constexpr int controlTableColumns = 80;

// The control strings and glyphs of one terminal.
struct TerminalControls {
  // The terminal can put its cursor anywhere; without it no screen is drawn at all, and
  // the terminal gets printLine's text as a redirected standard output would.
  bool addressable = true;
  // Cursor addressing is ECMA-48's CSI row ; column H, which the view shortens where the
  // row or the column is 1; otherwise `cursorTable`.
  bool ecmaAddressing = true;
  // Where the addressing is not ECMA-48: the string that puts the cursor at (row, column),
  // padding included, at index (row - 1) * controlTableColumns + column - 1.
  std::vector<std::string> cursorTable;
  // The padding the entry asks for after an ECMA-48 cursor address at the line's speed
  // (pad characters, as tputs gives them); empty for most terminals.
  std::string cursorPadding;
  // A scroll region set by CSI top ; bottom r, dropped by CSI r, and ESC D to scroll it:
  // the VT100's. Without it the view repaints what scrolled.
  bool scrollRegion = true;
  // Hides and shows the cursor; empty where the terminal cannot (the cursor then stays).
  std::string hideCursor = "\x1b[?25l";
  std::string showCursor = "\x1b[?25h";
  // Number of colours: 0 (none are sent), 8 (the light foregrounds drawn with bold), 16
  // or more (the light foregrounds as colours of their own).
  int colours = 256;
  // The colours and attributes are ECMA-48 SGR parameters (30-37, 90-97, 40-47, 1, 5),
  // several in one sequence; otherwise every change sends `resetAttributes`, then
  // `bold` and `blink` where wanted and the colour strings below.
  bool ecmaAttributes = true;
  std::array<std::string, 16> foreground;  // by ANSI colour number; 8-15 where colours >= 16
  std::array<std::string, 8> background;   // by ANSI colour number
  std::string bold;
  std::string blink;
  // Back to the terminal's own attributes.
  std::string resetAttributes = "\x1b[0m";
  // Clears the whole terminal (cursor home); empty where the entry has no clear.
  std::string clearScreen = "\x1b[H\x1b[2J";
  // A clear fills with the background colour in force (bce), not the terminal's own.
  bool backColourErase = true;
  // The codeset of the locale is UTF-8; otherwise each byte's glyph is in `glyphs`.
  bool utf8 = true;
  std::array<std::string, 256> glyphs;
};

}  // namespace vorak
