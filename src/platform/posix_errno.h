// The one place where a call interrupted by a signal is made again.
#pragma once

#include <cerrno>

#include "platform/status.h"

namespace vorak::platform {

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
