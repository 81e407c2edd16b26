// vorak-cmd: the small command interpreter that ships with VORAK.
//
//   vorak-cmd /C TEXT   runs the one command in TEXT and ends with its status
//   vorak-cmd           reads commands from standard input, with a prompt, until EXIT
//                       or the end of the input
//
// It knows two commands, COPY SOURCE TARGET and EXIT, in any letter case. TEXT is split
// into words at blanks and nothing else: there are no pipes, redirections, command
// separators or switches, so no text it is given can start another program.
//
// COPY writes the bytes of SOURCE over TARGET in place: an existing TARGET keeps its
// identity (inode, owner, mode, links), as a DOS copy kept the directory entry, and a
// TARGET that may not be written is refused. The copy runs in blocks of 64 KiB, so its
// memory does not grow with the files. Before an existing TARGET is touched, its old
// bytes are saved to a temporary file beside it; a copy that fails midway (a full disk,
// a write error, a read error of SOURCE) puts TARGET back from there as it was, or
// removes it when this copy created it; where even putting it back fails, the saved
// file is kept and named. A good older backup is never lost to a failed copy. Devices
// are written directly.
//
// Messages end in CR LF, as they did on DOS, so that they land the same in VORAK's
// grid, on a terminal and in a redirected file. The count line and the prompt go to
// standard output, the error messages to standard error.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <iostream>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The exit statuses, one for each kind of outcome.
enum Status : int {
  succeeded = 0,
  badCommand = 1,     // not a command this interpreter knows
  badParameters = 2,  // a wrong number of names, or a wrong invocation
  fileNotFound = 3,   // the source does not exist
  ontoItself = 4,     // the source and the target are one file
  accessDenied = 5,   // the target (or the source) may not be written (read)
  diskFull = 6,       // the disk (or the quota) filled up while writing the target
  ioError = 7,        // any other read or write failure
  noMemory = 8,       // no memory for the copy's buffer
};

// Writes all of `text` to the descriptor; a failed write is dropped.
void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t put = write(fd, text.data(), text.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(put));
  }
}

// Writes one line of output, ended by CR LF.
void say(std::string_view text) {
  writeAll(STDOUT_FILENO, std::string(text) + "\r\n");
}

// Writes one error message, ended by CR LF.
void complain(std::string_view text) {
  writeAll(STDERR_FILENO, std::string(text) + "\r\n");
}

// The count line of COPY, in the DOS layout.
void sayCopied(int files) { say("        " + std::to_string(files) + " file(s) copied"); }

// Reports a failed copy: the message, then the count of none copied.
Status copyFailed(Status status, std::string_view message) {
  complain(message);
  sayCopied(0);
  return status;
}

// Whether the error number means the disk or the quota is full.
bool isDiskFull(int error) { return error == ENOSPC || error == EDQUOT; }

// A descriptor closed when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Closes now and answers whether the close reported no error.
  bool closeChecked() {
    const int fd = fd_;
    fd_ = -1;
    return close(fd) == 0;
  }

 private:
  int fd_;
};

// Blocks the signals that end a process for its lifetime, so that the target is never
// left between its old and its new bytes; a signal that came meanwhile acts afterwards.
class HeldSignals {
 public:
  HeldSignals() {
    sigset_t held;
    sigemptyset(&held);
    for (int signal : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) sigaddset(&held, signal);
    sigprocmask(SIG_BLOCK, &held, &previous_);
  }
  ~HeldSignals() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

 private:
  sigset_t previous_{};
};

// The size of the blocks a copy moves at a time, and so of its one buffer.
constexpr std::size_t blockSize = 64 * 1024;

// As many bytes as a file can hold: a copy to the end of its input.
constexpr off_t toTheEnd = std::numeric_limits<off_t>::max();

// Where a copy of blocks stopped.
struct Transfer {
  int error = 0;            // 0, or the error number of the call that failed
  bool readFailed = false;  // whether that call read the input (else it wrote the output)
  off_t copied = 0;         // the bytes written to the output
};

// Copies from the position of `from` to its end, or `limit` bytes at most, to the
// position of `to`, one block of `buffer` at a time. A write that fails wrote nothing
// (a partial write is reported as its count), so `copied` is exactly what changed.
Transfer copyBlocks(int from, int to, off_t limit, char* buffer) {
  Transfer transfer;
  while (transfer.copied < limit) {
    const auto want = static_cast<std::size_t>(std::min<off_t>(blockSize, limit - transfer.copied));
    const ssize_t got = read(from, buffer, want);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      transfer.error = errno;
      transfer.readFailed = true;
      return transfer;
    }
    if (got == 0) return transfer;
    std::size_t done = 0;
    while (done < static_cast<std::size_t>(got)) {
      const ssize_t put = write(to, buffer + done, static_cast<std::size_t>(got) - done);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        transfer.error = put < 0 ? errno : ENOSPC;
        return transfer;
      }
      done += static_cast<std::size_t>(put);
      transfer.copied += put;
    }
  }
  return transfer;
}

// A failed copy: its status and the message that says why.
struct Failure {
  Status status;
  std::string message;
};

// The failure for a write (or cut, or sync) of the target that answered `error`.
Failure writeFailure(int error, const std::string& target) {
  if (isDiskFull(error)) return {diskFull, "Insufficient disk space - " + target};
  return {ioError, "Write error - " + target + ": " + std::strerror(error)};
}

// The failure for a read of `name` that answered `error`.
Failure readFailure(int error, const std::string& name) {
  return {ioError, "Cannot read - " + name + ": " + std::strerror(error)};
}

// The failure of a block copy into the target, by which side failed.
Failure transferFailure(const Transfer& transfer, const std::string& input, const std::string& target) {
  return transfer.readFailed ? readFailure(transfer.error, input) : writeFailure(transfer.error, target);
}

// Reports a failed copy: the message, then the count of none copied.
Status copyFailed(const Failure& failure) { return copyFailed(failure.status, failure.message); }

// The message for a refusal to open the target.
Status targetRefused(int error, const std::string& target) {
  if (isDiskFull(error)) return copyFailed(diskFull, "Insufficient disk space - " + target);
  if (error == ENOENT || error == ENOTDIR) {
    return copyFailed(accessDenied, "Path not found - " + target);
  }
  if (error == EIO) return copyFailed(ioError, "Write error - " + target + ": " + std::strerror(error));
  return copyFailed(accessDenied, "Access denied - " + target);
}

// The directory that holds `path`, as it is named.
std::string directoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return path.substr(0, slash == 0 ? 1 : slash);
}

// The old bytes of an existing target, saved to a temporary file in the target's
// directory (mode 0600, a unique name made with O_EXCL) while the target is written.
// The file is removed when this goes out of scope, unless it is kept because its bytes
// could not be put back.
class SavedTarget {
 public:
  SavedTarget() = default;
  ~SavedTarget() {
    if (fd_ >= 0) close(fd_);
    if (!path_.empty() && !kept_) unlink(path_.c_str());
  }
  SavedTarget(const SavedTarget&) = delete;
  SavedTarget& operator=(const SavedTarget&) = delete;

  // Copies the bytes of the open target `fd`, from its start, to a new temporary file
  // beside `target` and puts them on the disk; answers the failure, if any. The target
  // itself is only read.
  std::optional<Failure> save(int fd, const std::string& target, char* buffer) {
    std::string pattern = directoryOf(target);
    if (pattern.back() != '/') pattern += '/';
    pattern += ".vorak-cmd-XXXXXX";
    fd_ = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ < 0) {
      const int error = errno;
      if (error == EACCES || error == EPERM || error == EROFS) {
        return Failure{accessDenied, "Access denied - " + target};
      }
      return writeFailure(error, target);
    }
    path_ = pattern;
    if (lseek(fd, 0, SEEK_SET) < 0) return readFailure(errno, target);
    const Transfer transfer = copyBlocks(fd, fd_, toTheEnd, buffer);
    if (transfer.error != 0) return transferFailure(transfer, target, target);
    // A full disk may only show when the bytes go to the disk; the target is touched
    // only once they are really saved.
    if (fsync(fd_) != 0) return writeFailure(errno, target);
    size_ = transfer.copied;
    return std::nullopt;
  }

  // Puts the saved bytes back into the open target `fd` and cuts it to its old length,
  // where the copy changed the first `changed` bytes (or cut it); answers whether it is
  // as it was, on the disk.
  //
  // The cut comes first: it gives back any blocks the copy added past the old end, and
  // cutting needs no space. The saved bytes then go back over blocks the file already
  // holds (the copy only overwrote them), so on an ordinary file system this needs no
  // new space, and a disk that filled up during the copy does not stop it. Only where
  // the copy had cut the file shorter must the blocks it gave back be taken again.
  bool putBack(int fd, off_t changed, char* buffer) {
    const off_t length = std::min(changed, size_);
    if (ftruncate(fd, size_) != 0) return false;
    if (lseek(fd_, 0, SEEK_SET) < 0 || lseek(fd, 0, SEEK_SET) < 0) return false;
    const Transfer transfer = copyBlocks(fd_, fd, length, buffer);
    if (transfer.error != 0 || transfer.copied != length) return false;
    return fsync(fd) == 0;
  }

  // Keeps the temporary file, the one place left with the old bytes, and names it.
  const std::string& keep() {
    kept_ = true;
    return path_;
  }

 private:
  int fd_ = -1;
  std::string path_;  // empty until the file exists
  off_t size_ = 0;    // the bytes saved: the target's old length
  bool kept_ = false;
};

// Writes the source from its position over the regular target `fd` from its start, cuts
// the target to the new length and puts it on the disk; answers the failure, if any, and
// in `changed` how many of the target's first bytes may no longer be its old ones.
std::optional<Failure> writeOver(int in, int fd, const std::string& source, const std::string& target,
                                 char* buffer, off_t& changed) {
  changed = 0;
  if (lseek(fd, 0, SEEK_SET) < 0) return writeFailure(errno, target);
  const Transfer transfer = copyBlocks(in, fd, toTheEnd, buffer);
  changed = transfer.copied;
  if (transfer.error != 0) return transferFailure(transfer, source, target);
  // From the cut on, any old byte may be gone.
  changed = toTheEnd;
  if (ftruncate(fd, transfer.copied) != 0) return writeFailure(errno, target);
  if (fsync(fd) != 0) return writeFailure(errno, target);
  return std::nullopt;
}

// COPY SOURCE TARGET: the bytes of SOURCE written over TARGET in place.
Status copyFile(const std::string& source, const std::string& target) {
  const Descriptor in(open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) return copyFailed(fileNotFound, "File not found - " + source);
    if (error == EACCES || error == EPERM) return copyFailed(accessDenied, "Access denied - " + source);
    return copyFailed(ioError, "Cannot read - " + source + ": " + std::strerror(error));
  }
  struct stat sourceInfo {};
  if (fstat(in.get(), &sourceInfo) != 0) {
    return copyFailed(ioError, "Cannot read - " + source + ": " + std::strerror(errno));
  }

  // One file under two names, or the same name twice: writing would destroy the source.
  const std::string ontoItselfMessage = "File cannot be copied onto itself - " + source;
  struct stat targetInfo {};
  if (source == target ||
      (stat(target.c_str(), &targetInfo) == 0 && targetInfo.st_dev == sourceInfo.st_dev &&
       targetInfo.st_ino == sourceInfo.st_ino)) {
    return copyFailed(ontoItself, ontoItselfMessage);
  }

  const std::unique_ptr<char[]> buffer(new (std::nothrow) char[blockSize]);
  if (!buffer) return copyFailed(noMemory, "Insufficient memory - " + source);

  // From here until the temporary file is gone, the target is never left between its
  // old and its new bytes by a signal.
  const HeldSignals held;

  // Open the target for writing as it is; create it only where there is none.
  bool created = false;
  int fd = open(target.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    fd = open(target.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    created = fd >= 0;
  }
  if (fd < 0) return targetRefused(errno, target);
  Descriptor out(fd);
  if (fstat(out.get(), &targetInfo) != 0) {
    const int error = errno;
    if (created) unlink(target.c_str());
    return copyFailed(ioError, "Write error - " + target + ": " + std::strerror(error));
  }
  if (targetInfo.st_dev == sourceInfo.st_dev && targetInfo.st_ino == sourceInfo.st_ino) {
    return copyFailed(ontoItself, ontoItselfMessage);
  }

  // A device (such as /dev/full) takes the bytes as they come; there is nothing to put
  // back.
  if (!S_ISREG(targetInfo.st_mode)) {
    const Transfer transfer = copyBlocks(in.get(), out.get(), toTheEnd, buffer.get());
    if (transfer.error != 0) return copyFailed(transferFailure(transfer, source, target));
    if (!out.closeChecked()) return copyFailed(writeFailure(errno, target));
    sayCopied(1);
    return succeeded;
  }

  if (created) {
    off_t changed = 0;
    if (const auto failure = writeOver(in.get(), out.get(), source, target, buffer.get(), changed)) {
      unlink(target.c_str());
      return copyFailed(*failure);
    }
    // Once the bytes are synced to the disk, a late complaint from close changes nothing.
    sayCopied(1);
    return succeeded;
  }

  // A save that fails (a full disk) refuses the copy while the target is untouched.
  SavedTarget saved;
  if (const auto failure = saved.save(out.get(), target, buffer.get())) return copyFailed(*failure);
  off_t changed = 0;
  const auto failure = writeOver(in.get(), out.get(), source, target, buffer.get(), changed);
  if (!failure) {
    sayCopied(1);
    return succeeded;
  }
  if (!saved.putBack(out.get(), changed, buffer.get())) {
    // The user must know; the saved bytes are then the one copy left of the old target.
    complain(failure->message);
    complain(target + " could not be put back as it was");
    complain("The old bytes of " + target + " are kept in " + saved.keep());
    sayCopied(0);
    return failure->status;
  }
  return copyFailed(*failure);
}

// Splits a command line into words at blanks.
std::vector<std::string> splitWords(std::string_view line) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    const std::size_t start = at;
    while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
    if (at > start) words.emplace_back(line.substr(start, at - start));
  }
  return words;
}

// Whether `word` is `name` in any letter case (`name` in upper case).
bool isCommand(std::string_view word, std::string_view name) {
  if (word.size() != name.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = word[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != name[i]) return false;
  }
  return true;
}

// What a command line asks for once it has run.
struct Outcome {
  Status status = succeeded;
  bool exitRequested = false;
};

// Runs one command line.
Outcome runLine(std::string_view line) {
  const auto words = splitWords(line);
  if (words.empty()) return {};
  if (isCommand(words[0], "EXIT")) return {succeeded, true};
  if (isCommand(words[0], "COPY")) {
    if (words.size() < 3) {
      complain("Required parameter missing");
      return {badParameters, false};
    }
    if (words.size() > 3) {
      complain("Too many parameters - " + words[3]);
      return {badParameters, false};
    }
    return {copyFile(words[1], words[2]), false};
  }
  complain("Bad command or file name - " + words[0]);
  return {badCommand, false};
}

// The prompt: the current directory and ">", as the DOS prompt showed it.
std::string prompt() {
  std::string directory(4096, '\0');
  if (getcwd(directory.data(), directory.size()) == nullptr) return ">";
  directory.resize(std::strlen(directory.c_str()));
  return directory + ">";
}

// Reads and runs command lines from standard input until EXIT or the end of the input.
int interactive() {
  std::string line;
  for (;;) {
    writeAll(STDOUT_FILENO, prompt());
    if (!std::getline(std::cin, line)) {
      writeAll(STDOUT_FILENO, "\r\n");
      return succeeded;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (runLine(line).exitRequested) return succeeded;
  }
}

// Every line within 80 columns.
constexpr std::string_view helpText =
    "Usage: vorak-cmd /C TEXT\n"
    "  or:  vorak-cmd\n"
    "The small command interpreter that makes vorak's backup copy.\n"
    "\n"
    "  /C TEXT        run the one command in TEXT and end with its status\n"
    "  (no argument)  read commands from standard input, after a prompt, until EXIT\n"
    "  -h, --help     show this text and exit\n"
    "      --version  show the version and exit\n"
    "\n"
    "Commands, in any letter case: COPY SOURCE TARGET, EXIT. See vorak-cmd(1).\n";

}  // namespace

int main(int argc, char** argv) {
  // Write failures are answered by error numbers, not by signals that end the process
  // in the middle of a copy.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);

  if (argc < 2) return interactive();
  const std::string_view switchWord = argv[1];
  // The two answers of a POSIX program, as vorak gives them: on standard output, with
  // plain line ends.
  if (argc == 2 && (switchWord == "--help" || switchWord == "-h" || switchWord == "--version")) {
    const std::string_view text = switchWord == "--version" ? "vorak-cmd " VORAK_VERSION "\n" : helpText;
    return write(STDOUT_FILENO, text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? succeeded : ioError;
  }
  if (switchWord != "/C" && switchWord != "/c") {
    complain("Usage: vorak-cmd [/C command]");
    return badParameters;
  }
  // The command text is normally one argument; several are joined by blanks.
  std::string text;
  for (int i = 2; i < argc; ++i) {
    if (i > 2) text += ' ';
    text += argv[i];
  }
  return runLine(text).status;
}
