// A file descriptor with one owner: the one type in which a descriptor is closed. Header
// only, for vorak-cmd too, which links nothing else of this layer but the name look-up.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace vorak::platform {

// Owns one open descriptor, or none: the destructor closes it (its answer dropped), an
// explicit close() reports, and a move hands it on.
class Descriptor {
 public:
  Descriptor() noexcept = default;
  // Takes `number` (-1 for none) over from the call that opened it.
  explicit Descriptor(int number) noexcept : number_(number) {}
  Descriptor(Descriptor&& other) noexcept : number_(std::exchange(other.number_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      drop();
      number_ = std::exchange(other.number_, -1);
    }
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { drop(); }

  // The number, for a system call; -1 for none. It is lent, never kept.
  int get() const noexcept { return number_; }
  // Whether it holds a descriptor.
  bool isOpen() const noexcept { return number_ >= 0; }
  explicit operator bool() const noexcept { return isOpen(); }

  // Closes it now: 0, or the error number the close answered (some file systems report a
  // failed write only here). It is closed either way; an interrupted close is not made
  // again, since Linux has freed the descriptor even then.
  int close() noexcept {
    if (number_ < 0) return 0;
    const int number = std::exchange(number_, -1);
    if (::close(number) == 0 || errno == EINTR) return 0;
    return errno;
  }

  // Hands the number on to something that keeps it open for the rest of the process (a
  // standard stream's own number); nothing closes it here any more.
  int release() noexcept { return std::exchange(number_, -1); }

 private:
  // Closes it where it is open, when nobody is there to hear how that went; errno stays
  // as the caller's last call left it.
  void drop() noexcept {
    if (number_ < 0) return;
    const int saved = errno;
    ::close(std::exchange(number_, -1));
    errno = saved;
  }

  int number_ = -1;
};

}  // namespace vorak::platform
