// The redirected output of the console: printLine's text on a standard output that is
// no terminal, gathered and written in blocks.
//
// Without a terminal there are no frames: redirected output is written when a block of
// it is waiting, or when the frame interval has passed at one of the clock looks made
// every few KiB of output, and at every sync point.
#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/clock.h"
#include "platform/standard_streams.h"
#include "screen/cp437.h"
#include "services/console.h"
#include "services/console_state.h"
#include "text/control_scan.h"

namespace vorak::services {
namespace detail {

namespace {

// Without a terminal, the clock is looked at once this much more redirected output is
// waiting than at the last look.
constexpr std::size_t outputClockLookSize = 2 * 1024;

// Copies the text [from, end) to `to` by the rules of redirected output: CR and LF each
// as CR LF, NUL dropped, every other byte as it is; returns the end of what it wrote.
inline char* copyRedirected(char* to, const char* from, const char* end) {
  // The runs between CR, LF and NUL go out in one piece each; all three are control
  // bytes, and the other control bytes are written like any other byte.
  const char* run = from;
  auto copyRun = [&](const char* upTo) {
    const auto size = static_cast<std::size_t>(upTo - run);
    if (size != 0) std::memcpy(to, run, size);
    to += size;
  };
  for (const char* at = run;; ++at) {
    at = text::firstControlByte(at, end);
    if (at == end) break;
    const char byte = *at;
    if (byte != '\r' && byte != '\n' && byte != '\0') continue;
    copyRun(at);
    if (byte != '\0') {
      *to++ = '\r';
      *to++ = '\n';
    }
    run = at + 1;
  }
  copyRun(end);
  return to;
}

// Bytes that copyRedirectedFast may write past the end of what it writes.
constexpr std::size_t copySpill = 16;

// copyRedirected, 16 bytes a step where SSE2 is there: each piece is stored as it is
// and then looked at, so that the text is read once; it is there because the filter runs
// about 1 % faster with it than with copyRedirected alone (bench/compare_builds.py), and
// the overlapped last 16 bytes are what make it so (without them it is 2.5 % slower than
// copyRedirected). May write up to `copySpill` bytes past the end of what it writes.
inline char* copyRedirectedFast(char* to, const char* from, const char* end) {
#if defined(__SSE2__)
  // From here on each byte has gone out as itself, so that what was written from here
  // is a copy of what was read.
  const char* copiedFrom = from;
  while (end - from >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), bytes);
    const std::uint32_t mask = text::controlMaskOf16(bytes);
    if (mask == 0) {
      from += 16;
      to += 16;
      continue;
    }
    const auto plain = static_cast<std::size_t>(std::countr_zero(mask));
    from += plain;
    to += plain;
    const char byte = *from++;
    if (byte == '\r' || byte == '\n') {
      *to++ = '\r';
      *to++ = '\n';
      copiedFrom = from;
    } else if (byte == '\0') {
      copiedFrom = from;
    } else {
      *to++ = byte;
    }
  }
  // Fewer than 16 bytes left: the 16 that end at `end`, when those in front of the rest
  // went out as themselves and the rest holds no control byte.
  if (from != end && end - copiedFrom >= 16) {
    const char* const last = end - 16;
    const auto done = static_cast<std::size_t>(from - last);
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(last));
    if ((text::controlMaskOf16(bytes) >> done) == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to - done), bytes);
      return to + (end - from);
    }
  }
#endif
  return copyRedirected(to, from, end);
}

}  // namespace

// Writes the redirected output that is waiting; a failed write is dropped, and noted.
void flushOutput(ConsoleState& state) {
  state.nextOutputLookAt = 0;
  if (state.pendingOutput.empty()) return;
  if (!platform::standardStreams().writeStandardOutput(state.pendingOutput.bytes())) {
    state.outputLost = true;
  }
  state.pendingOutput.clear();
}

// Without a terminal, redirected output that has grown to `nextOutputLookAt`: written
// when a block of it is waiting, or when the frame interval has passed since it was last
// written, which the clock tells; otherwise the next look comes a few KiB later.
[[gnu::noinline]] void lookAtOutput(ConsoleState& state) {
  const std::size_t waiting = state.pendingOutput.size();
  if (waiting >= outputFlushSize) {
    flushOutput(state);
    return;
  }
  const Nanos now = platform::clock().monotonicNow();
  if (now >= state.nextFrameAt) {
    flushOutput(state);
    state.nextFrameAt = now + frameInterval;
    return;
  }
  state.nextOutputLookAt = std::min(waiting + outputClockLookSize, outputFlushSize);
}

// printLine on a redirected standard output: CR and LF each as CR LF, NUL dropped.
void printRedirected(ConsoleState& state, std::string_view text) {
  // At most: the line end of the fit rule, each byte as two, the closing line end, and
  // what the copy may write past its end.
  char* to = state.pendingOutput.room(2 * text.size() + 4 + copySpill);
  const long room = screen::ScreenGrid::pastEdge - state.outputColumn;
  if (state.outputColumn > 1 && static_cast<long>(text.size()) > room) {
    *to++ = '\r';
    *to++ = '\n';
    state.outputColumn = 1;
  }
  to = copyRedirectedFast(to, text.data(), text.data() + text.size());
  *to++ = '\r';
  *to++ = '\n';
  state.pendingOutput.commit(to);
  state.outputColumn = 1;
}

// printLine on a terminal that cannot be addressed: the lines of redirected output, but
// every byte that is neither printable ASCII nor a TAB or a BEL is sent as the glyph the
// screen shows for it, in the terminal's codeset, so that no byte of the text can act
// as a control there.
void printPlain(ConsoleState& state, std::string_view text) {
  const text::TerminalControls& controls = state.view.controls();
  std::string line;
  line.reserve(text.size() + 4);
  if (state.outputColumn > 1 &&
      static_cast<long>(text.size()) > screen::ScreenGrid::pastEdge - state.outputColumn) {
    line += "\r\n";
  }
  for (const char c : text) {
    const auto byte = static_cast<std::uint8_t>(c);
    if ((byte >= 0x20 && byte < 0x7F) || byte == '\t' || byte == '\a') {
      line += c;
    } else if (byte == '\r' || byte == '\n') {
      line += "\r\n";
    } else if (byte != 0) {
      line += controls.utf8 ? screen::cp437Glyph(byte) : std::string_view(controls.glyphs[byte]);
    }
  }
  line += "\r\n";
  char* to = state.pendingOutput.room(line.size());
  std::memcpy(to, line.data(), line.size());
  state.pendingOutput.commit(to + line.size());
  state.outputColumn = 1;
}

}  // namespace detail

using namespace detail;

// A terminal that cannot be addressed gets printLine's text as a redirected standard
// output would: lines and no control sequence.
void setOutputRedirected(bool redirected) {
  ConsoleState& state = console();
  state.plainTerminalText = !redirected && state.terminal && !state.drawn;
  state.redirected = redirected || state.plainTerminalText;
}

bool outputRedirected() { return console().redirected; }

bool redirectedOutputLost() {
  ConsoleState& state = console();
  flushOutput(state);
  return state.outputLost;
}

std::string redirectedOutputLossReason() {
  return platform::standardStreams().lastOutputRefusal().reason();
}

}  // namespace vorak::services
