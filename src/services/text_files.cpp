// Text file channels.
//
// Each open channel has an entry in the channel table with its mode, the system's
// handle, a 512-byte transfer buffer, the shaped name as found on disk (the path
// opened, compared when a file is opened for output twice) and the name as the program
// gave it, with the name on disk where that differs (carried by every error that
// concerns the file). Input takes bytes from the buffer, reading the
// next block when it is used up; output fills the buffer and writes it only when a byte
// finds it full, or at the close. Nothing is written per line.
//
// Text storage is the process's heap. An item or line is gathered in its channel's
// scratch text and handed to the target only when it is complete, so a failed read
// leaves the target as it was: a line by exchanging the two texts (the target's old
// storage becomes the next scratch text), an item by copying its value. 14 "Out of
// string space" is raised when the heap cannot hold the text being gathered or its copy;
// below the read limit that takes a process that is out of memory.
#include "services/text_files.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "platform/os.h"
#include "services/control_scan.h"
#include "services/file_names.h"
#include "services/run_error.h"

namespace vorak {
namespace {

using platform::Status;

constexpr int lastChannel = 255;
constexpr std::size_t blockSize = 512;

constexpr char cr = 0x0D;
constexpr char lf = 0x0A;
constexpr char ctrlZ = 0x1A;
constexpr char nul = 0x00;
constexpr char space = 0x20;
constexpr char tab = 0x09;
constexpr char quote = 0x22;
constexpr char comma = 0x2C;

// Sentinel of `take` for "no byte: the end of the data".
constexpr int endOfData = -1;

// One open file.
struct Channel {
  bool output = false;
  platform::FileHandle handle = -1;
  std::string shapedName;   // the shaped name as found on disk, in any letter case
  std::string programName;  // the name as given to openFile, with the name on disk
                            // in parentheses where that differs
  platform::FileIdentity identity;  // which file it is, whatever name it was opened by
  std::array<char, blockSize> buffer{};
  // Input: the control bytes of the block, made when it is read: bit i % 64 of word
  // i / 64 is set when byte i (below `count`) is below 20h. Every byte with a rule of its
  // own in a line is one, so that the line reader finds the next one by its bit.
  std::array<std::uint64_t, blockSize / 64> controlBits{};
  // Input: bytes the last block delivered. Output: bytes waiting to be written.
  std::size_t count = 0;
  // Input: index in `buffer` of the next byte to take.
  std::size_t position = 0;
  bool moreData = true;           // input: more data may follow
  bool truncationPending = true;  // output: the file still holds its old contents
  std::string gathered;           // input: the item or line being read
  bool lineFeedAlone = false;     // input: the item reader met a LF that no CR precedes
};

// The channel table; index 0 is never used.
std::array<std::unique_ptr<Channel>, lastChannel + 1> channels;

// The error number of a critical device error, for an answer to any request; 0 when
// the answer is none.
int criticalError(Status status) {
  switch (status) {
    case Status::writeProtected:
      return 70;
    case Status::notReady:
      return 71;
    case Status::deviceIoError:
      return 57;
    default:
      return 0;
  }
}

// The error for a refused open of an existing file (also the open after a creation,
// where a missing file and every other refusal are settled by the caller).
int openRefusal(Status status, bool output) {
  if (const int critical = criticalError(status)) return critical;
  switch (status) {
    case Status::pathNotFound:
      return 76;
    case Status::fileNotFound:
      return 53;
    case Status::sharingViolation:
    case Status::lockViolation:
      return 70;
    case Status::accessDenied:
    case Status::noDirectoryEntry:
    case Status::notRegularFile:
      return 75;
    // No descriptor left is a lack of handles for input as for output: a file that is
    // there is not "not found".
    case Status::noFreeHandle:
      return 67;
    default:
      return output ? 67 : 53;
  }
}

// The error for a refused create.
int createRefusal(Status status) {
  if (const int critical = criticalError(status)) return critical;
  switch (status) {
    case Status::noDirectoryEntry:
      return 67;
    case Status::accessDenied:
    case Status::sharingViolation:
    case Status::lockViolation:
    case Status::notRegularFile:
      return 75;
    case Status::fileNotFound:
      return 53;
    default:
      return 67;
  }
}

// The error for a refused open after the creation.
int reopenRefusal(Status status) {
  if (const int critical = criticalError(status)) return critical;
  switch (status) {
    case Status::sharingViolation:
    case Status::lockViolation:
      return 70;
    case Status::accessDenied:
    case Status::noDirectoryEntry:
    case Status::notRegularFile:
      return 75;
    case Status::fileNotFound:
      return 53;
    default:
      return 67;
  }
}

// The error for a refused read, write, cut or close of an open file.
int transferRefusal(Status status) {
  if (const int critical = criticalError(status)) return critical;
  switch (status) {
    case Status::sharingViolation:
    case Status::lockViolation:
      return 70;
    case Status::diskFull:
      return 61;
    default:
      return 75;
  }
}

// Raises `number` for the file of `channel`. Kept out of line, so that the common paths
// of the readers and the writer do not carry the copy of the name.
[[noreturn, gnu::noinline, gnu::cold]] void raiseForFile(int number, const Channel& channel) {
  raiseRunError(number, channel.programName);
}

// The open channel `number`, or null (also for a number outside 1 to 255).
Channel* findChannel(int number) {
  if (number < 1 || number > lastChannel) return nullptr;
  return channels[static_cast<std::size_t>(number)].get();
}

// The open channel `number`; raises 52 for a number outside 1 to 255 or a closed channel.
Channel& checkedChannel(int number) {
  Channel* channel = findChannel(number);
  if (channel == nullptr) raiseRunError(52);
  return *channel;
}

// Closes the file of channel `number` and frees the channel; the system's answer.
Status closeChannel(int number) {
  auto& slot = channels[static_cast<std::size_t>(number)];
  const Status status = platform::os().closeFile(slot->handle);
  slot.reset();
  return status;
}

// Raises `number` for channel `channelNumber`'s file after freeing the channel.
[[noreturn]] void closeAndRaise(int channelNumber, int number) {
  std::string name = std::move(channels[static_cast<std::size_t>(channelNumber)]->programName);
  closeChannel(channelNumber);
  raiseRunError(number, std::move(name));
}

// ---- Input ------------------------------------------------------------------------

// Marks the control bytes of the block just read in `controlBits`.
[[gnu::noinline]] void markControlBytes(Channel& channel) {
  controlBytesOfBlock(channel.buffer.data(), channel.controlBits.data(),
                      channel.controlBits.size());
  if (channel.count < blockSize) {
    // The bytes behind `count` are left from an earlier block: their bits are cleared.
    const std::size_t word = channel.count / 64;
    channel.controlBits[word] &= (std::uint64_t{1} << (channel.count % 64)) - 1;
    std::fill(channel.controlBits.begin() + static_cast<std::ptrdiff_t>(word) + 1,
              channel.controlBits.end(), 0);
  }
}

// Reads the next block into the buffer of an input channel whose block is used up;
// false at the end of the data, which clears `moreData`. A refused read raises 70 or 75
// (or a critical device error); the channel stays open.
inline bool readBlock(Channel& channel) {
  std::size_t delivered = 0;
  const Status status =
      platform::os().readFile(channel.handle, channel.buffer.data(), blockSize, delivered);
  if (status != Status::ok) raiseForFile(transferRefusal(status), channel);
  channel.count = std::min(delivered, blockSize);
  channel.position = 0;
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
  if (channel.buffer[channel.position] == ctrlZ) {
    channel.moreData = false;
    return false;
  }
  return true;
}

// Takes the next byte, or endOfData.
inline int take(Channel& channel) {
  if (!byteReady(channel)) return endOfData;
  return static_cast<unsigned char>(channel.buffer[channel.position++]);
}

// Gives back the byte just taken; the next take delivers it again.
inline void pushBack(Channel& channel) { --channel.position; }

// After a CR: a LF that follows is consumed with it; any other byte stays.
void crRule(Channel& channel) {
  if (byteReady(channel) && channel.buffer[channel.position] == lf) ++channel.position;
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

// The index of the first byte at or after `from` (below `count`) in the block that needs
// a rule of its own in a line, or `count`. Every such byte is a control byte; the other
// control bytes are passed over.
inline std::size_t nextLineSpecial(const Channel& channel, std::size_t from) {
  const std::size_t words = (channel.count + 63) / 64;
  std::size_t word = from / 64;
  std::uint64_t bits = channel.controlBits[word] & (~std::uint64_t{0} << (from % 64));
  for (;;) {
    while (bits == 0) {
      if (++word == words) return channel.count;
      bits = channel.controlBits[word];
    }
    const std::size_t at = 64 * word + static_cast<std::size_t>(std::countr_zero(bits));
    if (lineSpecial(channel.buffer[at])) return at;
    bits &= bits - 1;
  }
}

// The line reader from a byte that is ready at `position` and is not a 1Ah: gathers the
// rest of the line into `channel.gathered`. Runs of ordinary bytes are found in the
// block and added in one piece.
void gatherRestOfLine(Channel& channel) {
  for (;;) {
    // Here a byte is ready at `position`, and it is not a 1Ah.
    const char* const block = channel.buffer.data();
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
    const char c = channel.buffer[channel.position++];
    if (c == cr) {
      crRule(channel);
      break;
    }
    if (c == lf) {
      // A LF is part of the line, with the LFs after it and one CR after those.
      gather(channel, lf);
      while (byteReady(channel) && channel.buffer[channel.position] == lf) {
        ++channel.position;
        gather(channel, lf);
      }
      if (byteReady(channel) && channel.buffer[channel.position] == cr) {
        ++channel.position;
        gather(channel, cr);
      }
    }
    // A NUL is dropped.
    if (!byteReady(channel)) break;
  }
}

// The line reader: gathers the next line into `channel.gathered`.
void gatherLine(Channel& channel) {
  channel.gathered.clear();
  if (!byteReady(channel)) raiseForFile(62, channel);
  gatherRestOfLine(channel);
}

// The input channel `number` for a reader. Check order: the number, the channel open,
// then the mode (an output channel: 62).
Channel& inputChannel(int number) {
  Channel& channel = checkedChannel(number);
  if (channel.output) raiseForFile(62, channel);
  return channel;
}

// ---- Output -----------------------------------------------------------------------

// Writes the waiting bytes of an output channel, cutting the file first at the first
// flush. The buffer is emptied before the write is tried. Returns 0, or the error: 61
// for a short write, else 70, 75 or a critical device error. Frees nothing.
inline int flushChannel(Channel& channel) {
  const std::size_t waiting = channel.count;
  channel.count = 0;
  if (channel.truncationPending) {
    channel.truncationPending = false;
    const Status status = platform::os().truncateFile(channel.handle);
    if (status != Status::ok) return transferRefusal(status);
  }
  if (waiting == 0) return 0;
  std::size_t stored = 0;
  const Status status =
      platform::os().writeFile(channel.handle, channel.buffer.data(), waiting, stored);
  if (status == Status::ok && stored >= waiting) return 0;
  if (status == Status::ok) return 61;
  return transferRefusal(status);
}

// Flushes output channel `number` whose buffer is full: a short write frees the channel
// and raises 61; a refused write raises and leaves the channel open.
inline void flushFull(int number, Channel& channel) {
  const int error = flushChannel(channel);
  if (error == 61) closeAndRaise(number, 61);
  if (error != 0) raiseForFile(error, channel);
}

// Puts `size` bytes into the buffer of output channel `number`, flushing it whenever a
// byte is to go into a full buffer.
inline void put(int number, Channel& channel, const char* bytes, std::size_t size) {
  while (size > 0) {
    if (channel.count == blockSize) flushFull(number, channel);
    const std::size_t room = std::min(size, blockSize - channel.count);
    std::memcpy(channel.buffer.data() + channel.count, bytes, room);
    channel.count += room;
    bytes += room;
    size -= room;
  }
}

// writeLine for a line that meets a full buffer.
inline void writeLineWithFlushes(int number, Channel& channel, std::string_view text) {
  put(number, channel, text.data(), text.size());
  static constexpr char lineEnd[] = {cr, lf};
  put(number, channel, lineEnd, sizeof lineEnd);
}

// ---- Opening ----------------------------------------------------------------------

// The mode letter's device names: a name whose first four characters (either case) are
// one of these, followed by ":", names a device.
bool namesDevice(std::string_view name) {
  static constexpr std::string_view devices[] = {"KYBD", "SCRN", "CONS", "COM1", "COM2",
                                                 "LPT1", "LPT2", "LPT3", "PIPE"};
  if (name.size() < 5 || name[4] != ':') return false;
  char head[4];
  for (std::size_t i = 0; i < 4; ++i) {
    const char c = name[i];
    head[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  const std::string_view upper(head, 4);
  return std::find(std::begin(devices), std::end(devices), upper) != std::end(devices);
}

// Whether the last component of a shaped name holds a "*" or "?".
bool hasWildcard(const std::string& shaped) {
  const auto slash = shaped.find_last_of('/');
  const auto last = slash == std::string::npos ? 0 : slash + 1;
  return shaped.find_first_of("*?", last) != std::string::npos;
}

// Raises `number` for a refused open of the file the program named `name`; a file that
// is no disk file is said to be so.
[[noreturn]] void raiseOpenRefusal(int number, Status status, const std::string& name) {
  if (status == Status::notRegularFile) raiseRunError(number, name, "not a regular file");
  raiseRunError(number, name);
}

// Asks the system for an output file by the rules of step 7: open it for writing only;
// when it does not exist, create it, close it and open it again. Raises the error of
// the refusal table.
platform::FileHandle openForOutput(const std::string& shaped, const std::string& name) {
  auto& system = platform::os();
  platform::FileHandle handle = -1;
  const Status opened = system.openForWriting(shaped, handle);
  if (opened == Status::ok) return handle;
  if (opened != Status::fileNotFound) raiseOpenRefusal(openRefusal(opened, true), opened, name);

  const Status created = system.createFile(shaped, handle);
  if (created != Status::ok) raiseOpenRefusal(createRefusal(created), created, name);
  // The new file's handle is closed again; a refused close is one more refusal of the
  // creation.
  const Status closed = system.closeFile(handle);
  if (closed != Status::ok) raiseRunError(createRefusal(closed), name);

  const Status reopened = system.openForWriting(shaped, handle);
  if (reopened != Status::ok) raiseOpenRefusal(reopenRefusal(reopened), reopened, name);
  return handle;
}

}  // namespace

namespace {

// openFile without the catch of a lack of memory.
void openNamedFile(std::string_view mode, int channel, std::string_view fileName) {
  const std::string name(fileName);
  if (mode.empty()) raiseRunError(54, name);
  const char letter = static_cast<char>(mode.front() & ~0x20);
  if (letter != 'I' && letter != 'O') raiseRunError(54, name);
  const bool output = letter == 'O';
  if (fileName.empty()) raiseRunError(52);

  const bool device = namesDevice(fileName);
  std::string shaped;
  if (!device) {
    shaped = shapeFileName(fileName);
    if (hasWildcard(shaped)) raiseRunError(64, name);
  }
  if (channel < 1 || channel > lastChannel) raiseRunError(52, name);
  auto& slot = channels[static_cast<std::size_t>(channel)];
  if (slot) raiseRunError(55, name);
  if (device) raiseRunError(68, name);

  // From here on the file is the one found on disk, in whatever letter case it has there.
  FileOnDisk file = findShapedFile(fileName, shaped);
  if (output) {
    // The same file under another name (a link) is the same file: it is told by what it
    // is, not only by its name.
    platform::FileIdentity target;
    const bool exists = platform::os().fileIdentity(file.path, target) == Status::ok;
    for (const auto& other : channels) {
      if (!other) continue;
      if (other->shapedName == file.path ||
          (exists && other->identity.inode != 0 && other->identity.sameFile(target))) {
        raiseRunError(55, file.label);
      }
    }
  }

  // The storage for the channel is had before the system is asked, so that a lack of it
  // leaves the file untouched.
  auto entry = std::make_unique<Channel>();
  entry->shapedName = std::move(file.path);
  entry->programName = std::move(file.label);

  if (output) {
    entry->handle = openForOutput(entry->shapedName, entry->programName);
  } else {
    const Status opened = platform::os().openForReading(entry->shapedName, entry->handle);
    if (opened != Status::ok) {
      raiseOpenRefusal(openRefusal(opened, false), opened, entry->programName);
    }
  }
  // A file whose identity cannot be had is told apart by its name alone.
  platform::os().handleIdentity(entry->handle, entry->identity);
  entry->output = output;
  slot = std::move(entry);
}

}  // namespace

void openFile(std::string_view mode, int channel, std::string_view fileName) {
  try {
    openNamedFile(mode, channel, fileName);
  } catch (const std::bad_alloc&) {
    // Nothing is allocated once the system has handed over a file.
    raiseRunError(7, std::string(fileName));
  }
}

int atEndOfFile(int number) {
  Channel& channel = checkedChannel(number);
  if (channel.output) raiseForFile(54, channel);
  return byteReady(channel) ? 0 : -1;
}

void readItem(int number, std::string& target) {
  Channel& channel = inputChannel(number);
  try {
    gatherRawItem(channel);
    target.assign(itemValue(channel.gathered));
  } catch (const std::bad_alloc&) {
    raiseForFile(14, channel);
  }
}

void readLine(int number, std::string& target) {
  Channel& channel = inputChannel(number);
  // The line is gathered in the scratch text, which then changes places with the target.
  try {
    gatherLine(channel);
  } catch (const std::bad_alloc&) {
    raiseForFile(14, channel);
  }
  target.swap(channel.gathered);
}

void writeLine(int number, std::string_view text) {
  Channel& channel = checkedChannel(number);
  if (!channel.output) raiseForFile(54, channel);
  const std::size_t size = text.size();
  if (size + 2 <= blockSize - channel.count) {
    // The line and its end fit in the buffer: no byte meets a full buffer.
    char* const to = channel.buffer.data() + channel.count;
    if (size != 0) std::memcpy(to, text.data(), size);
    to[size] = cr;
    to[size + 1] = lf;
    channel.count += size + 2;
    return;
  }
  writeLineWithFlushes(number, channel, text);
}

void closeAllFiles() {
  for (int number = 1; number <= lastChannel; ++number) {
    Channel* channel = channels[static_cast<std::size_t>(number)].get();
    if (channel == nullptr) continue;
    const int flushError = channel->output ? flushChannel(*channel) : 0;
    std::string name = std::move(channel->programName);
    const Status closed = closeChannel(number);
    if (flushError != 0) raiseRunError(flushError, std::move(name));
    if (closed != Status::ok) raiseRunError(transferRefusal(closed), std::move(name));
  }
}

bool lineFeedAloneSeen(int number) { return inputChannel(number).lineFeedAlone; }

int openChannelCount() {
  return static_cast<int>(
      std::count_if(channels.begin(), channels.end(), [](const auto& slot) { return slot != nullptr; }));
}

}  // namespace vorak
