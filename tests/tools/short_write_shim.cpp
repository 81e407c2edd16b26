// A preloaded library that makes one write go wrong the way the system or the program
// itself can make it go wrong: write call SHORT_WRITE_AT (counting from 1) to a file
// whose name is SHORT_WRITE_NAME stores half its bytes, as a disk that fills up
// mid-write does, and every later write to that file fails with ENOSPC. With
// SHORT_WRITE_ACTION=throw that write throws a C++ exception instead, and with
// SHORT_WRITE_ACTION=abort it calls abort(), so that a test can make the real program
// meet an uncaught exception or an abort at a chosen point; with SHORT_WRITE_ACTION=
// signal:N it sends the process signal N and then writes, and so do all later writes, so
// that a signal from outside arrives at a chosen point. Each act is noted in
// SHORT_WRITE_LOG, so that a test can tell that the shim really acted. A disk that has
// filled up refuses positioned writes (pwrite) to the file as well, once write call
// SHORT_WRITE_AT has been short; they are not counted as writes. With
// SHORT_WRITE_KILL_AT=J, positioned write J (counting from 1) to the file stores half its
// bytes and then SIGKILL ends the process, as the OOM killer may in a put-back. With
// SHORT_WRITE_STOP_AT=J the process stops itself (SIGSTOP) before positioned write J to
// the file, so that another program can act at that point and then continue it.
//
//   LD_PRELOAD=libshort_write_shim.so SHORT_WRITE_NAME=ABCBBS.ULS SHORT_WRITE_AT=2
//     SHORT_WRITE_LOG=/tmp/log PROGRAM
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {

// Writes through the system call itself, never through the write being replaced.
ssize_t systemWrite(int descriptor, const void* bytes, size_t count) {
  return static_cast<ssize_t>(::syscall(SYS_write, descriptor, bytes, count));
}

// Whether `descriptor` names a file whose last component is `name`.
bool namesFile(int descriptor, const char* name) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
  char target[4096];
  const ssize_t length = ::readlink(link, target, sizeof target - 1);
  if (length <= 0) return false;
  target[length] = '\0';
  const char* last = std::strrchr(target, '/');
  return std::strcmp(last != nullptr ? last + 1 : target, name) == 0;
}

// Appends one line to the log file named by SHORT_WRITE_LOG.
void note(const char* text) {
  const char* path = std::getenv("SHORT_WRITE_LOG");
  if (path == nullptr) return;
  const int log = static_cast<int>(
      ::syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  if (log < 0) return;
  systemWrite(log, text, std::strlen(text));
  ::syscall(SYS_close, log);
}

// Writes to the named file so far.
int writesSeen = 0;

}  // namespace

extern "C" ssize_t write(int descriptor, const void* bytes, size_t count) {
  const char* name = std::getenv("SHORT_WRITE_NAME");
  const char* at = std::getenv("SHORT_WRITE_AT");
  if (name == nullptr || at == nullptr || count == 0 || !namesFile(descriptor, name)) {
    return systemWrite(descriptor, bytes, count);
  }
  const int n = ++writesSeen;
  const int shortAt = std::atoi(at);
  char line[128];
  const char* action = std::getenv("SHORT_WRITE_ACTION");
  if (action != nullptr && std::strncmp(action, "signal:", 7) == 0) {
    if (n == shortAt) {
      std::snprintf(line, sizeof line, "write %d: asked %zu, signal %s\n", n, count, action + 7);
      note(line);
      ::kill(::getpid(), std::atoi(action + 7));
    }
    return systemWrite(descriptor, bytes, count);
  }
  if (n == shortAt) {
    if (action != nullptr && std::strcmp(action, "throw") == 0) {
      std::snprintf(line, sizeof line, "write %d: asked %zu, thrown\n", n, count);
      note(line);
      throw std::runtime_error("exception thrown by the short write shim");
    }
    if (action != nullptr && std::strcmp(action, "abort") == 0) {
      std::snprintf(line, sizeof line, "write %d: asked %zu, aborted\n", n, count);
      note(line);
      std::abort();
    }
    const ssize_t stored = systemWrite(descriptor, bytes, count / 2);
    std::snprintf(line, sizeof line, "write %d: asked %zu, stored %zd\n", n, count, stored);
    note(line);
    return stored;
  }
  if (n > shortAt) {
    std::snprintf(line, sizeof line, "write %d: asked %zu, refused: no space\n", n, count);
    note(line);
    errno = ENOSPC;
    return -1;
  }
  return systemWrite(descriptor, bytes, count);
}

namespace {

// Writes through the C library's own positioned write at `offset`, in 64 bits on every
// target (a 32-bit one passes such an offset to the system call in two halves).
ssize_t systemWriteAt(int descriptor, const void* bytes, size_t count, off64_t offset) {
  using PositionedWrite = ssize_t (*)(int, const void*, size_t, off64_t);
  static const auto libraryWrite =
      reinterpret_cast<PositionedWrite>(::dlsym(RTLD_NEXT, "pwrite64"));
  if (libraryWrite == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  return libraryWrite(descriptor, bytes, count, offset);
}

// Positioned writes to the named file so far.
int positionedWritesSeen = 0;

// A positioned write: refused with ENOSPC once the disk has filled up; half stored and
// then killed where SHORT_WRITE_KILL_AT says.
ssize_t writeAt(int descriptor, const void* bytes, size_t count, off64_t offset) {
  const char* name = std::getenv("SHORT_WRITE_NAME");
  const char* at = std::getenv("SHORT_WRITE_AT");
  const char* action = std::getenv("SHORT_WRITE_ACTION");
  const char* killAt = std::getenv("SHORT_WRITE_KILL_AT");
  const char* stopAt = std::getenv("SHORT_WRITE_STOP_AT");
  if (stopAt != nullptr && name != nullptr && count != 0 && namesFile(descriptor, name) &&
      ++positionedWritesSeen == std::atoi(stopAt)) {
    note("stopped before a positioned write\n");
    ::kill(::getpid(), SIGSTOP);
  }
  if (killAt != nullptr && name != nullptr && count != 0 && namesFile(descriptor, name) &&
      ++positionedWritesSeen == std::atoi(killAt)) {
    const ssize_t stored = systemWriteAt(descriptor, bytes, count / 2, offset);
    char line[128];
    std::snprintf(line, sizeof line, "positioned write %d: asked %zu, stored %zd, killed\n",
                  positionedWritesSeen, count, stored);
    note(line);
    ::kill(::getpid(), SIGKILL);
  }
  const bool diskFull = action == nullptr && name != nullptr && at != nullptr &&
                        writesSeen >= std::atoi(at) && namesFile(descriptor, name);
  if (!diskFull || count == 0) return systemWriteAt(descriptor, bytes, count, offset);
  note("positioned write refused: no space\n");
  errno = ENOSPC;
  return -1;
}

}  // namespace

extern "C" ssize_t pwrite(int descriptor, const void* bytes, size_t count, off_t offset) {
  return writeAt(descriptor, bytes, count, offset);
}

extern "C" ssize_t pwrite64(int descriptor, const void* bytes, size_t count, off64_t offset) {
  return writeAt(descriptor, bytes, count, offset);
}
