// Runs the built program as a child with no controlling terminal and no standard input,
// the way CI and a detached job run it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vorak::testing {

// How the child ended and what it wrote.
struct ProgramRun {
  bool exited = false;  // ended by exit (else by a signal)
  int code = -1;        // the exit status or the signal number
  std::string standardOutput;
  std::string standardError;
};

// Runs `program` with `arguments` in `directory`, in a session of its own (so without a
// controlling terminal), standard input from /dev/null; `environment` entries
// ("NAME=value", or "-NAME" to remove one) change the child's environment.
ProgramRun runProgram(const std::filesystem::path& directory, const std::string& program,
                      const std::vector<std::string>& arguments = {},
                      const std::vector<std::string>& environment = {});

}  // namespace vorak::testing
