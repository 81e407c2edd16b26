// The file calls of the system's layer: the calls on an open file (files.h) and on a
// path (paths.h).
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

#include <cerrno>
#include <cstdio>
#include <limits>
#include <utility>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/posix_errno.h"

namespace vorak::platform {
namespace {

constexpr int openFlags = O_CLOEXEC | O_NOCTTY;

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
  identity.modified =
      static_cast<std::int64_t>(info.st_mtim.tv_sec) * perSecond + info.st_mtim.tv_nsec;
  identity.changed =
      static_cast<std::int64_t>(info.st_ctim.tv_sec) * perSecond + info.st_ctim.tv_nsec;
  identity.regular = S_ISREG(info.st_mode);
  return identity;
}

// Opens `path` with `flags` (and mode 0666 when it creates), refuses a directory,
// anything that is no regular file, and a file that another holds locked, and hands
// over the descriptor in `file`. The open does not wait: a FIFO would block it until
// another program opens the other end, so it is opened non-blocking, looked at, and
// refused.
Status openChecked(const std::string& path, int flags, Request request, bool forWriting,
                   Descriptor& file) {
  file = Descriptor();
  Descriptor opened(
      retryOnInterrupt([&] { return ::open(path.c_str(), flags | openFlags | O_NONBLOCK, 0666); }));
  if (!opened) {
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
  if (::fstat(opened.get(), &info) != 0) return statusFromErrno(errno, request, path);
  // A directory opens for reading on POSIX; to the file services it is no file, and the
  // reason is the one a write would have met.
  if (S_ISDIR(info.st_mode)) return statusFromErrno(EISDIR, request, path);
  if (!S_ISREG(info.st_mode)) return Status::notRegularFile;
  // A regular file never blocks; the flag goes so that the file is used as any other.
  const int status = ::fcntl(opened.get(), F_GETFL);
  if (status == -1 || ::fcntl(opened.get(), F_SETFL, status & ~O_NONBLOCK) == -1) {
    return statusFromErrno(errno, request, path);
  }
  if (heldByAnother(opened.get(), forWriting)) return Status::lockViolation;
  file = std::move(opened);
  return Status::ok;
}

// Whether the file `handle`, just cut, is `length` bytes long as the cut asked: a file
// system may answer a cut that it did not make.
Status cutKept(int handle, off_t length) {
  struct stat info {};
  if (::fstat(handle, &info) != 0) return statusFromErrno(errno, Request::write);
  return info.st_size == length ? Status(Status::ok) : Status(Status::cutNotKept);
}

// Writes all of `size` bytes of `bytes` to `descriptor`, at `offset` where that is not
// negative (leaving the position as it is), going on after a short write.
Status writeAll(int descriptor, std::int64_t offset, const char* bytes, std::size_t size,
                std::size_t& stored) {
  stored = 0;
  while (stored < size) {
    const auto put = retryOnInterrupt([&] {
      return offset < 0 ? ::write(descriptor, bytes + stored, size - stored)
                        : ::pwrite(descriptor, bytes + stored, size - stored,
                                   static_cast<off_t>(offset + static_cast<std::int64_t>(stored)));
    });
    if (put == -1) return statusFromErrno(errno, Request::write);
    // A write that stores nothing and names no reason would go round for ever.
    if (put == 0) return Status::diskFull;
    stored += static_cast<std::size_t>(put);
  }
  return Status::ok;
}

// What the open file `descriptor` is.
Status identityOfDescriptor(int descriptor, FileIdentity& identity) {
  identity = {};
  struct stat info {};
  if (::fstat(descriptor, &info) != 0) return statusFromErrno(errno, Request::query);
  identity = identityOf(info);
  return Status::ok;
}

class SystemFiles final : public Files {
 public:
  Status readFile(const Descriptor& file, char* buffer, std::size_t size,
                  std::size_t& delivered) override {
    delivered = 0;
    const auto got = retryOnInterrupt([&] { return ::read(file.get(), buffer, size); });
    if (got == -1) return statusFromErrno(errno, Request::read);
    delivered = static_cast<std::size_t>(got);
    return Status::ok;
  }

  Status readFileAt(const Descriptor& file, std::int64_t offset, char* buffer, std::size_t size,
                    std::size_t& delivered) override {
    delivered = 0;
    const auto got = retryOnInterrupt(
        [&] { return ::pread(file.get(), buffer, size, static_cast<off_t>(offset)); });
    if (got == -1) return statusFromErrno(errno, Request::read);
    delivered = static_cast<std::size_t>(got);
    return Status::ok;
  }

  Status writeFile(const Descriptor& file, const char* bytes, std::size_t size,
                   std::size_t& stored) override {
    return writeAll(file.get(), -1, bytes, size, stored);
  }

  Status writeFileAt(const Descriptor& file, std::int64_t offset, const char* bytes,
                     std::size_t size, std::size_t& stored) override {
    return writeAll(file.get(), offset, bytes, size, stored);
  }

  Status truncateFile(const Descriptor& file) override {
    const int handle = file.get();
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

  Status cutFileAt(const Descriptor& file, std::int64_t length) override {
    const int handle = file.get();
    // A file of that length already needs no cut (and fusefat refuses one with EPERM).
    struct stat info {};
    if (::fstat(handle, &info) == 0 && info.st_size == static_cast<off_t>(length)) {
      return Status::ok;
    }
    if (retryOnInterrupt([&] { return ::ftruncate(handle, static_cast<off_t>(length)); }) != 0) {
      return statusFromErrno(errno, Request::write);
    }
    return cutKept(handle, static_cast<off_t>(length));
  }

  Status syncFile(const Descriptor& file) override {
    if (retryOnInterrupt([&] { return ::fsync(file.get()); }) != 0) {
      return statusFromErrno(errno, Request::write);
    }
    return Status::ok;
  }

  Status handleIdentity(const Descriptor& file, FileIdentity& identity) override {
    return identityOfDescriptor(file.get(), identity);
  }

  Status firstHole([[maybe_unused]] const Descriptor& file, std::int64_t& at) override {
    // Where the system cannot tell, no hole is known.
    at = std::numeric_limits<std::int64_t>::max();
#if VORAK_HAVE_SEEK_HOLE
    // The search moves the position: it is put back where it was.
    const off_t position = ::lseek(file.get(), 0, SEEK_CUR);
    if (position < 0) return Status::ok;
    const off_t hole = ::lseek(file.get(), 0, SEEK_HOLE);
    if (hole >= 0) at = hole;
    if (::lseek(file.get(), position, SEEK_SET) != position) {
      return statusFromErrno(errno, Request::query);
    }
#endif
    return Status::ok;
  }

  Status duplicateHandle(const Descriptor& file, Descriptor& copy) override {
    copy = Descriptor(::fcntl(file.get(), F_DUPFD_CLOEXEC, 0));
    if (!copy) return statusFromErrno(errno, Request::open);
    return Status::ok;
  }

  Status closeFile(Descriptor& file) override {
    const int error = file.close();
    return error == 0 ? Status(Status::ok) : statusFromErrno(error, Request::close);
  }
};

class SystemPaths final : public Paths {
 public:
  Status openForReading(const std::string& path, Descriptor& file) override {
    return openChecked(path, O_RDONLY, Request::open, false, file);
  }

  Status openForWriting(const std::string& path, Descriptor& file) override {
    return openChecked(path, O_WRONLY, Request::open, true, file);
  }

  Status createFile(const std::string& path, Descriptor& file) override {
    // The file is emptied only once it is known that nobody else holds it locked.
    Descriptor created;
    const Status status = openChecked(path, O_WRONLY | O_CREAT, Request::create, true, created);
    if (status != Status::ok) return status;
    const Status cut = retryOnInterrupt([&] { return ::ftruncate(created.get(), 0); }) == 0
                           ? cutKept(created.get(), 0)
                           : statusFromErrno(errno, Request::write, path);
    if (cut == Status::ok) file = std::move(created);
    return cut;
  }

  Status createNewFile(const std::string& path, Descriptor& file) override {
    // O_EXCL: a name that another program has taken meanwhile is never opened, let alone
    // emptied, and a symbolic link there is refused rather than followed.
    return openChecked(path, O_WRONLY | O_CREAT | O_EXCL, Request::create, true, file);
  }

  Status openEntryForReading(const std::string& path, Descriptor& file) override {
    file = Descriptor();
    // Not blocking on what the name is: a FIFO is refused, not waited on.
    Descriptor opened(retryOnInterrupt(
        [&] { return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | openFlags); }));
    if (!opened) {
      if (errno == ELOOP) return Status::notRegularFile;  // a symbolic link
      return statusFromErrno(errno, Request::open, path);
    }
    struct stat info {};
    if (::fstat(opened.get(), &info) != 0) return statusFromErrno(errno, Request::query, path);
    if (!S_ISREG(info.st_mode)) return Status::notRegularFile;
    file = std::move(opened);
    return Status::ok;
  }

  Status fileIdentity(const std::string& path, FileIdentity& identity) override {
    identity = {};
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return statusFromErrno(errno, Request::query, path);
    identity = identityOf(info);
    return Status::ok;
  }

  Status entryIdentity(const std::string& path, FileIdentity& identity) override {
    identity = {};
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return statusFromErrno(errno, Request::query, path);
    identity = identityOf(info);
    return Status::ok;
  }

  Status removeFile(const std::string& path) override {
    if (::unlink(path.c_str()) == 0) return Status::ok;
    return statusFromErrno(errno, Request::create, path);
  }

  Status renameFile(const std::string& from, const std::string& to) override {
    if (::rename(from.c_str(), to.c_str()) == 0) return Status::ok;
    return statusFromErrno(errno, Request::write, to);
  }
};

constinit SystemFiles systemFilesLayer;
constinit SystemPaths systemPathsLayer;

}  // namespace

template <>
constinit Files* InForce<Files>::slot = &systemFilesLayer;
template <>
constinit Paths* InForce<Paths>::slot = &systemPathsLayer;

Files& systemFiles() { return systemFilesLayer; }

Paths& systemPaths() { return systemPathsLayer; }

}  // namespace vorak::platform
