#include "support/view_script.h"

#include <cstdio>

#include "platform/terminal_description.h"
#include "screen/screen_grid.h"
#include "screen/terminal_view.h"

namespace vorak::testing {
namespace {

using screen::CursorRequest;
using screen::FrameRequest;
using screen::TerminalView;

// The script's state: a grid, its view and the frames sent so far.
struct Script {
  screen::ScreenGrid grid;
  screen::TerminalView view;
  std::vector<std::string> frames;

  void frame(screen::FrameRequest request) {
    std::string out;
    view.render(grid, grid.takeChanges(), request, out);
    frames.push_back(out);
  }
  void hiddenFrame() {
    screen::FrameRequest request;
    request.cursor = screen::CursorRequest::hidden;
    frame(request);
  }
  void lines(int count, const char* text) {
    for (int i = 0; i < count; ++i) grid.printLine(std::string(text) + std::to_string(i));
  }
  // Text through the system at the print position, as the console writes it.
  void systemText(const std::string& text) {
    screen::FrameRequest request;
    request.cursor = screen::CursorRequest::hidden;
    request.readyForSystemText = true;
    request.textAt = grid.printPosition();
    request.textAttribute = grid.textAttribute();
    frame(request);
    const screen::SystemTextOutcome outcome = grid.systemText(text, request.textAt);
    view.adoptSystemText(grid, grid.takeChanges(), outcome);
  }
};

}  // namespace

text::TerminalControls capabilitiesOf(const char* term) {
  return platform::terminalControlsOf(term, B38400);
}

std::vector<std::string> runViewScript(const text::TerminalControls& controls, int rows,
                                       int columns) {
  Script s;
  s.view.setControls(controls);
  s.view.setTerminalSize(rows, columns);
  s.frame({});
  // The banner and the notice.
  s.grid.clear();
  s.grid.printLine("DIVU.EXE");
  s.grid.printLine("");
  s.grid.printLine("gebruik van dit programma is voor eigen risico !");
  s.hiddenFrame();
  s.grid.clear();
  s.grid.setColors(14, 1, 0);
  s.hiddenFrame();
  s.grid.clear();
  s.grid.printLine("");
  s.grid.printLine("           Hallo        dit is VORAK.EXE voor REVODER");
  s.grid.printLine("");
  s.grid.printLine("      ALS HOME-BBS HEB IK IN DE REVODER.CFG FILE GEVONDEN ");
  s.grid.moveTo({2, 18});
  s.grid.printLine("PE1XYZ");
  s.grid.moveTo({4, 59});
  s.grid.printLine("PI8ABC");
  s.hiddenFrame();
  // Every glyph, in colours that change cell by cell, blinking or not.
  s.grid.clear();
  for (int byte = 0; byte < 256; ++byte) {
    s.grid.setColors((byte / 7) % 32, (byte / 3) % 16, 0);
    if (byte == 7 || byte == 9 || byte == 10 || byte == 11 || byte == 12 || byte == 13 ||
        (byte >= 0x1C && byte <= 0x1F))
      continue;
    s.grid.output(static_cast<std::uint8_t>(byte));
  }
  s.hiddenFrame();
  // The filter: a clear, then lines that scroll one, five and forty at a time.
  s.grid.setColors(14, 1, 0);
  s.grid.clear();
  s.hiddenFrame();
  s.lines(30, "*a kept line of the list, number ");
  s.hiddenFrame();
  s.lines(1, "*another kept line ");
  s.hiddenFrame();
  s.lines(5, "*five more kept lines, ");
  s.hiddenFrame();
  s.lines(40, "*forty at once, ");
  s.hiddenFrame();
  s.grid.printLine(std::string(81, 'L'));
  s.hiddenFrame();
  // Text through the system, once at column 1 and once past the edge.
  s.systemText("*Break*");
  s.grid.moveTo({10, 80});
  s.grid.output('E');
  s.systemText("\r\nHit any key to return to system");
  s.systemText("\r\n");
  // The cursor shown at the end, with the attributes reset.
  screen::FrameRequest end;
  end.cursor = screen::CursorRequest::shown;
  end.cursorAt = s.grid.printPosition();
  end.resetAttributes = true;
  s.frame(end);
  // Another program had the terminal: all of it again, and the cursor hidden.
  s.view.forgetScreen();
  s.hiddenFrame();
  screen::FrameRequest shown;
  shown.cursor = screen::CursorRequest::shown;
  shown.cursorAt = {24, 81};
  s.frame(shown);
  return s.frames;
}

std::string escapeFrame(const std::string& frame) {
  std::string escaped;
  for (const char c : frame) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && c != '\\') {
      escaped += c;
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      escaped += hex;
    }
  }
  return escaped;
}

}  // namespace vorak::testing
