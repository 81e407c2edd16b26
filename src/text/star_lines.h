// What the star-line filter makes of a backup's bytes, worked out from the bytes alone,
// without a channel, the screen or the run: for a later run that must know what a rewrite
// cut off halfway had been writing. The rules are the line reader's and the filter's:
// a line ends at a CR, whose LF goes with it; a LF stays in its line, with the LFs after
// it and one CR after those; a NUL is dropped; a 1Ah ends the text. The lines that begin
// with "*" are written, each with CR LF, and then the last line once more; a backup with
// no line (empty, or a 1Ah first) gives an empty list. A line longer than the read limit
// ends the filter with an error where it stands: what was written before it is all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorak::text {

// The filter's output for a backup whose bytes are taken in pieces of any size.
class StarLineResult {
 public:
  // `readLimit`: the longest line the line reader delivers.
  explicit StarLineResult(std::size_t readLimit) : readLimit_(readLimit) {}

  // Takes the backup's next bytes and appends to `out` the output of the lines they end.
  void take(std::string_view bytes, std::string& out) {
    for (const char c : bytes) {
      if (ended_) return;
      if (c == ctrlZ) {
        ended_ = true;
        return;
      }
      if (afterCr_) {
        afterCr_ = false;
        if (c == lf) continue;
      }
      if (afterLf_) {
        if (c == lf) {
          append(c);
          continue;
        }
        afterLf_ = false;
        if (c == cr) {
          append(c);
          continue;
        }
      }
      lineStarted_ = true;
      if (c == cr) {
        endLine(out);
        afterCr_ = true;
      } else if (c == lf) {
        append(c);
        afterLf_ = true;
      } else if (c != nul) {
        append(c);
      }
    }
  }

  // The backup has ended: appends the rest of the output, the last line once more.
  void finish(std::string& out) {
    if (failed_ || finished_) return;
    finished_ = true;
    if (lineStarted_) endLine(out);
    if (lineSeen_) out.append(lastLine_).append("\r\n");
  }

  // Whether the rest of the backup no longer counts (a 1Ah, or a line too long).
  bool ended() const { return ended_; }

 private:
  static constexpr char cr = 0x0D;
  static constexpr char lf = 0x0A;
  static constexpr char nul = 0x00;
  static constexpr char ctrlZ = 0x1A;

  void append(char c) {
    line_ += c;
    if (line_.size() > readLimit_) {
      // The read fails there: nothing more is written, the last line included.
      failed_ = true;
      ended_ = true;
    }
  }

  void endLine(std::string& out) {
    if (!line_.empty() && line_.front() == '*') out.append(line_).append("\r\n");
    lastLine_.swap(line_);
    line_.clear();
    lineSeen_ = true;
    lineStarted_ = false;
  }

  std::size_t readLimit_;
  std::string line_;          // the line being read, without its NULs
  std::string lastLine_;      // the last line read whole
  bool lineStarted_ = false;  // a byte of the current line has been taken
  bool lineSeen_ = false;     // a line has been read whole
  bool afterCr_ = false;      // a CR ended the last line: a LF next goes with it
  bool afterLf_ = false;      // a LF was the last byte: LFs and one CR stay in the line
  bool ended_ = false;
  bool failed_ = false;
  bool finished_ = false;
};

// The filter's output for the backup `backup`.
inline std::string starLineResult(std::string_view backup, std::size_t readLimit) {
  StarLineResult result(readLimit);
  std::string out;
  result.take(backup, out);
  result.finish(out);
  return out;
}

}  // namespace vorak::text
