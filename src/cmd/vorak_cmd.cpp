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
// TARGET that may not be written is refused. SOURCE is read whole before TARGET is
// touched, and the old bytes of TARGET are kept in memory while it is written, so a
// write that fails midway (a full disk) puts TARGET back as it was, or removes it when
// this copy created it. A good older backup is never lost to a failed copy.
//
// Messages end in CR LF, as they did on DOS, so that they land the same in VORAK's
// grid, on a terminal and in a redirected file. The count line and the prompt go to
// standard output, the error messages to standard error.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <new>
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
  noMemory = 8,       // the source or the old target did not fit in memory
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

// Reads the descriptor from its current position to the end into `bytes`; answers 0 or
// the error number.
int readAll(int fd, std::string& bytes) {
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return 0;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

// Writes all of `bytes` at the descriptor's position; answers 0 or the error number.
int writeBytes(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = write(fd, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return errno;
    if (put == 0) return ENOSPC;
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return 0;
}

// Makes the regular file hold exactly `bytes`, from its start, and puts them on the
// disk; answers 0 or the error number.
int replaceContents(int fd, std::string_view bytes) {
  if (lseek(fd, 0, SEEK_SET) < 0) return errno;
  if (int error = writeBytes(fd, bytes)) return error;
  if (ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) return errno;
  if (fsync(fd) != 0) return errno;
  return 0;
}

// The message for a refusal to open the target.
Status targetRefused(int error, const std::string& target) {
  if (isDiskFull(error)) return copyFailed(diskFull, "Insufficient disk space - " + target);
  if (error == ENOENT || error == ENOTDIR) {
    return copyFailed(accessDenied, "Path not found - " + target);
  }
  if (error == EIO) return copyFailed(ioError, "Write error - " + target + ": " + std::strerror(error));
  return copyFailed(accessDenied, "Access denied - " + target);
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

  std::string bytes;
  try {
    if (int error = readAll(in.get(), bytes)) {
      return copyFailed(ioError, "Cannot read - " + source + ": " + std::strerror(error));
    }
  } catch (const std::bad_alloc&) {
    return copyFailed(noMemory, "Insufficient memory - " + source);
  }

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
  const bool regular = S_ISREG(targetInfo.st_mode);

  // The old bytes of an existing file, to put back when the write fails.
  std::string oldBytes;
  if (regular && !created) {
    try {
      if (int error = readAll(out.get(), oldBytes)) {
        return copyFailed(ioError, "Cannot read - " + target + ": " + std::strerror(error));
      }
    } catch (const std::bad_alloc&) {
      return copyFailed(noMemory, "Insufficient memory - " + target);
    }
  }

  const HeldSignals held;
  int error = 0;
  if (regular) {
    // Once the bytes are synced to the disk, a late complaint from close changes nothing.
    error = replaceContents(out.get(), bytes);
  } else {
    error = writeBytes(out.get(), bytes);
    if (error == 0 && !out.closeChecked()) error = errno;
  }
  if (error == 0) {
    sayCopied(1);
    return succeeded;
  }

  const Status status = isDiskFull(error) ? diskFull : ioError;
  const std::string message = isDiskFull(error)
                                  ? "Insufficient disk space - " + target
                                  : "Write error - " + target + ": " + std::strerror(error);
  if (regular && created) {
    unlink(target.c_str());
  } else if (regular && replaceContents(out.get(), oldBytes) != 0) {
    // The old bytes go back over blocks the file already holds, so on an ordinary file
    // system this needs no new space; where it fails anyway, the user must know.
    complain(message);
    complain(target + " could not be put back as it was");
    sayCopied(0);
    return status;
  }
  return copyFailed(status, message);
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

}  // namespace

int main(int argc, char** argv) {
  // Write failures are answered by error numbers, not by signals that end the process
  // in the middle of a copy.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);

  if (argc < 2) return interactive();
  const std::string_view switchWord = argv[1];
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
