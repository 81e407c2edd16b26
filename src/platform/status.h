// What the system answers to a request, sorted once: every errno becomes one of the
// kinds of refusal the programs tell apart, with the system's own words for it. Shared by
// vorak and vorak-cmd, which each give the kinds numbers of their own.
#pragma once

#include <string>

namespace vorak::platform {

// The kinds of answer the system gives to a request, as the file services tell them
// apart. Every errno is sorted into one of these once, in status.cpp.
enum class StatusKind {
  ok,
  fileNotFound,      // the file does not exist, its directory does
  pathNotFound,      // a directory on the way does not exist or is no directory
  accessDenied,      // refused for any reason other than those below
  sharingViolation,  // another program holds the file under a sharing restriction
  lockViolation,     // another program holds a lock on the file
  noDirectoryEntry,  // no entry can be made in the directory
  noFreeHandle,      // the process or the system has no descriptor left
  diskFull,          // a write stored fewer bytes than asked: full disk or size limit
  notReady,          // critical device error: the device is not ready
  writeProtected,    // critical device error: the medium is read-only
  deviceIoError,     // critical device error: input/output error
  noMemory,          // the system lacks memory for the request
  notRegularFile,    // a FIFO, socket or device where a disk file is needed
  cutNotKept,        // a cut answered as made, but the file's size says it was not
  other,             // any other refusal
};

// What the system answered to a request: its kind, which the services act on, and the
// system's own reason where it gave one, which a message passes on to the user. It
// stands wherever a kind does (`Status::ok`, `status == Status::diskFull`, a switch).
class Status {
 public:
  using enum StatusKind;

  constexpr Status(StatusKind kind = StatusKind::ok) : kind_(kind) {}
  // An answer of `kind` for which the system gave the error number `systemError`.
  constexpr Status(StatusKind kind, int systemError) : kind_(kind), systemError_(systemError) {}

  constexpr operator StatusKind() const { return kind_; }
  constexpr explicit operator int() const { return static_cast<int>(kind_); }
  constexpr StatusKind kind() const { return kind_; }

  // The system's own words for the answer ("Permission denied", "Is a directory",
  // "No space left on device"); empty where it gave no error number (a refusal the layer
  // made itself). In English whatever the locale, as the rest of every message is.
  std::string reason() const;
  // The same where they say more than the kind ("Disk quota exceeded" for a full disk);
  // empty where they only say the kind again (no such file for fileNotFound), for a
  // message that names the kind already.
  std::string addedReason() const;

 private:
  StatusKind kind_;
  int systemError_ = 0;  // the error number the system answered; 0 for none
};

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

// The system's own words for the error number `error` ("Permission denied"), in English
// whatever the locale.
std::string systemErrorText(int error);

}  // namespace vorak::platform
