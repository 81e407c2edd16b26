// Text file channels: the channel table, opening, the writer and closing. The readers
// are in text_readers.cpp; the two share channel_table.h. Output fills a 512-byte block
// and writes it only when a byte finds it full, or at the close: nothing is written per
// line.
#include "services/text_files.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>

#include "platform/files.h"
#include "platform/paths.h"
#include "services/channel_table.h"
#include "services/error_numbers.h"
#include "services/file_names.h"
#include "services/run_error.h"
#include "services/text_files_held.h"
#include "text/letter_case.h"

namespace vorak::services {
namespace {

using namespace detail;
using platform::Status;

constexpr int lastChannel = 255;

// The channel table; index 0 is never used.
std::array<std::unique_ptr<Channel>, lastChannel + 1> channels;

// The open channel `number`, or null (also for a number outside 1 to 255).
Channel* findChannel(int number) {
  if (number < 1 || number > lastChannel) return nullptr;
  return channels[static_cast<std::size_t>(number)].get();
}

}  // namespace

namespace detail {

// Raises `number` for the file of `channel`. Kept out of line, so that the common paths
// of the readers and the writer do not carry the copy of the name.
[[noreturn, gnu::noinline, gnu::cold]] void raiseForFile(int number, const Channel& channel) {
  raiseRunError(number, channel.programName);
}

[[noreturn, gnu::noinline, gnu::cold]] void raiseForFile(int number, const Channel& channel,
                                                         const Status& refusal) {
  raiseRunError(number, channel.programName, withReason({}, refusal));
}

// The open channel `number`; raises 52 for a number outside 1 to 255 or a closed channel.
Channel& checkedChannel(int number) {
  Channel* channel = findChannel(number);
  if (channel == nullptr) raiseRunError(52);
  return *channel;
}

InputChannel& inputChannel(int number, int outputRefusal) {
  Channel& channel = checkedChannel(number);
  if (channel.output) raiseForFile(outputRefusal, channel);
  return static_cast<InputChannel&>(channel);
}

OutputChannel& outputChannel(int number) {
  Channel& channel = checkedChannel(number);
  if (!channel.output) raiseForFile(54, channel);
  return static_cast<OutputChannel&>(channel);
}

}  // namespace detail

namespace {

// Closes the file of channel `number` and frees the channel; the system's answer.
Status closeChannel(int number) {
  auto& slot = channels[static_cast<std::size_t>(number)];
  const Status status = platform::files().closeFile(slot->file);
  slot.reset();
  return status;
}

// Raises `number` for channel `channelNumber`'s file after freeing the channel, with
// the system's reason for `refusal`.
[[noreturn]] void closeAndRaise(int channelNumber, int number, const Status& refusal) {
  std::string name = std::move(channels[static_cast<std::size_t>(channelNumber)]->programName);
  closeChannel(channelNumber);
  raiseRunError(number, std::move(name), withReason({}, refusal));
}

// ---- Output -----------------------------------------------------------------------

// Whether the output file of `channel` holds exactly the bytes written to it since the
// cut: 0, or the error, with the answer in `refusal`. A file system may answer a cut as
// made and then undo it (fusefat gives the file its old size back at the next write
// through the same open file), so that the old bytes stand behind the new ones.
[[gnu::noinline, gnu::cold]] int checkWrittenSize(const OutputChannel& channel, Status& refusal) {
  platform::FileIdentity now;
  refusal = platform::files().handleIdentity(channel.file, now);
  if (refusal == Status::ok && now.size != channel.written) refusal = Status::cutNotKept;
  return refusal == Status::ok ? 0 : errorNumberFor(FileRequest::transfer, refusal);
}

// Writes the waiting bytes of an output channel, cutting the file first at the first
// flush; the size is read back once the bytes behind the cut are written (a cut undone
// shows there, the end check of the rewrite sees any later change). The buffer is
// emptied before the write is tried. Returns 0, or the error: 61 for a short write, else
// 70, 75 or a critical device error, with the system's answer in `refusal`. Frees
// nothing.
inline int flushChannel(OutputChannel& channel, Status& refusal) {
  const std::size_t waiting = channel.waiting;
  channel.waiting = 0;
  const bool cut = channel.truncationPending;
  if (cut) {
    channel.truncationPending = false;
    refusal = platform::files().truncateFile(channel.file);
    if (refusal != Status::ok) return errorNumberFor(FileRequest::transfer, refusal);
  }
  if (waiting == 0) return 0;
  std::size_t stored = 0;
  refusal = platform::files().writeFile(channel.file, channel.block.data(), waiting, stored);
  channel.written += static_cast<std::int64_t>(stored);
  if (refusal == Status::ok && stored >= waiting) {
    return cut ? checkWrittenSize(channel, refusal) : 0;
  }
  if (refusal == Status::ok) return 61;
  return errorNumberFor(FileRequest::transfer, refusal);
}

// Flushes output channel `number` whose buffer is full: a short write frees the channel
// and raises 61; a refused write raises and leaves the channel open.
inline void flushFull(int number, OutputChannel& channel) {
  Status refusal;
  const int error = flushChannel(channel, refusal);
  if (error == 61) closeAndRaise(number, 61, refusal);
  if (error != 0) raiseForFile(error, channel, refusal);
}

// Puts `size` bytes into the buffer of output channel `number`, flushing it whenever a
// byte is to go into a full buffer.
inline void put(int number, OutputChannel& channel, const char* bytes, std::size_t size) {
  while (size > 0) {
    if (channel.waiting == blockSize) flushFull(number, channel);
    const std::size_t room = std::min(size, blockSize - channel.waiting);
    std::memcpy(channel.block.data() + channel.waiting, bytes, room);
    channel.waiting += room;
    bytes += room;
    size -= room;
  }
}

// writeLine for a line that meets a full buffer. Out of line, so that the common path of
// writeLine needs no frame for it.
[[gnu::noinline]] void writeLineWithFlushes(int number, OutputChannel& channel,
                                            std::string_view text) {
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
  const std::string head = text::upperCased(name.substr(0, 4));
  return std::find(std::begin(devices), std::end(devices), head) != std::end(devices);
}

// Whether the last component of a shaped name holds a "*" or "?".
bool hasWildcard(const std::string& shaped) {
  const auto slash = shaped.find_last_of('/');
  const auto last = slash == std::string::npos ? 0 : slash + 1;
  return shaped.find_first_of("*?", last) != std::string::npos;
}

// Raises `number` for a refused open of the file the program named `name`, with the
// system's reason; a file that is no disk file is said to be so.
[[noreturn]] void raiseOpenRefusal(int number, Status status, const std::string& name) {
  if (status == Status::notRegularFile) raiseRunError(number, name, "not a regular file");
  raiseRunError(number, name, withReason({}, status));
}

// Asks the system for an output file by the rules of step 7: open it for writing only;
// when it does not exist, create it, close it and open it again. Raises the error of
// the refusal table.
platform::Descriptor openForOutput(const std::string& shaped, const std::string& name) {
  auto& paths = platform::paths();
  platform::Descriptor file;
  const Status opened = paths.openForWriting(shaped, file);
  if (opened == Status::ok) return file;
  if (opened != Status::fileNotFound) {
    raiseOpenRefusal(errorNumberFor(FileRequest::openOutput, opened), opened, name);
  }

  const Status created = paths.createFile(shaped, file);
  if (created != Status::ok) {
    raiseOpenRefusal(errorNumberFor(FileRequest::create, created), created, name);
  }
  // The new file's descriptor is closed again; a refused close is one more refusal of
  // the creation.
  const Status closed = platform::files().closeFile(file);
  if (closed != Status::ok) {
    raiseOpenRefusal(errorNumberFor(FileRequest::create, closed), closed, name);
  }

  const Status reopened = paths.openForWriting(shaped, file);
  if (reopened != Status::ok) {
    raiseOpenRefusal(errorNumberFor(FileRequest::reopen, reopened), reopened, name);
  }
  return file;
}

// A new channel of the kind `output` asks for.
std::unique_ptr<Channel> newChannel(bool output) {
  if (output) return std::make_unique<OutputChannel>();
  return std::make_unique<InputChannel>();
}

// Raises 55 concerning `file` when an open channel holds it: by its name, or under
// another name (a link), since that is the same file. For an output open.
void refuseOpenElsewhere(const FileOnDisk& file) {
  platform::FileIdentity target;
  const bool exists = platform::paths().fileIdentity(file.path, target) == Status::ok;
  for (const auto& other : channels) {
    if (!other) continue;
    if (other->shapedName == file.path ||
        (exists && other->identity.inode != 0 && other->identity.sameFile(target))) {
      raiseRunError(55, file.label);
    }
  }
}

}  // namespace

namespace {

// openFile without the catch of a lack of memory.
void openNamedFile(std::string_view mode, int channel, std::string_view fileName) {
  const std::string name(fileName);
  if (mode.empty()) raiseRunError(54, name);
  const char letter = text::upperCase(mode.front());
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
  if (output) refuseOpenElsewhere(file);

  // The storage for the channel is had before the system is asked, so that a lack of it
  // leaves the file untouched.
  std::unique_ptr<Channel> entry = newChannel(output);
  entry->shapedName = std::move(file.path);
  entry->programName = std::move(file.label);

  if (output) {
    entry->file = openForOutput(entry->shapedName, entry->programName);
  } else {
    const Status opened = platform::paths().openForReading(entry->shapedName, entry->file);
    if (opened != Status::ok) {
      raiseOpenRefusal(errorNumberFor(FileRequest::openInput, opened), opened, entry->programName);
    }
  }
  // A file whose identity cannot be had is told apart by its name alone.
  platform::files().handleIdentity(entry->file, entry->identity);
  slot = std::move(entry);
}

// Opens the file `file` that a check found, as openHeldFile says; without the catch of a
// lack of memory.
void openFoundFile(bool output, int channel, const FileOnDisk& file,
                   const platform::FileIdentity* seen, const std::string& changed,
                   platform::Descriptor* copy, const std::function<bool()>& sameBytes) {
  auto& paths = platform::paths();
  auto& files = platform::files();
  if (channel < 1 || channel > lastChannel) raiseRunError(52, file.label);
  auto& slot = channels[static_cast<std::size_t>(channel)];
  if (slot) raiseRunError(55, file.label);
  if (output) refuseOpenElsewhere(file);
  std::unique_ptr<Channel> entry = newChannel(output);
  entry->shapedName = file.path;
  entry->programName = file.label;

  platform::Descriptor opening;
  Status opened = Status::ok;
  if (!output) {
    opened = paths.openForReading(file.path, opening);
  } else if (seen != nullptr) {
    // The list the check found is written where it is; it is never made again.
    opened = paths.openForWriting(file.path, opening);
  } else {
    opened = paths.createNewFile(file.path, opening);
  }
  if (opened != Status::ok) {
    const bool missing = opened == Status::fileNotFound || opened == Status::pathNotFound;
    // The file the check saw is gone; or, where it saw none, another program has made
    // one since.
    platform::FileIdentity there;
    if ((seen != nullptr && missing) ||
        (seen == nullptr && output && paths.entryIdentity(file.path, there) == Status::ok)) {
      raiseRunError(75, file.label, changed);
    }
    const FileRequest request = !output           ? FileRequest::openInput
                                : seen != nullptr ? FileRequest::openOutput
                                                  : FileRequest::create;
    raiseOpenRefusal(errorNumberFor(request, opened), opened, file.label);
  }
  // Which file was opened: the one the check saw (and, unwritten, as it saw it), or, for
  // a new list, the file just made.
  const Status looked = files.handleIdentity(opening, entry->identity);
  bool asSeen = seen != nullptr ? looked == Status::ok && entry->identity == *seen : output;
  if (!asSeen && seen != nullptr && looked == Status::ok && sameBytes) {
    platform::FileIdentity butChangeTime = entry->identity;
    butChangeTime.changed = seen->changed;
    asSeen = butChangeTime == *seen && sameBytes();
  }
  if (!asSeen) {
    files.closeFile(opening);
    raiseRunError(75, file.label, changed);
  }
  if (copy != nullptr) {
    const Status copied = files.duplicateHandle(opening, *copy);
    if (copied != Status::ok) {
      files.closeFile(opening);
      // A list made just now goes again, since nothing was written to it.
      if (output && seen == nullptr) removeIfStillNamed(file.path, entry->identity);
      raiseRunError(errorNumberFor(FileRequest::look, copied), file.label);
    }
  }
  entry->file = std::move(opening);
  slot = std::move(entry);
}

}  // namespace

void openHeldFile(bool output, int channel, const FileOnDisk& file,
                  const platform::FileIdentity* seen, const std::string& changed,
                  platform::Descriptor* copy, const std::function<bool()>& sameBytes) {
  try {
    openFoundFile(output, channel, file, seen, changed, copy, sameBytes);
  } catch (const std::bad_alloc&) {
    raiseRunError(7, file.label);
  }
}

void openFile(std::string_view mode, int channel, std::string_view fileName) {
  try {
    openNamedFile(mode, channel, fileName);
  } catch (const std::bad_alloc&) {
    // Nothing is allocated once the system has handed over a file.
    raiseRunError(7, std::string(fileName));
  }
}

void writeLine(int number, std::string_view text) {
  OutputChannel& channel = outputChannel(number);
  const std::size_t size = text.size();
  if (size + 2 <= blockSize - channel.waiting) {
    // The line and its end fit in the buffer: no byte meets a full buffer.
    char* const to = channel.block.data() + channel.waiting;
    if (size != 0) std::memcpy(to, text.data(), size);
    to[size] = cr;
    to[size + 1] = lf;
    channel.waiting += size + 2;
    return;
  }
  writeLineWithFlushes(number, channel, text);
}

void closeAllFiles() {
  for (int number = 1; number <= lastChannel; ++number) {
    Channel* channel = channels[static_cast<std::size_t>(number)].get();
    if (channel == nullptr) continue;
    Status refusal;
    const int flushError =
        channel->output ? flushChannel(static_cast<OutputChannel&>(*channel), refusal) : 0;
    std::string name = std::move(channel->programName);
    const Status closed = closeChannel(number);
    if (flushError != 0) raiseRunError(flushError, std::move(name), withReason({}, refusal));
    if (closed != Status::ok) {
      raiseRunError(errorNumberFor(FileRequest::transfer, closed), std::move(name),
                    withReason({}, closed));
    }
  }
}

bool writtenAlone(int number) {
  const OutputChannel& channel = outputChannel(number);
  // Before its first flush the file still holds its old bytes, which the cut drops.
  if (channel.truncationPending) return true;
  platform::FileIdentity now;
  if (platform::files().handleIdentity(channel.file, now) != Status::ok) return false;
  if (now.size != channel.written) return false;
  // The channel writes every byte in order, none of them a hole: a hole is a cut another
  // program made, which the writes after it left behind them.
  std::int64_t hole = 0;
  return platform::files().firstHole(channel.file, hole) == Status::ok && hole >= now.size;
}

int openChannelCount() {
  return static_cast<int>(std::count_if(channels.begin(), channels.end(),
                                        [](const auto& slot) { return slot != nullptr; }));
}

}  // namespace vorak::services
