// The program's lines on standard error: quoted so that bytes from outside cannot drive
// a terminal, and, once the screen is in use, kept until the end so that they stand
// below the screen.
#pragma once

#include <string>
#include <string_view>

namespace vorak::services {

// Writes one line to standard error, quoted by quoteControlBytes. Once the screen is in
// use the line waits for the end, and stands below the screen.
void reportToStandardError(std::string_view line);

// `text` as valid UTF-8 with no control in it: each C0 control, DEL, C1 control and byte
// outside valid UTF-8 written as "\" and three octal digits (text/quoting.h); where the
// locale's codeset is not UTF-8, every byte from 80h up as well.
std::string quoteControlBytes(std::string_view text);

// The lines that wait for the end, which takes them (quoted, each with its line end).
std::string& waitingErrorLines();

}  // namespace vorak::services
