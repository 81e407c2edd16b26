// An open file, for the services that read and write files: the calls on a descriptor.
// The system's layer is in posix_files.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/descriptor.h"
#include "platform/layer.h"
#include "platform/status.h"

namespace vorak::platform {

// What a file is on its device, as stat reports it: which file (device and inode), and
// its size and times, so that a later look can tell whether it changed.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;      // bytes
  std::int64_t modified = 0;  // last change of the data, nanoseconds since the epoch
  std::int64_t changed = 0;   // last change of the data or the entry, likewise
  bool regular = false;       // a regular file (not a FIFO, socket, device or directory)

  // Whether both name the same file, whatever its names.
  bool sameFile(const FileIdentity& other) const {
    return device == other.device && inode == other.inode;
  }
  bool operator==(const FileIdentity&) const = default;
};

// The calls on an open file.
class Files {
 public:
  virtual ~Files() = default;

  // Reads at most `size` bytes at the file's position; `delivered` 0 with Status::ok is
  // the end of the file.
  virtual Status readFile(const Descriptor& file, char* buffer, std::size_t size,
                          std::size_t& delivered) = 0;
  // Reads at most `size` bytes from `offset` (bytes from the start), leaving the file's
  // position as it is; `delivered` 0 with Status::ok is the end of the file.
  virtual Status readFileAt(const Descriptor& file, std::int64_t offset, char* buffer,
                            std::size_t size, std::size_t& delivered) = 0;
  // Writes `size` bytes at the position; a full disk answers Status::diskFull with
  // `stored` < `size`.
  virtual Status writeFile(const Descriptor& file, const char* bytes, std::size_t size,
                           std::size_t& stored) = 0;
  // Writes `size` bytes at `offset`, leaving the position as it is; a full disk answers
  // Status::diskFull with `stored` < `size`.
  virtual Status writeFileAt(const Descriptor& file, std::int64_t offset, const char* bytes,
                             std::size_t size, std::size_t& stored) = 0;
  // Cuts the file at its position (DOS: a write of zero bytes), and reads its size back:
  // cutNotKept where the file system answered the cut but did not make it.
  virtual Status truncateFile(const Descriptor& file) = 0;
  // Makes the file `length` bytes long, and reads its size back: cutNotKept where the
  // file system answered the cut but did not make it.
  virtual Status cutFileAt(const Descriptor& file, std::int64_t length) = 0;
  // Waits until the file's bytes are on the disk.
  virtual Status syncFile(const Descriptor& file) = 0;
  // What the open file is.
  virtual Status handleIdentity(const Descriptor& file, FileIdentity& identity) = 0;
  // Where the first hole of the file begins (a range that holds no data and reads as
  // zeros, as a cut and a write past the end leave one), leaving the position as it is;
  // where it has none, its size or more (more where the system cannot tell).
  virtual Status firstHole(const Descriptor& file, std::int64_t& at) = 0;
  // A second descriptor of the open file (the same file and position), owned apart.
  virtual Status duplicateHandle(const Descriptor& file, Descriptor& copy) = 0;
  // Closes the file; the descriptor is gone whatever the answer.
  virtual Status closeFile(Descriptor& file) = 0;
};

template <>
Files* InForce<Files>::slot;

// The open-file calls in force.
inline Files& files() { return InForce<Files>::layer(); }

// The system's own.
Files& systemFiles();

}  // namespace vorak::platform
