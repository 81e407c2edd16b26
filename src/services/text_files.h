// Text file channels: files opened under a channel number (1 to 255), read as items or
// lines and written as lines by the DOS text rules, in blocks of 512 bytes.
#pragma once

#include <string>
#include <string_view>

namespace vorak {

// Opens `fileName` under `channel`; mode "I" is input, "O" output (first character,
// either case). Raises 7, 52, 53, 54, 55, 64, 67, 68, 70, 75 or 76 (57 or 71 for a
// device error); every error but an empty name's carries `fileName` as given, with the
// name found on disk where it differs. The file is looked up in any letter case; 75 for
// a name that several entries match.
void openFile(std::string_view mode, int channel, std::string_view fileName);

// -1 when no byte is left to read on the input channel (end or 1Ah), else 0.
int atEndOfFile(int channel);

// Reads the next item (the configuration reader's record) into `target`.
void readItem(int channel, std::string& target);

// Reads the next line into `target`.
void readLine(int channel, std::string& target);

// Whether the item reader has met a LF that no CR precedes on the input channel: a file
// with Unix line ends, whose lines the reader runs together.
bool lineFeedAloneSeen(int channel);

// Writes `text` and CR LF to the output channel.
void writeLine(int channel, std::string_view text);

// Flushes and closes every open channel.
void closeAllFiles();

// The longest item or line a reader delivers: one less than the longest text value.
inline constexpr std::size_t readLimit = 32766;

// Number of channels open now (for tests and the end steps).
int openChannelCount();

}  // namespace vorak
