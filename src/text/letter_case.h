// The letter case of names: only the letters a to z have another case.
#pragma once

#include <string>
#include <string_view>

namespace vorak::text {

// `c` with a to z made A to Z; no other byte changes.
inline char upperCase(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// `text` with a to z made A to Z; no other byte changes.
inline std::string upperCased(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = upperCase(c);
  return result;
}

}  // namespace vorak::text
