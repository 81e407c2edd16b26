// Text file channels: files opened under a channel number (1 to 255), read as items or
// lines and written as lines by the DOS text rules, in blocks of 512 bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vorak::services {

namespace detail {
struct InputChannel;
}

// A line or item as read from an input channel. Its text changes only when something is
// read into it, whatever the reads deliver and whatever the end test reads. A line that
// lies in the channel's blocks is not copied out of them: the text is a view of it, which
// the channel moves into storage of its own before it reads a block over it, and copies
// into the TextLine's storage when it closes (or, with no memory left for that, empties).
// A line that the rules change (a NUL dropped, a LF kept) or that is very long, and every
// item, are held in the TextLine's storage.
class TextLine {
 public:
  TextLine() = default;
  TextLine(const TextLine&) = delete;
  TextLine& operator=(const TextLine&) = delete;
  ~TextLine() { release(); }

  std::string_view text() const { return text_; }
  operator std::string_view() const { return text_; }
  std::size_t size() const { return text_.size(); }
  bool empty() const { return text_.empty(); }
  char operator[](std::size_t index) const { return text_[index]; }

  // For the readers. The text becomes a copy of `bytes`, in the storage of its own.
  void assign(std::string_view bytes);
  // The text becomes `gathered`, which changes places with the storage of its own.
  void exchange(std::string& gathered);

 private:
  friend struct detail::InputChannel;  // which lends it views and keeps them valid
  // The channel that lent the view, if any, forgets it.
  void release();

  std::string_view text_;
  std::string storage_;
  detail::InputChannel* lender_ = nullptr;  // the channel whose bytes text_ is a view of
};

// Opens `fileName` under `channel`; mode "I" is input, "O" output (first character,
// either case). Raises 7, 52, 53, 54, 55, 64, 67, 68, 70, 75 or 76 (57 or 71 for a
// device error); every error but an empty name's carries `fileName` as given, with the
// name found on disk where it differs. The file is looked up in any letter case; 75 for
// a name that several entries match.
void openFile(std::string_view mode, int channel, std::string_view fileName);

// -1 when no byte is left to read on the input channel (end or 1Ah), else 0.
int atEndOfFile(int channel);

// Reads the next item (the configuration reader's record) into `target`. A failed read
// leaves `target` as it was.
void readItem(int channel, std::string& target);
void readItem(int channel, TextLine& target);

// Reads the next line into `target`. A failed read leaves `target` as it was.
void readLine(int channel, TextLine& target);
void readLine(int channel, std::string& target);

// Whether the item reader has met a LF that no CR precedes on the input channel: a file
// with Unix line ends, whose lines the reader runs together.
bool lineFeedAloneSeen(int channel);

// Writes `text` and CR LF to the output channel.
void writeLine(int channel, std::string_view text);

// Whether the file of output channel `channel` holds no byte that the channel did not
// write: its size is what the channel has written so far, and no hole lies in it (before
// the first write, whose cut drops the old bytes, it always does). False also where the
// system cannot tell.
// Raises 52 or 54 as writeLine does.
bool writtenAlone(int channel);

// Flushes and closes every open channel.
void closeAllFiles();

// The longest item or line a reader delivers: one less than the longest text value.
inline constexpr std::size_t readLimit = 32766;

// Number of channels open now (for tests and the end steps).
int openChannelCount();

}  // namespace vorak::services
