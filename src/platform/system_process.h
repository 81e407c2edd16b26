// The system's own process layer, declared for the two sources that define it
// (posix_process.cpp, posix_spawn.cpp). It is final: a test's layer is a fake or a
// decorator of its own.
#pragma once

#include "platform/process.h"

namespace vorak::platform {

class SystemProcess final : public Process {
 public:
  // posix_spawn.cpp.
  std::vector<std::string> environment() override;
  std::string executableDirectory() override;
  SpawnOutcome runProgram(const std::string& program, const std::vector<std::string>& arguments,
                          const std::function<void(std::string_view)>& output) override;
  // posix_process.cpp.
  SystemVersion systemVersion() override;
  [[noreturn]] void exitProcess(int status) override;
  [[noreturn]] void exitByInterrupt() override;
  [[noreturn]] void exitBySignal(int signal) override;
};

}  // namespace vorak::platform
