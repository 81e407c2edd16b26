// The file calls that make what the program wrote survive a power loss: a directory's
// names synced, a small file put in place whole or not at all, and such a file read back.
//
// A file's bytes reach the disk with fsync of the file; its name, and a rename or a
// removal, with fsync of the directory that holds it. Nothing else is promised: close and
// rename promise nothing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "platform/posix_errno.h"
#include "platform/posix_os.h"
#include "text/checksum.h"

namespace vorak::platform {
namespace {

// The directory part of `path` ("." for a bare name, "/" for a name in the root).
std::string directoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return path.substr(0, slash == 0 ? 1 : slash);
}

// Waits until the open file's bytes are on the disk; 0 or the error number. A file
// system that cannot sync the kind of file (EINVAL) keeps it another way.
int syncDescriptor(int descriptor) {
  if (retryOnInterrupt([&] { return ::fsync(descriptor); }) == 0 || errno == EINVAL) return 0;
  return errno;
}

// Writes all of `bytes` to `descriptor`; 0 or the error number (ENOSPC for a write that
// stored nothing).
int writeAll(int descriptor, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto put =
        retryOnInterrupt([&] { return ::write(descriptor, bytes.data(), bytes.size()); });
    if (put == -1) return errno;
    if (put == 0) return ENOSPC;
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return 0;
}

}  // namespace

Status PosixOs::syncDirectory(const std::string& directory) {
  const int descriptor = retryOnInterrupt([&] {
    return ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
  });
  if (descriptor == -1 && (errno == EACCES || errno == EPERM)) {
    // A directory its user may write in but not read cannot be opened to be synced: the
    // whole system is synced instead, which holds it too.
    ::sync();
    return Status::ok;
  }
  if (descriptor == -1) return statusFromErrno(errno, Request::open, directory);
  const int error = syncDescriptor(descriptor);
  ::close(descriptor);
  return error == 0 ? Status(Status::ok) : statusFromErrno(error, Request::write, directory);
}

Status PosixOs::replaceFileDurably(const std::string& path, std::string_view bytes) {
  const std::string fresh = path + ".new";
  // One left by a run that was cut off is made again: never written through, since
  // another program may have put a link there.
  if (::unlink(fresh.c_str()) != 0 && errno != ENOENT) {
    return statusFromErrno(errno, Request::create, fresh);
  }
  const int descriptor = retryOnInterrupt([&] {
    return ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                  0666);
  });
  if (descriptor == -1) return statusFromErrno(errno, Request::create, fresh);
  int error = writeAll(descriptor, bytes);
  if (error == 0) error = syncDescriptor(descriptor);
  if (::close(descriptor) != 0 && errno != EINTR && error == 0) error = errno;
  if (error == 0 && ::rename(fresh.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(fresh.c_str());
    return statusFromErrno(error, Request::write, path);
  }
  return PosixOs::syncDirectory(directoryOf(path));
}

Status PosixOs::readSmallFile(const std::string& path, std::size_t limit, std::string& bytes,
                              bool& tooLarge) {
  bytes.clear();
  tooLarge = false;
  // Not blocking on what the name is: a FIFO is refused, not waited on.
  const int descriptor = retryOnInterrupt([&] {
    return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  });
  if (descriptor == -1) {
    if (errno == ELOOP) return Status::notRegularFile;  // a symbolic link
    return statusFromErrno(errno, Request::open, path);
  }
  struct stat info {};
  if (::fstat(descriptor, &info) != 0) {
    const Status status = statusFromErrno(errno, Request::query, path);
    ::close(descriptor);
    return status;
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(descriptor);
    return Status::notRegularFile;
  }
  std::array<char, 4096> block{};
  Status answer = Status::ok;
  for (;;) {
    const auto got = retryOnInterrupt([&] { return ::read(descriptor, block.data(), block.size()); });
    if (got == -1) {
      answer = statusFromErrno(errno, Request::read, path);
      break;
    }
    if (got == 0) break;
    const auto room = limit - bytes.size();
    if (static_cast<std::size_t>(got) > room) {
      bytes.append(block.data(), room);
      tooLarge = true;
      break;
    }
    bytes.append(block.data(), static_cast<std::size_t>(got));
  }
  ::close(descriptor);
  return answer;
}

Status PosixOs::checksumOfFile(FileHandle handle, std::uint64_t& checksum) {
  Checksum bytes;
  std::array<char, 65536> block{};
  std::int64_t offset = 0;
  for (;;) {
    std::size_t got = 0;
    // The layer's own read, not the overridable one: a test layer's counts stay clean.
    if (const Status status = PosixOs::readFileAt(handle, offset, block.data(), block.size(), got);
        status != Status::ok) {
      return status;
    }
    if (got == 0) break;
    bytes.take(std::string_view(block.data(), got));
    offset += static_cast<std::int64_t>(got);
  }
  checksum = bytes.value();
  return Status::ok;
}

}  // namespace vorak::platform
