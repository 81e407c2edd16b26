// Text for the tests of the code that handles bytes in runs between control bytes.
#pragma once

#include <cstddef>
#include <string>

namespace vorak::testing {

// A plain byte for position `i`: every value from 20h to FFh in turn, so that the bytes
// with the high bit set (which a signed compare would take for control bytes) are all
// among them.
inline char plainByte(std::size_t i) { return static_cast<char>(0x20 + i % 0xE0); }

// A line of `length` plain bytes, with a TAB and a 1Bh (control bytes with no rule of
// their own in a line) among them.
inline std::string plainLine(std::size_t length, std::size_t seed) {
  std::string line(length, ' ');
  for (std::size_t i = 0; i < length; ++i) line[i] = plainByte(i * 3 + seed);
  if (length > 5) line[length / 2] = '\t';
  if (length > 9) line[length / 3] = 0x1B;
  return line;
}

}  // namespace vorak::testing
