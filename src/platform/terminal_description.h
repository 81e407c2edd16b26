// What the terminal's entry and the locale say, read once at start-up: the controls the
// view sends (terminal_controls.h) and the locale's codeset for the glyphs.
#pragma once

#include <termios.h>

#include <string>
#include <string_view>

#include "text/terminal_controls.h"

namespace vorak::platform {

// The controls of the terminal kind `term` from its terminfo entry, with the padding
// worked out for a line of `speed` (a B... constant; B0 for none). No name, or a name
// with no entry, gives a terminal that cannot be addressed. The glyphs are left as UTF-8.
text::TerminalControls terminalControlsOf(const char* term, speed_t speed);

// The bytes of the UTF-8 character `utf8` in the locale's codeset; false where it has
// none, or where the character would not take exactly one column.
bool inLocaleCodeset(std::string_view utf8, std::string& converted);

}  // namespace vorak::platform
