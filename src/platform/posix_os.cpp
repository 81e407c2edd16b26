// The layer in force, and the seam through which a test puts another in its place.
#include "platform/posix_os.h"

namespace vorak::platform {

namespace {
// The layer that os() answers with; null means the real one.
Os* installed = nullptr;
}  // namespace

Os& posixOs() {
  static PosixOs real;
  return real;
}

Os& os() { return installed != nullptr ? *installed : posixOs(); }

ScopedOs::ScopedOs(Os& replacement) : previous_(installed) { installed = &replacement; }

ScopedOs::~ScopedOs() { installed = previous_; }

}  // namespace vorak::platform
