/*
 * Turns two descriptions of a screen into the same kind of cell grid and lists where they differ.
 * One comes from captured terminal text with SGR escapes, the other from a listing of hexadecimal
 * glyphs and PC text attributes. Both paths end in ANSI colour numbers, so the comparison can test
 * cells for plain equality. While a capture is read, one pen carries the current colours and
 * blink, and each glyph takes a copy of it.
 */
#include "support/terminal_cells.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vorak::testing {
namespace {

// The ANSI number of PC colour 0-7: blue and red change places.
int ansiOf(int pc) { return ((pc & 1) << 2) | (pc & 2) | ((pc & 4) >> 2); }

// Applies one SGR sequence's parameters to the current colours.
void applySgr(const std::vector<int>& parameters, ShownCell& pen) {
  // A bare ESC[m has no parameters and resets the pen just as ESC[0m does.
  if (parameters.empty()) {
    pen = ShownCell{};
    return;
  }
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    const int p = parameters[i];
    if (p == 0) {
      pen = ShownCell{};
    } else if (p == 5) {
      pen.blink = true;
    } else if (p == 25) {
      pen.blink = false;
    } else if (p >= 30 && p <= 37) {
      pen.foreground = p - 30;
    } else if (p >= 90 && p <= 97) {
      // The light colours follow the eight dark ones, so 94 gives 94 - 90 + 8 = 12.
      pen.foreground = p - 90 + 8;
    } else if (p == 39) {
      pen.foreground = -1;
    } else if (p >= 40 && p <= 47) {
      pen.background = p - 40;
    } else if (p >= 100 && p <= 107) {
      pen.background = p - 100 + 8;
    } else if (p == 49) {
      pen.background = -1;
    } else if ((p == 38 || p == 48) && i + 2 < parameters.size() && parameters[i + 1] == 5) {
      (p == 38 ? pen.foreground : pen.background) = parameters[i + 2];
      // Steps over the 5 and the colour number, which would otherwise be read as codes of their
      // own: the last 5 of 38;5;5 would turn blink on.
      i += 2;
    }
  }
}

}  // namespace

ShownScreen parseCapture(const std::string& capture, int rows, int columns) {
  // Cells start as blanks in the terminal's own colours, so short lines and absent rows need no
  // filling in.
  ShownScreen screen(rows, std::vector<ShownCell>(columns));
  std::istringstream in(capture);
  std::string line;
  // Declared outside the row loop because colours set on one line stay in force on the next until
  // a sequence changes them.
  ShownCell pen;
  for (int row = 0; row < rows && std::getline(in, line); ++row) {
    int column = 0;
    for (std::size_t i = 0; i < line.size();) {
      const auto byte = static_cast<unsigned char>(line[i]);
      if (byte == 0x1B && i + 1 < line.size() && line[i + 1] == '[') {
        // Parameters run up to the first byte from 0x40 to 0x7E, which names the sequence. Only
        // those ending in m touch the pen; others are skipped without taking a column.
        std::size_t end = i + 2;
        while (end < line.size() && (line[end] < 0x40 || line[end] > 0x7E)) ++end;
        if (end < line.size() && line[end] == 'm') {
          std::vector<int> parameters;
          std::istringstream list(line.substr(i + 2, end - i - 2));
          for (std::string number; std::getline(list, number, ';');)
            parameters.push_back(number.empty() ? 0 : std::stoi(number));
          applySgr(parameters, pen);
        }
        // For a sequence cut off by the end of the line this lands past the end, which stops the
        // loop.
        i = end + 1;
        continue;
      }
      char32_t glyph = byte;
      int length = 1;
      if (byte >= 0xF0) {
        glyph = byte & 0x07;
        length = 4;
      } else if (byte >= 0xE0) {
        glyph = byte & 0x0F;
        length = 3;
      } else if (byte >= 0xC0) {
        glyph = byte & 0x1F;
        length = 2;
      }
      // Each continuation byte adds its low six bits. E2 96 88 starts as 2, becomes 0x96 and then
      // 0x2588. The bound on the index keeps a truncated character from reading past the line.
      for (int k = 1; k < length && i + k < line.size(); ++k)
        glyph = (glyph << 6) | (static_cast<unsigned char>(line[i + k]) & 0x3F);
      i += length;
      // Glyphs beyond the asked width are still decoded, so that the pen and the position stay
      // right, but are not stored.
      if (column < columns) {
        ShownCell cell = pen;
        cell.glyph = glyph;
        screen[row][column] = cell;
      }
      ++column;
    }
  }
  return screen;
}

ShownScreen readExpected(const std::filesystem::path& file, int* printRow, int* printColumn) {
  std::ifstream in(file);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  ShownScreen screen;
  std::string line;
  while (std::getline(in, line)) {
    // A position line sets the print position and adds no row; every other line becomes one row,
    // even when it is empty.
    if (line.rfind("position ", 0) == 0) {
      std::istringstream position(line.substr(9));
      int row = 0, column = 0;
      position >> row >> column;
      if (printRow != nullptr) *printRow = row;
      if (printColumn != nullptr) *printColumn = column;
      continue;
    }
    std::vector<ShownCell> cells;
    std::istringstream entries(line);
    for (std::string entry; entries >> entry;) {
      const auto colon = entry.find(':');
      const unsigned long glyph = std::stoul(entry.substr(0, colon), nullptr, 16);
      const int attribute = static_cast<int>(std::stoul(entry.substr(colon + 1), nullptr, 16));
      // The low four bits are the foreground, bits 4 to 6 the background and bit 7 blink. For
      // 41:1E the glyph is U+41, foreground 14 becomes 8 + ansiOf(6) = 11, and background 1
      // becomes 4.
      const int foreground = attribute & 15;
      ShownCell cell;
      cell.glyph = static_cast<char32_t>(glyph);
      cell.foreground = foreground < 8 ? ansiOf(foreground) : 8 + ansiOf(foreground - 8);
      cell.background = ansiOf((attribute >> 4) & 7);
      cell.blink = (attribute & 0x80) != 0;
      cells.push_back(cell);
    }
    screen.push_back(cells);
  }
  return screen;
}

std::string screenDifferences(const ShownScreen& shown, const ShownScreen& expected) {
  std::ostringstream out;
  int reported = 0;
  if (shown.size() != expected.size()) {
    out << "rows: " << shown.size() << " vs " << expected.size() << '\n';
  }
  for (std::size_t row = 0; row < shown.size() && row < expected.size(); ++row) {
    for (std::size_t column = 0; column < shown[row].size() && column < expected[row].size();
         ++column) {
      const ShownCell& a = shown[row][column];
      const ShownCell& b = expected[row][column];
      if (a == b) continue;
      // Ten differences are written out; an eleventh only adds the dots and ends the search.
      if (++reported > 10) return out.str() + "...\n";
      // Positions are counted from 1. The stream keeps its number base, so each glyph is followed
      // by a return to decimal.
      out << "row " << row + 1 << " column " << column + 1 << ": shows U+" << std::hex
          << static_cast<unsigned long>(a.glyph) << std::dec << " fg " << a.foreground << " bg "
          << a.background << " blink " << a.blink << ", grid has U+" << std::hex
          << static_cast<unsigned long>(b.glyph) << std::dec << " fg " << b.foreground << " bg "
          << b.background << " blink " << b.blink << '\n';
    }
  }
  return out.str();
}

}  // namespace vorak::testing
