// The form of a text's line ends: whether its lines end in LF alone, the Unix way, where
// the DOS texts this program reads end them in CR LF.
#pragma once

#include <string_view>

namespace vorak::text {

// Looks at a text block by block for a LF and a CR before its first 1Ah (the end of the
// readable text). The text's lines end the Unix way when it holds a LF and no CR there.
class LineEndScan {
 public:
  // Takes the next bytes of the text; false once the answer is known (a CR or a 1Ah
  // met), so that nothing more need be read.
  bool take(std::string_view bytes) {
    if (done_) return false;
    for (std::size_t at = 0; at < bytes.size();) {
      // Once a LF is seen only a CR or the 1Ah can change the answer.
      at = bytes.find_first_of(
          lineFeedSeen_ ? std::string_view("\r\x1a") : std::string_view("\r\n\x1a"), at);
      if (at == std::string_view::npos) break;
      if (bytes[at] != '\n') {
        carriageReturnSeen_ = bytes[at] == '\r';
        done_ = true;
        return false;
      }
      lineFeedSeen_ = true;
      ++at;
    }
    return true;
  }

  // Whether the bytes taken hold a LF and no CR before the first 1Ah.
  bool unixLineEnds() const { return lineFeedSeen_ && !carriageReturnSeen_; }

 private:
  bool lineFeedSeen_ = false;
  bool carriageReturnSeen_ = false;
  bool done_ = false;  // a CR or the 1Ah was met: the rest does not count
};

}  // namespace vorak::text
