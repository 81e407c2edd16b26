// errno -> Status: every refusal of the system is sorted here, once.
//
// The reasons follow what the file services tell apart: file not found, path not
// found, access denied with or without a sharing or lock violation, no directory entry,
// no free handle, a full disk, and the critical device errors (not ready, write
// protected, input/output error).
#include "platform/posix_errno.h"

#include <sys/stat.h>

namespace vorak::platform {
namespace {

// Whether the directory that would hold `path` exists: the text before its last "/",
// the root for "/NAME", the current directory for a name without "/".
bool parentDirectoryExists(const std::string& path) {
  const auto slash = path.find_last_of('/');
  std::string parent;
  if (slash == std::string::npos) {
    parent = ".";
  } else if (slash == 0) {
    parent = "/";
  } else {
    parent = path.substr(0, slash);
  }
  struct stat info {};
  return ::stat(parent.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

Status statusFromErrno(int error, Request request, const std::string& path) {
  switch (error) {
    case 0:
      return Status::ok;

    case ENOENT:
      if (!path.empty() && !parentDirectoryExists(path)) return Status::pathNotFound;
      return Status::fileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return Status::pathNotFound;

    case EACCES:
    case EPERM:
    case EISDIR:
      return Status::accessDenied;

    // A file system mounted read-only is this system's write-protected disk.
    case EROFS:
      return Status::writeProtected;

    case ETXTBSY:
    case EBUSY:
      return Status::sharingViolation;
    case EAGAIN:
    case EDEADLK:
      return Status::lockViolation;

    case EMFILE:
    case ENFILE:
      return Status::noFreeHandle;

    // No room on the file system: a full disk for data, no entry for a new file.
    case ENOSPC:
    case EDQUOT:
      return request == Request::create || request == Request::open ? Status::noDirectoryEntry
                                                                    : Status::diskFull;
    case EFBIG:
      return request == Request::write || request == Request::close ? Status::diskFull
                                                                     : Status::other;

    case EIO:
      return Status::deviceIoError;
    case ENOMEDIUM:
    case ENXIO:
    case ENODEV:
      return Status::notReady;

    case ENOMEM:
      return Status::noMemory;

    default:
      return Status::other;
  }
}

}  // namespace vorak::platform
