// A command-line argument as a complaint about it shows it.
#pragma once

#include <string>
#include <string_view>

#include "text/quoting.h"

namespace vorak {

// `argument` with printable ASCII as it is, a quote and a backslash after a backslash,
// and any other byte as a backslash and three octal digits, so that no byte from the
// command line reaches the terminal raw.
inline std::string shownArgument(std::string_view argument) {
  std::string shown;
  for (const char c : argument) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\'' || c == '\\') {
      shown += '\\';
      shown += c;
    } else if (byte >= 0x20 && byte < 0x7f) {
      shown += c;
    } else {
      appendOctal(shown, byte);
    }
  }
  return shown;
}

}  // namespace vorak
