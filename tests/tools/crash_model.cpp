// A small stand-in for VORAK in the crash checker's own tests (tests/crash_check_test.sh):
// it backs up PI8ABC.ULS as PI8ABC.BAK and rewrites the list with its lines that begin
// with '*', by one of several methods, some sound and some not, so that the checker
// (scripts/crash-check.sh) is seen to pass the sound ones and to catch the others.
//
//   crash_model METHOD
//
// METHOD is one of:
//   atomic               each file replaced whole: its new bytes written to a new file,
//                        synced, renamed over the old one (exchanged with it and the old
//                        one removed, where there is one), and the directory synced
//   atomic-no-file-sync  the same, but the new files are never synced
//   atomic-no-dir-sync   the same, but the directory is never synced
//   marked               the backup replaced whole as by atomic; then a mark of the
//                        rewrite (the backup's size and checksum) made whole, the list
//                        rewritten in place and synced, and the mark removed. A run that
//                        finds a mark puts the list back from the backup it names, or,
//                        where the backup is another, refuses with 75 and touches nothing
//   marked-unsynced-put-back
//                        as marked, but the put-back does not sync the list before the
//                        mark goes: sound until a power loss cuts the put-back itself
//   in-place             the backup and the list written in place, nothing synced
//   in-place-synced      the backup replaced whole as by atomic, then the list rewritten
//                        in place with no mark
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace {

const std::string listName = "PI8ABC.ULS";
const std::string backupName = "PI8ABC.BAK";
const std::string markName = ".PI8ABC.ULS.vorak-rewrite";

// Ends the program with a line about what failed and why.
[[noreturn]] void fail(const std::string& what, int status = 1) {
  std::fprintf(stderr, "crash_model: %s%s%s\n", what.c_str(), errno ? ": " : "",
               errno ? std::strerror(errno) : "");
  std::exit(status);
}

// The bytes of the file `name`, or nothing where there is no such file.
std::optional<std::string> readFile(const std::string& name) {
  const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    fail("open " + name);
  }
  std::string data;
  char block[4096];
  for (;;) {
    const ssize_t got = read(fd, block, sizeof block);
    if (got < 0) fail("read " + name);
    if (got == 0) break;
    data.append(block, static_cast<std::size_t>(got));
  }
  close(fd);
  return data;
}

// Writes all of `data` to `fd` from its position, in blocks of 512 bytes.
void writeAll(int fd, std::string_view data, const std::string& name) {
  while (!data.empty()) {
    const std::size_t size = std::min<std::size_t>(512, data.size());
    const ssize_t put = write(fd, data.data(), size);
    if (put <= 0) fail("write " + name);
    data.remove_prefix(static_cast<std::size_t>(put));
  }
}

// Makes the names of the current directory durable.
void syncDirectory() {
  const int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || fsync(fd) != 0) fail("fsync of the directory");
  close(fd);
}

// Puts `data` in `target`'s place in one step: a new file beside it, synced where
// `syncFile` says, renamed over it (exchanged with it and the old one removed, where the
// system can), and the directory synced where `syncNames` says.
void replaceWhole(const std::string& target, std::string_view data, bool syncFile, bool syncNames) {
  const std::string temporary = "." + target + ".new";
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) fail("create " + temporary);
  writeAll(fd, data, temporary);
  if (syncFile && fsync(fd) != 0) fail("fsync " + temporary);
  if (close(fd) != 0) fail("close " + temporary);
#ifdef RENAME_EXCHANGE
  struct stat info {};
  if (stat(target.c_str(), &info) == 0) {
    if (renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
      fail("exchange " + temporary + " with " + target);
    }
    if (unlink(temporary.c_str()) != 0) fail("unlink " + temporary);
    if (syncNames) syncDirectory();
    return;
  }
#endif
  if (rename(temporary.c_str(), target.c_str()) != 0) fail("rename " + temporary + " to " + target);
  if (syncNames) syncDirectory();
}

// Writes `data` over the file `name` from its start, cuts it there and, where `syncFile`
// says, syncs it.
void writeInPlace(const std::string& name, std::string_view data, bool syncFile) {
  const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) fail("open " + name);
  writeAll(fd, data, name);
  if (syncFile && fsync(fd) != 0) fail("fsync " + name);
  if (close(fd) != 0) fail("close " + name);
}

// The lines of `text` that begin with '*'.
std::string keptLines(std::string_view text) {
  std::string kept;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::size_t length = end == std::string_view::npos ? text.size() : end + 1;
    if (text.front() == '*') kept.append(text.substr(0, length));
    text.remove_prefix(length);
  }
  return kept;
}

// What the mark says of a backup: its size and an FNV-1a checksum of its bytes.
std::string markOf(std::string_view backup) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : backup) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return std::to_string(backup.size()) + " " + std::to_string(hash) + "\n";
}

// Where a mark was left, puts the list back from the backup it names (synced before the
// mark goes, where `syncList` says), or ends with 75.
void recoverMarkedRewrite(bool syncList) {
  const auto mark = readFile(markName);
  if (!mark) return;
  const auto backup = readFile(backupName);
  errno = 0;
  if (!backup || markOf(*backup) != *mark) {
    fail("the last run was cut off, and " + backupName + " is not the backup it marked", 75);
  }
  writeInPlace(listName, *backup, syncList);
  if (unlink(markName.c_str()) != 0) fail("unlink " + markName);
  syncDirectory();
  std::fprintf(stderr, "crash_model: the last run was cut off; the list was put back from %s\n",
               backupName.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const std::string method = argc == 2 ? argv[1] : "";
  const bool atomic =
      method == "atomic" || method == "atomic-no-file-sync" || method == "atomic-no-dir-sync";
  const bool marked = method == "marked" || method == "marked-unsynced-put-back";
  if (!atomic && !marked && method != "in-place" && method != "in-place-synced") {
    std::fprintf(stderr,
                 "usage: crash_model atomic|atomic-no-file-sync|atomic-no-dir-sync|marked|"
                 "marked-unsynced-put-back|in-place|in-place-synced\n");
    return 2;
  }
  if (marked) recoverMarkedRewrite(method == "marked");
  const auto list = readFile(listName);
  errno = 0;
  if (!list) fail("no " + listName, 66);
  const std::string result = keptLines(*list);

  if (atomic) {
    const bool syncFile = method != "atomic-no-file-sync";
    const bool syncNames = method != "atomic-no-dir-sync";
    replaceWhole(backupName, *list, syncFile, syncNames);
    replaceWhole(listName, result, syncFile, syncNames);
  } else if (method == "in-place") {
    writeInPlace(backupName, *list, false);
    writeInPlace(listName, result, false);
  } else {
    replaceWhole(backupName, *list, true, true);
    if (marked) replaceWhole(markName, markOf(*list), true, true);
    writeInPlace(listName, result, true);
    if (marked) {
      if (unlink(markName.c_str()) != 0) fail("unlink " + markName);
      syncDirectory();
    }
  }
  return 0;
}
