// Text file readers: the item reader and the line reader over the 512-byte blocks of an
// input channel.
//
// Input takes bytes from the channel's current block, reading the next block into the
// channel's other window when it is used up; the control bytes of each block are marked
// when it is read, so that the line reader passes over runs of ordinary bytes in one
// piece.
//
// A line is not copied out of the blocks: the target becomes a view of it where it lies.
// Where a block ends inside a line, the line's head is carried in front of the next
// block, which is read into the other window, so that the line lies in one piece and the
// line before it stays where it was. A line that holds a LF or NUL (rules that change
// its bytes), or whose head is longer than the carry room, and every item, are gathered
// in the channel's scratch text and handed to the target only when complete: a line by
// exchanging the two texts (the target's old storage becomes the next scratch text), an
// item by copying its value. A failed read leaves the target as it was; a target that a
// block is about to be read over is copied into its own storage first. 14 "Out of string
// space" is raised when the heap cannot hold the text being gathered or its copy; below
// the read limit that takes a process that is out of memory.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "platform/os.h"
#include "text/control_scan.h"
#include "services/channel_table.h"
#include "services/error_numbers.h"
#include "services/run_error.h"
#include "services/text_files.h"

namespace vorak {
namespace {

using namespace detail;
using platform::Status;

constexpr char ctrlZ = 0x1A;
constexpr char nul = 0x00;
constexpr char space = 0x20;
constexpr char tab = 0x09;
constexpr char quote = 0x22;
constexpr char comma = 0x2C;

// Sentinel of `take` for "no byte: the end of the data".
constexpr int endOfData = -1;

// Marks the control bytes of the block just read in `controlBits`, and `count` behind
// them.
[[gnu::noinline]] void markControlBytes(Channel& channel) {
  controlBytesOfBlock(channel.block, channel.controlBits.data(), blockSize / 64);
  // The bytes behind `count` are left from an earlier block: their bits are cleared, and
  // the bit of `count` set. No search passes it, so the words behind it are never read.
  const std::size_t word = channel.count / 64;
  const std::uint64_t end = std::uint64_t{1} << (channel.count % 64);
  channel.controlBits[word] = (channel.controlBits[word] & (end - 1)) | end;
}

// Reads the next block of an input channel whose block is used up, into the other window,
// behind a copy of the `carried` bytes at `head` (the start of a line that the block used
// up ends in); false at the end of the data, which clears `moreData`. A refused read
// raises 70 or 75 (or a critical device error); the channel stays open, its block used
// up. Out of line, so that the paths that read no block need no frame of their own.
[[gnu::noinline]] bool readBlock(Channel& channel, const char* head = nullptr,
                                 std::size_t carried = 0) {
  channel.switchWindow();
  channel.count = 0;
  channel.position = 0;
  char* const block = channel.block;
  if (carried != 0) std::memcpy(block - carried, head, carried);
  std::size_t delivered = 0;
  const Status status = platform::os().readFile(channel.handle, block, blockSize, delivered);
  if (status != Status::ok) {
    raiseForFile(errorNumberFor(FileRequest::transfer, status), channel, status);
  }
  channel.count = std::min(delivered, blockSize);
  if (channel.count == 0) {
    channel.moreData = false;
    return false;
  }
  markControlBytes(channel);
  return true;
}

// Whether a byte is there to take at `position`, reading the next block when the last
// one is used up. Clears `moreData` for good at the end of the data and in front of a
// 1Ah.
inline bool byteReady(Channel& channel) {
  if (!channel.moreData) return false;
  if (channel.position == channel.count && !readBlock(channel)) return false;
  if (channel.block[channel.position] == ctrlZ) {
    channel.moreData = false;
    return false;
  }
  return true;
}

// Takes the next byte, or endOfData.
inline int take(Channel& channel) {
  if (!byteReady(channel)) return endOfData;
  return static_cast<unsigned char>(channel.block[channel.position++]);
}

// Gives back the byte just taken; the next take delivers it again.
inline void pushBack(Channel& channel) { --channel.position; }

// After a CR: a LF that follows is consumed with it; any other byte stays.
void crRule(Channel& channel) {
  if (byteReady(channel) && channel.block[channel.position] == lf) ++channel.position;
}

// The CR rule for a CR at `at` with a byte behind it in the block: the position behind
// the CR and the LF that follows it, if one does.
inline std::size_t pastCrInBlock(const Channel& channel, std::size_t at) {
  return channel.block[at + 1] == lf ? at + 2 : at + 1;
}

// Adds bytes just taken to the text being read; a text that would pass the read limit
// raises 5.
inline void gather(Channel& channel, const char* bytes, std::size_t size) {
  if (channel.gathered.size() + size > readLimit) raiseForFile(5, channel);
  channel.gathered.append(bytes, size);
}

inline void gather(Channel& channel, char byte) { gather(channel, &byte, 1); }

// The value of a raw item: leading spaces, TABs and LFs skipped; a quoted value up to
// its closing quote; a plain value up to a comma, without trailing spaces.
std::string_view itemValue(std::string_view raw) {
  std::size_t start = 0;
  while (start < raw.size() && (raw[start] == space || raw[start] == tab || raw[start] == lf)) {
    ++start;
  }
  raw.remove_prefix(start);
  if (!raw.empty() && raw.front() == quote) {
    raw.remove_prefix(1);
    return raw.substr(0, raw.find(quote));
  }
  raw = raw.substr(0, raw.find(comma));
  while (!raw.empty() && raw.back() == space) raw.remove_suffix(1);
  return raw;
}

// Stage 1 of the item reader: gathers the raw item into `channel.gathered`.
void gatherRawItem(Channel& channel) {
  channel.gathered.clear();
  int c = take(channel);
  while (c == space) c = take(channel);
  if (c == endOfData) raiseForFile(62, channel);

  const bool quoted = c == quote;
  const int terminator = quoted ? quote : comma;
  bool endedAtComma = false;
  int previous = c;
  if (quoted) {
    gather(channel, quote);
    c = take(channel);
  }
  while (c != endOfData) {
    if (!quoted && c == cr) {
      crRule(channel);
      return;
    }
    if (!quoted && c == lf) {
      // A LF never ends a plain item: it is dropped with the LFs after it, and with one
      // CR after those; the item goes on with the next byte. A CR before it would have
      // ended the item, so this LF stands alone.
      channel.lineFeedAlone = true;
      do {
        c = take(channel);
      } while (c == lf);
      if (c == cr) c = take(channel);
      continue;
    }
    if (c == terminator) {
      endedAtComma = !quoted;
      break;
    }
    if (c == lf && previous != cr) channel.lineFeedAlone = true;
    if (c != nul) gather(channel, static_cast<char>(c));
    previous = c;
    c = take(channel);
  }

  // Closing the item: after a comma nothing more; otherwise blanks are skipped and a
  // comma or a CR (with its LF) is consumed; anything else starts the next item.
  if (endedAtComma) return;
  for (;;) {
    c = take(channel);
    if (c == endOfData || c == comma) return;
    if (c == space) continue;
    if (c == cr) {
      crRule(channel);
      return;
    }
    pushBack(channel);
    return;
  }
}

// Whether `byte` needs a rule of its own in a line: CR, LF, NUL or 1Ah.
inline bool lineSpecial(char byte) {
  return byte == cr || byte == lf || byte == nul || byte == ctrlZ;
}

// The index of the first byte at or after `from` (at most `count`) in the block that needs
// a rule of its own in a line, or `count`. Every such byte is a control byte; the other
// control bytes are passed over.
inline std::size_t nextLineSpecial(const Channel& channel, std::size_t from) {
  std::size_t word = from / 64;
  std::uint64_t bits = channel.controlBits[word] & (~std::uint64_t{0} << (from % 64));
  for (;;) {
    while (bits == 0) bits = channel.controlBits[++word];
    const std::size_t at = 64 * word + static_cast<std::size_t>(std::countr_zero(bits));
    if (at == channel.count || lineSpecial(channel.block[at])) return at;
    bits &= bits - 1;
  }
}

// The line reader from a byte that is ready at `position` and is not a 1Ah: gathers the
// rest of the line into `channel.gathered`. Runs of ordinary bytes are found in the
// block and added in one piece.
void gatherRestOfLine(Channel& channel) {
  for (;;) {
    // Here a byte is ready at `position`, and it is not a 1Ah.
    const char* const block = channel.block;
    const char* run = block + channel.position;
    const char* const blockEnd = block + channel.count;
    const char* const at = block + nextLineSpecial(channel, channel.position);
    if (at != run) {
      const auto size = static_cast<std::size_t>(at - run);
      if (channel.gathered.size() + size > readLimit) {
        // Taken up to the first byte that does not fit.
        channel.position += readLimit - channel.gathered.size() + 1;
        raiseForFile(5, channel);
      }
      channel.gathered.append(run, size);
      channel.position = static_cast<std::size_t>(at - block);
    }
    // The end of the data ends the line; a new block is scanned from its start.
    if (at == blockEnd) {
      if (!byteReady(channel)) break;
      continue;
    }
    if (*at == ctrlZ) {
      channel.moreData = false;
      break;
    }
    const char c = block[channel.position++];
    if (c == cr) {
      crRule(channel);
      break;
    }
    if (c == lf) {
      // A LF is part of the line, with the LFs after it and one CR after those.
      gather(channel, lf);
      while (byteReady(channel) && channel.block[channel.position] == lf) {
        ++channel.position;
        gather(channel, lf);
      }
      if (byteReady(channel) && channel.block[channel.position] == cr) {
        ++channel.position;
        gather(channel, cr);
      }
    }
    // A NUL is dropped.
    if (!byteReady(channel)) break;
  }
}

// The input channel `number` for a reader. Check order: the number, the channel open,
// then the mode (an output channel: 62).
Channel& inputChannel(int number) {
  Channel& channel = checkedChannel(number);
  if (channel.output) raiseForFile(62, channel);
  return channel;
}

// The line reader for a line that holds a LF or NUL, or whose head passes the carry
// room: its bytes from `head` to `position` are gathered in the scratch text with the rest
// of it, which then changes places with the target's storage. A target that is a view of
// the channel's windows is made its own first, since the blocks still to be read may be
// read over it.
[[gnu::noinline]] void readGatheredLine(Channel& channel, TextLine& target, const char* head) {
  try {
    if (channel.inWindows(target.text().data())) target.own();
    channel.gathered.assign(head, static_cast<std::size_t>(channel.block + channel.position - head));
    if (byteReady(channel)) gatherRestOfLine(channel);
  } catch (const std::bad_alloc&) {
    raiseForFile(14, channel);
  }
  target.exchange(channel.gathered);
}

// Reads the next block for a line whose block ends inside it, behind the `carried` bytes
// of its head at `head`; a target in the window read into is made its own first. At the
// end of the data the line ends there: the target is made a view of it, and false.
[[gnu::noinline]] bool readBlockBehind(Channel& channel, TextLine& target, const char* head,
                                       std::size_t carried) {
  if (channel.inNextWindow(target.text().data())) target.own();
  if (readBlock(channel, head, carried)) return true;
  target.view(std::string_view(channel.block - carried, carried));
  return false;
}

// The line reader, from wherever the line lies: to be read, at the end of the data, in
// front of a 1Ah, or running to the end of the block. The line is found where it lies and
// the target made a view of it; where the block ends inside it, its head is carried in
// front of the next block.
[[gnu::noinline]] void readLineFromBlocks(Channel& channel, TextLine& target) {
  if (!byteReady(channel)) raiseForFile(62, channel);
  const char* head = channel.block + channel.position;
  for (;;) {
    const char* const block = channel.block;
    const std::size_t at = nextLineSpecial(channel, channel.position);
    if (at == channel.count) {
      // The block ends inside the line.
      const auto carried = static_cast<std::size_t>(block + at - head);
      channel.position = at;
      if (carried > carryRoom) return readGatheredLine(channel, target, head);
      if (!readBlockBehind(channel, target, head, carried)) return;
      head = channel.block - carried;
      continue;
    }
    const char byte = block[at];
    if (byte == ctrlZ) {
      channel.position = at;
      channel.moreData = false;
    } else if (byte == cr) {
      if (at + 1 < channel.count) {
        channel.position = pastCrInBlock(channel, at);
      } else {
        // The CR ends the block: the next one tells whether a LF follows.
        channel.position = at + 1;
        if (channel.inNextWindow(target.text().data())) target.own();
        crRule(channel);
      }
    } else {
      channel.position = at;
      return readGatheredLine(channel, target, head);
    }
    target.view(std::string_view(head, static_cast<std::size_t>(block + at - head)));
    return;
  }
}

}  // namespace

int atEndOfFile(int number) {
  Channel& channel = checkedChannel(number);
  if (channel.output) raiseForFile(54, channel);
  return byteReady(channel) ? 0 : -1;
}

namespace {

// The item reader into a text of either kind: the value is copied into it.
template <typename Text>
void readItemInto(int number, Text& target) {
  Channel& channel = inputChannel(number);
  try {
    gatherRawItem(channel);
    target.assign(itemValue(channel.gathered));
  } catch (const std::bad_alloc&) {
    raiseForFile(14, channel);
  }
}

}  // namespace

void readItem(int number, std::string& target) { readItemInto(number, target); }

void readItem(int number, TextLine& target) { readItemInto(number, target); }

void readLine(int number, TextLine& target) {
  Channel& channel = inputChannel(number);
  // The common line: it lies in the block, and the byte after its CR does too. A 1Ah at
  // its start is a byte with a rule of its own, so it is never taken here.
  if (channel.moreData && channel.position < channel.count) {
    const char* const block = channel.block;
    const std::size_t at = nextLineSpecial(channel, channel.position);
    if (at + 1 < channel.count && block[at] == cr) {
      const std::size_t start = channel.position;
      channel.position = pastCrInBlock(channel, at);
      target.view(std::string_view(block + start, at - start));
      return;
    }
  }
  readLineFromBlocks(channel, target);
}

void readLine(int number, std::string& target) {
  TextLine line;
  readLine(number, line);
  try {
    target.assign(line.text());
  } catch (const std::bad_alloc&) {
    raiseForFile(14, inputChannel(number));
  }
}

bool lineFeedAloneSeen(int number) { return inputChannel(number).lineFeedAlone; }

void TextLine::assign(std::string_view bytes) {
  storage_.assign(bytes);
  text_ = storage_;
}

void TextLine::exchange(std::string& gathered) {
  storage_.swap(gathered);
  text_ = storage_;
}

void TextLine::own() {
  if (text_.data() != storage_.data()) assign(text_);
}

}  // namespace vorak
