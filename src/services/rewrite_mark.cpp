// The mark of a rewrite under way: its form, and where it lies.
//
// The form is text, so that a person who finds the file can read it:
//
//   vorak rewrite mark 1
//   list-existed yes
//   backup-size 4412345
//   backup-modified 1767350400.123456789
//   backup-xxh64 9a3f0c1d5e7b2468
//
// Each line ends in LF; the fields stand in this order and nothing else is in the file.
#include "services/rewrite_mark.h"

#include <charconv>
#include <cstdint>
#include <cstdio>

namespace vorak {
namespace {

constexpr std::string_view firstLine = "vorak rewrite mark 1";
constexpr std::int64_t perSecond = 1'000'000'000;

// Takes the line that begins `text` (without its LF) off it; false where no LF ends one.
bool takeLine(std::string_view& text, std::string_view& line) {
  const auto end = text.find('\n');
  if (end == std::string_view::npos) return false;
  line = text.substr(0, end);
  text.remove_prefix(end + 1);
  return true;
}

// The value of the line `line` for the field `name` ("name value"); false where the line
// is another field's.
bool fieldValue(std::string_view line, std::string_view name, std::string_view& value) {
  if (line.size() <= name.size() || line.substr(0, name.size()) != name || line[name.size()] != ' ') {
    return false;
  }
  value = line.substr(name.size() + 1);
  return true;
}

// Reads the whole of `text` as a decimal number, not negative; false where it is not
// one (a sign, a blank or a leading zero, which the writer never puts there, included).
template <typename Number>
bool readNumber(std::string_view text, Number& number) {
  if (text.empty() || text.front() < '0' || text.front() > '9' ||
      (text.size() > 1 && text.front() == '0')) {
    return false;
  }
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  return error == std::errc() && end == text.data() + text.size();
}

// A time in nanoseconds since the epoch as whole seconds (rounded down, a time before the
// epoch negative), ".", and nine digits.
std::string timeText(std::int64_t nanos) {
  std::int64_t seconds = nanos / perSecond;
  std::int64_t fraction = nanos % perSecond;
  if (fraction < 0) {
    fraction += perSecond;
    --seconds;
  }
  char digits[16];
  std::snprintf(digits, sizeof digits, ".%09lld", static_cast<long long>(fraction));
  return std::to_string(seconds) + digits;
}

// Reads a time written by timeText.
bool readTime(std::string_view text, std::int64_t& nanos) {
  const auto dot = text.find('.');
  if (dot == std::string_view::npos || text.size() - dot != 10) return false;
  std::string_view whole = text.substr(0, dot);
  const bool negative = !whole.empty() && whole.front() == '-';
  if (negative) whole.remove_prefix(1);
  std::int64_t seconds = 0;
  std::int64_t fraction = 0;
  const std::string_view nine = text.substr(dot + 1);
  for (const char c : nine) {
    if (c < '0' || c > '9') return false;
  }
  if (!readNumber(whole, seconds) || (negative && seconds == 0)) return false;
  std::from_chars(nine.data(), nine.data() + nine.size(), fraction);
  // Out of range for nanoseconds in 64 bits: no file has such a time.
  constexpr std::int64_t mostSeconds = INT64_MAX / perSecond - 1;
  if (seconds > mostSeconds) return false;
  nanos = (negative ? -seconds : seconds) * perSecond + fraction;
  return true;
}

}  // namespace

std::string markText(const RewriteMark& mark) {
  char checksum[17];
  std::snprintf(checksum, sizeof checksum, "%016llx",
                static_cast<unsigned long long>(mark.backupChecksum));
  std::string text(firstLine);
  text += "\nlist-existed ";
  text += mark.listExisted ? "yes" : "no";
  text += "\nbackup-size " + std::to_string(mark.backupSize);
  text += "\nbackup-modified " + timeText(mark.backupModified);
  text += "\nbackup-xxh64 ";
  text += checksum;
  text += '\n';
  return text;
}

bool readMarkText(std::string_view text, RewriteMark& mark) {
  RewriteMark read;
  std::string_view line;
  std::string_view value;
  if (!takeLine(text, line) || line != firstLine) return false;
  if (!takeLine(text, line) || !fieldValue(line, "list-existed", value)) return false;
  if (value != "yes" && value != "no") return false;
  read.listExisted = value == "yes";
  if (!takeLine(text, line) || !fieldValue(line, "backup-size", value) ||
      !readNumber(value, read.backupSize)) {
    return false;
  }
  if (!takeLine(text, line) || !fieldValue(line, "backup-modified", value) ||
      !readTime(value, read.backupModified)) {
    return false;
  }
  if (!takeLine(text, line) || !fieldValue(line, "backup-xxh64", value) || value.size() != 16) {
    return false;
  }
  for (const char c : value) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  std::from_chars(value.data(), value.data() + value.size(), read.backupChecksum, 16);
  if (!text.empty()) return false;
  mark = read;
  return true;
}

std::string markPathFor(const std::string& listPath, const std::string& shapedList) {
  const auto slash = listPath.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : listPath.substr(0, slash == 0 ? 1 : slash);
  const auto lastSlash = shapedList.rfind('/');
  const std::string last = lastSlash == std::string::npos ? shapedList : shapedList.substr(lastSlash + 1);
  return (directory == "/" ? "" : directory) + "/." + last + ".vorak-rewrite";
}

}  // namespace vorak
