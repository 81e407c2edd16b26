// Start-up, and the answers to the command line that come before it.
#pragma once

#include <string>
#include <string_view>

namespace vorak::services {

// Notes the name the program was started by (argv[0]), by which its executable, and so
// the interpreter beside it, is found where the system cannot say where it lives.
void noteStartName(const char* name);

// Tests the system and takes over what the run needs; runs before the first statement.
void startUp();

// For the answers to the command line, before start-up: `text` as it stands on standard
// output (false when it cannot be written, with the system's reason in `reason`) or
// standard error.
bool writeToStandardOutput(std::string_view text, std::string& reason);
void writeToStandardError(std::string_view text);

}  // namespace vorak::services
