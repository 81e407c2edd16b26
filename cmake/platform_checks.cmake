# What the system offers beyond POSIX, found by CMake's checks and handed to every source
# as VORAK_HAVE_<NAME>=1 or 0. The code chooses each Linux call by its macro, never by the
# system's own macros, and has a POSIX fallback beside it; -DVORAK_POSIX_ONLY=ON sets every
# macro to 0, so that a build on Linux runs the fallbacks alone (and the tests with them).
# The macros are compile definitions of every target, so no source can miss one, and
# -Wundef makes a misspelt one an error rather than a quiet 0.
#
# The numbers: file sizes and offsets are 64 bits on 32-bit targets too, and so are
# file times where the C library offers that (glibc 2.34 and later, with _TIME_BITS=64).
include(CheckCXXSourceCompiles)
include(CheckCXXSymbolExists)

option(VORAK_POSIX_ONLY "Build with the POSIX fallbacks alone, as on a system that is not Linux" OFF)

add_compile_definitions(_FILE_OFFSET_BITS=64)
set(CMAKE_REQUIRED_DEFINITIONS -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64)
check_cxx_source_compiles("
  #include <ctime>
  #include <sys/stat.h>
  static_assert(sizeof(std::time_t) >= 8, \"32-bit time\");
  int main() { return 0; }" VORAK_TIME_BITS_64)
unset(CMAKE_REQUIRED_DEFINITIONS)
if(VORAK_TIME_BITS_64)
  add_compile_definitions(_TIME_BITS=64)
endif()

# vorak_check(NAME HEADERS CODE [POSIX]): VORAK_HAVE_NAME is 1 where CODE, using what
# HEADERS declare, compiles and links; POSIX marks what POSIX itself has, which a system
# may still lack (macOS has no real-time signals) and VORAK_POSIX_ONLY keeps.
function(vorak_check name headers code)
  set(includes)
  foreach(header ${headers})
    string(APPEND includes "#include <${header}>\n")
  endforeach()
  check_cxx_source_compiles("${includes}int main() { ${code}; return 0; }" VORAK_CHECK_${name})
  set(value 0)
  if(VORAK_CHECK_${name} AND (NOT VORAK_POSIX_ONLY OR "${ARGN}" STREQUAL "POSIX"))
    set(value 1)
  endif()
  add_compile_definitions(VORAK_HAVE_${name}=${value})
  set(VORAK_HAVE_${name} ${value} PARENT_SCOPE)
  list(APPEND vorak_platform_summary "${name}=${value}")
  set(vorak_platform_summary ${vorak_platform_summary} PARENT_SCOPE)
endfunction()

set(vorak_platform_summary)
# Linux's rename that swaps two names in one step.
vorak_check(RENAME_EXCHANGE "stdio.h;fcntl.h"
  "return renameat2(AT_FDCWD, \"a\", AT_FDCWD, \"b\", RENAME_EXCHANGE)")
# A copy of bytes inside the kernel.
vorak_check(COPY_FILE_RANGE "unistd.h"
  "return static_cast<int>(copy_file_range(0, nullptr, 1, nullptr, 1, 0))")
# Record locks that belong to an open file description (they see the locks of another
# description of the same process).
vorak_check(OFD_LOCKS "fcntl.h" "struct flock lock {}; return fcntl(0, F_OFD_GETLK, &lock)")
# Putting a byte back into a terminal's input queue, and the raw ioctl that asks whether
# the system allows it.
vorak_check(TIOCSTI "sys/ioctl.h;sys/syscall.h;unistd.h"
  "char byte = 0; return ioctl(0, TIOCSTI, &byte) + static_cast<int>(syscall(SYS_ioctl, 0, TIOCSTI, nullptr))")
# The name a process was started by, kept by the kernel.
vorak_check(GETAUXVAL "sys/auxv.h" "return getauxval(AT_EXECFN) != 0")
# A pipe made with its ends closed on exec in one step.
vorak_check(PIPE2 "unistd.h;fcntl.h" "int ends[2]; return pipe2(ends, O_CLOEXEC)")
# A temporary file made with its descriptor closed on exec in one step.
vorak_check(MKOSTEMP "stdlib.h;fcntl.h" "char name[] = \"XXXXXX\"; return mkostemp(name, O_CLOEXEC)")
# Extended attributes (POSIX ACLs among them) as Linux reads and writes them.
vorak_check(XATTR "sys/types.h;sys/xattr.h;errno.h"
  "char b[8]; return static_cast<int>(flistxattr(0, b, 8) + fgetxattr(0, \"user.a\", b, 8)) + fsetxattr(0, \"user.a\", b, 1, 0) + fremovexattr(0, \"user.a\") + ENODATA")
# The search for a file's holes (ranges that hold no data and read as zeros).
vorak_check(SEEK_HOLE "unistd.h" "return static_cast<int>(lseek(0, 0, SEEK_HOLE))")
# The count of bytes a terminal still has to send.
vorak_check(TIOCOUTQ "sys/ioctl.h" "int queued = 0; return ioctl(0, TIOCOUTQ, &queued)")
# Signals of Linux alone: the power failure and the coprocessor's stack fault.
vorak_check(SIGPWR "signal.h" "return SIGPWR")
vorak_check(SIGSTKFLT "signal.h" "return SIGSTKFLT")
# The real-time signals: POSIX, but not on every system.
vorak_check(SIGRTMIN "signal.h" "return SIGRTMIN + SIGRTMAX" POSIX)

# The executable's own path as a link in /proc: a file system, not a symbol, so it is
# known by the system the build is for.
set(VORAK_HAVE_PROC_SELF_EXE 0)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT VORAK_POSIX_ONLY)
  set(VORAK_HAVE_PROC_SELF_EXE 1)
endif()
add_compile_definitions(VORAK_HAVE_PROC_SELF_EXE=${VORAK_HAVE_PROC_SELF_EXE})
list(APPEND vorak_platform_summary "PROC_SELF_EXE=${VORAK_HAVE_PROC_SELF_EXE}")

add_compile_options(-Wundef)
list(JOIN vorak_platform_summary " " vorak_platform_summary)
message(STATUS "VORAK_HAVE_*: ${vorak_platform_summary}")
