// The process: its environment, where its executable lives, the system's version, the
// start of the command interpreter, and the ways the process ends. The system's layer
// is in posix_process.cpp and posix_spawn.cpp.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/layer.h"

namespace vorak::platform {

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

  // A run of the program that ended by signal `signal` (0: it exited).
  static constexpr SpawnOutcome ranAndEndedBy(int signal) {
    SpawnOutcome outcome;
    outcome.endSignal_ = signal;
    return outcome;
  }

  constexpr operator SpawnResult() const { return result_; }

  // The signal that ended the program that ran; 0 where it exited, or did not run.
  constexpr int endSignal() const { return endSignal_; }

  // Whether the start was refused because the program named is no file at all.
  bool programMissing() const;
  // The system's own words for a refusal ("Permission denied", "Exec format error");
  // empty where it gave none. In English whatever the locale.
  std::string reason() const;

 private:
  SpawnResult result_;
  int systemError_ = 0;  // the error number the system answered; 0 for none
  int endSignal_ = 0;    // the signal that ended the program that ran; 0 for none
};

// The system's version as major and minor number (DOS numbering: 2.10 is {2, 10}).
struct SystemVersion {
  int major = 0;
  int minor = 0;
};

// The process.
class Process {
 public:
  virtual ~Process() = default;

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
};

template <>
Process* InForce<Process>::slot;

// The process as in force.
inline Process& process() { return InForce<Process>::layer(); }

// The system's own.
Process& systemProcess();

// Notes the name the program was started by (its argv[0]), from which the system's layer
// finds the executable's directory where the system itself cannot say.
void noteStartName(std::string name);

// The absolute path of the executable that a program started by `name` runs: `name`
// itself where it holds a "/", else the first executable file of that name in the
// directories of `searchPath` (a PATH value; an empty entry is the current directory),
// each resolved to the file it links to. Empty when there is none.
std::string programPathFromName(const std::string& name, const std::string& searchPath);

// The system's version read from a kernel release such as "6.1.0-18-amd64": major and
// minor number, the minor read as DOS counts it (hundredths: "2.6" is 2.60).
SystemVersion versionOfRelease(std::string_view release);

}  // namespace vorak::platform
