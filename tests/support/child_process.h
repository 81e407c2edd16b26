// Forked children for tests that must change what only a whole process can (signal
// dispositions, limits, the user, the standard streams) or whose services keep their
// state in module tables.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace vorak::testing {

// Runs `child` in a forked process and gives its wait status. The child ends with
// _exit and what `child` returns (101 when it throws), so nothing of the test runs twice.
int inChild(const std::function<int()>& child);

// The exit status of a child that ran `child`, or -1 when it did not exit normally.
int exitStatusInChild(const std::function<int()>& child);

// Runs `child` in a forked process and hands what it returns to the parent through a
// pipe, as `record`; the wait status. The child ends with status 0 when the record went
// out whole, 3 when it did not, 101 when `child` threw.
int inChildWithRecord(const std::function<std::string()>& child, std::string& record);

// Waits for the child `pid` through interruptions and gives its wait status (0 when
// there is no such child).
int waitForChild(pid_t pid);

// Why a start that the system cannot make is not refused here, or empty where it is:
// under an emulator of the processor (qemu-user) posix_spawn answers success for a
// program that does not exist, whose child then ends with status 127.
std::string startsAreNotRefusedHere();

// Why a byte put back into a terminal's input queue (TIOCSTI) arrives here as another
// byte, or empty where it arrives as it was (or cannot be put back at all): qemu-user
// hands the call on as if it carried an int, which a big-endian processor gets wrong.
std::string keysPutBackWrongHere();

// Why the environment a program is handed here is not in the order it was given, or
// empty where it is: qemu-user hands each program its strings in reverse order.
std::string environmentOrderNotKeptHere();

}  // namespace vorak::testing
