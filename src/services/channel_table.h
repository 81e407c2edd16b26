// The channel table of the text files, shared by the sources of the text file service
// alone (text_files.cpp, text_readers.cpp): what one open file holds and how a channel is
// found. Callers use text_files.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/os.h"

namespace vorak::detail {

constexpr std::size_t blockSize = 512;

constexpr char cr = 0x0D;
constexpr char lf = 0x0A;

// Input: room in front of each block for the head of a line that the block before ended
// in, carried over so that the line lies in one piece. It is there because the filter
// runs about 1 % faster with it than with such a line gathered into a string, on 14 %
// fewer instructions (bench/compare_builds.py).
constexpr std::size_t carryRoom = blockSize;
// Input: one window, the carry room and a block.
constexpr std::size_t windowSize = carryRoom + blockSize;

// One open file.
struct Channel {
  bool output = false;
  platform::FileHandle handle = -1;
  std::string shapedName;   // the shaped name as found on disk, in any letter case
  std::string programName;  // the name as given to openFile, with the name on disk
                            // in parentheses where that differs
  platform::FileIdentity identity;  // which file it is, whatever name it was opened by
  // The channel's bytes. Output: the buffer is the block of window 0. Input: two windows,
  // whose blocks are read in turn, so that a line that lies in one stays as it is while
  // the next block is read into the other.
  std::array<char, 2 * windowSize> windows{};
  char* block = windows.data() + carryRoom;  // the current block
  // Input: makes the block of the other window the current one.
  void switchWindow() { block = windows.data() + nextWindowOffset() + carryRoom; }
  // Input: whether `bytes` lie in either window.
  bool inWindows(const char* bytes) const { return liesIn(bytes, 0, windows.size()); }
  // Input: whether `bytes` lie in the window that the next block is read into.
  bool inNextWindow(const char* bytes) const {
    return liesIn(bytes, nextWindowOffset(), windowSize);
  }
  // Input: where in `windows` the window lies that the next block is read into.
  std::size_t nextWindowOffset() const {
    return block == windows.data() + carryRoom ? windowSize : 0;
  }
  // Whether `bytes` lie in the `size` bytes of `windows` from `offset`.
  bool liesIn(const char* bytes, std::size_t offset, std::size_t size) const {
    const auto start = reinterpret_cast<std::uintptr_t>(windows.data()) + offset;
    const auto at = reinterpret_cast<std::uintptr_t>(bytes);
    return at >= start && at < start + size;
  }

  Channel() = default;
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  // Input: the control bytes of the block, made when it is read: bit i % 64 of word
  // i / 64 is set when byte i (below `count`) is below 20h. Every byte with a rule of its
  // own in a line is one, so that the line reader finds the next one by its bit. The bit
  // of `count` is set as well and ends every search there.
  std::array<std::uint64_t, blockSize / 64 + 1> controlBits{};
  // Input: bytes the current block holds. Output: bytes waiting to be written.
  std::size_t count = 0;
  // Input: index in `block` of the next byte to take.
  std::size_t position = 0;
  bool moreData = true;           // input: more data may follow
  bool truncationPending = true;  // output: the file still holds its old contents
  std::int64_t written = 0;       // output: bytes written to the file since the cut
  std::string gathered;           // input: the item or line being read
  bool lineFeedAlone = false;     // input: the item reader met a LF that no CR precedes
};

// Raises `number` for the file of `channel`. Kept out of line, so that the common paths
// of the readers and the writer do not carry the copy of the name.
[[noreturn, gnu::noinline, gnu::cold]] void raiseForFile(int number, const Channel& channel);
// The same for a refusal of the system, with its reason.
[[noreturn, gnu::noinline, gnu::cold]] void raiseForFile(int number, const Channel& channel,
                                                         const platform::Status& refusal);

// The open channel `number`; raises 52 for a number outside 1 to 255 or a closed channel.
Channel& checkedChannel(int number);

}  // namespace vorak::detail
