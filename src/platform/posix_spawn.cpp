// The process of the system's layer (process.h), its part that starts another program:
// the environment, where the executable lives, and the spawn of the command interpreter
// with the terminal's signals handed over.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <exception>
#include <utility>

#include "platform/descriptor.h"
#include "platform/posix_errno.h"
#include "platform/signal_list.h"
#include "platform/system_process.h"

#if VORAK_HAVE_GETAUXVAL
#include <sys/auxv.h>
#endif

extern char** environ;

namespace vorak::platform {
namespace {

// The directory part of an absolute path: "/a/b/c" gives "/a/b", "/c" gives "/".
std::string directoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The name the program was started by, noted at start.
std::string startName;

// The absolute path of the file that `path` names with every link resolved, or empty.
std::string resolvedPath(const std::string& path) {
  char* absolute = realpath(path.c_str(), nullptr);
  if (absolute == nullptr) return {};
  std::string resolved(absolute);
  std::free(absolute);
  return resolved;
}

// A pipe whose two ends are closed on exec, in `readEnd` and `writeEnd`; answers 0 or the
// error number.
int closedOnExecPipe(Descriptor& readEnd, Descriptor& writeEnd) {
  int ends[2];
#if VORAK_HAVE_PIPE2
  if (pipe2(ends, O_CLOEXEC) != 0) return errno;
  readEnd = Descriptor(ends[0]);
  writeEnd = Descriptor(ends[1]);
  return 0;
#else
  // No process of this program is started between the two steps: it runs in one thread.
  if (pipe(ends) != 0) return errno;
  readEnd = Descriptor(ends[0]);
  writeEnd = Descriptor(ends[1]);
  for (const Descriptor* end : {&readEnd, &writeEnd}) {
    if (fcntl(end->get(), F_SETFD, FD_CLOEXEC) != 0) {
      const int error = errno;
      readEnd.close();
      writeEnd.close();
      return error;
    }
  }
  return 0;
#endif
}

// Sets the terminal's signal keys (signal_list.h: SIGINT, SIGQUIT and SIGTSTP) to be
// ignored for its lifetime and puts each back as it was when it ends, whatever happened
// in between.
class IgnoredTerminalSignals {
 public:
  IgnoredTerminalSignals() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    forEachSignal(SignalKind::key, [&](int signal) {
      saved_[signal] = sigaction(signal, &ignore, &previous_[signal]) == 0;
    });
  }
  ~IgnoredTerminalSignals() {
    forEachSignal(SignalKind::key, [&](int signal) {
      if (saved_[signal]) sigaction(signal, &previous_[signal], nullptr);
    });
  }
  IgnoredTerminalSignals(const IgnoredTerminalSignals&) = delete;
  IgnoredTerminalSignals& operator=(const IgnoredTerminalSignals&) = delete;

 private:
  struct sigaction previous_[signalLimit] {};
  bool saved_[signalLimit] = {};
};

// The spawn attributes and file actions, initialised and destroyed as a pair.
class SpawnSetup {
 public:
  SpawnSetup() {
    attributesReady_ = posix_spawnattr_init(&attributes_) == 0;
    actionsReady_ = posix_spawn_file_actions_init(&actions_) == 0;
  }
  ~SpawnSetup() {
    if (attributesReady_) posix_spawnattr_destroy(&attributes_);
    if (actionsReady_) posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  bool ready() const { return attributesReady_ && actionsReady_; }
  posix_spawnattr_t* attributes() { return &attributes_; }
  posix_spawn_file_actions_t* actions() { return &actions_; }

 private:
  posix_spawnattr_t attributes_{};
  posix_spawn_file_actions_t actions_{};
  bool attributesReady_ = false;
  bool actionsReady_ = false;
};

// The child gets SIGINT and SIGQUIT at their defaults and an empty signal mask; SIGTSTP
// it inherits as ignored. The signals the list ignores on purpose (SIGPIPE, SIGXFSZ) are
// put at their defaults too, since an ignored signal would outlive the exec. Answers
// a posix_spawnattr error number, 0 when all is set.
int prepareAttributes(posix_spawnattr_t* attributes) {
  sigset_t defaults;
  sigemptyset(&defaults);
  forEachSignal(SignalKind::key, [&](int signal) {
    if (signal != SIGTSTP) sigaddset(&defaults, signal);
  });
  forEachSignal(SignalKind::ignored, [&](int signal) { sigaddset(&defaults, signal); });
  sigset_t emptyMask;
  sigemptyset(&emptyMask);
  if (int error = posix_spawnattr_setsigdefault(attributes, &defaults)) return error;
  if (int error = posix_spawnattr_setsigmask(attributes, &emptyMask)) return error;
  return posix_spawnattr_setflags(attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}

// A refusal to start, by its error number.
SpawnOutcome refusalFor(int error) {
  return SpawnOutcome(
      error == ENOMEM || error == EAGAIN ? SpawnOutcome::noMemory : SpawnOutcome::refused, error);
}

// Waits for the child to end, through interruptions by signals; its wait status in
// `status`.
void waitForChild(pid_t child, int& status) {
  retryOnInterrupt([&] { return waitpid(child, &status, 0); });
}

// Whether the child has ended; reaps it when it has, its wait status in `status`.
bool childHasEnded(pid_t child, int& status) {
  return retryOnInterrupt([&] { return waitpid(child, &status, WNOHANG); }) != 0;
}

// How long the pipe is watched before looking whether the child has ended.
constexpr int childLookMilliseconds = 100;

// Once the child has ended, at most this much more is taken from the pipe: what it
// held then, and no stream from a program left running behind it.
constexpr std::size_t afterEndLimit = 64 * 1024;

// Reads the pipe while the child runs, handing each piece to `output`, until every
// writer has closed it, or until the child has ended and what is waiting is taken (up
// to afterEndLimit): a program that the interpreter left running in the background may
// hold the pipe open, and write to it, for as long as it likes. Answers whether the
// child was reaped here.
bool drainPipe(int fd, pid_t child, const std::function<void(std::string_view)>& output,
               int& status) {
  char buffer[4096];
  bool ended = false;
  std::size_t takenAfterEnd = 0;
  for (;;) {
    pollfd watch{fd, POLLIN, 0};
    const int ready =
        retryOnInterrupt([&] { return poll(&watch, 1, ended ? 0 : childLookMilliseconds); });
    if (ready < 0) return ended;
    if (ready == 0) {
      if (ended) return true;
      ended = childHasEnded(child, status);
      continue;
    }
    std::size_t room = sizeof buffer;
    if (ended) {
      if (takenAfterEnd >= afterEndLimit) return true;
      room = std::min(room, afterEndLimit - takenAfterEnd);
    }
    const ssize_t got = retryOnInterrupt([&] { return read(fd, buffer, room); });
    if (got <= 0) return ended;
    if (ended) takenAfterEnd += static_cast<std::size_t>(got);
    output(std::string_view(buffer, static_cast<std::size_t>(got)));
    // A child that keeps the pipe full is still looked at now and then.
    if (!ended) ended = childHasEnded(child, status);
  }
}

}  // namespace

std::vector<std::string> SystemProcess::environment() {
  std::vector<std::string> strings;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    strings.emplace_back(*entry);
  }
  return strings;
}

std::string SystemProcess::executableDirectory() {
#if VORAK_HAVE_PROC_SELF_EXE
  std::string buffer(PATH_MAX, '\0');
  const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (length > 0 && static_cast<std::size_t>(length) < buffer.size()) {
    buffer.resize(static_cast<std::size_t>(length));
    return directoryOf(buffer);
  }
#endif
  // Without /proc: the name the program was started by, made absolute. The program
  // never changes its directory, so a relative name still resolves as it did at start.
#if VORAK_HAVE_GETAUXVAL
  if (const auto* started = reinterpret_cast<const char*>(getauxval(AT_EXECFN))) {
    const std::string path = resolvedPath(started);
    if (!path.empty()) return directoryOf(path);
  }
#endif
  // Else its argv[0], looked for on the PATH where it names no directory.
  const char* searchPath = std::getenv("PATH");
  const std::string path = programPathFromName(startName, searchPath != nullptr ? searchPath : "");
  // Unknown: an empty directory, so that the default interpreter names no file.
  return path.empty() ? std::string() : directoryOf(path);
}

SpawnOutcome SystemProcess::runProgram(const std::string& program,
                                       const std::vector<std::string>& arguments,
                                       const std::function<void(std::string_view)>& output) {
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  SpawnSetup setup;
  if (!setup.ready()) return SpawnOutcome::noMemory;
  if (int error = prepareAttributes(setup.attributes())) return refusalFor(error);

  // With an output callback the child's standard output and error share one pipe; only
  // the child's copies (made by dup2, which clears close-on-exec) outlive the exec.
  Descriptor readEnd;
  Descriptor writeEnd;
  if (output) {
    if (const int error = closedOnExecPipe(readEnd, writeEnd)) return refusalFor(error);
    if (int error = posix_spawn_file_actions_adddup2(setup.actions(), writeEnd.get(), 1)) {
      return refusalFor(error);
    }
    if (int error = posix_spawn_file_actions_adddup2(setup.actions(), writeEnd.get(), 2)) {
      return refusalFor(error);
    }
  }

  const IgnoredTerminalSignals handedOver;
  pid_t child = 0;
  const int error = posix_spawn(&child, program.c_str(), setup.actions(), setup.attributes(),
                                argv.data(), environ);
  if (error != 0) return refusalFor(error);

  // The child's copy is all that keeps the pipe open for writing now.
  writeEnd.close();
  bool reaped = false;
  int status = 0;
  if (output) {
    try {
      reaped = drainPipe(readEnd.get(), child, output, status);
    } catch (...) {
      // The child still has to be waited for; closing the pipe first keeps it from
      // blocking on a full pipe nobody reads.
      readEnd.close();
      waitForChild(child, status);
      throw;
    }
  }
  if (!reaped) waitForChild(child, status);
  return SpawnOutcome::ranAndEndedBy(WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

bool SpawnOutcome::programMissing() const {
  return result_ != SpawnResult::ran && systemError_ == ENOENT;
}

std::string SpawnOutcome::reason() const {
  if (systemError_ == 0 || result_ == SpawnResult::ran) return {};
  return systemErrorText(systemError_);
}

void noteStartName(std::string name) { startName = std::move(name); }

std::string programPathFromName(const std::string& name, const std::string& searchPath) {
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos) return resolvedPath(name);
  std::size_t from = 0;
  for (;;) {
    const std::size_t colon = searchPath.find(':', from);
    std::string directory =
        searchPath.substr(from, colon == std::string::npos ? colon : colon - from);
    if (directory.empty()) directory = ".";
    const std::string candidate = directory + "/" + name;
    struct stat info {};
    if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        access(candidate.c_str(), X_OK) == 0) {
      return resolvedPath(candidate);
    }
    if (colon == std::string::npos) return {};
    from = colon + 1;
  }
}

}  // namespace vorak::platform
