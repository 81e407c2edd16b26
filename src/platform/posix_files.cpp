// The file calls of the POSIX layer: open, create, read, write, cut, close, the current
// directory, and the calls on the files held from the copy check on (the directory's
// lock, the positioned reads and writes of the put-back, identities by descriptor).
//
// Files are opened without restrictions of their own. Another program's hold on a file
// is honoured at open: after the open the file is probed for a conflicting lock, both
// record locks (fcntl, open file description and traditional) and whole-file locks
// (flock), and a conflict refuses the open with Status::lockViolation. Reading needs
// that nobody else holds a write lock; writing needs that nobody else holds any lock.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "platform/posix_errno.h"
#include "platform/posix_os.h"
#include "text/checksum.h"

namespace vorak::platform {
namespace {

constexpr int openFlags = O_CLOEXEC | O_NOCTTY;

// Closes a descriptor that is being given up after a refusal; its answer is of no use.
void discard(int descriptor) { ::close(descriptor); }

// Whether another holder has a record lock that conflicts with a lock of `type`
// (F_RDLCK: only write locks conflict; F_WRLCK: every lock conflicts) on the whole file.
bool recordLockConflicts(int descriptor, short type) {
  struct flock query {};
  query.l_type = type;
  query.l_whence = SEEK_SET;
  query.l_start = 0;
  query.l_len = 0;
#if VORAK_HAVE_OFD_LOCKS
  // Asked as an open file description, the query sees traditional locks of every
  // process and description locks of every other description.
  if (::fcntl(descriptor, F_OFD_GETLK, &query) == 0) return query.l_type != F_UNLCK;
  if (errno != EINVAL) return false;
  query = {};
  query.l_type = type;
  query.l_whence = SEEK_SET;
#endif
  // Older systems and POSIX: the traditional query sees the locks of other processes.
  if (::fcntl(descriptor, F_GETLK, &query) == 0) return query.l_type != F_UNLCK;
  return false;
}

// Whether another open file holds a whole-file lock that conflicts: a shared probe for
// reading, an exclusive one for writing, given back at once when it succeeds.
bool wholeFileLockConflicts(int descriptor, bool forWriting) {
  const int probe = (forWriting ? LOCK_EX : LOCK_SH) | LOCK_NB;
  if (retryOnInterrupt([&] { return ::flock(descriptor, probe); }) == 0) {
    ::flock(descriptor, LOCK_UN);
    return false;
  }
  return errno == EWOULDBLOCK;
}

// Whether another program's lock forbids this use of the file just opened.
bool heldByAnother(int descriptor, bool forWriting) {
  return recordLockConflicts(descriptor, forWriting ? F_WRLCK : F_RDLCK) ||
         wholeFileLockConflicts(descriptor, forWriting);
}

// What `info` says of a file.
FileIdentity identityOf(const struct stat& info) {
  FileIdentity identity;
  identity.device = static_cast<std::uint64_t>(info.st_dev);
  identity.inode = static_cast<std::uint64_t>(info.st_ino);
  identity.size = static_cast<std::int64_t>(info.st_size);
  constexpr std::int64_t perSecond = 1'000'000'000;
  identity.modified = static_cast<std::int64_t>(info.st_mtim.tv_sec) * perSecond + info.st_mtim.tv_nsec;
  identity.changed = static_cast<std::int64_t>(info.st_ctim.tv_sec) * perSecond + info.st_ctim.tv_nsec;
  identity.regular = S_ISREG(info.st_mode);
  return identity;
}

// Opens `path` with `flags` (and `mode` when it creates), refuses a directory, anything
// that is no regular file, and a file that another holds locked, and hands back the
// descriptor. The open does not wait: a FIFO would block it until another program opens
// the other end, so it is opened non-blocking, looked at, and refused.
Status openChecked(const std::string& path, int flags, Request request, bool forWriting,
                   FileHandle& handle) {
  handle = -1;
  const int descriptor = retryOnInterrupt(
      [&] { return ::open(path.c_str(), flags | openFlags | O_NONBLOCK, 0666); });
  if (descriptor == -1) {
    const int error = errno;
    // A FIFO without a reader refuses a non-blocking open for writing (ENXIO); whatever
    // else the answer, a name that is there but is no disk file is refused as such.
    struct stat info {};
    if (error == ENXIO && ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
      return Status::notRegularFile;
    }
    return statusFromErrno(error, request, path);
  }
  struct stat info {};
  if (::fstat(descriptor, &info) != 0) {
    const Status status = statusFromErrno(errno, request, path);
    discard(descriptor);
    return status;
  }
  // A directory opens for reading on POSIX; to the file services it is no file, and the
  // reason is the one a write would have met.
  if (S_ISDIR(info.st_mode)) {
    discard(descriptor);
    return statusFromErrno(EISDIR, request, path);
  }
  if (!S_ISREG(info.st_mode)) {
    discard(descriptor);
    return Status::notRegularFile;
  }
  // A regular file never blocks; the flag goes so that the file is used as any other.
  const int status = ::fcntl(descriptor, F_GETFL);
  if (status == -1 || ::fcntl(descriptor, F_SETFL, status & ~O_NONBLOCK) == -1) {
    const Status answer = statusFromErrno(errno, request, path);
    discard(descriptor);
    return answer;
  }
  if (heldByAnother(descriptor, forWriting)) {
    discard(descriptor);
    return Status::lockViolation;
  }
  handle = descriptor;
  return Status::ok;
}

// Whether the file `handle`, just cut, is `length` bytes long as the cut asked: a file
// system may answer a cut that it did not make.
Status cutKept(int handle, off_t length) {
  struct stat info {};
  if (::fstat(handle, &info) != 0) return statusFromErrno(errno, Request::write);
  return info.st_size == length ? Status(Status::ok) : Status(Status::cutNotKept);
}

}  // namespace

Status PosixOs::openForReading(const std::string& path, FileHandle& handle) {
  return openChecked(path, O_RDONLY, Request::open, false, handle);
}

Status PosixOs::openForWriting(const std::string& path, FileHandle& handle) {
  return openChecked(path, O_WRONLY, Request::open, true, handle);
}

Status PosixOs::createFile(const std::string& path, FileHandle& handle) {
  // The file is emptied only once it is known that nobody else holds it locked.
  const Status status = openChecked(path, O_WRONLY | O_CREAT, Request::create, true, handle);
  if (status != Status::ok) return status;
  Status cut = retryOnInterrupt([&] { return ::ftruncate(handle, 0); }) == 0
                   ? cutKept(handle, 0)
                   : statusFromErrno(errno, Request::write, path);
  if (cut != Status::ok) {
    discard(handle);
    handle = -1;
  }
  return cut;
}

Status PosixOs::readFile(FileHandle handle, char* buffer, std::size_t size,
                         std::size_t& delivered) {
  delivered = 0;
  const auto got = retryOnInterrupt([&] { return ::read(handle, buffer, size); });
  if (got == -1) return statusFromErrno(errno, Request::read);
  delivered = static_cast<std::size_t>(got);
  return Status::ok;
}

Status PosixOs::writeFile(FileHandle handle, const char* bytes, std::size_t size,
                          std::size_t& stored) {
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

Status PosixOs::truncateFile(FileHandle handle) {
  struct stat info {};
  if (::fstat(handle, &info) != 0) return statusFromErrno(errno, Request::write);
  // Only a regular file has a length to cut; for anything else it is a write of nothing.
  if (!S_ISREG(info.st_mode)) return Status::ok;
  const off_t position = ::lseek(handle, 0, SEEK_CUR);
  if (position == -1) return statusFromErrno(errno, Request::write);
  // A file of that length already needs no cut (and fusefat refuses one with EPERM).
  if (info.st_size == position) return Status::ok;
  if (retryOnInterrupt([&] { return ::ftruncate(handle, position); }) != 0) {
    return statusFromErrno(errno, Request::write);
  }
  return cutKept(handle, position);
}

Status PosixOs::closeFile(FileHandle handle) {
  // Linux frees the descriptor even when close is interrupted, so it is never retried.
  if (::close(handle) == 0 || errno == EINTR) return Status::ok;
  return statusFromErrno(errno, Request::close);
}

Status PosixOs::currentDirectory(std::string& directory) {
  std::string buffer(256, '\0');
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
      directory.assign(buffer.c_str());
      return Status::ok;
    }
    if (errno != ERANGE) return statusFromErrno(errno, Request::query);
    buffer.resize(buffer.size() * 2);
  }
}

Status PosixOs::fileStatus(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) return Status::ok;
  return statusFromErrno(errno, Request::query, path);
}

FoundName PosixOs::findFile(const std::string& path, const KnownDirectory* known) {
  return findOnDisk(path, known);
}

Status PosixOs::fileIdentity(const std::string& path, FileIdentity& identity) {
  identity = {};
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return statusFromErrno(errno, Request::query, path);
  identity = identityOf(info);
  return Status::ok;
}

Status PosixOs::handleIdentity(FileHandle handle, FileIdentity& identity) {
  identity = {};
  struct stat info {};
  if (::fstat(handle, &info) != 0) return statusFromErrno(errno, Request::query);
  identity = identityOf(info);
  return Status::ok;
}

Status PosixOs::removeFile(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return Status::ok;
  return statusFromErrno(errno, Request::create, path);
}

// ---- Files held from the copy check on ------------------------------------------------

Status PosixOs::lockDirectory(const std::string& directory, FileHandle& handle) {
  handle = -1;
  const int descriptor = retryOnInterrupt([&] {
    return ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
  });
  if (descriptor == -1) return statusFromErrno(errno, Request::open, directory);
  if (retryOnInterrupt([&] { return ::flock(descriptor, LOCK_EX | LOCK_NB); }) != 0) {
    const int error = errno;
    discard(descriptor);
    return error == EWOULDBLOCK ? Status(Status::lockViolation) : statusFromErrno(error, Request::open);
  }
  handle = descriptor;
  return Status::ok;
}

Status PosixOs::createNewFile(const std::string& path, FileHandle& handle) {
  // O_EXCL: a name that another program has taken meanwhile is never opened, let alone
  // emptied, and a symbolic link there is refused rather than followed.
  return openChecked(path, O_WRONLY | O_CREAT | O_EXCL, Request::create, true, handle);
}

Status PosixOs::duplicateHandle(FileHandle handle, FileHandle& copy) {
  copy = ::fcntl(handle, F_DUPFD_CLOEXEC, 0);
  if (copy == -1) return statusFromErrno(errno, Request::open);
  return Status::ok;
}

Status PosixOs::readFileAt(FileHandle handle, std::int64_t offset, char* buffer,
                           std::size_t size, std::size_t& delivered) {
  delivered = 0;
  const auto got = retryOnInterrupt(
      [&] { return ::pread(handle, buffer, size, static_cast<off_t>(offset)); });
  if (got == -1) return statusFromErrno(errno, Request::read);
  delivered = static_cast<std::size_t>(got);
  return Status::ok;
}

Status PosixOs::writeFileAt(FileHandle handle, std::int64_t offset, const char* bytes,
                            std::size_t size, std::size_t& stored) {
  stored = 0;
  while (stored < size) {
    const auto put = retryOnInterrupt([&] {
      return ::pwrite(handle, bytes + stored, size - stored,
                      static_cast<off_t>(offset + static_cast<std::int64_t>(stored)));
    });
    if (put == -1) return statusFromErrno(errno, Request::write);
    // A write that stores nothing and names no reason would go round for ever.
    if (put == 0) return Status::diskFull;
    stored += static_cast<std::size_t>(put);
  }
  return Status::ok;
}

Status PosixOs::cutFileAt(FileHandle handle, std::int64_t length) {
  // A file of that length already needs no cut (and fusefat refuses one with EPERM).
  struct stat info {};
  if (::fstat(handle, &info) == 0 && info.st_size == static_cast<off_t>(length)) return Status::ok;
  if (retryOnInterrupt([&] { return ::ftruncate(handle, static_cast<off_t>(length)); }) != 0) {
    return statusFromErrno(errno, Request::write);
  }
  return cutKept(handle, static_cast<off_t>(length));
}

Status PosixOs::syncFile(FileHandle handle) {
  if (retryOnInterrupt([&] { return ::fsync(handle); }) != 0) {
    return statusFromErrno(errno, Request::write);
  }
  return Status::ok;
}

Status PosixOs::entryIdentity(const std::string& path, FileIdentity& identity) {
  identity = {};
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return statusFromErrno(errno, Request::query, path);
  identity = identityOf(info);
  return Status::ok;
}

Status PosixOs::compareOpenFiles(FileHandle first, FileHandle second, bool& same,
                                 int& failedFile, std::uint64_t& checksum) {
  same = false;
  failedFile = 0;
  Checksum bytes;
  struct stat infoOne {};
  struct stat infoTwo {};
  if (::fstat(first, &infoOne) != 0) {
    failedFile = 1;
    return statusFromErrno(errno, Request::read);
  }
  if (::fstat(second, &infoTwo) != 0) {
    failedFile = 2;
    return statusFromErrno(errno, Request::read);
  }
  if (infoOne.st_size != infoTwo.st_size) return Status::ok;
  // The layer's own calls, not the overridable ones: a test layer's counts stay clean.
  std::array<char, 16384> blockOne{};
  std::array<char, 16384> blockTwo{};
  std::int64_t offset = 0;
  for (;;) {
    std::size_t gotOne = 0;
    if (const Status status =
            PosixOs::readFileAt(first, offset, blockOne.data(), blockOne.size(), gotOne);
        status != Status::ok) {
      failedFile = 1;
      return status;
    }
    // The second file is read to the same length, whatever its reads deliver; where the
    // first has ended, one byte more tells whether the second ends there too.
    const std::size_t wanted = gotOne == 0 ? 1 : gotOne;
    std::size_t gotTwo = 0;
    while (gotTwo < wanted) {
      std::size_t part = 0;
      if (const Status status =
              PosixOs::readFileAt(second, offset + static_cast<std::int64_t>(gotTwo),
                                  blockTwo.data() + gotTwo, wanted - gotTwo, part);
          status != Status::ok) {
        failedFile = 2;
        return status;
      }
      if (part == 0) break;
      gotTwo += part;
    }
    if (gotOne == 0) {
      same = gotTwo == 0;
      checksum = bytes.value();
      return Status::ok;
    }
    if (gotTwo != gotOne || std::memcmp(blockOne.data(), blockTwo.data(), gotOne) != 0) {
      return Status::ok;
    }
    bytes.take(std::string_view(blockOne.data(), gotOne));
    offset += static_cast<std::int64_t>(gotOne);
  }
}

}  // namespace vorak::platform
