#include "memory_os.h"

#include <algorithm>
#include <cstring>

namespace vorak::fuzz {

using platform::FileHandle;
using platform::Status;

namespace {
// The handle of the one file; any number the services never look into.
constexpr FileHandle memoryHandle = 1000;
}  // namespace

Status MemoryOs::openForReading(const std::string&, FileHandle& handle) {
  // One file at a time: a second open would share the read position.
  if (open_) {
    handle = -1;
    return Status::sharingViolation;
  }
  open_ = true;
  position_ = 0;
  handle = memoryHandle;
  return Status::ok;
}

Status MemoryOs::openForWriting(const std::string&, FileHandle& handle) {
  handle = -1;
  return Status::accessDenied;
}

Status MemoryOs::createFile(const std::string&, FileHandle& handle) {
  handle = -1;
  return Status::accessDenied;
}

Status MemoryOs::readFile(FileHandle handle, char* buffer, std::size_t size,
                          std::size_t& delivered) {
  ++reads;
  delivered = 0;
  if (handle != memoryHandle || !open_) return Status::other;
  const std::size_t part = std::min(readSizes.next(size), contents.size() - position_);
  if (part != 0) std::memcpy(buffer, contents.data() + position_, part);
  position_ += part;
  delivered = part;
  return Status::ok;
}

Status MemoryOs::writeFile(FileHandle, const char*, std::size_t, std::size_t& stored) {
  stored = 0;
  return Status::accessDenied;
}

Status MemoryOs::truncateFile(FileHandle) { return Status::accessDenied; }

Status MemoryOs::closeFile(FileHandle handle) {
  if (handle != memoryHandle || !open_) return Status::other;
  open_ = false;
  return Status::ok;
}

Status MemoryOs::currentDirectory(std::string& answer) {
  answer = directory;
  return Status::ok;
}

}  // namespace vorak::fuzz
