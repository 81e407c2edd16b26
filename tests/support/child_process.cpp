/*
 * Runs parts of a test in forked children and brings back their wait status, plus a string read
 * from a pipe for inChildWithRecord. Both runners fork through forkChild and collect the child
 * through waitForChild, so no finished child stays behind as a zombie. The three probes at the end
 * try out the system and answer with a reason text, or an empty one; the first two keep their
 * answer for the life of the process, the last one looks again at each call.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <vector>

extern char** environ;

namespace vorak::testing {
namespace {

// Forks, with the test's buffered output written first so that the child does not
// write it again. -1 when the fork failed.
pid_t forkChild() {
  std::fflush(nullptr);
  return ::fork();
}

}  // namespace

int waitForChild(pid_t pid) {
  int status = 0;
  // A pid of 0 or below is skipped, because waitpid would take it as a whole group of children. An
  // error other than EINTR ends the loop with status still 0.
  while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

int inChild(const std::function<int()>& child) {
  const pid_t pid = forkChild();
  if (pid == 0) {
    // Stays 101 when `child` throws, since the assignment is then never reached. The parent sees
    // the low 8 bits only, so a returned 256 reads as 0.
    int status = 101;
    try {
      status = child();
    } catch (...) {
    }
    ::_exit(status);
  }
  if (pid < 0) return -1;
  return waitForChild(pid);
}

int exitStatusInChild(const std::function<int()>& child) {
  const int status = inChild(child);
  // A child that returns 3 gives wait status 0x300 and so 3 here; one killed by signal 9 gives -1.
  return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int inChildWithRecord(const std::function<std::string()>& child, std::string& record) {
  record.clear();
  int channel[2];
  if (::pipe2(channel, O_CLOEXEC) != 0) return -1;
  const pid_t pid = forkChild();
  if (pid < 0) {
    ::close(channel[0]);
    ::close(channel[1]);
    return -1;
  }
  if (pid == 0) {
    ::close(channel[0]);
    std::string made;
    try {
      made = child();
    } catch (...) {
      ::_exit(101);
    }
    std::size_t sent = 0;
    // A write may take only part: of 100000 bytes, 65536 may go first, and the next round asks for
    // the other 34464.
    while (sent < made.size()) {
      const auto put = ::write(channel[1], made.data() + sent, made.size() - sent);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) ::_exit(3);
      sent += static_cast<std::size_t>(put);
    }
    ::_exit(0);
  }
  ::close(channel[1]);
  char block[4096];
  // Reading comes before waiting: a child with a record larger than the pipe holds would block in
  // write while the parent blocked in waitpid. The end of the data shows only because the parent
  // has closed its own write end.
  for (;;) {
    const auto got = ::read(channel[0], block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    record.append(block, static_cast<std::size_t>(got));
  }
  ::close(channel[0]);
  return waitForChild(pid);
}

std::string startsAreNotRefusedHere() {
  static const std::string why = [] {
    char name[] = "/nonexistent/vorak-start-probe";
    char* arguments[] = {name, nullptr};
    char* noEnvironment[] = {nullptr};
    pid_t child = 0;
    if (::posix_spawn(&child, name, nullptr, nullptr, arguments, noEnvironment) != 0) {
      return std::string();
    }
    const int status = waitForChild(child);
    return "posix_spawn answers success for a program that does not exist (its child ended with " +
           std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) +
           "), as under qemu-user, so a refused start cannot be seen here";
  }();
  return why;
}

std::string keysPutBackWrongHere() {
  static const std::string why = [] {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) return std::string();
    std::string answer;
    const char* name =
        ::grantpt(master) == 0 && ::unlockpt(master) == 0 ? ::ptsname(master) : nullptr;
    const int slave = name != nullptr ? ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    termios modes{};
    if (slave >= 0 && ::tcgetattr(slave, &modes) == 0) {
      ::cfmakeraw(&modes);
      // Set after cfmakeraw so that these values hold: read then returns at once, with 0 when
      // nothing is queued, and the probe cannot hang.
      modes.c_cc[VMIN] = 0;
      modes.c_cc[VTIME] = 0;
      const char sent = 'a';
      char got = 0;
      if (::tcsetattr(slave, TCSANOW, &modes) == 0 && ::ioctl(slave, TIOCSTI, &sent) == 0 &&
          ::read(slave, &got, 1) == 1 && got != sent) {
        answer =
            "a byte put back into a terminal's queue (TIOCSTI) arrives as another byte, as under "
            "qemu-user on a big-endian processor, so keys put back cannot be checked here";
      }
    }
    if (slave >= 0) ::close(slave);
    ::close(master);
    return answer;
  }();
  return why;
}

std::string environmentOrderNotKeptHere() {
  std::ifstream file("/proc/self/environ", std::ios::binary);
  std::vector<std::string> given;
  for (std::string entry; std::getline(file, entry, '\0');) given.push_back(entry);
  std::vector<std::string> handed;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    handed.emplace_back(*entry);
  }
  // The same strings in another order; a process that changed its environment since its
  // start cannot tell, and takes the order as kept.
  std::vector<std::string> sortedGiven = given;
  std::vector<std::string> sortedHanded = handed;
  std::sort(sortedGiven.begin(), sortedGiven.end());
  std::sort(sortedHanded.begin(), sortedHanded.end());
  // Given A=1, B=2 and handed B=2, A=1, the lists differ but their sorted copies match, so the
  // reason is returned. An unreadable file gives an empty list, which counts as kept.
  if (given == handed || sortedGiven != sortedHanded) return std::string();
  return "the environment this process was handed is not in the order it was started with "
         "(/proc/self/environ), as under qemu-user, so the order a child gets cannot be checked "
         "here";
}

}  // namespace vorak::testing
