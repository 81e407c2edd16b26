// The reads and writes of the text files' blocks: os().readFile and os().writeFile, with
// the real layer's system calls in line with the caller.
//
// Here a return just after a system call is not foreseen by the processor, and each
// function between the call and the program's loop costs one such return for every
// block. So when no test layer is in force, the system is called from here, without
// the dispatch of the layer in force and without a function of the layer's own.
#pragma once

#include <unistd.h>

#include <cstddef>

#include "platform/os.h"
#include "platform/posix_errno.h"

namespace vorak::platform {

namespace detail {

// The real layer's read: at most `size` bytes; `delivered` 0 with Status::ok is the end.
[[gnu::always_inline]] inline Status posixReadFile(FileHandle handle, char* buffer,
                                                   std::size_t size, std::size_t& delivered) {
  delivered = 0;
  const auto got = retryOnInterrupt([&] { return ::read(handle, buffer, size); });
  if (got == -1) return statusFromErrno(errno, Request::read);
  delivered = static_cast<std::size_t>(got);
  return Status::ok;
}

// The real layer's write of all `size` bytes; a full disk answers Status::diskFull.
[[gnu::always_inline]] inline Status posixWriteFile(FileHandle handle, const char* bytes,
                                                    std::size_t size, std::size_t& stored) {
  stored = 0;
  while (stored < size) {
    const auto put =
        retryOnInterrupt([&] { return ::write(handle, bytes + stored, size - stored); });
    if (put == -1) return statusFromErrno(errno, Request::write);
    // A write that stores nothing and names no reason would go round for ever.
    if (put == 0) return Status::diskFull;
    stored += static_cast<std::size_t>(put);
  }
  return Status::ok;
}

}  // namespace detail

// os().readFile(handle, buffer, size, delivered).
[[gnu::always_inline]] inline Status readFileBlock(FileHandle handle, char* buffer,
                                                   std::size_t size, std::size_t& delivered) {
  if (detail::installed != nullptr) {
    return detail::installed->readFile(handle, buffer, size, delivered);
  }
  return detail::posixReadFile(handle, buffer, size, delivered);
}

// os().writeFile(handle, bytes, size, stored).
[[gnu::always_inline]] inline Status writeFileBlock(FileHandle handle, const char* bytes,
                                                    std::size_t size, std::size_t& stored) {
  if (detail::installed != nullptr) {
    return detail::installed->writeFile(handle, bytes, size, stored);
  }
  return detail::posixWriteFile(handle, bytes, size, stored);
}

}  // namespace vorak::platform
