// The real POSIX layer, declared so that a test layer can derive from it and
// override only the calls it means to fail.
#pragma once

#include "platform/end_by_signal.h"
#include "platform/os.h"

namespace vorak::platform {

// The operating system itself. Each group of calls lives in its own source file.
class PosixOs : public Os {
 public:
  // Files (posix_files.cpp).
  Status openForReading(const std::string& path, FileHandle& handle) override;
  Status openForWriting(const std::string& path, FileHandle& handle) override;
  Status createFile(const std::string& path, FileHandle& handle) override;
  Status readFile(FileHandle handle, char* buffer, std::size_t size,
                  std::size_t& delivered) override;
  Status writeFile(FileHandle handle, const char* bytes, std::size_t size,
                   std::size_t& stored) override;
  Status truncateFile(FileHandle handle) override;
  Status closeFile(FileHandle handle) override;
  Status currentDirectory(std::string& directory) override;
  Status fileStatus(const std::string& path) override;
  FoundName findFile(const std::string& path, const KnownDirectory* known) override;
  Status fileIdentity(const std::string& path, FileIdentity& identity) override;
  Status handleIdentity(FileHandle handle, FileIdentity& identity) override;
  Status removeFile(const std::string& path) override;

  // Files held from the copy check on (posix_files.cpp).
  Status lockDirectory(const std::string& directory, FileHandle& handle) override;
  Status createNewFile(const std::string& path, FileHandle& handle) override;
  Status duplicateHandle(FileHandle handle, FileHandle& copy) override;
  Status readFileAt(FileHandle handle, std::int64_t offset, char* buffer, std::size_t size,
                    std::size_t& delivered) override;
  Status writeFileAt(FileHandle handle, std::int64_t offset, const char* bytes,
                     std::size_t size, std::size_t& stored) override;
  Status cutFileAt(FileHandle handle, std::int64_t length) override;
  Status syncFile(FileHandle handle) override;
  Status entryIdentity(const std::string& path, FileIdentity& identity) override;
  Status compareOpenFiles(FileHandle first, FileHandle second, bool& same,
                          int& failedFile, std::uint64_t& checksum) override;

  // Standard streams and the process (posix_process.cpp; the environment, the
  // executable directory and runProgram in posix_spawn.cpp).
  void openClosedStandardStreams() override;
  bool standardInputIsConsole() override;
  bool standardOutputIsConsole() override;
  bool writeStandardOutput(std::string_view bytes) override;
  bool writeStandardError(std::string_view bytes) override;
  void startEnding() override;
  Status answerOnStandardOutput(std::string_view text) override;
  std::vector<std::string> environment() override;
  std::string executableDirectory() override;
  SystemVersion systemVersion() override;
  SpawnOutcome runProgram(const std::string& program,
                          const std::vector<std::string>& arguments,
                          const std::function<void(std::string_view)>& output) override;
  [[noreturn]] void exitProcess(int status) override;
  [[noreturn]] void exitByInterrupt() override;
  [[noreturn]] void exitBySignal(int signal) override;

  // What survives a power loss (posix_durable_files.cpp).
  Status syncDirectory(const std::string& directory) override;
  Status replaceFileDurably(const std::string& path, std::string_view bytes) override;
  Status readSmallFile(const std::string& path, std::size_t limit, std::string& bytes,
                       bool& tooLarge) override;
  Status checksumOfFile(FileHandle handle, std::uint64_t& checksum) override;

  // The controlling terminal, the printer and the clock (posix_terminal.cpp).
  bool openTerminal() override;
  bool hasTerminal() override;
  bool writeTerminal(std::string_view bytes) override;
  void restartTerminalOutput() override;
  void takeOverTerminalModes() override;
  void giveBackTerminalModes() override;
  std::size_t queuedKeyBytes() override;
  void discardTypeAhead() override;
  int readKey() override;
  bool terminalHungUp() override;
  void swallowReleasingKey(std::size_t queuedBefore) override;
  void writePrinter(char byte) override;
  void beep() override;
  bool terminalSize(int& rows, int& columns) override;
  bool standardErrorIsConsole() override;
  TerminalControls terminalControls() override;
  bool localeIsUtf8() override;
  bool glyphInLocale(std::string_view utf8, std::string& converted) override;
  int terminalLineSpeed() override;
  Nanos terminalShownAt() override;
  bool dropQueuedTerminalOutput() override;
  TerminalEvents takeTerminalEvents() override;
  bool terminalInForeground() override;
  void prepareEmergencyTerminalBytes(std::string_view bytes) override;
  Nanos monotonicNow() override;
  void waitForKeyOrDeadline(Nanos deadline) override;

  // The keyboard watch (posix_signals.cpp).
  void installKeyboardWatch() override;
  void removeKeyboardWatch() override;
  bool requestPending() override;
  bool takeBreakRequest() override;
  bool takeHaltRequest() override;
  bool takeEchoRequest() override;
  bool breakPending() override;
  int takeEndRequest() override;

  // The lowest layer's signals (posix_signals.cpp).
  void takeOverProcessSignals() override;
  void giveBackProcessSignals() override;
  void holdSignalsUntilExit() override;
};

namespace detail {
// Whether the break or an end request from outside waits for the run to take it, for the
// writes that give up then. Async-signal-safe (posix_signals.cpp).
bool breakOrEndRequestWaiting();
}  // namespace detail

// The system's version read from a kernel release such as "6.1.0-18-amd64": major and
// minor number, the minor read as DOS counts it (hundredths: "2.6" is 2.60).
SystemVersion versionOfRelease(std::string_view release);

}  // namespace vorak::platform
