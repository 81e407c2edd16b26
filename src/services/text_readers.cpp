// Text file readers: the item reader and the line reader over the 512-byte blocks of an
// input channel.
//
// A line is lent to its target as a view of the block where it lies, not copied out:
// the filter's time goes into its lines. That view must never change under the target,
// so readBlock, the one writer of the channel's window, first moves the lent line into
// storage of its own. Lines the rules change (a LF or NUL in them), very long ones and
// every item are gathered apart and handed over whole, so that a failed read leaves the
// target as it was.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "platform/files.h"
#include "services/channel_table.h"
#include "services/error_numbers.h"
#include "services/run_error.h"
#include "services/text_files.h"
#include "text/control_scan.h"

namespace vorak::services {
namespace detail {

InputChannel::~InputChannel() {
  if (lentLine == nullptr) return;
  TextLine& line = *lentLine;
  try {
    line.storage_.assign(line.text_);
  } catch (const std::bad_alloc&) {
    line.storage_.clear();
  }
  line.text_ = line.storage_;
  line.lender_ = nullptr;
}

// Marked inline, as it is on the way of every line lent out.
inline void InputChannel::lend(TextLine& line, std::string_view bytes) {
  if (lentLine != &line) lendAnew(line);
  line.text_ = bytes;
}

void InputChannel::keepLentLine() {
  if (lentLine == nullptr) return;
  // A lent line lies in the window or in `kept` already, and is at most a window long.
  const std::string_view text = lentLine->text_;
  std::memmove(kept.data(), text.data(), text.size());
  lentLine->text_ = std::string_view(kept.data(), text.size());
}

void InputChannel::lendAnew(TextLine& line) {
  if (lentLine != nullptr) {
    try {
      lentLine->assign(lentLine->text_);
    } catch (const std::bad_alloc&) {
      raiseForFile(14, *this);
    }
  }
  line.release();
  lentLine = &line;
  line.lender_ = this;
}

}  // namespace detail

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

// Reads the next block of an input channel whose block is used up, over it, behind a
// copy of the `carried` bytes at `head` (the start of a line that the block used up ends
// in), and marks its control bytes; false at the end of the data, which clears
// `moreData`. A refused read raises 70 or 75 (or a critical device error); the channel
// stays open, its block used up. The one place where bytes are written into the window,
// and so where the line lent out is moved out of it first.
bool readBlock(InputChannel& channel, const char* head = nullptr, std::size_t carried = 0) {
  channel.keepLentLine();
  if (carried != 0) std::memmove(channel.block() - carried, head, carried);
  channel.count = 0;
  channel.position = 0;
  std::size_t delivered = 0;
  const Status status =
      platform::files().readFile(channel.file, channel.block(), blockSize, delivered);
  if (status != Status::ok) {
    raiseForFile(errorNumberFor(FileRequest::transfer, status), channel, status);
  }
  channel.count = std::min(delivered, blockSize);
  if (channel.count == 0) {
    channel.moreData = false;
    return false;
  }
  text::controlBytesOfBlock(channel.block(), channel.controlBits.data(), blockSize / 64);
  // The bytes behind `count` are left from an earlier block: their bits are cleared, and
  // the bit of `count` set. No search passes it, so the words behind it are never read.
  const std::size_t word = channel.count / 64;
  const std::uint64_t end = std::uint64_t{1} << (channel.count % 64);
  channel.controlBits[word] = (channel.controlBits[word] & (end - 1)) | end;
  return true;
}

// Whether a byte is there to take at `position`, reading the next block when the last
// one is used up. Clears `moreData` for good at the end of the data and in front of a
// 1Ah. Marked inline, as nextLineSpecial is, because the filter runs about 0.8 % faster
// so (bench/compare_builds.py).
inline bool byteReady(InputChannel& channel) {
  if (!channel.moreData) return false;
  if (channel.position == channel.count && !readBlock(channel)) return false;
  if (channel.block()[channel.position] == ctrlZ) {
    channel.moreData = false;
    return false;
  }
  return true;
}

// Takes the next byte, or endOfData.
int take(InputChannel& channel) {
  if (!byteReady(channel)) return endOfData;
  return static_cast<unsigned char>(channel.block()[channel.position++]);
}

// Gives back the byte just taken; the next take delivers it again.
void pushBack(InputChannel& channel) { --channel.position; }

// After a CR: a LF that follows is consumed with it; any other byte stays.
void crRule(InputChannel& channel) {
  if (byteReady(channel) && channel.block()[channel.position] == lf) ++channel.position;
}

// Raises 5 for a line or item of the file of `channel` that passes the read limit,
// saying so: the number alone tells a user nothing of the file.
[[noreturn, gnu::noinline, gnu::cold]] void raiseTooLong(const InputChannel& channel) {
  raiseRunError(5, channel.programName,
                "it holds a line or item longer than " + std::to_string(readLimit) +
                    " bytes, the longest that can be read");
}

// Adds bytes just taken to the text being read; a text that would pass the read limit
// raises 5.
void gather(InputChannel& channel, const char* bytes, std::size_t size) {
  if (channel.gathered.size() + size > readLimit) raiseTooLong(channel);
  channel.gathered.append(bytes, size);
}

void gather(InputChannel& channel, char byte) { gather(channel, &byte, 1); }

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
void gatherRawItem(InputChannel& channel) {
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

// The index of the first byte at or after `from` in the block that needs a rule of its
// own in a line (CR, LF, NUL or 1Ah), or `count`. Every such byte is a control byte; the
// other control bytes are passed over.
inline std::size_t nextLineSpecial(const InputChannel& channel, std::size_t from) {
  std::size_t word = from / 64;
  std::uint64_t bits = channel.controlBits[word] & (~std::uint64_t{0} << (from % 64));
  for (;;) {
    while (bits == 0) bits = channel.controlBits[++word];
    const std::size_t at = 64 * word + static_cast<std::size_t>(std::countr_zero(bits));
    const char byte = channel.block()[at];
    if (at == channel.count || byte == cr || byte == lf || byte == nul || byte == ctrlZ) return at;
    bits &= bits - 1;
  }
}

// The line reader from a byte that is ready at `position` and is not a 1Ah: gathers the
// rest of the line into `channel.gathered`, runs of ordinary bytes in one piece, block by
// block.
void gatherRestOfLine(InputChannel& channel) {
  for (;;) {
    // Here a byte is ready at `position`, and it is not a 1Ah.
    const char* const block = channel.block();
    const std::size_t at = nextLineSpecial(channel, channel.position);
    const std::size_t size = at - channel.position;
    if (channel.gathered.size() + size > readLimit) {
      // Taken up to the first byte that does not fit.
      channel.position += readLimit - channel.gathered.size() + 1;
      raiseTooLong(channel);
    }
    channel.gathered.append(block + channel.position, size);
    channel.position = at;
    // The end of the data ends the line; so does a 1Ah, which byteReady finds.
    if (at == channel.count || block[at] == ctrlZ) {
      if (!byteReady(channel)) return;
      continue;
    }
    ++channel.position;
    if (block[at] == cr) {
      crRule(channel);
      return;
    }
    if (block[at] == lf) {
      // A LF is part of the line, with the LFs after it and one CR after those.
      gather(channel, lf);
      while (byteReady(channel) && channel.block()[channel.position] == lf) {
        ++channel.position;
        gather(channel, lf);
      }
      if (byteReady(channel) && channel.block()[channel.position] == cr) {
        ++channel.position;
        gather(channel, cr);
      }
    }
    // A NUL is dropped.
    if (!byteReady(channel)) return;
  }
}

// The line reader: a line that lies in the window with what ends it (a CR with the byte
// behind it, a 1Ah, or the end of the data) is lent out as a view of it; where the block
// ends inside it, its head is carried in front of the next block. Any other is gathered.
void readLineFromBlock(InputChannel& channel, TextLine& target) {
  if (!byteReady(channel)) raiseForFile(62, channel);
  const char* head = channel.block() + channel.position;
  for (;;) {
    const char* const block = channel.block();
    const std::size_t at = nextLineSpecial(channel, channel.position);
    const auto length = static_cast<std::size_t>(block + at - head);
    if (at + 1 < channel.count && block[at] == cr) {
      channel.position = block[at + 1] == lf ? at + 2 : at + 1;
    } else if (at != channel.count && block[at] == ctrlZ) {
      channel.position = at;
      channel.moreData = false;
    } else if (at == channel.count && length <= carryRoom) {
      // The block ends inside the line: its head goes in front of the next block.
      channel.position = at;
      const bool more = readBlock(channel, head, length);
      head = channel.block() - length;
      if (more) continue;
    } else {
      channel.position = at;
      try {
        channel.gathered.assign(head, length);
        if (byteReady(channel)) gatherRestOfLine(channel);
      } catch (const std::bad_alloc&) {
        raiseForFile(14, channel);
      }
      target.exchange(channel.gathered);
      return;
    }
    channel.lend(target, std::string_view(head, length));
    return;
  }
}

}  // namespace

int atEndOfFile(int number) { return byteReady(inputChannel(number, 54)) ? 0 : -1; }

namespace {

// The item reader into a text of either kind: the value is copied into it.
template <typename Text>
void readItemInto(int number, Text& target) {
  InputChannel& channel = inputChannel(number);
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

void readLine(int number, TextLine& target) { readLineFromBlock(inputChannel(number), target); }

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
  release();
}

void TextLine::exchange(std::string& gathered) {
  storage_.swap(gathered);
  text_ = storage_;
  release();
}

void TextLine::release() {
  if (lender_ != nullptr) lender_->forget(*this);
  lender_ = nullptr;
}

}  // namespace vorak::services
