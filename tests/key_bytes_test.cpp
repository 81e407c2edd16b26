// Where the first key ends among the bytes a terminal sent: the halt swallows that one key
// and leaves the keys that came with it queued.
#include "text/key_bytes.h"

#include <gtest/gtest.h>

#include <string>

namespace vorak::text {
namespace {

TEST(KeyBytes, TheFirstKeyIsOneByteOrOneWholeSequence) {
  const struct {
    const char* what;
    std::string bytes;
    std::size_t length;
  } rows[] = {
      {"a letter, with more behind it", "abc", 1},
      {"a control key",
       "\x1a"
       "b",
       1},
      {"ESC alone", "\x1b", 1},
      {"Alt and a key", "\x1bxy", 2},
      {"a cursor key", "\x1b[Dx", 3},
      {"a cursor key with Ctrl", "\x1b[1;5Cx", 6},
      {"a function key", "\x1b[15~x", 5},
      {"SS3", "\x1bOPx", 3},
      {"the Linux console's F1", "\x1b[[Ax", 4},
      {"a sequence not yet whole", "\x1b[1;", 4},
      {"a two-byte letter", "\xc3\xa9x", 2},
      {"a three-byte character", "\xe2\x82\xacx", 3},
      {"a four-byte character", "\xf0\x9f\x98\x80x", 4},
      {"a lead byte without its continuation",
       "\xc3"
       "A",
       1},
      {"a stray continuation byte", "\x80x", 1},
      {"a sequence cut by a control", "\x1b[1\x03", 3},
      {"nothing", "", 0},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(firstKeyLength(row.bytes), row.length) << row.what;
  }
}

}  // namespace
}  // namespace vorak::text
