// Console benchmarks (Google Benchmark): printLine on a full screen that scrolls with
// every line, and the bytes the terminal view sends for each scrolled line. They report
// figures; none of them is a test.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "platform/layer.h"
#include "platform/standard_streams.h"
#include "platform/terminal.h"
#include "platform/terminal_kind.h"
#include "screen/screen_grid.h"
#include "screen/terminal_view.h"
#include "services/console.h"

namespace {

using namespace vorak;
using namespace vorak::services;

// A terminal of 80 x 25 that counts what it is sent and drops it, an xterm in a UTF-8
// locale whatever the benchmark's own terminal, and a standard output that counts what
// it is sent: plain fakes of the three, in force for the object's lifetime. The clock is
// the system's.
class CountingTerminal final : public platform::Terminal,
                               public platform::TerminalKind,
                               public platform::StandardStreams {
 public:
  bool terminal = true;
  std::size_t terminalBytes = 0;
  std::size_t terminalWrites = 0;
  std::size_t outputBytes = 0;

  bool openTerminal() override { return terminal; }
  bool writeTerminal(std::string_view bytes) override {
    terminalBytes += bytes.size();
    ++terminalWrites;
    return true;
  }
  void restartTerminalOutput() override {}
  void takeOverTerminalModes() override {}
  void giveBackTerminalModes() override {}
  bool terminalSize(int& rows, int& columns) override {
    rows = 25;
    columns = 80;
    return terminal;
  }
  bool terminalInForeground() override { return true; }
  platform::TerminalEvents takeTerminalEvents() override { return {}; }
  void prepareEmergencyTerminalBytes(std::string_view) override {}
  int terminalLineSpeed() override { return 0; }
  platform::Nanos terminalShownAt() override { return 0; }
  bool dropQueuedTerminalOutput() override { return false; }

  text::TerminalControls terminalControls() override { return {}; }
  bool localeIsUtf8() override { return true; }
  bool glyphInLocale(std::string_view, std::string&) override { return false; }

  void openClosedStandardStreams() override {}
  bool standardInputIsConsole() override { return false; }
  bool standardOutputIsConsole() override { return !terminal; }
  bool standardErrorIsConsole() override { return false; }
  bool writeStandardOutput(std::string_view bytes) override {
    outputBytes += bytes.size();
    return true;
  }
  bool writeStandardError(std::string_view) override { return true; }
  platform::Status lastOutputRefusal() override { return platform::Status::ok; }
  void startEnding() override {}
  platform::Status answerOnStandardOutput(std::string_view) override {
    return platform::Status::ok;
  }

 private:
  platform::Replaced<platform::Terminal> terminalInForce_{*this};
  platform::Replaced<platform::TerminalKind> kindInForce_{*this};
  platform::Replaced<platform::StandardStreams> streamsInForce_{*this};
};

// Kept lines of a list, of the lengths a list file has.
std::vector<std::string> keptLines() {
  std::vector<std::string> lines;
  for (int i = 0; i < 1024; ++i) {
    std::string line = "*";
    line += std::to_string(100000 + i);
    line += " PA0ABC-";
    line += std::to_string(i % 16);
    line.append(static_cast<std::size_t>(10 + i % 40), ' ');
    line += "RE: what was kept ";
    line += std::to_string(i);
    lines.push_back(line);
  }
  return lines;
}

// printLine through the console, the screen full and scrolling one row a line, with
// the view on a terminal (arg 1), without one (arg 0), or redirected output (arg 2).
void printLineOnAScrollingScreen(benchmark::State& state) {
  CountingTerminal system;
  system.terminal = state.range(0) == 1;
  resetConsoleForTesting();
  startConsole();
  setOutputRedirected(state.range(0) == 2);
  setColors(14, 1);
  clearScreen();
  const std::vector<std::string> lines = keptLines();
  for (const auto& line : lines) printLine(line);
  std::size_t next = 0;
  for (auto _ : state) {
    printLine(lines[next]);
    next = (next + 1) % lines.size();
  }
  syncConsole();
  state.SetItemsProcessed(state.iterations());
  state.counters["terminal_writes_per_s"] =
      benchmark::Counter(static_cast<double>(system.terminalWrites), benchmark::Counter::kIsRate);
  state.counters["terminal_bytes_per_line"] =
      static_cast<double>(system.terminalBytes) / static_cast<double>(state.iterations());
  resetConsoleForTesting();
}
BENCHMARK(printLineOnAScrollingScreen)->ArgName("mode")->Arg(0)->Arg(1)->Arg(2);

// The grid's printLine alone on a full scrolling screen: the ring moves an index.
void gridPrintLine(benchmark::State& state) {
  screen::ScreenGrid grid;
  grid.setColors(14, 1, 0);
  grid.clear();
  const std::vector<std::string> lines = keptLines();
  std::size_t next = 0;
  for (auto _ : state) {
    grid.printLine(lines[next]);
    next = (next + 1) % lines.size();
    if (next == 0) grid.takeChanges();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(gridPrintLine);

// The bytes one frame of the view sends when `lines` lines scrolled through a full
// screen since the last frame, per scrolled line.
void viewBytesPerScrolledLine(benchmark::State& state) {
  const int linesPerFrame = static_cast<int>(state.range(0));
  screen::ScreenGrid grid;
  screen::TerminalView view;
  view.setTerminalSize(25, 80);
  grid.setColors(14, 1, 0);
  grid.clear();
  const std::vector<std::string> lines = keptLines();
  std::size_t next = 0;
  std::string frame;
  for (int i = 0; i < 30; ++i) grid.printLine(lines[next++]);
  view.render(grid, grid.takeChanges(), {}, frame);
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (int i = 0; i < linesPerFrame; ++i) {
      grid.printLine(lines[next]);
      next = (next + 1) % lines.size();
    }
    frame.clear();
    view.render(grid, grid.takeChanges(), {}, frame);
    bytes += frame.size();
  }
  state.counters["bytes_per_scrolled_line"] =
      static_cast<double>(bytes) / static_cast<double>(state.iterations() * linesPerFrame);
  state.counters["bytes_per_frame"] =
      static_cast<double>(bytes) / static_cast<double>(state.iterations());
}
BENCHMARK(viewBytesPerScrolledLine)
    ->ArgName("lines_per_frame")
    ->Arg(1)
    ->Arg(2)
    ->Arg(5)
    ->Arg(12)
    ->Arg(23)
    ->Arg(24)
    ->Arg(100);

}  // namespace

BENCHMARK_MAIN();
