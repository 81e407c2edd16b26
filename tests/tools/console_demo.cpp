// A small program of the console for the tests in a real terminal: it runs one
// scenario on the real platform layer, brings the terminal in step, writes what its grid
// holds to expected.txt in the current directory, creates the file "drawn", waits for a
// file "go", and then gives the screen back as VORAK does at its end.
//
//   console_demo SCENARIO
//
// expected.txt has one line per row: 80 cells, each "CODEPOINT:ATTRIBUTE" in hex.
// Scenarios: glyphs, keep, stress, system, teletype, pause, emergency.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/keyboard.h"
#include "platform/terminal_give_back.h"
#include "screen/cp437.h"
#include "services/console.h"

namespace {

using namespace vorak;
using namespace vorak::services;

// Creates an empty file `name`.
void touch(const char* name) { std::ofstream{name}; }

// Waits until the file `name` exists, without touching the terminal's input.
void waitForFile(const char* name) {
  while (!std::filesystem::exists(name)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// Writes the grid to expected.txt.
void dumpGrid() {
  std::ofstream out("expected.txt.part");
  const screen::ScreenGrid& grid = consoleGrid();
  for (int row = 1; row <= screen::ScreenGrid::rows; ++row) {
    for (int column = 1; column <= screen::ScreenGrid::columns; ++column) {
      const screen::Cell& cell = grid.cell(row, column);
      char entry[24];
      std::snprintf(entry, sizeof entry, "%s%X:%02X", column == 1 ? "" : " ",
                    static_cast<unsigned>(screen::cp437CodePoint(cell.character)), cell.attribute);
      out << entry;
    }
    out << '\n';
  }
  const screen::Position position = grid.printPosition();
  out << "position " << position.row << ' ' << position.column << '\n';
  out.close();
  std::filesystem::rename("expected.txt.part", "expected.txt");
}

// Bytes below 0x20 and above 0x7F that the screen shows as glyphs.
void glyphs() {
  setColors(14, 1);
  clearScreen();
  moveCursor(2, 1);
  printLine("\x01\x02\x03\x04\x05\x06\x08\x0E\x0F\x10\x11\x18\x19\x1A\x1B\x7F");
  printLine("\xB0\xB1\xB2\xC9\xCD\xBB\xE1\xE3\xF8\xFB\x80\x81\x9B\xFE");
  setColors(28, 0);  // light red (12) blinking, on black
  printLine("BLINK");
  setColors(14, 1);
  moveCursor(25, 1);
  printLine("BOTTOM");
}

// A few cells written on a screen that is never cleared.
void keep() {
  moveCursor(10, 1);
  printLine("ROW10");
}

// A long deterministic mix of every operation, with sync points at odd moments, so that
// the view's scrolls, differences and attributes meet every case.
void stress() {
  std::uint32_t state = 12345;
  auto next = [&](std::uint32_t range) {
    state = state * 1103515245u + 12345u;
    return (state >> 8) % range;
  };
  static const char pool[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .,:;*-+=/"
      "\x01\x02\x03\x10\x1B\x7F\xB0\xB1\xC9\xCD\xE1\xFB\x80\x9B\t";
  setColors(14, 1);
  clearScreen();
  for (int step = 0; step < 4000; ++step) {
    const std::uint32_t op = next(100);
    if (op < 70) {
      std::string text(next(op < 10 ? 170 : 60), ' ');
      for (char& byte : text) byte = pool[next(sizeof pool - 1)];
      printLine(text);
    } else if (op < 78) {
      setColors(static_cast<int>(next(32)), static_cast<int>(next(16)));
    } else if (op < 85) {
      moveCursor(1 + static_cast<int>(next(25)), 1 + static_cast<int>(next(80)));
    } else if (op < 86) {
      clearScreen();
    } else if (op < 90) {
      static const char moves[] = "\x0B\x1C\x1D\x1E\x1F";
      printLine(std::string("m") + moves[next(5)] + "M" + moves[next(5)]);
    } else {
      for (std::uint32_t lines = next(30); lines > 0; --lines) {
        printLine("scroll " + std::to_string(step));
      }
      syncConsole();
    }
    if (next(4) == 0) syncConsole();
  }
}

// A full screen, then the report and the prompt of an abnormal end through the system.
void throughTheSystem() {
  setColors(14, 1);
  clearScreen();
  for (int line = 1; line <= 30; ++line) printLine("kept " + std::to_string(line));
  writeThroughSystem(
      "\r\nDisk full in line No line number in module VORAK    at address 1A2B:0042\r\n");
  writeThroughSystem("\r\nHit any key to return to system");
  writeThroughSystem("\r\n");
}

// The screen lent to another program, whose output comes back into the grid.
void teletype() {
  setColors(14, 1);
  clearScreen();
  for (int line = 1; line <= 23; ++line) printLine("line " + std::to_string(line));
  releaseConsole();
  teletypeOutput("        1 file(s) copied\r\n");
  reclaimConsole();
  printLine("after the command");
}

// A pause without limit, ended by a key, which is then still queued.
void pauseForAKey() {
  clearScreen();
  printLine("PAUSING");
  syncConsole();
  touch("pausing");
  const auto start = std::chrono::steady_clock::now();
  pauseSeconds(60);
  const bool early = std::chrono::steady_clock::now() - start < std::chrono::seconds(50);
  const std::size_t queued = platform::keyboard().queuedKeyBytes();
  const int key = platform::keyboard().readKey();
  // Written whole before it appears under its name: the test reads it once it is there.
  {
    std::ofstream("pause.txt.part")
        << "early " << early << " queued " << queued << " key " << key << '\n';
  }
  std::filesystem::rename("pause.txt.part", "pause.txt");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: console_demo SCENARIO\n");
    return 2;
  }
  const std::string scenario = argv[1];
  startConsole();
  if (scenario == "glyphs") {
    glyphs();
  } else if (scenario == "keep") {
    keep();
  } else if (scenario == "stress") {
    stress();
  } else if (scenario == "system") {
    throughTheSystem();
  } else if (scenario == "teletype") {
    teletype();
  } else if (scenario == "pause") {
    pauseForAKey();
  } else if (scenario == "emergency") {
    setColors(14, 1);
    clearScreen();
    printLine("");
    printLine("EMERGENCY");
    syncConsole();
    platform::giveBackTerminalInEmergency();
    _exit(3);
  } else {
    std::fprintf(stderr, "console_demo: no scenario %s\n", scenario.c_str());
    restoreConsole();
    return 2;
  }
  syncConsole();
  dumpGrid();
  touch("drawn");
  waitForFile("go");
  restoreConsole();
  return 0;
}
