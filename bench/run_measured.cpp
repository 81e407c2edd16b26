// Runs one program and measures it from the outside, without slowing it down: when it
// opened the files that matter (inotify), when it ended, its peak resident size and
// its CPU times. The benchmark driver (run_benchmarks.py) runs every program through
// this one, so that VORAK, the floor and grep are timed the same way.
//
//   vorak-bench-run [OPTIONS] -- PROGRAM [ARGUMENT...]
//
//   --result FILE       write the result line to FILE (default: standard output)
//   --dir DIR           run PROGRAM in DIR
//   --detach            no controlling terminal: a new session, standard input /dev/null
//   --stdout FILE       PROGRAM's standard output goes to FILE (emptied first)
//   --watch PATH        note the opens of PATH, which must exist (up to 4 paths)
//   --after-idle SECONDS
//                       the measured phase begins with the first open of a watched path
//                       that follows a quiet spell of SECONDS without any (0: the first
//                       open at all), and it is under way once every watched path has been
//                       opened in it
//   --perf-control FIFO write "enable" to FIFO (perf's --control) once the phase is under way
//   --quiet-before SECONDS
//                       let PROGRAM go only after SECONDS in which neither it nor the
//                       runner does anything: the measured phase of VORAK follows the
//                       notice's 8-second pause, and on this machine a program that starts
//                       its work after such a quiet spell takes ~6 % longer than one that
//                       starts at once, so the floor and grep are given the same spell
//
// The watches are taken off as soon as the phase is under way. They are on the files
// themselves, not their directory, and they are taken off because any inotify watch on
// a file system makes the kernel look at the parent directory on every read and write
// of every file there (__fsnotify_parent), which costs ~8 % more for 512-byte blocks.
//
// The result is one line of NAME=VALUE pairs; times are nanoseconds of CLOCK_MONOTONIC
// (the clock Python's time.monotonic_ns reads), so the driver can set them against its
// own. "start" is the moment PROGRAM is let go (just before its execve), "end" the
// moment it was reaped, "phase_begin" the first open of the measured phase and
// "phase_ready" the moment every watched path had been opened in it (0: never). The peak resident
// size is read from /proc at the program's exit (a ptrace exit stop: the program is not traced
// otherwise), so it is PROGRAM's own, not that of the children it ran; "rusage_maxrss_kib" is
// wait4's figure, which takes in the children.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Nanos = std::int64_t;

Nanos now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<Nanos>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "vorak-bench-run: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(125);
}

struct Watched {
  std::string path;
  int watch = -1;
  bool openedInPhase = false;
};

struct Options {
  std::string result;
  std::string directory;
  bool detach = false;
  std::string standardOutput;
  std::vector<Watched> watched;
  std::string ready;
  bool waitKey = false;
  std::string perfControl;
  double afterIdle = 0;
  double quietBefore = 0;
  std::vector<char*> program;
};

Options parse(int argc, char** argv) {
  Options options;
  int i = 1;
  auto value = [&](const char* name) -> std::string {
    if (i + 1 >= argc) {
      std::fprintf(stderr, "vorak-bench-run: %s needs a value\n", name);
      std::exit(125);
    }
    return argv[++i];
  };
  for (; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--") {
      ++i;
      break;
    }
    if (a == "--result") {
      options.result = value("--result");
    } else if (a == "--dir") {
      options.directory = value("--dir");
    } else if (a == "--detach") {
      options.detach = true;
    } else if (a == "--stdout") {
      options.standardOutput = value("--stdout");
    } else if (a == "--watch") {
      Watched w;
      w.path = value("--watch");
      options.watched.push_back(w);
    } else if (a == "--ready") {
      options.ready = value("--ready");
    } else if (a == "--wait-key") {
      options.waitKey = true;
    } else if (a == "--perf-control") {
      options.perfControl = value("--perf-control");
    } else if (a == "--after-idle") {
      options.afterIdle = std::atof(value("--after-idle").c_str());
    } else if (a == "--quiet-before") {
      options.quietBefore = std::atof(value("--quiet-before").c_str());
    } else {
      std::fprintf(stderr, "vorak-bench-run: unknown option %s\n", a.c_str());
      std::exit(125);
    }
  }
  for (; i < argc; ++i) options.program.push_back(argv[i]);
  options.program.push_back(nullptr);
  if (options.program.size() < 2 || options.watched.size() > 4) {
    std::fprintf(stderr, "usage: vorak-bench-run [OPTIONS] -- PROGRAM [ARGUMENT...]\n");
    std::exit(125);
  }
  return options;
}

// Waits for one byte on the terminal of standard input, in non-canonical mode without
// echo, takes it, and gives the time it came.
Nanos waitForKey() {
  termios saved{};
  const bool terminal = tcgetattr(0, &saved) == 0;
  if (terminal) {
    termios raw = saved;
    raw.c_lflag &= ~(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(0, TCSANOW, &raw);
  }
  pollfd p{0, POLLIN, 0};
  while (poll(&p, 1, -1) < 0 && errno == EINTR) {
  }
  const Nanos came = now();
  char byte = 0;
  if (read(0, &byte, 1) < 0) fail("read key");
  if (terminal) tcsetattr(0, TCSANOW, &saved);
  return came;
}

// The "VmHWM" and "VmRSS" fields of /proc/PID/status, in KiB.
void readPeak(pid_t pid, long& hwm, long& rss) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) hwm = std::atol(line.c_str() + 6);
    if (line.rfind("VmRSS:", 0) == 0) rss = std::atol(line.c_str() + 6);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options = parse(argc, argv);

  // Every watch is in place before the program starts.
  const int notify = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (notify < 0) fail("inotify_init1");
  for (auto& w : options.watched) {
    w.watch = inotify_add_watch(notify, w.path.c_str(), IN_OPEN);
    if (w.watch < 0) fail("inotify_add_watch " + w.path);
  }

  sigset_t childSignal;
  sigemptyset(&childSignal);
  sigaddset(&childSignal, SIGCHLD);
  sigprocmask(SIG_BLOCK, &childSignal, nullptr);
  const int childEvents = signalfd(-1, &childSignal, SFD_CLOEXEC | SFD_NONBLOCK);
  if (childEvents < 0) fail("signalfd");

  int perfControl = -1;
  if (!options.perfControl.empty()) {
    perfControl = open(options.perfControl.c_str(), O_WRONLY | O_CLOEXEC);
    if (perfControl < 0) fail("open " + options.perfControl);
  }

  if (!options.ready.empty()) {
    const int fd = open(options.ready.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) close(fd);
  }
  Nanos key = 0;
  if (options.waitKey) key = waitForKey();

  int go[2];
  if (pipe2(go, O_CLOEXEC) != 0) fail("pipe2");
  const pid_t pid = fork();
  if (pid < 0) fail("fork");
  if (pid == 0) {
    sigprocmask(SIG_UNBLOCK, &childSignal, nullptr);
    if (options.detach) {
      setsid();
      const int null = open("/dev/null", O_RDONLY);
      if (null < 0 || dup2(null, 0) < 0) _exit(126);
      close(null);
    }
    if (!options.standardOutput.empty()) {
      const int out = open(options.standardOutput.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0 || dup2(out, 1) < 0) _exit(126);
      close(out);
    }
    if (!options.directory.empty() && chdir(options.directory.c_str()) != 0) _exit(126);
    char byte = 0;
    if (read(go[0], &byte, 1) != 1) _exit(126);
    execvp(options.program[0], options.program.data());
    std::fprintf(stderr, "vorak-bench-run: %s: %s\n", options.program[0], std::strerror(errno));
    _exit(127);
  }
  close(go[0]);
  if (ptrace(PTRACE_SEIZE, pid, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACEEXIT)) != 0) {
    fail("ptrace seize");
  }
  if (options.quietBefore > 0) {
    const auto whole = static_cast<time_t>(options.quietBefore);
    const double fraction = options.quietBefore - static_cast<double>(whole);
    timespec spell{whole, static_cast<long>(fraction * 1e9)};
    while (nanosleep(&spell, &spell) != 0 && errno == EINTR) {
    }
  }
  const Nanos start = now();
  if (write(go[1], "g", 1) != 1) fail("write");
  close(go[1]);

  const Nanos idle = static_cast<Nanos>(options.afterIdle * 1e9);
  Nanos lastOpen = start;
  Nanos phaseBegin = 0;
  Nanos phaseReady = 0;
  int watching = options.watched.empty() ? -1 : notify;
  Nanos exitStop = 0;
  long hwm = -1;
  long rss = -1;
  int status = 0;
  rusage usage{};
  bool ended = false;
  alignas(inotify_event) char events[4096];
  while (!ended) {
    pollfd fds[2] = {{watching, POLLIN, 0}, {childEvents, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      fail("poll");
    }
    if (watching >= 0 && (fds[0].revents & POLLIN)) {
      const Nanos when = now();
      ssize_t got;
      while (watching >= 0 && (got = read(notify, events, sizeof events)) > 0) {
        for (char* at = events; at < events + got;) {
          const auto* event = reinterpret_cast<const inotify_event*>(at);
          at += sizeof(inotify_event) + event->len;
          if ((event->mask & IN_OPEN) == 0) continue;
          const bool quietBefore = idle > 0 ? when - lastOpen >= idle : phaseBegin == 0;
          lastOpen = when;
          if (quietBefore) {
            phaseBegin = when;
            for (auto& w : options.watched) w.openedInPhase = false;
          }
          if (phaseBegin == 0) continue;  // not yet in a phase: opens before the quiet spell
          for (auto& w : options.watched) {
            if (event->wd == w.watch) w.openedInPhase = true;
          }
          bool all = true;
          for (const auto& w : options.watched) all = all && w.openedInPhase;
          if (all) {
            phaseReady = when;
            close(notify);  // every watch goes with it
            watching = -1;
            if (perfControl >= 0 && write(perfControl, "enable\n", 7) != 7) {
              fail("write perf control");
            }
            break;
          }
        }
      }
    }
    if (fds[1].revents & POLLIN) {
      signalfd_siginfo info{};
      while (read(childEvents, &info, sizeof info) > 0) {
      }
      for (;;) {
        const pid_t got = wait4(pid, &status, WNOHANG | __WALL, &usage);
        if (got <= 0) break;
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
          ended = true;
          break;
        }
        if (WIFSTOPPED(status)) {
          const int event = status >> 16;
          int signal = 0;
          if (event == PTRACE_EVENT_EXIT) {
            exitStop = now();
            readPeak(pid, hwm, rss);
          } else if (event == 0) {
            signal = WSTOPSIG(status);  // a signal on its way to the program: let it through
          }
          ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(signal)));
        }
      }
    }
  }
  const Nanos end = now();

  std::ostringstream line;
  line << "exited=" << (WIFEXITED(status) ? 1 : 0)
       << " status=" << (WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status))
       << " start=" << start << " end=" << end << " exit_stop=" << exitStop;
  if (options.waitKey) line << " key=" << key;
  line << " phase_begin=" << phaseBegin << " phase_ready=" << phaseReady;
  line << " peak_kib=" << hwm << " rss_at_exit_kib=" << rss
       << " rusage_maxrss_kib=" << usage.ru_maxrss
       << " user_us=" << usage.ru_utime.tv_sec * 1000000L + usage.ru_utime.tv_usec
       << " system_us=" << usage.ru_stime.tv_sec * 1000000L + usage.ru_stime.tv_usec << "\n";
  const std::string text = line.str();
  if (options.result.empty()) {
    std::fputs(text.c_str(), stdout);
  } else {
    // Written whole and then renamed, so that a driver polling for the file never sees
    // half a line.
    const std::string partial = options.result + ".partial";
    std::FILE* out = std::fopen(partial.c_str(), "w");
    if (out == nullptr) fail("open " + partial);
    std::fputs(text.c_str(), out);
    if (std::fclose(out) != 0) fail("write " + partial);
    if (std::rename(partial.c_str(), options.result.c_str()) != 0) fail("rename");
  }
  return 0;
}
