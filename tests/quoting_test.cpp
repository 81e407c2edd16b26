// The quoting of text for a terminal: every control (C0, DEL, C1) and every byte outside
// valid UTF-8 as "\ooo", byte by byte; printable ASCII and printable UTF-8 as they are.
#include <gtest/gtest.h>

#include <string>

#include "text/quoting.h"

namespace vorak {
namespace {

struct QuotingCase {
  const char* name;
  std::string text;
  std::string quoted;
};

TEST(Quoting, ControlsAndBytesOutsideUtf8AreOctalAndPrintableUtf8Stays) {
  const QuotingCase cases[] = {
      {"printable ASCII", "PI8ABC.ULS ~!@#$%^&*()", "PI8ABC.ULS ~!@#$%^&*()"},
      {"the backslash stays", "SUB\\T.ULS", "SUB\\T.ULS"},
      {"C0 controls", std::string("\0\a\t\n\r\x1b", 6), "\\000\\007\\011\\012\\015\\033"},
      {"DEL", "a\177b", "a\\177b"},
      {"CSI as a lone byte", "\23331m", "\\23331m"},
      {"CSI in UTF-8 (U+009B), byte by byte", "\xc2\23331m", "\\302\\23331m"},
      {"the first and last C1 controls", "\xc2\x80\xc2\x9f", "\\302\\200\\302\\237"},
      {"U+00A0 and U+00E9 stay", "\xc2\xa0\xc3\xa9", "\xc2\xa0\xc3\xa9"},
      {"three and four bytes stay", "\xe2\x95\x90\xf0\x9f\x98\x80", "\xe2\x95\x90\xf0\x9f\x98\x80"},
      {"the highest code point stays", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
      {"a Latin-1 byte", "M\xfcller", "M\\374ller"},
      {"a continuation byte alone", "\x80", "\\200"},
      {"overlong forms", "\xc0\xaf\xe0\x80\xaf", "\\300\\257\\340\\200\\257"},
      {"a surrogate", "\xed\xa0\x80", "\\355\\240\\200"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", "\\364\\220\\200\\200"},
      {"a sequence cut short by the end", "ab\xe2\x95", "ab\\342\\225"},
      {"a sequence cut short by a control", "\xe2\x1b[2J", "\\342\\033[2J"},
      {"a lead byte that no sequence has", "\xf8\xff", "\\370\\377"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::quotedForTerminal(c.text), c.quoted) << c.name;
  }
}

TEST(Quoting, EveryHighByteIsOctalWhereTheCodesetIsNotUtf8) {
  const QuotingCase cases[] = {
      {"UTF-8 of U+00E9", "\xc3\xa9", "\\303\\251"},
      {"a Latin-1 byte", "M\xfcller", "M\\374ller"},
      {"CSI", "\x9b", "\\233"},
      {"ASCII and C0 as in UTF-8", "a\033b", "a\\033b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::quotedForTerminal(c.text, text::HighBytes::quoted), c.quoted) << c.name;
  }
}

// Whatever the bytes, the result is printable ASCII and printable UTF-8 alone: every
// pair of two bytes, each of the 256 values, comes out with no control and no stray byte.
TEST(Quoting, TheResultOfAnyTwoBytesHoldsNoControlAndIsValidUtf8) {
  for (int first = 0; first < 256; ++first) {
    for (int second = 0; second < 256; ++second) {
      const std::string text{static_cast<char>(first), static_cast<char>(second)};
      const std::string quoted = text::quotedForTerminal(text);
      for (std::size_t at = 0; at < quoted.size();) {
        const auto byte = static_cast<unsigned char>(quoted[at]);
        if (byte >= 0x20 && byte < 0x7F) {
          ++at;
          continue;
        }
        const std::size_t length =
            text::printableSequenceLength(std::string_view(quoted).substr(at));
        ASSERT_GT(length, 0u) << "bytes " << first << " " << second << " give a raw "
                              << static_cast<int>(byte);
        at += length;
      }
    }
  }
}

}  // namespace
}  // namespace vorak
