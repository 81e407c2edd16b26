// The terminal's terminfo entry (ncurses' terminfo library) and the locale's codeset
// (iconv), read once at start-up into plain data: a signal handler, and the view, can use
// what was worked out here without calling either library again.
//
// Where a capability does what ECMA-48 defines (cursor addressing, the scroll region,
// the colours as SGR parameters), the controls say so, and the view writes the short
// forms it has always written; any other string is kept as tputs gives it, padding
// included.
#include "platform/terminal_description.h"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <cwchar>
#include <string>

#include "platform/locale_codeset.h"

// The terminfo headers define macros with common names (lines, columns, bell): they come
// last, and nothing below uses those names.
#include <curses.h>
#include <term.h>
#include <termcap.h>

namespace vorak::platform {
namespace {

// What tputs writes, gathered.
std::string tputsOutput;

extern "C" int gatherByte(int byte) {
  tputsOutput += static_cast<char>(byte);
  return byte;
}

// The entry's string capability `name`, or null where it has none.
const char* capability(const char* name) {
  char* value = tigetstr(name);
  return value == nullptr || value == reinterpret_cast<char*>(-1) ? nullptr : value;
}

// `value` as the terminal receives it: the padding worked out by tputs.
std::string padded(const char* value) {
  if (value == nullptr) return {};
  tputsOutput.clear();
  tputs(value, 1, gatherByte);
  return tputsOutput;
}

// The capability `name` with no parameters, as the terminal receives it.
std::string expanded(const char* name) { return padded(capability(name)); }

// The capability `name` with the parameters, as the terminal receives it.
std::string expanded(const char* name, int first) {
  const char* value = capability(name);
  return value == nullptr ? std::string() : padded(tiparm(value, first));
}
std::string expanded(const char* name, int first, int second) {
  const char* value = capability(name);
  return value == nullptr ? std::string() : padded(tiparm(value, first, second));
}

// Whether `text` is `prefix` followed by pad characters alone; `padding` gets those.
bool isPaddedForm(const std::string& text, const std::string& prefix, std::string& padding) {
  if (text.compare(0, prefix.size(), prefix) != 0) return false;
  padding = text.substr(prefix.size());
  for (const char c : padding)
    if (c != PC) return false;
  return true;
}

// CSI row ; column H.
std::string ecmaCursorAddress(int row, int column) {
  return "\x1b[" + std::to_string(row) + ';' + std::to_string(column) + 'H';
}

// Reads cursor addressing: ECMA-48 with its padding, or the table of every position.
void readAddressing(text::TerminalControls& controls) {
  controls.addressable = capability("cup") != nullptr;
  if (!controls.addressable) return;
  constexpr std::array<std::array<int, 2>, 6> samples{
      {{1, 1}, {1, 2}, {2, 1}, {13, 47}, {24, 80}, {25, 80}}};
  std::string padding;
  bool ecma = true;
  for (std::size_t i = 0; i < samples.size() && ecma; ++i) {
    const auto [row, column] = samples[i];
    std::string samplePadding;
    ecma = isPaddedForm(expanded("cup", row - 1, column - 1), ecmaCursorAddress(row, column),
                        samplePadding) &&
           (i == 0 || samplePadding == padding);
    if (i == 0) padding = samplePadding;
  }
  controls.ecmaAddressing = ecma;
  if (ecma) {
    controls.cursorPadding = padding;
    return;
  }
  controls.cursorTable.reserve(text::controlTableRows * text::controlTableColumns);
  for (int row = 1; row <= text::controlTableRows; ++row)
    for (int column = 1; column <= text::controlTableColumns; ++column)
      controls.cursorTable.push_back(expanded("cup", row - 1, column - 1));
}

// Reads the colours and attributes: ECMA-48 SGR parameters, or the entry's strings.
void readAttributes(text::TerminalControls& controls) {
  int colours = tigetnum("colors");
  const bool hasColourStrings = capability("setaf") != nullptr && capability("setab") != nullptr;
  if (colours < 8 || !hasColourStrings) colours = 0;
  controls.colours = colours;
  controls.bold = expanded("bold");
  controls.blink = expanded("blink");
  bool ecma = colours >= 8 && (colours >= 16 || controls.bold == "\x1b[1m") &&
              (controls.blink.empty() || controls.blink == "\x1b[5m");
  for (int colour = 0; colour < 8 && colours >= 8; ++colour) {
    controls.foreground[static_cast<std::size_t>(colour)] = expanded("setaf", colour);
    controls.background[static_cast<std::size_t>(colour)] = expanded("setab", colour);
    const std::string digit(1, static_cast<char>('0' + colour));
    ecma = ecma &&
           controls.foreground[static_cast<std::size_t>(colour)] == "\x1b[3" + digit + "m" &&
           controls.background[static_cast<std::size_t>(colour)] == "\x1b[4" + digit + "m";
  }
  for (int colour = 8; colour < 16 && colours >= 16; ++colour) {
    controls.foreground[static_cast<std::size_t>(colour)] = expanded("setaf", colour);
    const std::string digit(1, static_cast<char>('0' + colour - 8));
    ecma = ecma && controls.foreground[static_cast<std::size_t>(colour)] == "\x1b[9" + digit + "m";
  }
  controls.ecmaAttributes = ecma;
  controls.resetAttributes = ecma ? std::string("\x1b[0m") : expanded("sgr0");
}

// Reads the cursor's hiding and showing. Where the entry hides it with DECTCEM alone,
// showing it is DECTCEM too (the rest of the entry's string sets the cursor's shape or
// blink, which the hiding did not change).
void readCursorVisibility(text::TerminalControls& controls) {
  const std::string hide = expanded("civis");
  const std::string show = expanded("cnorm");
  if (hide.empty() || show.empty()) {
    // A cursor that could not be shown again is never hidden.
    controls.hideCursor.clear();
    controls.showCursor.clear();
    return;
  }
  controls.hideCursor = hide;
  controls.showCursor =
      hide == "\x1b[?25l" && show.find("\x1b[?25h") != std::string::npos ? "\x1b[?25h" : show;
}

}  // namespace

text::TerminalControls terminalControlsOf(const char* term, speed_t speed) {
  text::TerminalControls controls;
  int failure = 0;
  if (term == nullptr || *term == '\0' || setupterm(term, -1, &failure) != OK) {
    controls.addressable = false;
    return controls;
  }
  // The padding tputs works out is that of a line of this speed.
  ospeed = static_cast<NCURSES_OSPEED>(speed);
  readAddressing(controls);
  const std::string region = expanded("csr", 0, 23);
  controls.scrollRegion = controls.ecmaAddressing && region == "\x1b[1;24r";
  readCursorVisibility(controls);
  readAttributes(controls);
  controls.clearScreen = expanded("clear");
  controls.backColourErase = tigetflag("bce") > 0;
  del_curterm(cur_term);
  return controls;
}

bool inLocaleCodeset(std::string_view utf8, std::string& converted) {
  static const iconv_t conversion = iconv_open(localeCodeset(), "UTF-8");
  converted.clear();
  if (conversion == reinterpret_cast<iconv_t>(-1)) return false;
  iconv(conversion, nullptr, nullptr, nullptr, nullptr);
  std::string input(utf8);
  char buffer[16];
  char* in = input.data();
  std::size_t inLeft = input.size();
  char* out = buffer;
  std::size_t outLeft = sizeof buffer;
  if (iconv(conversion, &in, &inLeft, &out, &outLeft) == static_cast<std::size_t>(-1) ||
      inLeft != 0 ||
      iconv(conversion, nullptr, nullptr, &out, &outLeft) == static_cast<std::size_t>(-1)) {
    return false;
  }
  converted.assign(buffer, static_cast<std::size_t>(out - buffer));
  // Exactly one character of one column in the locale.
  std::mbstate_t state{};
  wchar_t wide = 0;
  const std::size_t length = std::mbrtowc(&wide, converted.data(), converted.size(), &state);
  return length == converted.size() && wcwidth(wide) == 1;
}

}  // namespace vorak::platform
