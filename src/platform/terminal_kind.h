// What kind of terminal it is: the controls its terminfo entry gives and the locale's
// codeset, read once at start-up. The system's layer is in posix_terminal.cpp, over
// posix_terminfo.cpp.
#pragma once

#include <string>
#include <string_view>

#include "platform/layer.h"
#include "text/terminal_controls.h"

namespace vorak::platform {

// The terminal's kind.
class TerminalKind {
 public:
  virtual ~TerminalKind() = default;

  // The controls of the terminal, from the terminfo entry that TERM names, with the
  // padding of its line's speed; the glyphs left as UTF-8 (terminal_description.h).
  virtual text::TerminalControls terminalControls() = 0;
  // Whether the locale's codeset is UTF-8.
  virtual bool localeIsUtf8() = 0;
  // The UTF-8 character `utf8` in the locale's codeset; false where it has none or it
  // would not take exactly one column.
  virtual bool glyphInLocale(std::string_view utf8, std::string& converted) = 0;
};

template <>
TerminalKind* InForce<TerminalKind>::slot;

// The terminal's kind as in force.
inline TerminalKind& terminalKind() { return InForce<TerminalKind>::layer(); }

// The system's own.
TerminalKind& systemTerminalKind();

}  // namespace vorak::platform
