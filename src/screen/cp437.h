// Code page 437: the glyph that the PC's text screen shows for each character byte.
#pragma once

#include <cstdint>
#include <string_view>

namespace vorak::platform {

// The UTF-8 bytes of the glyph that code page 437 shows for `byte` (1 to 3 bytes);
// 0x00 and 0xFF, which show as a blank cell, give a plain blank.
std::string_view cp437Glyph(std::uint8_t byte);

// The Unicode code point of the glyph that code page 437 shows for `byte`.
char32_t cp437CodePoint(std::uint8_t byte);

}  // namespace vorak::platform
