// Directories, for the file names and the copy check: the current one, the look-up of a
// name in any letter case, the run's lock, and a sync of the names. The system's layer
// is in posix_directories.cpp.
#pragma once

#include <string>

#include "platform/descriptor.h"
#include "platform/layer.h"
#include "platform/name_lookup.h"
#include "platform/status.h"

namespace vorak::platform {

// The calls on directories.
class Directories {
 public:
  virtual ~Directories() = default;

  // The process's current directory, absolute, with "/" separators.
  virtual Status currentDirectory(std::string& directory) = 0;
  // The entry that `path` names in any letter case (name_lookup.h), from `known` on where
  // it lies in that directory: the path every open is to use, in its spelling on disk, or
  // the entries that make the name ambiguous, or the directory that could not be read.
  virtual FoundName findFile(const std::string& path, const KnownDirectory* known) = 0;
  // Takes an exclusive lock on `directory` for as long as `lock` stays open (flock on a
  // descriptor of its own, not inherited): lockViolation when another process holds it;
  // fileNotFound or pathNotFound when there is no such directory.
  virtual Status lockDirectory(const std::string& directory, Descriptor& lock) = 0;
  // Waits until the names in `directory` (made, removed or renamed there) are on the
  // disk; ok also where the file system cannot sync a directory and keeps them anyway. A
  // directory that may not be read is held by a sync of the whole system.
  virtual Status syncDirectory(const std::string& directory) = 0;
};

template <>
Directories* InForce<Directories>::slot;

// The directory calls in force.
inline Directories& directories() { return InForce<Directories>::layer(); }

// The system's own.
Directories& systemDirectories();

}  // namespace vorak::platform
