/*
 * Runs a program to its end and returns its exit and output. The two output streams go to files in
 * a fresh temporary directory, which are read back after the child is reaped and then removed.
 * Files, unlike pipes, let the child write any amount while the parent only waits.
 */
#include "support/run_program.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/child_process.h"

namespace vorak::testing {
namespace {

std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace

ProgramRun runProgram(const std::filesystem::path& directory, const std::string& program,
                      const std::vector<std::string>& arguments,
                      const std::vector<std::string>& environment) {
  std::string pattern = (std::filesystem::temp_directory_path() / "vorak-run-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  const std::filesystem::path streams = pattern;
  const std::string outPath = (streams / "out").string();
  const std::string errPath = (streams / "err").string();

  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    // A new session has no controlling terminal, so the program cannot reach the test runner's
    // through /dev/tty.
    setsid();
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Exit code 126 means the setup failed before the program was started, and 127 below that
    // execv failed.
    if (in < 0 || out < 0 || err < 0 || chdir(directory.c_str()) != 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    for (const auto& entry : environment) {
      // "-HOME" removes HOME, while "A=b=c" sets A to "b=c". An entry with neither form is passed
      // over.
      if (!entry.empty() && entry[0] == '-') {
        unsetenv(entry.substr(1).c_str());
      } else if (const auto equals = entry.find('='); equals != std::string::npos) {
        setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
      }
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // execv does not search the PATH, and after the chdir a relative `program` counts from
    // `directory`.
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  const int status = waitForChild(child);
  ProgramRun run;
  run.exited = WIFEXITED(status);
  // Code 9 is exit status 9 when `exited` is true, and SIGKILL when it is false.
  run.code = run.exited ? WEXITSTATUS(status) : WTERMSIG(status);
  run.standardOutput = readAll(outPath);
  run.standardError = readAll(errPath);
  std::filesystem::remove_all(streams);
  return run;
}

}  // namespace vorak::testing
