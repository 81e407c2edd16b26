// What a real terminal shows, cell by cell, read from tmux's capture-pane -p -e -N, and
// what the console demo's grid says it should show (its expected.txt).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vorak::testing {

// A cell as a terminal shows it.
struct ShownCell {
  char32_t glyph = U' ';
  int foreground = -1;  // ANSI colour 0-15 (8-15 the light ones); -1 the terminal's own
  int background = -1;  // ANSI colour 0-7; -1 the terminal's own
  bool blink = false;

  friend bool operator==(const ShownCell&, const ShownCell&) = default;
};

// Rows of shown cells.
using ShownScreen = std::vector<std::vector<ShownCell>>;

// Reads `rows` x `columns` cells from capture-pane -p -e -N output (UTF-8 text with SGR).
ShownScreen parseCapture(const std::string& capture, int rows, int columns);

// The screen that the console demo's expected.txt describes, in the colours a terminal
// shows for each attribute; `printRow` and `printColumn` get the print position.
ShownScreen readExpected(const std::filesystem::path& file, int* printRow = nullptr,
                         int* printColumn = nullptr);

// The first differences between two screens, as text for a failure message; empty when
// they are the same.
std::string screenDifferences(const ShownScreen& shown, const ShownScreen& expected);

}  // namespace vorak::testing
