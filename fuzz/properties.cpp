#include "properties.h"

#include <algorithm>
#include <functional>
#include <optional>

#include "memory_os.h"
#include "platform/layer.h"
#include "services/file_names.h"
#include "services/run_error.h"
#include "services/text_files.h"
#include "text/letter_case.h"

namespace vorak::fuzz {
using namespace vorak::services;
namespace {

using namespace std::string_literals;

constexpr char cr = 0x0D;
constexpr char lf = 0x0A;
constexpr char nul = 0x00;
constexpr char ctrlZ = 0x1A;

// The bytes a reader may ever deliver: everything in front of the first 1Ah.
std::string_view readable(std::string_view input) {
  return input.substr(0, std::min(input.find(ctrlZ), input.size()));
}

// A byte for a message: printable as itself, anything else in hex.
std::string shown(std::string_view bytes, std::size_t limit = 40) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte >= 0x20 && byte < 0x7F) {
      text += static_cast<char>(byte);
    } else {
      static constexpr char digits[] = "0123456789ABCDEF";
      text += "<";
      text += digits[byte >> 4];
      text += digits[byte & 0xF];
      text += ">";
    }
  }
  if (bytes.size() > limit) text += "... (" + std::to_string(bytes.size()) + " bytes)";
  return text;
}

// Everything one reader delivered from one file until it raised.
struct Reading {
  std::vector<std::string> texts;  // what each successful read assigned
  std::vector<int> endTests;       // atEndOfFile before each read, when probed
  int error = 0;                   // the number the last read raised
  std::string fault;               // a broken rule seen while reading
};

// Closes whatever an earlier input left open, answering any refusal.
void closeLeftovers() {
  for (int attempt = 0; attempt < 300 && openChannelCount() > 0; ++attempt) {
    try {
      closeAllFiles();
    } catch (const RunError&) {
    }
  }
}

// A reader's input as the fuzzer gives it: the sizes the reads deliver, one a call in
// turn, and the file.
struct ReaderInput {
  std::vector<std::size_t> readSizes;  // none: every read delivers a whole block
  std::string_view file;
};

// The most bytes a read of the readers asks for.
constexpr std::size_t blockSizeOfReads = 512;

// The first byte is the number of read sizes, two bytes each behind it (1 to 512, high
// byte first); the rest is the file.
ReaderInput readerInput(std::string_view input) {
  ReaderInput reader;
  if (input.empty()) return reader;
  const std::size_t sizes =
      std::min<std::size_t>(static_cast<unsigned char>(input[0]), (input.size() - 1) / 2);
  for (std::size_t i = 0; i < sizes; ++i) {
    const auto high = static_cast<unsigned char>(input[1 + 2 * i]);
    const auto low = static_cast<unsigned char>(input[2 + 2 * i]);
    reader.readSizes.push_back(static_cast<std::size_t>(high << 8 | low) % blockSizeOfReads + 1);
  }
  reader.file = input.substr(1 + 2 * sizes);
  return reader;
}

// The input that readerInput takes apart into `sizes` (1 to 512 each) and `file`.
std::string readerSeed(const std::vector<std::size_t>& sizes, std::string_view file) {
  std::string input(1, static_cast<char>(sizes.size()));
  for (const std::size_t size : sizes) {
    input += static_cast<char>((size - 1) >> 8);
    input += static_cast<char>((size - 1) & 0xFF);
  }
  input += file;
  return input;
}

// Opens `input` as channel 1, read in reads of `readSizes`, and calls `read` until it
// raises; `probe` asks the end test before every read.
Reading readAll(std::string_view input, const std::vector<std::size_t>& readSizes, bool probe,
                void (*read)(int, std::string&)) {
  MemoryOs memory;
  memory.contents = input;
  memory.readSizes = readSizes;
  closeLeftovers();

  Reading reading;
  try {
    openFile("I", 1, "in.txt");
  } catch (const RunError& error) {
    reading.fault = "opening raised " + std::to_string(error.number());
    return reading;
  }
  // Every successful read takes at least one byte; more reads than that is a reader
  // that delivers without consuming.
  const std::size_t readBound = input.size() + 2;
  std::string target = "\x01untouched";
  for (;;) {
    if (probe) reading.endTests.push_back(atEndOfFile(1));
    const std::string before = target;
    try {
      read(1, target);
    } catch (const RunError& error) {
      reading.error = error.number();
      if (target != before) reading.fault = "a failed read changed its target";
      if (error.fileName() != "in.txt") {
        reading.fault = "the error names '" + error.fileName() + "'";
      }
      break;
    }
    reading.texts.push_back(target);
    if (reading.texts.size() > readBound) {
      reading.fault = "more reads succeeded than the file has bytes";
      break;
    }
  }
  if (reading.error == 62 && reading.fault.empty()) {
    // The end stays the end.
    if (atEndOfFile(1) != -1) reading.fault = "the end test is false after the end";
    try {
      read(1, target);
      reading.fault = "a read after the end succeeded";
    } catch (const RunError& error) {
      if (error.number() != 62) {
        reading.fault = "a read after the end raised " + std::to_string(error.number());
      }
    }
  }
  try {
    closeAllFiles();
  } catch (const RunError& error) {
    reading.fault = "closing raised " + std::to_string(error.number());
  }
  if (openChannelCount() != 0) reading.fault = "a channel stayed open after closeAllFiles";
  return reading;
}

// The line reader as the filter uses it: one TextLine read into again and again, which
// may be a view of the channel's block. Its text must stay as it was from one read to the
// next, through the end test in between, and through a failed read.
TextLine keptLine;
std::string keptText;
std::string keptLineFault;

void readIntoKeptLine(int channel, std::string& target) {
  if (keptLine.text() != keptText && keptLineFault.empty()) {
    keptLineFault = "a line read into a TextLine changed before the next read";
  }
  try {
    readLine(channel, keptLine);
  } catch (const RunError&) {
    if (keptLine.text() != keptText && keptLineFault.empty()) {
      keptLineFault = "a failed read changed the TextLine it read into";
    }
    throw;
  }
  keptText = keptLine.text();
  target = keptText;
}

// readAll with readIntoKeptLine, from a TextLine that holds a text of its own.
Reading readAllIntoKeptLine(std::string_view input, const std::vector<std::size_t>& readSizes) {
  keptLine.assign("\x01untouched");
  keptText = keptLine.text();
  keptLineFault.clear();
  Reading reading = readAll(input, readSizes, true, readIntoKeptLine);
  if (reading.fault.empty()) reading.fault = keptLineFault;
  return reading;
}

// The same reads in whole blocks and in the input's reads: a short block is not the end.
std::string sameInAnyBlocks(const Reading& whole, const Reading& small) {
  if (whole.texts != small.texts) {
    const std::size_t n = std::min(whole.texts.size(), small.texts.size());
    std::size_t i = 0;
    while (i < n && whole.texts[i] == small.texts[i]) ++i;
    return "short reads change read " + std::to_string(i + 1) + " (" +
           std::to_string(whole.texts.size()) + " reads against " +
           std::to_string(small.texts.size()) + ")";
  }
  if (whole.error != small.error) {
    return "short reads change the last error from " + std::to_string(whole.error) + " to " +
           std::to_string(small.error);
  }
  return {};
}

// Whether the line that starts at `from` in `data` is longer than the read limit: its
// bytes (NULs dropped) run to the first CR that does not follow one of its LFs.
bool lineOverLimit(std::string_view data, std::size_t from) {
  std::size_t length = 0;
  for (std::size_t at = from; at < data.size(); ++at) {
    if (data[at] == nul) continue;
    if (data[at] == cr && !(at > from && data[at - 1] == lf)) break;
    if (++length > readLimit) return true;
  }
  return false;
}

// The lines against the bytes: each line, then its terminator (CR with the LF after it,
// or the end), gives back the next bytes of the file, NULs aside.
std::string linesGiveBackTheInput(std::string_view data, const Reading& reading) {
  std::size_t at = 0;
  const auto skipNuls = [&] {
    while (at < data.size() && data[at] == nul) ++at;
  };
  for (std::size_t i = 0; i < reading.texts.size(); ++i) {
    const std::string& line = reading.texts[i];
    const std::string which = "line " + std::to_string(i + 1) + " '" + shown(line) + "'";
    if (!reading.endTests.empty() && reading.endTests[i] != (at == data.size() ? -1 : 0)) {
      return "the end test before " + which + " is wrong";
    }
    if (line.size() > readLimit) return which + " is longer than the read limit";
    const std::size_t start = at;
    for (const char byte : line) {
      skipNuls();
      if (at == data.size() || data[at] != byte) {
        return which + " differs from the file at byte " + std::to_string(at);
      }
      if (byte == cr && !(at > start && data[at - 1] == lf)) {
        return which + " holds a CR that ends a line";
      }
      ++at;
    }
    skipNuls();
    if (at < data.size()) {
      if (data[at] != cr) {
        return which + " ended in front of byte " + std::to_string(at) + ", no CR";
      }
      if (at > start && data[at - 1] == lf) return which + " was ended by the CR after its LF";
      ++at;
      if (at < data.size() && data[at] == lf) ++at;
    } else if (at == start) {
      return which + " was delivered at the end of the file";
    }
  }
  if (!reading.endTests.empty() && reading.endTests.back() != (at == data.size() ? -1 : 0)) {
    return "the end test before the last read is wrong";
  }
  if (reading.error == 62) {
    if (at != data.size()) {
      return "62 raised with " + std::to_string(data.size() - at) + " bytes left at byte " +
             std::to_string(at);
    }
    return {};
  }
  if (reading.error == 5) {
    if (!lineOverLimit(data, at)) {
      return "5 raised for a line within the read limit at byte " + std::to_string(at);
    }
    return {};
  }
  return "the reads ended with error " + std::to_string(reading.error);
}

// Whether `needle` can be had from `haystack` by leaving bytes out.
bool isSubsequence(std::string_view needle, std::string_view haystack) {
  std::size_t at = 0;
  for (const char byte : needle) {
    at = haystack.find(byte, at);
    if (at == std::string_view::npos) return false;
    ++at;
  }
  return true;
}

// A text without blanks (20h) at either end.
std::string withoutBlanks(const std::string& text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

// Components of an absolute path; "/" has none.
std::vector<std::string> componentsOf(const std::string& path) {
  std::vector<std::string> parts;
  if (path == "/") return parts;
  std::size_t start = 1;
  for (;;) {
    const auto slash = path.find('/', start);
    parts.push_back(
        path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return parts;
}

// What a component breaks of the 8.3 and character rules, or an empty text.
std::string componentFault(const std::string& part) {
  if (part.empty()) return {};
  if (part.front() == '.') return "begins with a dot";
  for (const char c : part) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20) return "holds a control byte";
    if (std::string_view("\"+,:;<=>[]|\\").find(c) != std::string_view::npos) {
      return std::string("holds '") + c + "'";
    }
    if (c >= 'a' && c <= 'z') return "holds a lower-case letter";
  }
  const auto dot = part.find('.');
  const std::size_t base = std::min(dot, part.size());
  if (base > 8) return "has a base name of " + std::to_string(base) + " characters";
  if (dot != std::string::npos) {
    if (part.find('.', dot + 1) != std::string::npos) return "holds two dots";
    if (part.size() - dot - 1 > 3) return "has an extension of more than 3 characters";
  }
  return {};
}

// The shaped name, or the number the shaping raised (the name it carries checked).
struct Shaping {
  std::optional<std::string> shaped;
  int error = 0;
  std::string fault;
};

Shaping shapeIn(const std::string& directory, const std::string& name) {
  MemoryOs memory;
  memory.directory = directory;
  Shaping shaping;
  try {
    shaping.shaped = shapeFileName(name);
  } catch (const RunError& error) {
    shaping.error = error.number();
    if (error.fileName() != name) {
      shaping.fault = "the error names '" + shown(error.fileName()) + "'";
    }
  }
  return shaping;
}

// Current directories to shape in: the root, a short one, three deep, and one of 117
// characters that leaves room for "/" and an 8.3 name of 11 characters before the limit.
const std::string directories[] = {
    "/",
    "/FUZZ",
    "/VORAK/DATA/LISTS",
    "/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/"
    "ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH",
};

// Whether `name` is a plain 8.3 name (letters and digits, base of 1 to 8, optional
// extension of 1 to 3), which every rule lets through.
bool plainName(std::string_view name) {
  const auto dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  const std::string_view extension =
      dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  const auto plain = [](std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
  };
  return !base.empty() && base.size() <= 8 && plain(base) &&
         (dot == std::string_view::npos ||
          (!extension.empty() && extension.size() <= 3 && plain(extension)));
}

}  // namespace

std::string_view targetName(Target target) {
  switch (target) {
    case Target::readLine:
      return "read_line";
    case Target::readItem:
      return "read_item";
    case Target::shapeFileName:
      return "shape_file_name";
  }
  return "unknown";
}

std::string checkLineReader(std::string_view input) {
  const auto [readSizes, file] = readerInput(input);
  const Reading whole = readAll(file, {}, false, readLine);
  if (!whole.fault.empty()) return whole.fault;
  const Reading small = readAll(file, readSizes, true, readLine);
  if (!small.fault.empty()) return small.fault + " (short reads)";
  if (std::string fault = sameInAnyBlocks(whole, small); !fault.empty()) return fault;
  for (const auto& sizes : {std::vector<std::size_t>{}, readSizes}) {
    const Reading kept = readAllIntoKeptLine(file, sizes);
    if (!kept.fault.empty()) return kept.fault + " (read into one TextLine)";
    if (std::string fault = sameInAnyBlocks(whole, kept); !fault.empty()) {
      return fault + " (read into one TextLine)";
    }
  }
  return linesGiveBackTheInput(readable(file), small);
}

std::string checkItemReader(std::string_view input) {
  const auto [readSizes, file] = readerInput(input);
  const std::string_view data = readable(file);
  const Reading whole = readAll(file, {}, false, readItem);
  if (!whole.fault.empty()) return whole.fault;
  const Reading small = readAll(file, readSizes, true, readItem);
  if (!small.fault.empty()) return small.fault + " (short reads)";
  if (std::string fault = sameInAnyBlocks(whole, small); !fault.empty()) return fault;

  std::string all;
  for (std::size_t i = 0; i < whole.texts.size(); ++i) {
    const std::string& item = whole.texts[i];
    const std::string which = "item " + std::to_string(i + 1) + " '" + shown(item) + "'";
    if (item.size() > readLimit) return which + " is longer than the read limit";
    if (item.find(nul) != std::string::npos) return which + " holds a NUL";
    if (small.endTests[i] != 0) return "the end test before " + which + " is true";
    all += item;
  }
  if (!isSubsequence(all, data)) return "the items are not drawn from the file in order";
  if (whole.error == 5) {
    const auto bytes = static_cast<std::size_t>(
        std::count_if(data.begin(), data.end(), [](char c) { return c != nul; }));
    if (bytes <= readLimit) return "5 raised for a file of " + std::to_string(bytes) + " bytes";
  } else if (whole.error != 62) {
    return "the reads ended with error " + std::to_string(whole.error);
  }

  // A file of plain lines (no quote, comma, LF, TAB or NUL): each line is one item,
  // without the blanks at its ends; a last line of blanks alone, with no CR, is none.
  if (whole.error == 62 &&
      data.find_first_of(std::string_view("\",\n\t\0", 5)) == std::string_view::npos) {
    const Reading lines = readAll(file, {}, false, readLine);
    if (lines.error == 62) {
      std::vector<std::string> expected;
      for (const auto& line : lines.texts) expected.push_back(withoutBlanks(line));
      if (!expected.empty() && expected.back().empty() && !data.empty() && data.back() != cr) {
        expected.pop_back();
      }
      if (expected != whole.texts) {
        return "on plain lines the items are not the lines without their blanks (" +
               std::to_string(whole.texts.size()) + " items, " + std::to_string(expected.size()) +
               " lines)";
      }
    }
  }
  return {};
}

std::string checkNameShaping(std::string_view input) {
  if (input.size() < 2) return {};
  const std::string& directory =
      directories[static_cast<unsigned char>(input[0]) % std::size(directories)];
  const std::string& other =
      directories[(static_cast<unsigned char>(input[0]) + 1) % std::size(directories)];
  const std::string name(input.substr(1));
  const Shaping shaping = shapeIn(directory, name);
  if (!shaping.fault.empty()) return shaping.fault;

  std::string_view rest = name;
  if (rest.size() >= 2 && rest[1] == ':') rest.remove_prefix(2);
  const bool absolute = !rest.empty() && (rest.front() == '/' || rest.front() == '\\');
  bool climbs = false;
  for (std::size_t at = 0; (at = rest.find("..", at)) != std::string_view::npos; at += 2) {
    climbs = true;
  }

  if (!shaping.shaped) {
    if (shaping.error != 64) return "the shaping raised " + std::to_string(shaping.error);
    if (plainName(rest) &&
        (directory == "/" ? 0 : directory.size()) + 1 + rest.size() <= shapedNameLimit) {
      return "the plain name '" + std::string(rest) + "' was refused";
    }
  } else {
    const std::string& shaped = *shaping.shaped;
    const std::string which = "'" + shown(name) + "' became '" + shown(shaped, 140) + "'";
    if (shaped.empty() || shaped.front() != '/') return which + ", not an absolute path";
    if (shaped.size() > shapedNameLimit) {
      return which + ", longer than " + std::to_string(shapedNameLimit);
    }
    for (const auto& part : componentsOf(shaped)) {
      if (std::string fault = componentFault(part); !fault.empty()) {
        return which + ": component '" + shown(part) + "' " + fault;
      }
    }
    const Shaping again = shapeIn(directory, shaped);
    if (!again.shaped || *again.shaped != shaped) return which + ", which shapes again differently";
    if (plainName(rest) &&
        shaped != (directory == "/" ? "" : directory) + "/" + text::upperCased(rest)) {
      return which + ", not the plain name in the current directory";
    }
  }

  if (absolute) {
    // The current directory plays no part.
    const Shaping elsewhere = shapeIn(other, name);
    if (elsewhere.shaped != shaping.shaped || elsewhere.error != shaping.error) {
      return "the absolute name '" + shown(name) + "' shapes differently in another directory";
    }
  } else if (!climbs) {
    // A relative name is the directory followed by the name's own components, shaped as
    // from the root (behind a drive, so that the root's "/" is never read as one).
    const Shaping fromRoot = shapeIn(directory, "C:/" + std::string(rest));
    if (fromRoot.shaped && *fromRoot.shaped != "/") {
      std::vector<std::string> expected = componentsOf(directory);
      for (const auto& part : componentsOf(*fromRoot.shaped)) expected.push_back(part);
      if (shaping.shaped) {
        if (componentsOf(*shaping.shaped) != expected) {
          return "'" + shown(name) + "' is not its components in the current directory";
        }
      } else if ((directory == "/" ? 0 : directory.size()) + fromRoot.shaped->size() <=
                 shapedNameLimit) {
        return "'" + shown(name) + "' was refused in the current directory although it fits";
      }
    } else if (!fromRoot.shaped && shaping.shaped) {
      return "'" + shown(name) + "' is refused from the root but not in the current directory";
    }
  }
  return {};
}

std::string check(Target target, std::string_view input) {
  switch (target) {
    case Target::readLine:
      return checkLineReader(input);
    case Target::readItem:
      return checkItemReader(input);
    case Target::shapeFileName:
      return checkNameShaping(input);
  }
  return "unknown target";
}

std::vector<std::pair<std::string, std::string>> limitSeeds(Target target) {
  std::vector<std::pair<std::string, std::string>> seeds;
  if (target == Target::shapeFileName) {
    // The first byte picks the directory: 0 the root, 1 short, 2 three deep, 3 near the limit.
    const std::pair<const char*, std::string> names[] = {
        {"plain", "\001abcbbs.uls"},
        {"eight-three", "\001ABCDEFGH.ULS"},
        {"nine-base", "\001ABCDEFGHI"},
        {"nine-base-dot", "\001ABCDEFGHI.ULS"},
        {"long-extension", "\001A.BCDE"},
        {"two-dots", "\001A.B.C"},
        {"leading-dot", "\x01.ULS"},
        {"climb", "\x02..\\..\\x.bak"},
        {"climb-above-root", "\x00..\\x"s},
        {"drive", "\001c:abc"},
        {"drive-root", "\001C:\\ABC\\.\\DEF"},
        {"forbidden", "\001A,B.ULS"},
        {"wildcard", "\001A*.ULS"},
        {"blank", "\001A B.ULS"},
        {"fits-129", "\003ABCDEFG.ULS"},
        {"over-129", "\003ABCDEFGH.ULS"},
        {"high-bytes", "\x01\x80\xFF.\xE9"},
        {"control", "\001A\001B"},
        {"empty-component", "\001A//B"},
    };
    for (const auto& [what, bytes] : names) seeds.emplace_back(what, bytes);
    return seeds;
  }

  // Lengths around the read limit with every terminator, for items and lines alike.
  const std::pair<const char*, std::string> terminators[] = {
      {"crlf", "\r\n"}, {"lf", "\n"}, {"cr", "\r"}, {"none", ""}, {"ctrlz", "\x1A"},
  };
  for (const std::size_t length : {readLimit - 1, readLimit, readLimit + 1}) {
    for (const auto& [what, end] : terminators) {
      seeds.emplace_back("length-" + std::to_string(length) + "-" + what,
                         std::string(length, 'x') + end + "next\r\n");
    }
  }
  seeds.emplace_back("quoted-at-limit", "\"" + std::string(readLimit - 1, 'q') + "\"\r\n");
  seeds.emplace_back("blanks-then-limit", "   " + std::string(readLimit, 'b') + "\r\n");
  // CR LF split across the block edges, and NUL and 1Ah on them.
  for (const std::size_t edge : {std::size_t{512}, std::size_t{1024}}) {
    seeds.emplace_back("crlf-split-" + std::to_string(edge),
                       std::string(edge - 1, 'a') + "\r\n" + "b\r\n");
    seeds.emplace_back("crlf-after-" + std::to_string(edge),
                       std::string(edge, 'a') + "\r\n" + "b\r\n");
    for (const std::size_t at : {edge - 1, edge}) {
      std::string withNul = std::string(edge + 8, 'n') + "\r\n";
      withNul[at] = nul;
      seeds.emplace_back("nul-at-" + std::to_string(at), withNul);
      std::string withEnd = std::string(edge + 8, 'z') + "\r\n";
      withEnd[at] = ctrlZ;
      seeds.emplace_back("ctrlz-at-" + std::to_string(at), withEnd);
    }
  }
  seeds.emplace_back("lf-cr-runs", "a\n\n\rb\r\n\r\r\nc\n\0\rd"s);
  seeds.emplace_back("items", "  ho, x ,\"a,b\" c\r\n\"q\r\nq\"\tAB\t \r\nx,\r\n");
  // Each file so far in whole blocks; the small ones also in short reads of a few kinds.
  const std::vector<std::vector<std::size_t>> shortReads = {{1}, {37}, {10, 1, 512}, {511, 1, 2}};
  std::vector<std::pair<std::string, std::string>> inputs;
  for (const auto& [name, file] : seeds) {
    inputs.emplace_back(name, readerSeed({}, file));
    if (file.size() > 4 * blockSizeOfReads) continue;
    for (const auto& sizes : shortReads) {
      std::string reads = name + "-reads";
      for (const std::size_t size : sizes) reads += "-" + std::to_string(size);
      inputs.emplace_back(reads, readerSeed(sizes, file));
    }
  }
  // The CR ends a short block, the LF alone is the next one, and the end test reads the
  // block behind it while the line just read is still to be used.
  inputs.emplace_back("cr-ends-short-block",
                      readerSeed({10, 1, 512}, "L1\r\n*xyzw\r\n\032ABCDEFGH"));
  return inputs;
}

}  // namespace vorak::fuzz
