// Files reached by their paths, for the services that open, make, look at and remove
// them. The system's layer is in posix_files.cpp.
#pragma once

#include <string>

#include "platform/descriptor.h"
#include "platform/files.h"
#include "platform/layer.h"
#include "platform/status.h"

namespace vorak::platform {

// The calls on a path. An open refuses a directory, anything that is no regular file
// (without waiting on a FIFO) and a file that another program holds locked against this
// use: reading needs that nobody else holds a write lock, writing that nobody holds any.
class Paths {
 public:
  virtual ~Paths() = default;

  // Opens an existing file for reading only.
  virtual Status openForReading(const std::string& path, Descriptor& file) = 0;
  // Opens an existing file for writing only, without shortening it.
  virtual Status openForWriting(const std::string& path, Descriptor& file) = 0;
  // Creates a file with normal attributes (or empties an existing one, cutNotKept where
  // it stays longer), open for writing.
  virtual Status createFile(const std::string& path, Descriptor& file) = 0;
  // Creates a new file, open for writing; refused (Status::other where nothing else
  // says why) when the name exists already, a symbolic link included.
  virtual Status createNewFile(const std::string& path, Descriptor& file) = 0;
  // Opens the entry `path` itself for reading: notRegularFile for a symbolic link or
  // anything else that is no regular file; no lock is looked for.
  virtual Status openEntryForReading(const std::string& path, Descriptor& file) = 0;
  // What the path names (links followed), without opening it: ok with `identity` set,
  // or fileNotFound, pathNotFound or the refusal met.
  virtual Status fileIdentity(const std::string& path, FileIdentity& identity) = 0;
  // What the entry `path` is itself (a symbolic link is not followed): ok with
  // `identity` set, or fileNotFound, pathNotFound or the refusal met.
  virtual Status entryIdentity(const std::string& path, FileIdentity& identity) = 0;
  // Removes the file's name.
  virtual Status removeFile(const std::string& path) = 0;
  // Gives the file `from` the name `to` in one step, in place of any file named so.
  virtual Status renameFile(const std::string& from, const std::string& to) = 0;
};

template <>
Paths* InForce<Paths>::slot;

// The path calls in force.
inline Paths& paths() { return InForce<Paths>::layer(); }

// The system's own.
Paths& systemPaths();

}  // namespace vorak::platform
