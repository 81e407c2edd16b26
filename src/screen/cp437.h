// Code page 437: the glyph that the PC's text screen shows for each character byte.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vorak::platform {

// The UTF-8 bytes of the glyph that code page 437 shows for `byte` (1 to 3 bytes);
// 0x00 and 0xFF, which show as a blank cell, give a plain blank.
std::string_view cp437Glyph(std::uint8_t byte);

// The Unicode code point of the glyph that code page 437 shows for `byte`.
char32_t cp437CodePoint(std::uint8_t byte);

// The plain ASCII stand-in for the glyph of `byte`, for a codeset that lacks it: box
// drawing as "+", "-" or "|", a blank as a blank, any other glyph as "?".
char cp437StandIn(std::uint8_t byte);

// The glyph of `byte` for a terminal whose codeset is not UTF-8: `converted` (the glyph
// in that codeset, where it has one: `found`), unless it holds a control byte (C0, DEL or
// 80h-9Fh, which such a terminal may obey), else the stand-in.
std::string eightBitGlyph(std::uint8_t byte, bool found, std::string_view converted);

}  // namespace vorak::platform
