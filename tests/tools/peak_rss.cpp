// Runs a program as its child and writes the most memory the child held at once, its
// peak resident set in KiB from wait4, to a file:
//
//   peak_rss RESULT-FILE PROGRAM [ARGUMENT...]
//
// It ends with the child's exit status (128 + the signal when a signal ended it). A test
// cannot measure the child itself: a child takes on, when it starts a program, the peak
// of the process that started it, and a test process is large. This small process in
// between gives the child a small start.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: peak_rss RESULT-FILE PROGRAM [ARGUMENT...]\n");
    return 125;
  }
  const pid_t child = fork();
  if (child < 0) return 125;
  if (child == 0) {
    execv(argv[2], argv + 2);
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  while (wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) return 125;
  }
  FILE* result = std::fopen(argv[1], "w");
  if (result == nullptr) return 125;
  std::fprintf(result, "%ld\n", usage.ru_maxrss);
  if (std::fclose(result) != 0) return 125;
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}
