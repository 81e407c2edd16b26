// The POSIX layer: the one place that talks to the operating system.
//
// The services above it see no errno, no file descriptor and no escape sequence.
// Everything they need from the system goes through the abstract class `Os`, so that a
// test can install a fake or fault-injecting layer in its place (`ScopedOs`). The real
// layer is `posixOs()`; each group of calls is implemented in a source file of its own
// (posix_files.cpp, posix_terminal.cpp, posix_process.cpp, posix_spawn.cpp,
// posix_signals.cpp).
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/name_lookup.h"
#include "text/terminal_controls.h"

namespace vorak::platform {

// The kinds of answer the system gives to a request, as the file services tell them
// apart. Every errno is sorted into one of these once, in posix_errno.cpp.
enum class StatusKind {
  ok,
  fileNotFound,      // the file does not exist, its directory does
  pathNotFound,      // a directory on the way does not exist or is no directory
  accessDenied,      // refused for any reason other than those below
  sharingViolation,  // another program holds the file under a sharing restriction
  lockViolation,     // another program holds a lock on the file
  noDirectoryEntry,  // no entry can be made in the directory
  noFreeHandle,      // the process or the system has no descriptor left
  diskFull,          // a write stored fewer bytes than asked: full disk or size limit
  notReady,          // critical device error: the device is not ready
  writeProtected,    // critical device error: the medium is read-only
  deviceIoError,     // critical device error: input/output error
  noMemory,          // the system lacks memory for the request
  notRegularFile,    // a FIFO, socket or device where a disk file is needed
  cutNotKept,        // a cut answered as made, but the file's size says it was not
  other,             // any other refusal
};

// What the system answered to a request: its kind, which the services act on, and the
// system's own reason where it gave one, which a message passes on to the user. It
// stands wherever a kind does (`Status::ok`, `status == Status::diskFull`, a switch).
class Status {
 public:
  using enum StatusKind;

  constexpr Status(StatusKind kind = StatusKind::ok) : kind_(kind) {}
  // An answer of `kind` for which the system gave the error number `systemError`.
  constexpr Status(StatusKind kind, int systemError) : kind_(kind), systemError_(systemError) {}

  constexpr operator StatusKind() const { return kind_; }
  constexpr explicit operator int() const { return static_cast<int>(kind_); }
  constexpr StatusKind kind() const { return kind_; }

  // The system's own words for the answer ("Permission denied", "Is a directory",
  // "No space left on device"); empty where it gave no error number (a refusal the layer
  // made itself). In English whatever the locale, as the rest of every message is.
  std::string reason() const;
  // The same where they say more than the kind ("Disk quota exceeded" for a full disk);
  // empty where they only say the kind again (no such file for fileNotFound), for a
  // message that names the kind already.
  std::string addedReason() const;

 private:
  StatusKind kind_;
  int systemError_ = 0;  // the error number the system answered; 0 for none
};

// A file opened by the file services; -1 is no file.
using FileHandle = int;

// Nanoseconds of the monotonic clock.
using Nanos = std::int64_t;

// The kinds of outcome of a start of the command interpreter.
enum class SpawnResult {
  ran,       // the interpreter was started and has ended
  noMemory,  // the system refused to start it for lack of memory
  refused,   // any other refusal: no such file, not a program, no permission
};

// How a start of the command interpreter went: its kind, and for a refusal the system's
// reason. It stands wherever a kind does (`SpawnOutcome::ran`, a switch).
class SpawnOutcome {
 public:
  using enum SpawnResult;

  constexpr SpawnOutcome(SpawnResult result = SpawnResult::ran) : result_(result) {}
  // A refusal of kind `result` for which the system gave the error number `systemError`.
  constexpr SpawnOutcome(SpawnResult result, int systemError)
      : result_(result), systemError_(systemError) {}

  constexpr operator SpawnResult() const { return result_; }

  // Whether the start was refused because the program named is no file at all.
  bool programMissing() const;
  // The system's own words for a refusal ("Permission denied", "Exec format error");
  // empty where it gave none. In English whatever the locale.
  std::string reason() const;

 private:
  SpawnResult result_;
  int systemError_ = 0;  // the error number the system answered; 0 for none
};

// What a file is on its device, as stat reports it: which file (device and inode), and
// its size and times, so that a later look can tell whether it changed.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;      // bytes
  std::int64_t modified = 0;  // last change of the data, nanoseconds since the epoch
  std::int64_t changed = 0;   // last change of the data or the entry, likewise
  bool regular = false;       // a regular file (not a FIFO, socket, device or directory)

  // Whether both name the same file, whatever its names.
  bool sameFile(const FileIdentity& other) const {
    return device == other.device && inode == other.inode;
  }
  bool operator==(const FileIdentity&) const = default;
};

// What happened to the terminal since it was last asked: a new size (SIGWINCH), a
// continue after a stop (SIGCONT).
struct TerminalEvents {
  bool resized = false;
  bool continued = false;
};

// The system's version as major and minor number (DOS numbering: 2.10 is {2, 10}).
struct SystemVersion {
  int major = 0;
  int minor = 0;
};

// The operating system as the services see it.
class Os {
 public:
  virtual ~Os() = default;

  // ---- Files (posix_files.cpp) -------------------------------------------------
  // Opens an existing file for reading only.
  virtual Status openForReading(const std::string& path, FileHandle& handle) = 0;
  // Opens an existing file for writing only, without shortening it.
  virtual Status openForWriting(const std::string& path, FileHandle& handle) = 0;
  // Creates a file with normal attributes (or empties an existing one, cutNotKept where
  // it stays longer), open for writing.
  virtual Status createFile(const std::string& path, FileHandle& handle) = 0;
  // Reads at most `size` bytes; `delivered` 0 with Status::ok is the end of the file.
  virtual Status readFile(FileHandle handle, char* buffer, std::size_t size,
                          std::size_t& delivered) = 0;
  // Writes `size` bytes; a full disk answers Status::diskFull with `stored` < `size`.
  virtual Status writeFile(FileHandle handle, const char* bytes, std::size_t size,
                           std::size_t& stored) = 0;
  // Cuts the file at its current position (DOS: a write of zero bytes), and reads its
  // size back: cutNotKept where the file system answered the cut but did not make it.
  virtual Status truncateFile(FileHandle handle) = 0;
  // Closes the file; the handle is gone whatever the answer.
  virtual Status closeFile(FileHandle handle) = 0;
  // The process's current directory, absolute, with "/" separators.
  virtual Status currentDirectory(std::string& directory) = 0;
  // Whether the path names an existing file: ok when it does, fileNotFound or
  // pathNotFound when it does not, and the refusal met when the system cannot tell.
  virtual Status fileStatus(const std::string& path) = 0;
  // The entry that `path` names in any letter case (name_lookup.h), from `known` on where
  // it lies in that directory: the path every open is to use, in its spelling on disk, or
  // the entries that make the name ambiguous, or the directory that could not be read.
  virtual FoundName findFile(const std::string& path, const KnownDirectory* known) = 0;
  // What the path names (links followed), without opening it: ok with `identity` set,
  // or fileNotFound, pathNotFound or the refusal met.
  virtual Status fileIdentity(const std::string& path, FileIdentity& identity) = 0;
  // What an open file is.
  virtual Status handleIdentity(FileHandle handle, FileIdentity& identity) = 0;
  // Removes the file's name.
  virtual Status removeFile(const std::string& path) = 0;

  // ---- Files held from the copy check on (posix_files.cpp) -----------------------
  // What was checked is reached through descriptors held since, never by a name found
  // again: these calls act on an open file at a given place, or tell what a name stands
  // for now, so that a step can compare it with the file it holds.
  //
  // Takes an exclusive lock on the directory `directory` for as long as `handle` stays
  // open (flock on a descriptor of its own, not inherited): lockViolation when another
  // process holds it; fileNotFound or pathNotFound when there is no such directory.
  virtual Status lockDirectory(const std::string& directory, FileHandle& handle) = 0;
  // Creates a new file, open for writing; refused (Status::other where nothing else
  // says why) when the name exists already, a symbolic link included.
  virtual Status createNewFile(const std::string& path, FileHandle& handle) = 0;
  // A second descriptor of the open file (the same file and offset), owned apart.
  virtual Status duplicateHandle(FileHandle handle, FileHandle& copy) = 0;
  // Reads at most `size` bytes from `offset` (bytes from the start), leaving the file's
  // position as it is; `delivered` 0 with Status::ok is the end of the file.
  virtual Status readFileAt(FileHandle handle, std::int64_t offset, char* buffer,
                            std::size_t size, std::size_t& delivered) = 0;
  // Writes `size` bytes at `offset`, leaving the file's position as it is; a full disk
  // answers Status::diskFull with `stored` < `size`.
  virtual Status writeFileAt(FileHandle handle, std::int64_t offset, const char* bytes,
                             std::size_t size, std::size_t& stored) = 0;
  // Makes the file `length` bytes long, and reads its size back: cutNotKept where the
  // file system answered the cut but did not make it.
  virtual Status cutFileAt(FileHandle handle, std::int64_t length) = 0;
  // Waits until the file's data is on the disk.
  virtual Status syncFile(FileHandle handle) = 0;
  // What the entry `path` is itself (a symbolic link is not followed): ok with
  // `identity` set, or fileNotFound, pathNotFound or the refusal met.
  virtual Status entryIdentity(const std::string& path, FileIdentity& identity) = 0;
  // Compares two open files byte for byte from their starts (their positions stay):
  // ok with `same` set, or the refusal met while reading one of them, with `failedFile`
  // 1 or 2 saying which. Where they are the same, `checksum` is that of their bytes
  // (text/checksum.h), taken as they are read.
  virtual Status compareOpenFiles(FileHandle first, FileHandle second, bool& same,
                                  int& failedFile, std::uint64_t& checksum) = 0;

  // ---- Standard streams and the process (posix_process.cpp) ----------------------
  // Opens /dev/null as each of descriptors 0, 1 and 2 that is closed (for reading as 0,
  // for writing as 1 and 2), so that no file of the run can take their numbers.
  virtual void openClosedStandardStreams() = 0;
  // Whether standard input is a terminal.
  virtual bool standardInputIsConsole() = 0;
  // Whether standard output is a terminal.
  virtual bool standardOutputIsConsole() = 0;
  // Writes to standard output; false when the write failed or gave up. A stream that can
  // make a write wait (a pipe, a FIFO, a terminal) stays blocking, as the shell shares
  // it, and waits for room in slices: while the break or an end request from outside
  // waits to be taken the write gives up, and once an end is under way (startEnding) it
  // gives up after a bounded wait without progress, so that no stalled reader holds the
  // program.
  virtual bool writeStandardOutput(std::string_view bytes) = 0;
  // Writes to standard error, as writeStandardOutput writes; false when it failed.
  virtual bool writeStandardError(std::string_view bytes) = 0;
  // An end of the program is under way: from now on writes to standard output and error
  // wait for a reader only a bounded time.
  virtual void startEnding() = 0;
  // Writes an answer to the command line (the usage or version text) to standard output,
  // before start-up: ok, or the refusal with the system's reason, which the program's
  // complaint gives.
  virtual Status answerOnStandardOutput(std::string_view text) = 0;
  // The environment strings ("NAME=value") in their order.
  virtual std::vector<std::string> environment() = 0;
  // The directory that holds the running executable, absolute.
  virtual std::string executableDirectory() = 0;
  // The system's version.
  virtual SystemVersion systemVersion() = 0;
  // Starts `program` with `arguments` (argv[1..]) and the process environment, waits
  // for it, and hands each piece of its standard output and error to `output` when
  // that is set (otherwise the child inherits VORAK's own streams).
  virtual SpawnOutcome runProgram(const std::string& program,
                                  const std::vector<std::string>& arguments,
                                  const std::function<void(std::string_view)>& output) = 0;
  // Ends the process with the status.
  [[noreturn]] virtual void exitProcess(int status) = 0;
  // Ends the process the way an interrupted program ends: by SIGINT, default action.
  [[noreturn]] virtual void exitByInterrupt() = 0;
  // Ends the process by `signal` with its default action, as if it had not been caught.
  [[noreturn]] virtual void exitBySignal(int signal) = 0;

  // ---- What survives a power loss (posix_durable_files.cpp) ---------------------
  // Waits until the names in `directory` (made, removed or renamed there) are on the
  // disk; ok also where the file system cannot sync a directory and keeps them anyway. A
  // directory that may not be read is held by a sync of the whole system.
  virtual Status syncDirectory(const std::string& directory) = 0;
  // Puts `bytes` under `path` so that after a power loss the name holds them whole or not
  // at all: written to a file of its own beside it (`path` with ".new" after it, made
  // new), synced, renamed over `path`, and the directory synced.
  virtual Status replaceFileDurably(const std::string& path, std::string_view bytes) = 0;
  // The bytes of the small file `path` (a symbolic link is not followed), at most `limit`
  // of them: ok with `tooLarge` set where it holds more; notRegularFile for anything
  // that is no regular file.
  virtual Status readSmallFile(const std::string& path, std::size_t limit, std::string& bytes,
                               bool& tooLarge) = 0;
  // The checksum (text/checksum.h) of the open file's bytes from its start to its end
  // (its position stays).
  virtual Status checksumOfFile(FileHandle handle, std::uint64_t& checksum) = 0;

  // ---- The controlling terminal (posix_terminal.cpp) -----------------------------
  // Opens the controlling terminal, if the process has one; false when it has none.
  virtual bool openTerminal() = 0;
  // Whether a controlling terminal is open.
  virtual bool hasTerminal() = 0;
  // Writes bytes to the terminal, waiting a bounded time for room (and no longer once a
  // request is noted); false when they did not all go out, and the terminal's picture is
  // then unknown. Other failures are dropped.
  virtual bool writeTerminal(std::string_view bytes) = 0;
  // Restarts output that the stop key (Ctrl+S) held, so that what is written next reaches
  // the terminal: for the bytes that give the terminal back.
  virtual void restartTerminalOutput() = 0;
  // Non-canonical mode without echo, so that typed keys stay queued and unread.
  virtual void takeOverTerminalModes() = 0;
  // Puts the user's terminal modes back (as they were at openTerminal).
  virtual void giveBackTerminalModes() = 0;
  // Number of bytes waiting in the terminal's input queue.
  virtual std::size_t queuedKeyBytes() = 0;
  // Empties the terminal's input queue (the type-ahead).
  virtual void discardTypeAhead() = 0;
  // Reads one key byte without echo, waiting for it; -1 when there is no keyboard.
  virtual int readKey() = 0;
  // Whether the terminal has hung up (or gone), so that no key will ever come from it.
  virtual bool terminalHungUp() = 0;
  // Takes off the queue the key that arrived after its first `queuedBefore` bytes,
  // leaving those queued; where the system cannot put them back after reading them,
  // the key stays queued too.
  virtual void swallowReleasingKey(std::size_t queuedBefore) = 0;
  // Sends one byte to the printer; dropped without a word when there is none.
  virtual void writePrinter(char byte) = 0;
  // Sounds the beep.
  virtual void beep() = 0;
  // The terminal's size in rows and columns; false when there is none or it cannot tell.
  virtual bool terminalSize(int& rows, int& columns) = 0;
  // Whether standard error is a terminal (text written there reaches the screen).
  virtual bool standardErrorIsConsole() = 0;
  // The controls of the terminal, from the terminfo entry that TERM names, with the
  // padding of its line's speed; the glyphs left as UTF-8 (terminal_description.h).
  virtual TerminalControls terminalControls() = 0;
  // Whether the locale's codeset is UTF-8.
  virtual bool localeIsUtf8() = 0;
  // The UTF-8 character `utf8` in the locale's codeset; false where it has none or it
  // would not take exactly one column.
  virtual bool glyphInLocale(std::string_view utf8, std::string& converted) = 0;
  // Bytes a second of a terminal line slower than 38400 baud (a serial line), whose
  // output the console paces; 0 for a faster one, and for a pty, which reports 38400.
  virtual int terminalLineSpeed() = 0;
  // When the terminal will have received all that was written to it, as far as the line
  // tells (TIOCOUTQ) or its speed says; no later than now when it has.
  virtual Nanos terminalShownAt() = 0;
  // Drops output that the line still holds for the terminal, where it holds any and can
  // drop it (tcflush); the next write then begins with CAN. True when some was dropped.
  virtual bool dropQueuedTerminalOutput() = 0;
  // Takes the resizes and continues noted since the last call.
  virtual TerminalEvents takeTerminalEvents() = 0;
  // Whether the process is in the terminal's foreground process group; true without a
  // terminal. Out of it, the terminal modes are neither taken nor given back.
  virtual bool terminalInForeground() = 0;
  // The bytes that the emergency give-back (terminal_give_back.h) sends after the modes,
  // prepared ahead since a signal handler cannot build them; at most 255 bytes.
  virtual void prepareEmergencyTerminalBytes(std::string_view bytes) = 0;

  // ---- Clock and waiting ---------------------------------------------------------
  // Now, on the monotonic clock.
  virtual Nanos monotonicNow() = 0;
  // Waits until `deadline`, or less: returns early when a key byte arrives or a
  // signal is noted. Spurious early returns are allowed; callers look again.
  virtual void waitForKeyOrDeadline(Nanos deadline) = 0;

  // ---- The keyboard watch (posix_signals.cpp) ------------------------------------
  // Puts the handlers of the interrupt, suspend and quit keys in place.
  virtual void installKeyboardWatch() = 0;
  // Gives the handlers of those keys back to their dispositions before the install.
  virtual void removeKeyboardWatch() = 0;
  // Whether any request (break, halt, printer echo) is waiting: one look at a flag.
  virtual bool requestPending() = 0;
  // Takes a pending break request; true when there was one.
  virtual bool takeBreakRequest() = 0;
  // Takes a pending halt request; true when there was one.
  virtual bool takeHaltRequest() = 0;
  // Takes a pending printer echo switch; true when there was one.
  virtual bool takeEchoRequest() = 0;
  // Whether a break or an end request from outside is pending, without taking it (a
  // pause ends on either).
  virtual bool breakPending() = 0;
  // Takes a pending end request from outside: the number of the signal that asked the
  // program to end (SIGTERM, SIGHUP and the others of its kind), or 0 when none.
  virtual int takeEndRequest() = 0;

  // ---- The lowest layer's signals (posix_signals.cpp) ----------------------------
  // Takes over the process-wide signals as signal_list.h sorts them: an integer divide
  // error ends with the lowest layer's R6003 report and status 255; SIGTERM, SIGHUP, the
  // real-time signals and every other signal that asks a program to end from outside
  // are noted as end requests, taken at the next statement check, the first one fixing
  // the signal the process ends by; SIGABRT, the signals of a broken program (SIGSEGV,
  // SIGBUS, SIGILL, SIGTRAP, SIGSYS, any other SIGFPE) and an uncaught exception put the
  // terminal back before the process ends by its signal, taking the signal's default
  // action (a core dump where enabled); a write past the file size limit or to a closed
  // pipe fails as a write instead of ending the process.
  virtual void takeOverProcessSignals() = 0;
  // Gives those signals and the terminate handler back as they were before.
  virtual void giveBackProcessSignals() = 0;
  // Holds back every signal for the rest of the process, once its end is decided and
  // before the handlers are given back: nothing that comes now changes how it ends (an
  // end by a signal lets its own signal through).
  virtual void holdSignalsUntilExit() = 0;
};

// The layer in force: the real POSIX layer unless a test installed another.
Os& os();

// The real POSIX layer.
Os& posixOs();

// Notes the name the program was started by (its argv[0]), from which the real layer
// finds the executable's directory where the system itself cannot say.
void noteStartName(std::string name);

// The absolute path of the executable that a program started by `name` runs: `name`
// itself where it holds a "/", else the first executable file of that name in the
// directories of `searchPath` (a PATH value; an empty entry is the current directory),
// each resolved to the file it links to. Empty when there is none.
std::string programPathFromName(const std::string& name, const std::string& searchPath);

namespace detail {
// Set whenever a request may be waiting in the layer in force: by the keyboard watch at
// signal time, and for as long as a ScopedOs has another layer in force (so that the
// statement check asks that layer). Written only in posix_signals.cpp.
extern volatile std::sig_atomic_t requestMayBePendingFlag;
}  // namespace detail

// Whether a request may be waiting, for the check before every statement: one look at
// a flag. False means that os().requestPending() is false too; true means ask it.
inline bool requestMayBePending() { return detail::requestMayBePendingFlag != 0; }

// Puts another layer in force for its lifetime (tests).
class ScopedOs {
 public:
  explicit ScopedOs(Os& replacement);
  ~ScopedOs();
  ScopedOs(const ScopedOs&) = delete;
  ScopedOs& operator=(const ScopedOs&) = delete;

 private:
  // Holds requestMayBePendingFlag set while it lives (posix_signals.cpp).
  struct MayBePendingHold {
    MayBePendingHold();
    ~MayBePendingHold();
    MayBePendingHold(const MayBePendingHold&) = delete;
    MayBePendingHold& operator=(const MayBePendingHold&) = delete;
  };
  MayBePendingHold hold_;
  Os* previous_;
};

}  // namespace vorak::platform
