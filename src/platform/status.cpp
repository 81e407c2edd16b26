// errno -> Status: every refusal of the system is sorted here, once.
//
// The reasons follow what the file services tell apart: file not found, path not
// found, access denied with or without a sharing or lock violation, no directory entry,
// no free handle, a full disk, and the critical device errors (not ready, write
// protected, input/output error).
#include "platform/status.h"

#include <cerrno>

#include <locale.h>
#include <string.h>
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

// The kind of answer that the system's error number `error` is for `request`.
StatusKind kindOf(int error, Request request, const std::string& path) {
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

// Whether `error` is the one reason that `kind` stands for, so that its text would only
// say the kind again: no such file for a file or path not found, no room for a full
// disk, and the like. A lock answered by EAGAIN is said by the kind better than by
// "Resource temporarily unavailable".
bool onlyRestatesKind(StatusKind kind, int error) {
  switch (kind) {
    case StatusKind::fileNotFound:
    case StatusKind::pathNotFound:
      return error == ENOENT;
    case StatusKind::diskFull:
      return error == ENOSPC;
    case StatusKind::deviceIoError:
      return error == EIO;
    case StatusKind::noFreeHandle:
      return error == EMFILE || error == ENFILE;
    case StatusKind::noMemory:
      return error == ENOMEM;
    case StatusKind::lockViolation:
      return error == EAGAIN || error == EWOULDBLOCK || error == EDEADLK;
    default:
      return false;
  }
}

}  // namespace

// In the C locale: the words of every message are English, whatever locale the program
// runs in.
std::string systemErrorText(int error) {
  static const locale_t plain = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  const char* text = plain != static_cast<locale_t>(0) ? ::strerror_l(error, plain) : nullptr;
  return text != nullptr ? std::string(text) : "error " + std::to_string(error);
}

Status statusFromErrno(int error, Request request, const std::string& path) {
  return Status(kindOf(error, request, path), error);
}

std::string Status::reason() const {
  if (kind_ == StatusKind::cutNotKept) return "the file system did not cut the file";
  if (systemError_ == 0 || kind_ == StatusKind::ok) return {};
  return systemErrorText(systemError_);
}

std::string Status::addedReason() const {
  if (onlyRestatesKind(kind_, systemError_)) return {};
  return reason();
}

}  // namespace vorak::platform
