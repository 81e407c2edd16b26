// The quoting of text from outside (a name from REVODER.CFG, a path) in what the
// programs write where a terminal may show it: no byte that a terminal takes as a
// control reaches it raw. Each C0 control (00h to 1Fh), DEL (7Fh), each C1 control
// (U+0080 to U+009F, which UTF-8 writes as C2h 80h to C2h 9Fh, and which an eight-bit
// terminal obeys as CSI, OSC and the rest) and each byte that is not part of a valid
// UTF-8 sequence is written as a backslash and three octal digits, byte by byte; every
// other character stays as it is, so the text is valid UTF-8 whatever it was.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vorak {

// Which bytes from 80h up may stand as they are.
enum class HighBytes {
  utf8,    // those of a valid UTF-8 sequence of a character from U+00A0 up
  quoted,  // none: for a terminal whose codeset is not UTF-8, every one is quoted
};

// The length of the valid UTF-8 sequence of a character from U+00A0 up at the front of
// `text` (2 to 4 bytes), or 0 where none stands there: a C1 control, an overlong form, a
// surrogate, a code above U+10FFFF, a sequence cut short, a stray byte.
inline std::size_t printableSequenceLength(std::string_view text) {
  if (text.empty()) return 0;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  // The length, and the range the second byte must lie in (the later ones are 80h-BFh).
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead == 0xC2) {
    length = 2;
    low = 0xA0;  // C2h 80h to C2h 9Fh are the C1 controls
  } else if (lead >= 0xC3 && lead <= 0xDF) {
    length = 2;
  } else if (lead == 0xE0) {
    length = 3;
    low = 0xA0;
  } else if (lead == 0xED) {
    length = 3;
    high = 0x9F;  // not the surrogates
  } else if (lead >= 0xE1 && lead <= 0xEF) {
    length = 3;
  } else if (lead == 0xF0) {
    length = 4;
    low = 0x90;
  } else if (lead >= 0xF1 && lead <= 0xF3) {
    length = 4;
  } else if (lead == 0xF4) {
    length = 4;
    high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

// Appends `byte` as a backslash and three octal digits.
inline void appendOctal(std::string& to, unsigned char byte) {
  to += '\\';
  to += static_cast<char>('0' + (byte >> 6));
  to += static_cast<char>('0' + ((byte >> 3) & 7));
  to += static_cast<char>('0' + (byte & 7));
}

// `text` quoted for a terminal: printable ASCII as it is (the backslash too), the
// characters `high` lets stand as they are, every other byte as "\ooo".
inline std::string quotedForTerminal(std::string_view text, HighBytes high = HighBytes::utf8) {
  std::string quoted;
  quoted.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte >= 0x20 && byte < 0x7F) {
      quoted += text[at++];
      continue;
    }
    const std::size_t length =
        byte >= 0x80 && high == HighBytes::utf8 ? printableSequenceLength(text.substr(at)) : 0;
    if (length > 0) {
      quoted.append(text, at, length);
      at += length;
      continue;
    }
    appendOctal(quoted, byte);
    ++at;
  }
  return quoted;
}

}  // namespace vorak
