// The bytes of one key as a terminal sends it: a cursor or function key comes as an
// escape sequence, a letter outside ASCII as a UTF-8 sequence, and each is one key.
#pragma once

#include <cstddef>
#include <string_view>

namespace vorak::text {

// Whether `soFar`, the first bytes of a key, needs the byte after them to be whole. An
// ESC takes what follows it (Alt and a key, ESC O and one byte, a control sequence up to
// its final byte, the Linux console's ESC [ [ and one letter); a UTF-8 lead byte takes
// its continuation bytes; any other byte is a key by itself.
inline bool keyNeedsMore(std::string_view soFar) {
  if (soFar.empty()) return true;
  const auto lead = static_cast<unsigned char>(soFar[0]);
  const std::size_t size = soFar.size();
  if (lead == 0x1B) {
    if (size == 1) return true;
    if (soFar[1] == 'O') return size < 3;
    if (soFar[1] != '[') return false;
    if (size == 2) return true;
    if (size == 3 && soFar[2] == '[') return true;
    if (size == 4 && soFar[2] == '[') return false;
    // Parameter and intermediate bytes (20h-3Fh) go on; a final byte (40h-7Eh), or
    // anything else, ends it. A sequence is never taken past 32 bytes.
    const auto last = static_cast<unsigned char>(soFar.back());
    return last >= 0x20 && last <= 0x3F && size < 32;
  }
  const std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                             : lead >= 0xE0 && lead <= 0xEF ? 3
                             : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                            : 1;
  return size < length;
}

// Whether `next` belongs to the key that `soFar` begins.
inline bool keyTakes(std::string_view soFar, char next) {
  if (!keyNeedsMore(soFar)) return false;
  const auto byte = static_cast<unsigned char>(next);
  if (static_cast<unsigned char>(soFar[0]) != 0x1B) return (byte & 0xC0) == 0x80;
  if (soFar.size() < 2 || soFar[1] == 'O' || (soFar.size() == 3 && soFar[2] == '[')) return true;
  return byte >= 0x20 && byte <= 0x7E;
}

// The length of the first key in `bytes` (all of them, where it is not whole).
inline std::size_t firstKeyLength(std::string_view bytes) {
  std::size_t length = bytes.empty() ? 0 : 1;
  while (length < bytes.size() && keyTakes(bytes.substr(0, length), bytes[length])) ++length;
  return length;
}

}  // namespace vorak::text
