// The command interpreter call: one command line handed to the interpreter named by
// COMSPEC (or the one that ships beside the program), waited for, outcome unexamined.
#pragma once

#include <cstddef>
#include <string_view>

namespace vorak::services {

// The longest command text the interpreter can be given.
inline constexpr std::size_t commandTextLimit = 124;

// Runs `commandText` through the command interpreter and waits for it. Raises 5 for a
// text over 124 characters or a refused start, 7 for a start refused for lack of memory.
void runCommand(std::string_view commandText);

// The signal that ended the last command interpreter run (SIGINT where the break key
// reached it), or 0 where it exited or none ran; its outcome is not examined, but a
// failure it leaves behind can say why.
int lastInterpreterEndSignal();

}  // namespace vorak::services
