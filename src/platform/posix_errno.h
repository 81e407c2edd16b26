// The one table that turns an errno into the Status the services distinguish, and the
// one place where a call interrupted by a signal is made again.
#pragma once

#include <cerrno>
#include <string>

#include "platform/os.h"

namespace vorak::platform {

// The kind of request an errno answered: a few errnos mean different things for
// different requests (ENOSPC is a full disk on a write but a full directory on a create).
enum class Request {
  open,    // opening an existing file
  create,  // creating a file
  read,    // reading from an open file
  write,   // writing to an open file, or cutting it
  close,   // closing a file
  query,   // asking the system about something, such as the current directory
};

// The Status for `error` answered to `request`. `path`, where given, is the path the
// request named: ENOENT is then "file not found" when its directory exists and "path
// not found" when it does not.
Status statusFromErrno(int error, Request request, const std::string& path = {});

// Makes `call` again for as long as it fails with EINTR, and returns its last result
// (-1 with errno set for a failure). Every call that a signal may interrupt is retried
// here; it allocates nothing, so the signal handlers use it too.
template <typename Call>
auto retryOnInterrupt(Call call) {
  for (;;) {
    auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

}  // namespace vorak::platform
