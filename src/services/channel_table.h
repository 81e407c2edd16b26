// The channel table of the text files, shared by the sources of the text file service
// alone (text_files.cpp, text_readers.cpp): what one open file holds and how a channel is
// found. Callers use text_files.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/descriptor.h"
#include "platform/files.h"
#include "platform/status.h"

namespace vorak::services {
class TextLine;
}

namespace vorak::services::detail {

constexpr std::size_t blockSize = 512;
// Input: room in front of the block for the head of a line that the block before ended
// in, carried over so that the line lies in one piece and is lent out where it lies. It
// is there because the filter runs about 4.5 % faster with it than with such a line
// gathered into a string (bench/compare_builds.py).
constexpr std::size_t carryRoom = blockSize;

constexpr char cr = 0x0D;
constexpr char lf = 0x0A;

// One open file: what both kinds of channel hold.
struct Channel {
  const bool output;  // an OutputChannel; else an InputChannel
  platform::Descriptor file;
  std::string shapedName;           // the shaped name as found on disk, in any letter case
  std::string programName;          // the name as given to openFile, with the name on disk
                                    // in parentheses where that differs
  platform::FileIdentity identity;  // which file it is, whatever name it was opened by

  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  virtual ~Channel() = default;

 protected:
  explicit Channel(bool isOutput) : output(isOutput) {}
};

// A file open for input, read in blocks that the readers take bytes from.
struct InputChannel final : Channel {
  InputChannel() : Channel(false) {}
  // A line still lent out is given a copy of its own, so that it outlives the channel.
  ~InputChannel() override;

  // The block read last, behind room for the head of a line that the block before ended
  // in (carried in front of it, so that the line lies in one piece).
  std::array<char, carryRoom + blockSize> window{};
  char* block() { return window.data() + carryRoom; }
  const char* block() const { return window.data() + carryRoom; }
  // Bit i % 64 of word i / 64 set when byte i of the block (below `count`) is below 20h;
  // the bit of `count` is set as well and ends every search there. Made once a block, it
  // is there because the filter runs about 4 % faster with it than with a search of the
  // bytes for each line's end (bench/compare_builds.py).
  std::array<std::uint64_t, blockSize / 64 + 1> controlBits{};
  std::size_t count = 0;       // bytes the block holds
  std::size_t position = 0;    // index in `block` of the next byte to take
  bool moreData = true;        // more data may follow
  std::string gathered;        // the item or line being read
  bool lineFeedAlone = false;  // the item reader met a LF that no CR precedes

  // Makes `line` a view of `bytes`, which lie in `window`, and keeps it in mind as the
  // line lent out. A line lent out before, into another TextLine, is given a copy of its
  // own first.
  void lend(TextLine& line, std::string_view bytes);
  // The one rule that keeps a line lent out as it was: called before anything is written
  // into `window`, it moves the line into `kept`, where nothing else is written.
  void keepLentLine();
  // The channel no longer keeps `line` in mind (it holds a text of its own now).
  void forget(const TextLine& line) {
    if (lentLine == &line) lentLine = nullptr;
  }

 private:
  // lend for a line that is not the one lent out: that one gets a copy of its own.
  void lendAnew(TextLine& line);

  TextLine* lentLine = nullptr;                    // the line that is a view of `window` or `kept`
  std::array<char, carryRoom + blockSize> kept{};  // the lent line, once moved
};

// A file open for output, written in blocks when a byte finds the block full, or at the
// close.
struct OutputChannel final : Channel {
  OutputChannel() : Channel(true) {}

  std::array<char, blockSize> block{};  // the bytes waiting to be written
  std::size_t waiting = 0;              // how many there are
  bool truncationPending = true;        // the file still holds its old contents
  std::int64_t written = 0;             // bytes written to the file since the cut
};

// Raises `number` for the file of `channel`. Kept out of line, so that the common paths
// of the readers and the writer do not carry the copy of the name.
[[noreturn, gnu::noinline, gnu::cold]] void raiseForFile(int number, const Channel& channel);
// The same for a refusal of the system, with its reason.
[[noreturn, gnu::noinline, gnu::cold]] void raiseForFile(int number, const Channel& channel,
                                                         const platform::Status& refusal);

// The open channel `number`; raises 52 for a number outside 1 to 255 or a closed channel.
Channel& checkedChannel(int number);

// The open channel `number` for a reader; raises 52 as checkedChannel does, and for an
// output channel `outputRefusal` (62 for a reader, 54 for the end test).
InputChannel& inputChannel(int number, int outputRefusal = 62);

// The open channel `number` for the writer; raises 52 as checkedChannel does, and 54 for
// an input channel.
OutputChannel& outputChannel(int number);

}  // namespace vorak::services::detail
