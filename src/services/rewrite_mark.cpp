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
//
// A run that finds one looks at the backup and the list it names before anything else
// touches them, and either puts the list back or ends, touching nothing.
#include "services/rewrite_mark.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "platform/directories.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "services/error_lines.h"
#include "services/error_numbers.h"
#include "services/file_names.h"
#include "services/run_error.h"
#include "services/text_files.h"
#include "text/checksum.h"
#include "text/cut_off_rewrite.h"

namespace vorak::services {
namespace {

constexpr std::string_view firstLine = "vorak rewrite mark 1";

// The directory part of a path found on disk ("/" for a file in the root).
std::string directoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return path.substr(0, slash == 0 ? 1 : slash);
}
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
  if (line.size() <= name.size() || line.substr(0, name.size()) != name ||
      line[name.size()] != ' ') {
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
  const std::string directory = directoryOf(listPath);
  const auto lastSlash = shapedList.rfind('/');
  const std::string last =
      lastSlash == std::string::npos ? shapedList : shapedList.substr(lastSlash + 1);
  return (directory == "/" ? "" : directory) + "/." + last + ".vorak-rewrite";
}

namespace {

using platform::Descriptor;
using platform::Status;

// The size of the blocks the backup and the list are read and written in.
constexpr std::size_t recoveryBlock = 64 * 1024;

// A file opened for the look at a cut-off rewrite, closed through the layer when it goes
// out of scope.
class OpenedFile {
 public:
  OpenedFile() = default;
  ~OpenedFile() {
    if (file) platform::files().closeFile(file);
  }
  OpenedFile(const OpenedFile&) = delete;
  OpenedFile& operator=(const OpenedFile&) = delete;

  Descriptor file;
};

// What the look found, for the line of a run that ends there.
struct CutOff {
  std::string listName;   // as the program names it
  std::string listLabel;  // with the name on disk where it differs
  std::string backupName;
  std::string markName;  // the mark's last component

  // Raises 75 concerning the list: the last run was cut off, and `found`.
  [[noreturn]] void refuse(const std::string& found) const {
    raiseRunError(75, listLabel,
                  "the last run was cut off while it rewrote " + listName + ", and " + found +
                      "; nothing was touched; see " + markName + " in vorak(1)");
  }

  // Raises 75 for a file that cannot be read: `what` with the system's reason.
  [[noreturn]] void refuseUnreadable(const std::string& what, const Status& status) const {
    refuse(withReason(what + " cannot be read", status));
  }
};

// Reads `size` bytes (fewer at the end of the file) of `handle` from `offset` into
// `block`; false where the system refuses, with `status` set.
bool readAt(const Descriptor& file, std::int64_t offset, std::vector<char>& block, std::size_t size,
            std::size_t& got, Status& status) {
  block.resize(size);
  got = 0;
  while (got < size) {
    std::size_t part = 0;
    status = platform::files().readFileAt(file, offset + static_cast<std::int64_t>(got),
                                          block.data() + got, size - got, part);
    if (status != Status::ok) return false;
    if (part == 0) break;
    got += part;
  }
  return true;
}

// Reads the backup for its checksum into `checksum` and the filter's output for it, and
// compares the list, `listSize` bytes, with both, byte by byte at the same offsets
// (`listExisted` false: with the output alone).
void scanBackupAndList(const CutOff& cutOff, const Descriptor& backup, std::int64_t backupSize,
                       const Descriptor& list, std::int64_t listSize, bool listExisted,
                       text::CutOffScan& scan, std::uint64_t& checksum) {
  text::Checksum bytes;
  text::StarLineResult result(readLimit);
  std::vector<char> block;
  std::vector<char> listPiece;
  std::vector<char> backupPiece;
  std::string output;  // the output from `outputFrom` on, not yet compared
  std::int64_t outputFrom = 0;
  std::int64_t readTo = 0;  // how far the backup has been read for the output
  bool outputDone = false;
  Status status;
  // The backup's next block into the checksum and the output; false at its end.
  const auto readBackup = [&] {
    std::size_t got = 0;
    if (!readAt(backup, readTo, block, recoveryBlock, got, status)) {
      cutOff.refuseUnreadable(cutOff.backupName, status);
    }
    const std::string_view piece(block.data(), got);
    bytes.take(piece);
    readTo += static_cast<std::int64_t>(got);
    if (got == 0) {
      result.finish(output);
      return false;
    }
    result.take(piece, output);
    return true;
  };
  for (std::int64_t at = 0; at < listSize;) {
    const std::int64_t end = std::min(listSize, at + static_cast<std::int64_t>(recoveryBlock));
    while (!outputDone && outputFrom + static_cast<std::int64_t>(output.size()) < end) {
      outputDone = !readBackup();
    }
    std::size_t listGot = 0;
    if (!readAt(list, at, listPiece, static_cast<std::size_t>(end - at), listGot, status)) {
      cutOff.refuseUnreadable(cutOff.listName, status);
    }
    std::size_t backupGot = 0;
    if (listExisted && at < backupSize &&
        !readAt(backup, at, backupPiece, static_cast<std::size_t>(std::min(end, backupSize) - at),
                backupGot, status)) {
      cutOff.refuseUnreadable(cutOff.backupName, status);
    }
    const auto outputSize = static_cast<std::int64_t>(output.size());
    const std::string_view outputPiece = std::string_view(output).substr(
        static_cast<std::size_t>(std::min(at - outputFrom, outputSize)));
    scan.compare(std::string_view(listPiece.data(), listGot),
                 std::string_view(backupPiece.data(), backupGot),
                 outputPiece.substr(0, static_cast<std::size_t>(end - at)));
    // A list that ends early has been cut by another program since it was looked at.
    if (listGot == 0) cutOff.refuse(cutOff.listName + " has changed since");
    at += static_cast<std::int64_t>(listGot);
    const auto compared = static_cast<std::size_t>(std::min(at - outputFrom, outputSize));
    output.erase(0, compared);
    outputFrom += static_cast<std::int64_t>(compared);
  }
  // The rest of the backup, for its checksum.
  while (!outputDone) {
    output.clear();
    outputDone = !readBackup();
  }
  checksum = bytes.value();
}

// The bytes of the small file `path` (a symbolic link is not followed), at most `limit`
// of them: ok with `tooLarge` set where it holds more; notRegularFile for anything that
// is no regular file.
Status readSmallFile(const std::string& path, std::size_t limit, std::string& bytes,
                     bool& tooLarge) {
  bytes.clear();
  tooLarge = false;
  OpenedFile opened;
  const Status status = platform::paths().openEntryForReading(path, opened.file);
  if (status != Status::ok) return status;
  std::array<char, 4096> block{};
  for (;;) {
    std::size_t got = 0;
    const Status read = platform::files().readFile(opened.file, block.data(), block.size(), got);
    if (read != Status::ok) return read;
    if (got == 0) return Status::ok;
    const std::size_t room = limit - bytes.size();
    if (got > room) {
      bytes.append(block.data(), room);
      tooLarge = true;
      return Status::ok;
    }
    bytes.append(block.data(), got);
  }
}

// The last component of `path`, for a message.
std::string lastComponent(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Writes the backup's `size` bytes over the list from its start, cuts the list there and
// syncs it; the refusal met, if any.
Status putBack(const Descriptor& backup, const Descriptor& list, std::int64_t size,
               std::uint64_t& checksum) {
  auto& files = platform::files();
  std::vector<char> block;
  std::int64_t done = 0;
  Status status;
  // The bytes put back, as they were read: another program may write into the backup
  // between the scan and the put-back.
  text::Checksum putBackBytes;
  while (done < size) {
    std::size_t got = 0;
    const auto want =
        static_cast<std::size_t>(std::min(size - done, static_cast<std::int64_t>(recoveryBlock)));
    if (!readAt(backup, done, block, want, got, status)) return status;
    if (got == 0) return Status::other;  // the backup is shorter than it was a moment ago
    putBackBytes.take(std::string_view(block.data(), got));
    std::size_t stored = 0;
    status = files.writeFileAt(list, done, block.data(), got, stored);
    if (status != Status::ok) return status;
    done += static_cast<std::int64_t>(got);
  }
  checksum = putBackBytes.value();
  status = files.cutFileAt(list, size);
  return status == Status::ok ? files.syncFile(list) : status;
}

}  // namespace

void placeMark(const std::string& path, const RewriteMark& mark, const std::string& listName) {
  auto& paths = platform::paths();
  auto& files = platform::files();
  const std::string fresh = path + ".new";
  // Raises the refusal `status` of `request` on the file `file`, the list untouched.
  const auto refuse = [&](FileRequest request, const Status& status, const std::string& file) {
    raiseRunError(
        errorNumberFor(request, status), lastComponent(file),
        withReason("the mark of the rewrite of " + listName + " could not be made", status) + "; " +
            listName + " was left unchanged");
  };
  // One left by a run that was cut off is made again: never written through, since
  // another program may have put a link there.
  if (const Status removed = paths.removeFile(fresh);
      removed != Status::ok && removed != Status::fileNotFound) {
    refuse(FileRequest::create, removed, fresh);
  }
  OpenedFile made;
  if (const Status created = paths.createNewFile(fresh, made.file); created != Status::ok) {
    refuse(FileRequest::create, created, fresh);
  }
  const std::string text = markText(mark);
  std::size_t stored = 0;
  Status status = files.writeFile(made.file, text.data(), text.size(), stored);
  if (status == Status::ok) status = files.syncFile(made.file);
  if (status == Status::ok) status = files.closeFile(made.file);
  if (status != Status::ok) {
    paths.removeFile(fresh);
    refuse(FileRequest::transfer, status, fresh);
  }
  if (status = paths.renameFile(fresh, path); status != Status::ok) {
    paths.removeFile(fresh);
    refuse(FileRequest::transfer, status, path);
  }
  if (status = platform::directories().syncDirectory(directoryOf(path)); status != Status::ok) {
    refuse(FileRequest::transfer, status, path);
  }
}

void recoverCutOffRewrite(const std::string& listName, const std::string& backupName) {
  std::string shapedList;
  FileOnDisk list;
  FileOnDisk backup;
  try {
    shapedList = shapeFileName(listName);
    list = findShapedFile(listName, shapedList);
    backup = findShapedFile(backupName, shapeFileName(backupName));
  } catch (const RunError&) {
    // Names that cannot be shaped, or are ambiguous, have no mark: the steps that open
    // them meet the same refusal.
    return;
  }
  const std::string markPath = markPathFor(list.path, shapedList);
  // Looked for by its name alone first, which takes no descriptor.
  platform::FileIdentity markThere;
  const Status there = platform::paths().entryIdentity(markPath, markThere);
  if (there == Status::fileNotFound || there == Status::pathNotFound) return;

  const std::string markName = markPath.substr(markPath.rfind('/') + 1);
  if (there != Status::ok) {
    raiseRunError(75, markName,
                  withReason("whether the last run was cut off while it rewrote " + listName +
                                 " cannot be told",
                             there) +
                      "; nothing was touched");
  }

  // From here on the last run was cut off: the list is put back, or the run ends.
  const CutOff cutOff{listName, list.label, backupName, markName};
  std::string text;
  bool tooLarge = false;
  const Status read = readSmallFile(markPath, markSizeLimit, text, tooLarge);
  RewriteMark mark;
  if (read != Status::ok && read != Status::notRegularFile) {
    cutOff.refuseUnreadable("its mark " + cutOff.markName, read);
  }
  if (read != Status::ok || tooLarge || !readMarkText(text, mark)) {
    cutOff.refuse(cutOff.markName + " is not the mark vorak writes");
  }

  // The backup the mark names: the same size and modification time, and the same bytes.
  const std::string otherBackup = backupName + " is not the backup it rewrote from";
  OpenedFile backupFile;
  Status status = platform::paths().openForReading(backup.path, backupFile.file);
  if (status == Status::fileNotFound || status == Status::pathNotFound) {
    cutOff.refuse(backupName + ", which held its old bytes, is missing");
  }
  if (status == Status::notRegularFile) cutOff.refuse(otherBackup);
  if (status != Status::ok) cutOff.refuseUnreadable(backupName, status);
  platform::FileIdentity backupIdentity;
  status = platform::files().handleIdentity(backupFile.file, backupIdentity);
  if (status != Status::ok) cutOff.refuseUnreadable(backupName, status);
  if (backupIdentity.size != mark.backupSize || backupIdentity.modified != mark.backupModified) {
    cutOff.refuse(otherBackup);
  }

  // The list: what a cut-off rewrite or put-back leaves, or nothing where it was new.
  OpenedFile listFile;
  status = platform::paths().openForReading(list.path, listFile.file);
  const bool listThere = status == Status::ok;
  if (!listThere && status != Status::fileNotFound && status != Status::pathNotFound) {
    if (status == Status::notRegularFile) cutOff.refuse(listName + " has changed since");
    cutOff.refuseUnreadable(listName, status);
  }
  if (!listThere && mark.listExisted) cutOff.refuse(listName + " is missing");
  platform::FileIdentity listIdentity;
  if (listThere) {
    status = platform::files().handleIdentity(listFile.file, listIdentity);
    if (status != Status::ok) cutOff.refuseUnreadable(listName, status);
    if (listIdentity.sameFile(backupIdentity)) {
      cutOff.refuse(listName + " and " + backupName + " are one file");
    }
  }
  text::CutOffScan scan;
  std::uint64_t checksum = 0;
  scanBackupAndList(cutOff, backupFile.file, backupIdentity.size, listFile.file,
                    listThere ? listIdentity.size : 0, mark.listExisted, scan, checksum);
  if (checksum != mark.backupChecksum) cutOff.refuse(otherBackup);
  if (!scan.fits()) cutOff.refuse(listName + " has changed since");

  // The list put back; the backup and the list looked at once more just before, so that
  // nothing another program did since the scan is written over.
  const std::string directory = directoryOf(list.path);
  std::string done;
  if (mark.listExisted) {
    OpenedFile output;
    status = platform::paths().openForWriting(list.path, output.file);
    if (status != Status::ok) cutOff.refuse(withReason(listName + " cannot be written", status));
    platform::FileIdentity outputIdentity;
    platform::FileIdentity backupNow;
    if (status == Status::ok) {
      status = platform::files().handleIdentity(output.file, outputIdentity);
    }
    if (status == Status::ok) status = platform::files().handleIdentity(backupFile.file, backupNow);
    if (status != Status::ok) cutOff.refuseUnreadable(listName, status);
    if (!(outputIdentity == listIdentity)) cutOff.refuse(listName + " has changed since");
    if (!(backupNow == backupIdentity)) cutOff.refuse(otherBackup);
    std::uint64_t putBackChecksum = 0;
    status = putBack(backupFile.file, output.file, mark.backupSize, putBackChecksum);
    if (status != Status::ok) {
      raiseRunError(errorNumberFor(FileRequest::transfer, status), list.label,
                    withReason("the last run was cut off while it rewrote " + listName +
                                   ", and its old bytes could not be put back from " + backupName,
                               status) +
                        "; " + listName + " is incomplete, " + backupName +
                        " holds the whole list");
    }
    // The mark stays: the list's old bytes are in no file now, and each next run refuses.
    if (putBackChecksum != mark.backupChecksum) {
      raiseRunError(75, list.label,
                    "the last run was cut off while it rewrote " + listName + ", and " +
                        backupName + " changed while its old bytes were put back from it; " +
                        listName + " holds " + backupName +
                        " as another program changed it, not its old bytes; see " +
                        cutOff.markName + " in vorak(1)");
    }
    done = "its old bytes were put back from " + backupName;
  } else if (listThere) {
    if (!removeIfStillNamed(list.path, listIdentity)) {
      cutOff.refuse(listName + ", which it had begun as a new list, cannot be removed");
    }
    done = "the new " + listName + " it had begun was removed";
  } else {
    done = "it had not yet made " + listName;
  }
  // The put-back on the disk before the mark goes, and the mark's removal after it.
  status = platform::directories().syncDirectory(directory);
  if (status == Status::ok) status = platform::paths().removeFile(markPath);
  if (status == Status::ok) status = platform::directories().syncDirectory(directory);
  if (status != Status::ok) {
    raiseRunError(errorNumberFor(FileRequest::transfer, status), list.label,
                  withReason("the last run was cut off; " + done + ", but its mark " +
                                 cutOff.markName + " could not be removed",
                             status));
  }
  reportToStandardError("vorak: " + list.label + ": the last run was cut off; " + done);
}

}  // namespace vorak::services
