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
// COPY writes the bytes of SOURCE into a new temporary file in TARGET's directory and
// renames it over TARGET once every byte is written, on the disk (fsync) and the file is
// closed, so TARGET's name holds either its old bytes or all of the new ones at every
// moment, a power loss included; the directory is synced after the rename, so that the
// new name is on the disk when the copy is reported done. A copy that fails or is ended
// by a signal removes the temporary file and leaves TARGET as it was.
// Names are read as DOS read them: a drive letter is dropped, "\" separates components,
// and each is found in any letter case. A TARGET that is a symbolic link is replaced
// where the link leads. An existing TARGET keeps its permission bits, its user extended
// attributes and POSIX ACLs (and its owner, group and security attributes where the
// system allows); a new one gets SOURCE's permission bits under the umask. Before anything is
// written, COPY refuses a TARGET that may not be written, a SOURCE or TARGET that is not a regular
// file, and one that another program holds locked. The bytes move with copy_file_range, or in
// blocks of 256 KiB where the kernel refuses it, so memory does not grow with the files.
//
// Messages end in CR LF, as they did on DOS, so that they land the same in VORAK's
// grid, on a terminal and in a redirected file. The count line and the prompt go to
// standard output, the error messages to standard error.
#include <fcntl.h>
#include <getopt.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/descriptor.h"
#include "platform/end_by_signal.h"
#include "platform/locale_codeset.h"
#include "platform/name_lookup.h"
#include "platform/signal_list.h"
#include "platform/status.h"
#include "text/letter_case.h"
#include "text/option_complaint.h"
#include "text/quoting.h"

#if VORAK_HAVE_XATTR
#include <sys/xattr.h>
#endif

namespace {

// The exit statuses, one for each kind of outcome.
enum ExitStatus : int {
  succeeded = 0,
  badCommand = 1,     // not a command this interpreter knows
  badParameters = 2,  // a wrong number of names, or a wrong invocation
  fileNotFound = 3,   // the source does not exist
  ontoItself = 4,     // the source and the target are one file
  accessDenied = 5,   // the target (or the source) may not be written (read)
  diskFull = 6,       // the disk (or the quota) filled up while writing the target
  ioError = 7,        // any other read or write failure
  noMemory = 8,       // no memory for the copy's buffer
  locked = 9,         // another program holds the source or the target locked
  notRegular = 10,    // the source or the target is not a regular file
  interrupted = 128,  // a signal ended the copy; the process then ends by it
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

// `text` as it may go to the descriptor: as it is into a pipe, which is VORAK's screen
// showing each byte as its glyph (or a program that reads the bytes); quoted anywhere a
// terminal may show it (a terminal, a file), so that no byte of a name drives one
// (text/quoting.h), every byte of 80h and over too where the locale's codeset is not
// UTF-8.
std::string shownOn(int fd, std::string_view text) {
  struct stat info {};
  if (fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode)) return std::string(text);
  return vorak::text::quotedForTerminal(text, vorak::platform::localeCodesetIsUtf8()
                                                  ? vorak::text::HighBytes::utf8
                                                  : vorak::text::HighBytes::quoted);
}

// Writes one line of output, ended by CR LF.
void say(std::string_view text) { writeAll(STDOUT_FILENO, shownOn(STDOUT_FILENO, text) + "\r\n"); }

// Writes one error message, ended by CR LF.
void complain(std::string_view text) {
  writeAll(STDERR_FILENO, shownOn(STDERR_FILENO, text) + "\r\n");
}

// The count line of COPY, in the DOS layout.
void sayCopied(int files) { say("        " + std::to_string(files) + " file(s) copied"); }

// A failed copy: its status and the message that says why.
struct Failure {
  ExitStatus status;
  std::string message;
};

// Reports a failed copy: the message, then the count of none copied.
ExitStatus copyFailed(const Failure& failure) {
  complain(failure.message);
  sayCopied(0);
  return failure.status;
}

using vorak::platform::Request;
using vorak::platform::Status;
using vorak::platform::statusFromErrno;

// `message`, then ": " and the system's `reason` where there is one.
std::string withReason(std::string message, const std::string& reason) {
  return reason.empty() ? message : message + ": " + reason;
}

// The failure for a write (or create, close or rename) in the target's place: the
// system's refusal sorted as vorak sorts it, with its reason where the message does not
// say it already.
Failure writeFailure(int error, const std::string& target) {
  const Status status = statusFromErrno(error, Request::write);
  switch (status.kind()) {
    case Status::diskFull:
      return {diskFull, withReason("Insufficient disk space - " + target, status.addedReason())};
    case Status::fileNotFound:
    case Status::pathNotFound:
      return {accessDenied, withReason("Path not found - " + target, status.addedReason())};
    case Status::accessDenied:
    case Status::writeProtected:
    case Status::sharingViolation:
      return {accessDenied, withReason("Access denied - " + target, status.reason())};
    default:
      return {ioError, withReason("Write error - " + target, status.reason())};
  }
}

// The failure for a read of `name` that answered `error`.
Failure readFailure(int error, const std::string& name) {
  return {ioError,
          withReason("Cannot read - " + name, statusFromErrno(error, Request::read).reason())};
}

// The refusals made before anything is written.
Failure notRegularFile(const std::string& name) {
  return {notRegular, "Not a regular file - " + name};
}
Failure lockedFile(const std::string& name) {
  return {locked, "File is locked by another program - " + name};
}

using vorak::platform::Descriptor;

// ---- Signals that end the process in mid-copy ------------------------------------

using vorak::platform::SignalKind;

// Whether `signal` ends the process and is noted during a copy, so that the copy stops
// and its temporary file goes before the process ends by it: a request from outside, or
// the interrupt or quit key (signal_list.h).
bool stopsTheCopy(int signal) {
  return vorak::platform::kindOf(signal) == SignalKind::request || signal == SIGINT ||
         signal == SIGQUIT;
}

// The first ending signal that came during a copy, or 0; later ones change nothing.
volatile std::sig_atomic_t pendingSignal = 0;

// The temporary file's path while it exists, for the handler of a broken program's
// signals, which cannot wait for the copy to stop.
char temporaryPath[PATH_MAX] = {};
volatile std::sig_atomic_t temporaryNamed = 0;

// Notes the signal; the copy looks at the note between its blocks.
extern "C" void noteSignal(int signal) {
  if (pendingSignal == 0) pendingSignal = signal;
}

// A broken program's signal in mid-copy: the temporary file goes at once, then the
// signal takes its default action.
extern "C" void removeTemporaryAndEnd(int signal) {
  if (temporaryNamed != 0) unlink(temporaryPath);
  vorak::platform::endBySignal(signal);
}

// The signals that stop the copy, as a set.
sigset_t endingSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal = 1; signal < vorak::platform::signalLimit; ++signal) {
    if (stopsTheCopy(signal)) sigaddset(&set, signal);
  }
  return set;
}

// Catches, for its lifetime, the signals that end the process and that the caller does
// not ignore, so that a copy they interrupt removes its temporary file before the
// process ends by them: those that stop the copy are noted, and a broken program's
// signals remove the file in the handler.
class CaughtSignals {
 public:
  CaughtSignals() {
    pendingSignal = 0;
    struct sigaction note {};
    note.sa_handler = noteSignal;
    sigfillset(&note.sa_mask);
    // No SA_RESTART: a long call comes back early, and the note is looked at sooner.
    note.sa_flags = 0;
    struct sigaction crash {};
    crash.sa_handler = removeTemporaryAndEnd;
    sigfillset(&crash.sa_mask);
    crash.sa_flags = 0;
    for (int signal = 1; signal < vorak::platform::signalLimit; ++signal) {
      const bool crashes = vorak::platform::kindOf(signal) == SignalKind::crash;
      if (!crashes && !stopsTheCopy(signal)) continue;
      sigaction(signal, nullptr, &previous_[signal]);
      // A signal the caller ignores (nohup, or VORAK's own wait) stays ignored; abort()
      // ends the process even so.
      if (previous_[signal].sa_handler == SIG_IGN && signal != SIGABRT) continue;
      caught_[signal] = sigaction(signal, crashes ? &crash : &note, nullptr) == 0;
    }
  }
  ~CaughtSignals() {
    // A noted signal ends the process next: no other may end it meanwhile.
    if (pendingSignal != 0) {
      sigset_t every;
      sigfillset(&every);
      sigprocmask(SIG_BLOCK, &every, nullptr);
    }
    for (int signal = 1; signal < vorak::platform::signalLimit; ++signal) {
      if (caught_[signal]) sigaction(signal, &previous_[signal], nullptr);
    }
  }
  CaughtSignals(const CaughtSignals&) = delete;
  CaughtSignals& operator=(const CaughtSignals&) = delete;

 private:
  struct sigaction previous_[vorak::platform::signalLimit] {};
  bool caught_[vorak::platform::signalLimit] = {};
};

// Holds the ending signals back for its lifetime; one that comes meanwhile acts after.
class HeldSignals {
 public:
  HeldSignals() {
    const sigset_t held = endingSet();
    sigprocmask(SIG_BLOCK, &held, &previous_);
  }
  ~HeldSignals() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

 private:
  sigset_t previous_{};
};

// ---- The copy of the bytes -------------------------------------------------------

// The size of the blocks of the read-and-write copy, and so of its one buffer.
constexpr std::size_t blockSize = 256 * 1024;

// How a copy of the bytes ended.
struct Transfer {
  int error = 0;            // 0, or the error number of the call that failed
  bool readFailed = false;  // whether that call read the input (else it wrote the output)
  bool noMemory = false;    // whether there was no memory for the buffer
  bool stopped = false;     // whether an ending signal stopped it
};

// Copies from the position of `from` to its end, to the position of `to`, in blocks read
// and written through one buffer.
Transfer copyByBlocks(int from, int to) {
  Transfer transfer;
  const std::unique_ptr<char[]> buffer(new (std::nothrow) char[blockSize]);
  if (!buffer) {
    transfer.noMemory = true;
    return transfer;
  }
  for (;;) {
    if (pendingSignal != 0) {
      transfer.stopped = true;
      return transfer;
    }
    const ssize_t got = read(from, buffer.get(), blockSize);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      transfer.error = errno;
      transfer.readFailed = true;
      return transfer;
    }
    if (got == 0) return transfer;
    std::size_t done = 0;
    while (done < static_cast<std::size_t>(got)) {
      const ssize_t put = write(to, buffer.get() + done, static_cast<std::size_t>(got) - done);
      if (put < 0 && errno == EINTR) {
        if (pendingSignal != 0) {
          transfer.stopped = true;
          return transfer;
        }
        continue;
      }
      if (put <= 0) {
        transfer.error = put < 0 ? errno : ENOSPC;
        return transfer;
      }
      done += static_cast<std::size_t>(put);
    }
  }
}

// Copies from the position of `from` to its end, to the position of `to`: inside the
// kernel with copy_file_range while it takes the job, then by blocks from where it
// stood. Any refusal (a kernel or file system without it, a copy across file systems)
// or error goes on by blocks, which also tells a read error from a write error; and
// where it answers "nothing left", the blocks make sure, since some files that look
// empty to the kernel are not.
Transfer copyAll(int from, int to) {
#if VORAK_HAVE_COPY_FILE_RANGE
  // How much one call moves at most: the note of a signal is looked at between calls.
  constexpr std::size_t rangeChunk = 8 * 1024 * 1024;
  for (;;) {
    if (pendingSignal != 0) return Transfer{0, false, false, true};
    const ssize_t moved = copy_file_range(from, nullptr, to, nullptr, rangeChunk, 0);
    if (moved > 0) continue;
    if (moved < 0 && errno == EINTR) continue;
    return copyByBlocks(from, to);
  }
#else
  return copyByBlocks(from, to);
#endif
}

// ---- The files -------------------------------------------------------------------

// The file a name in a command stands for on disk, read as DOS read it: a drive letter
// with its colon is dropped, "\" separates components as "/" does, and each component is
// found in its directory's listing in any letter case (the entry spelled as asked, else
// the one entry that differs from it only in case, else the name itself: a new file), in
// the current directory `current` as found on disk where the name is relative. So an
// existing file is reached, and replaced, by its spelling on disk, as every other
// program reaches it. A name that several entries match and none exactly is refused, and
// so is one in a directory that cannot be read where it is not there as written.
std::optional<std::string> pathOf(const std::string& name,
                                  const vorak::platform::KnownDirectory& current,
                                  std::optional<Failure>& failure) {
  std::string path = vorak::platform::pathOfDosName(name);
  const bool relative = path.empty() || path.front() != '/';
  if (relative && !current.asked.empty()) {
    path = current.asked + (current.asked == "/" ? "" : "/") + path;
  }
  vorak::platform::FoundName found =
      vorak::platform::findOnDisk(path, relative ? &current : nullptr);
  if (found.ambiguous()) {
    failure =
        Failure{accessDenied, "Ambiguous file name - " + name + " (" + found.listedMatches() + ")"};
    return std::nullopt;
  }
  if (found.refused()) {
    failure = Failure{
        accessDenied,
        withReason("Access denied - " + name, vorak::platform::systemErrorText(found.readError)) +
            " (the directory " + found.unreadDirectory + " could not be read)"};
    return std::nullopt;
  }
  return std::move(found.path);
}

// The directory that holds `path`, as it is named.
std::string directoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return path.substr(0, slash == 0 ? 1 : slash);
}

// The last component of `path`.
std::string baseNameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The contents of the symbolic link `path`, or nothing where it is no link.
std::optional<std::string> linkTarget(const std::string& path) {
  std::string contents(256, '\0');
  for (;;) {
    const ssize_t length = readlink(path.c_str(), contents.data(), contents.size());
    if (length < 0) return std::nullopt;
    if (static_cast<std::size_t>(length) < contents.size()) {
      contents.resize(static_cast<std::size_t>(length));
      return contents;
    }
    contents.resize(contents.size() * 2);
  }
}

// Where the name `path` leads through its symbolic links, as cp writes through them:
// the path itself where it is no link (or names nothing yet). A loop of links stops
// after as many steps as the kernel allows and then fails where it is opened.
std::string followLinks(std::string path) {
  for (int step = 0; step < 40; ++step) {
    const auto link = linkTarget(path);
    if (!link || link->empty()) return path;
    path = link->front() == '/' ? *link : directoryOf(path) + "/" + *link;
  }
  return path;
}

// Whether another program holds a lock on the open file `fd` that bars reading it
// (`forWriting` false) or replacing it (true): a POSIX record lock, an open file
// description lock or a flock, looked at without waiting. The flock is taken by this
// test and held until `fd` is closed, so that no one takes it during the copy.
bool lockedByAnother(int fd, bool forWriting) {
  const short kind = forWriting ? F_WRLCK : F_RDLCK;
#if VORAK_HAVE_OFD_LOCKS
  constexpr int queries[] = {F_OFD_GETLK, F_GETLK};
#else
  constexpr int queries[] = {F_GETLK};  // POSIX: the locks of other processes
#endif
  for (const int query : queries) {
    struct flock probe {};
    probe.l_type = kind;
    probe.l_whence = SEEK_SET;
    probe.l_start = 0;
    probe.l_len = 0;  // the whole file
    probe.l_pid = 0;
    if (fcntl(fd, query, &probe) == 0 && probe.l_type != F_UNLCK) return true;
  }
  return flock(fd, (forWriting ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

// Opens the regular file `path` without blocking on what it is (a FIFO without a
// writer, a device, a file under a lease), makes sure it is regular, and makes the
// descriptor blocking again; answers the failure, if any, with the descriptor in `fd`.
std::optional<Failure> openRegular(const std::string& path, int flags, const std::string& name,
                                   Descriptor& fd, struct stat& info) {
  fd = Descriptor(open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) {
    const int error = errno;
    if (statusFromErrno(error, Request::open) == Status::lockViolation) return lockedFile(name);
    if (error == ENXIO) return notRegularFile(name);  // a FIFO without a reader
    return std::nullopt;                              // the caller says what the error means
  }
  if (fstat(fd.get(), &info) != 0) return readFailure(errno, name);
  if (!S_ISREG(info.st_mode)) return notRegularFile(name);
  const int status = fcntl(fd.get(), F_GETFL);
  if (status < 0 || fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
    return readFailure(errno, name);
  }
  if (lockedByAnother(fd.get(), (flags & O_ACCMODE) != O_RDONLY)) return lockedFile(name);
  return std::nullopt;
}

// Waits until the names in the directory `directory` are on the disk; answers the error
// number, or 0. A file system that cannot sync a directory (EINVAL) keeps its names
// another way, and that is no failure.
int syncDirectory(const std::string& directory) {
  const Descriptor fd(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) return errno;
  if (fsync(fd.get()) != 0 && errno != EINVAL) return errno;
  return 0;
}

// The process's file mode creation mask.
mode_t currentUmask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

// The new file in the target's directory that takes the copy, named after the target
// with a dot before it and ".vorak-cmd-" and six unique characters after it, so that one
// left behind by SIGKILL is seen for what it is and never taken for a list or a backup.
// It is made with O_EXCL and mode 0600, and removed when this goes out of scope unless
// it has been renamed over the target (after an exchange it holds the old target's bytes,
// and goes then).
class TemporaryFile {
 public:
  TemporaryFile() = default;
  ~TemporaryFile() {
    forget();
    if (!path_.empty()) unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  // Creates the file beside `target`; answers the error number, or 0.
  int create(const std::string& target) {
    // Room for the rest of the name within the usual limit of 255 bytes a component.
    const std::string base = baseNameOf(target).substr(0, 200);
    std::string pattern = directoryOf(target) + "/." + base + ".vorak-cmd-XXXXXX";
    if (pattern.size() >= sizeof temporaryPath) return ENAMETOOLONG;
    std::memcpy(temporaryPath, pattern.c_str(), pattern.size() + 1);
#if VORAK_HAVE_MKOSTEMP
    Descriptor made(mkostemp(temporaryPath, O_CLOEXEC));
    if (!made) return errno;
#else
    // This program starts no other, so the descriptor cannot leak between the steps.
    Descriptor made(mkstemp(temporaryPath));
    if (!made) return errno;
    if (fcntl(made.get(), F_SETFD, FD_CLOEXEC) != 0) {
      const int error = errno;
      unlink(temporaryPath);
      return error;
    }
#endif
    fd_ = std::move(made);
    path_ = temporaryPath;
    temporaryNamed = 1;
    return 0;
  }
  int get() const { return fd_.get(); }
  // Waits until its bytes are on the disk; answers the error number, or 0.
  int sync() const {
    while (fsync(fd_.get()) != 0) {
      if (errno != EINTR) return errno;
    }
    return 0;
  }
  // Closes it; answers 0, or the error number the close reported.
  int close() { return fd_.close(); }
  // Removes the name it still has (after an exchange, the old target's bytes) now.
  void removeLeftOver() {
    if (!path_.empty()) unlink(path_.c_str());
    path_.clear();
  }
  // Puts it in `target`'s place in one step; answers the error number, or 0. An existing
  // target is exchanged with it where the system can, and its old bytes then go with
  // this file's name: a rename over it makes ext4 start writing the new bytes back at
  // once, which made the copy over an existing target about 20 % slower than cp.
  int renameOver(const std::string& target, [[maybe_unused]] bool targetExists) {
#if VORAK_HAVE_RENAME_EXCHANGE
    if (targetExists &&
        renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
      return 0;
    }
#endif
    if (rename(path_.c_str(), target.c_str()) != 0) return errno;
    forget();
    path_.clear();
    return 0;
  }

 private:
  // No handler removes a file of this name any more.
  static void forget() { temporaryNamed = 0; }

  Descriptor fd_;
  std::string path_;  // empty until the file exists, and again once it is renamed
};

// Whether `error` says that the file system holds no such thing as was asked of it (a
// mode, an owner, an extended attribute): it has no call for it. The copy then goes on
// without it, as cp without -p does.
bool notHeldByFileSystem(int error) {
  if (error == ENOSYS || error == ENOTSUP) return true;
  return error == EOPNOTSUPP;  // the number of ENOTSUP on Linux, not on every system
}

// The answer of a change of the temporary file's mode or owner (`result`, errno set
// where it is not 0): 0 where it worked or where the file system holds no such thing,
// EPERM included: this process made the file and owns it, so only fixed modes refuse
// it (FAT through FUSE).
int changeAnswer(int result) {
  if (result == 0) return 0;
  const int error = errno;
  return notHeldByFileSystem(error) || error == EPERM ? 0 : error;
}

// Gives the new file `fd` the owner, group and permission bits it must have: those of
// the existing target (`old`), or for a new one the source's permission bits under the
// umask. Where the owner or group cannot be kept, the set-user-ID or set-group-ID bit
// goes, and the group gets no more than others have: never wider than the old target.
// A file system without modes or owners keeps what it gives every file.
int setModes(int fd, const struct stat& source, const struct stat* old) {
  if (old == nullptr) return changeAnswer(fchmod(fd, source.st_mode & 0777 & ~currentUmask()));
  mode_t mode = old->st_mode & 07777;
  struct stat made {};
  if (fstat(fd, &made) != 0) return errno;
  if (made.st_uid != old->st_uid || made.st_gid != old->st_gid) {
    // Where the owner cannot be kept, the group may still be; whichever could not be kept
    // is found by the look that follows, and the bits are narrowed for it.
    const bool ownerKept = fchown(fd, old->st_uid, old->st_gid) == 0;
    if (!ownerKept) {
      if (const int error = changeAnswer(fchown(fd, static_cast<uid_t>(-1), old->st_gid))) {
        return error;
      }
    }
    if (fstat(fd, &made) != 0) return errno;
  }
  if (made.st_uid != old->st_uid) mode &= ~S_ISUID;
  if (made.st_gid != old->st_gid) mode &= ~(S_ISGID | (S_IRWXG & ~((mode & S_IRWXO) << 3)));
  return changeAnswer(fchmod(fd, mode));
}

// ---- Extended attributes ----------------------------------------------------------

#if VORAK_HAVE_XATTR
// The names of the extended attributes of `fd` (POSIX ACLs included: they are the
// attributes system.posix_acl_access and system.posix_acl_default); none where the file
// system keeps none. The error number, or 0.
int attributeNames(int fd, std::vector<std::string>& names) {
  names.clear();
  std::vector<char> list;
  for (;;) {
    const ssize_t size = flistxattr(fd, nullptr, 0);
    if (size < 0) return notHeldByFileSystem(errno) ? 0 : errno;
    list.resize(static_cast<std::size_t>(size));
    const ssize_t got = size == 0 ? 0 : flistxattr(fd, list.data(), list.size());
    if (got < 0 && errno == ERANGE) continue;  // it grew meanwhile
    if (got < 0) return errno;
    list.resize(static_cast<std::size_t>(got));
    break;
  }
  for (std::size_t at = 0; at < list.size();) {
    const std::size_t end =
        std::find(list.begin() + static_cast<std::ptrdiff_t>(at), list.end(), '\0') - list.begin();
    if (end > at) names.emplace_back(list.data() + at, end - at);
    at = end + 1;
  }
  return 0;
}

// The value of the extended attribute `name` of `fd`; the error number, or 0.
int attributeValue(int fd, const std::string& name, std::vector<char>& value) {
  for (;;) {
    const ssize_t size = fgetxattr(fd, name.c_str(), nullptr, 0);
    if (size < 0) return errno;
    value.resize(static_cast<std::size_t>(size));
    const ssize_t got = size == 0 ? 0 : fgetxattr(fd, name.c_str(), value.data(), value.size());
    if (got < 0 && errno == ERANGE) continue;
    if (got < 0) return errno;
    value.resize(static_cast<std::size_t>(got));
    return 0;
  }
}

// Whether an attribute is one that only the system or a privileged process may set
// (security labels, capabilities, trusted attributes): kept where the system lets it,
// left to the system's own rules where it does not.
bool keptWhereAllowed(const std::string& name) {
  return name.rfind("security.", 0) == 0 || name.rfind("trusted.", 0) == 0;
}

// Gives the new file `to` the extended attributes of the old target `from`: its user
// attributes and POSIX ACLs, which say who may read it, and its security attributes where
// the system allows. Those of the user and ACL kind that the new file got from its
// directory and the old one did not have go again. The error number, or 0.
int keepAttributes(int from, int to) {
  std::vector<std::string> names;
  if (const int error = attributeNames(from, names)) return error;
  std::vector<char> value;
  for (const auto& name : names) {
    if (const int error = attributeValue(from, name, value)) {
      if (keptWhereAllowed(name) || error == ENODATA) continue;
      return error;
    }
    if (fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0) {
      const int error = errno;
      if (notHeldByFileSystem(error)) continue;
      if (keptWhereAllowed(name) && (error == EPERM || error == EACCES)) continue;
      return error;
    }
  }
  std::vector<std::string> made;
  if (const int error = attributeNames(to, made)) return error;
  for (const auto& name : made) {
    if (keptWhereAllowed(name) || std::find(names.begin(), names.end(), name) != names.end()) {
      continue;
    }
    if (fremovexattr(to, name.c_str()) != 0 && errno != ENODATA && !notHeldByFileSystem(errno)) {
      return errno;
    }
  }
  return 0;
}
#else
// Without extended attributes (POSIX has none) the mode, the owner and the group are all
// that the new file keeps of the old target.
int keepAttributes(int, int) { return 0; }
#endif

// COPY SOURCE TARGET: the bytes of SOURCE put in TARGET's place whole, or not at all.
ExitStatus copyFile(const std::string& source, const std::string& target) {
  std::optional<Failure> unnamed;
  // The current directory as it stands on disk, found from the root down once.
  const vorak::platform::KnownDirectory current = vorak::platform::findCurrentDirectory();
  const auto sourceFound = pathOf(source, current, unnamed);
  if (!sourceFound) return copyFailed(*unnamed);
  const auto targetFound = pathOf(target, current, unnamed);
  if (!targetFound) return copyFailed(*unnamed);
  const std::string& sourcePath = *sourceFound;
  const std::string targetPath = followLinks(*targetFound);

  // A device or FIFO is refused before it is opened: opening some devices does
  // something (a tape rewinds).
  struct stat sourceInfo {};
  if (stat(sourcePath.c_str(), &sourceInfo) == 0 && !S_ISREG(sourceInfo.st_mode)) {
    return copyFailed(notRegularFile(source));
  }
  Descriptor in;
  if (const auto failure = openRegular(sourcePath, O_RDONLY, source, in, sourceInfo)) {
    return copyFailed(*failure);
  }
  if (in.get() < 0) {
    const int error = errno;
    const Status status = statusFromErrno(error, Request::open);
    if (status == Status::fileNotFound || status == Status::pathNotFound) {
      return copyFailed(
          {fileNotFound, withReason("File not found - " + source, status.addedReason())});
    }
    if (status == Status::accessDenied) {
      return copyFailed({accessDenied, withReason("Access denied - " + source, status.reason())});
    }
    return copyFailed(readFailure(error, source));
  }

  // One file under two names, or the same name twice: the copy would be no copy.
  const Failure itself{ontoItself, "File cannot be copied onto itself - " + source};
  if (source == target) return copyFailed(itself);
  struct stat targetInfo {};
  bool exists = stat(targetPath.c_str(), &targetInfo) == 0;
  if (!exists && errno != ENOENT) return copyFailed(writeFailure(errno, target));
  if (exists) {
    if (targetInfo.st_dev == sourceInfo.st_dev && targetInfo.st_ino == sourceInfo.st_ino) {
      return copyFailed(itself);
    }
    if (S_ISDIR(targetInfo.st_mode)) {
      return copyFailed({accessDenied, withReason("Access denied - " + target,
                                                  vorak::platform::systemErrorText(EISDIR))});
    }
    if (!S_ISREG(targetInfo.st_mode)) return copyFailed(notRegularFile(target));
  }

  // An existing target is opened for writing, though only renamed over, so that one
  // that may not be written is refused as on a system that writes in place; and it is
  // held open, with its flock, until the copy has replaced it.
  Descriptor old;
  if (exists) {
    if (const auto failure = openRegular(targetPath, O_WRONLY, target, old, targetInfo)) {
      return copyFailed(*failure);
    }
    if (old.get() < 0) {
      if (errno != ENOENT) return copyFailed(writeFailure(errno, target));
      exists = false;  // gone since it was looked at
    } else if (targetInfo.st_dev == sourceInfo.st_dev && targetInfo.st_ino == sourceInfo.st_ino) {
      return copyFailed(itself);
    }
  }

  // From here on an ending signal is noted, and the copy stops at the next block; the
  // temporary file goes before the caller ends the process by the signal.
  const CaughtSignals caught;
  TemporaryFile copy;
  if (const int error = copy.create(targetPath)) {
    Failure failure = writeFailure(error, target);
    // The target itself may well be writable: what was refused is a new file beside it.
    if (error == EACCES || error == EPERM) {
      failure.message += " (the copy is made in its directory, which may not be written)";
    }
    return copyFailed(failure);
  }

  const Transfer transfer = copyAll(in.get(), copy.get());
  if (transfer.stopped) return interrupted;
  if (transfer.noMemory) return copyFailed({noMemory, "Insufficient memory - " + source});
  if (transfer.error != 0) {
    return copyFailed(transfer.readFailed ? readFailure(transfer.error, source)
                                          : writeFailure(transfer.error, target));
  }
  // The attributes first, while this process still owns the new file; the modes after
  // them agree with an ACL's mask, as they did on the old target.
  if (exists) {
    if (const int error = keepAttributes(old.get(), copy.get())) {
      return copyFailed(writeFailure(error, target));
    }
  }
  if (const int error = setModes(copy.get(), sourceInfo, exists ? &targetInfo : nullptr)) {
    return copyFailed(writeFailure(error, target));
  }
  // The bytes are on the disk before the name leads to them: after a power loss the name
  // holds the old bytes or the whole new ones, never a file whose blocks were not written.
  if (const int error = copy.sync()) return copyFailed(writeFailure(error, target));
  // Some file systems report a failed write only when the file is closed.
  if (const int error = copy.close()) return copyFailed(writeFailure(error, target));

  {
    // No signal comes between the last look at the note and the rename.
    const HeldSignals held;
    if (pendingSignal != 0) return interrupted;
    // The old target is let go first, so that its blocks are given back by the rename that
    // drops its last name, as a copy that truncates gives them back, and not by a close
    // after it: on ext4 that close took about three times as long as cp's truncation.
    old.close();
    if (const int error = copy.renameOver(targetPath, exists)) {
      return copyFailed(writeFailure(error, target));
    }
  }
  // The new name is on the disk only once the directory is: the old bytes that an
  // exchange left under the temporary name go first, so that one sync holds both.
  copy.removeLeftOver();
  if (const int error = syncDirectory(directoryOf(targetPath))) {
    return copyFailed(writeFailure(error, target));
  }
  sayCopied(1);
  return succeeded;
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
  return vorak::text::upperCased(word) == name;
}

// What a command line asks for once it has run.
struct Outcome {
  ExitStatus status = succeeded;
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
    const ExitStatus status = copyFile(words[1], words[2]);
    // A signal that ended the copy ends the process, now that nothing is left behind.
    if (pendingSignal != 0) vorak::platform::endBySignal(pendingSignal);
    return {status, false};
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
    writeAll(STDOUT_FILENO, shownOn(STDOUT_FILENO, prompt()));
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

// The answer to --version, as the GNU Coding Standards lay it out for a program that is
// part of a package: the program, the package and its version, the copyright (from
// LICENSE, by the build) and the licence.
constexpr std::string_view versionText =
    "vorak-cmd (vorak) " VORAK_VERSION
    "\n"
    "Copyright (C) " VORAK_COPYRIGHT
    "\n"
    "License MIT: the MIT License <https://opensource.org/licenses/MIT>\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

// The long options, each a unique abbreviation away ("--hel", "--vers").
constexpr int versionOption = vorak::text::firstLongOption;
constexpr int helpOption = vorak::text::firstLongOption + 1;
constexpr option longOptions[] = {{"help", no_argument, nullptr, helpOption},
                                  {"version", no_argument, nullptr, versionOption},
                                  {nullptr, 0, nullptr, 0}};

// Writes the answer to an option on standard output, with plain line ends as a POSIX
// program does: status 0, or 7 (a write failure) with a line that says why.
int answerOption(std::string_view text) {
  std::optional<std::string> failed;
  while (!text.empty()) {
    const ssize_t put = write(STDOUT_FILENO, text.data(), text.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      failed = put < 0 ? vorak::platform::systemErrorText(errno) : "nothing was written";
      break;
    }
    text.remove_prefix(static_cast<std::size_t>(put));
  }
  if (!failed) return succeeded;
  writeAll(STDERR_FILENO, "vorak-cmd: write error on standard output: " + *failed + "\n");
  return ioError;
}

}  // namespace

int main(int argc, char** argv) {
  // Write failures are answered by error numbers, not by signals that end the process
  // in the middle of a copy.
  vorak::platform::forEachSignal(SignalKind::ignored, [](int number) { signal(number, SIG_IGN); });

  if (argc < 2) return interactive();
  // The two answers of a POSIX program, as vorak gives them, read by getopt_long: the
  // options stand before the first other word ("+"), so that nothing after /C is taken
  // for one, and the complaint about a bad one is the interpreter's own.
  opterr = 0;
  for (;;) {
    const int answer = getopt_long(argc, argv, "+h", longOptions, nullptr);
    if (answer == -1) break;
    if (answer == 'h' || answer == helpOption) return answerOption(helpText);
    if (answer == versionOption) return answerOption(versionText);
    complain("vorak-cmd: " + vorak::text::optionComplaint(optopt, argv[optind - 1], longOptions));
    complain("Try 'vorak-cmd --help' for more information.");
    return badParameters;
  }
  if (optind >= argc) return interactive();
  const std::string_view switchWord = argv[optind];
  if (switchWord != "/C" && switchWord != "/c") {
    complain("Usage: vorak-cmd [/C command]");
    return badParameters;
  }
  // The command text is normally one argument; several are joined by blanks.
  std::string text;
  for (int i = optind + 1; i < argc; ++i) {
    if (i > optind + 1) text += ' ';
    text += argv[i];
  }
  return runLine(text).status;
}
