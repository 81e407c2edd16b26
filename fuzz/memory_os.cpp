/*
 * Serves one file out of memory, so that code written against the platform's file calls reads the
 * bytes of contents instead of a disk. An open takes the single slot whatever path it is given,
 * the reads copy from contents in pieces limited by readSizes, and closeFile frees the slot for
 * the next open. Calls that would create, change, rename or remove a file are refused, while the
 * sync calls succeed without doing anything.
 */
#include "memory_os.h"

#include <fcntl.h>

#include <algorithm>
#include <cstring>

namespace vorak::fuzz {

using platform::Descriptor;
using platform::Status;

Status MemoryOs::openForReading(const std::string&, Descriptor& file) {
  // One file at a time: a second open would share the read position.
  if (open_) {
    file = Descriptor();
    return Status::sharingViolation;
  }
  // A descriptor of /dev/null stands for the file: its number tells the file's calls
  // apart, and it closes like any other.
  file = Descriptor(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  // The slot is marked taken only after this check, so a failed open leaves it free for another
  // try.
  if (!file) return Status::noFreeHandle;
  open_ = true;
  position_ = 0;
  number_ = file.get();
  return Status::ok;
}

Status MemoryOs::openForWriting(const std::string&, Descriptor& file) {
  file = Descriptor();
  return Status::accessDenied;
}

Status MemoryOs::createFile(const std::string&, Descriptor& file) {
  file = Descriptor();
  return Status::accessDenied;
}

Status MemoryOs::createNewFile(const std::string&, Descriptor& file) {
  file = Descriptor();
  return Status::accessDenied;
}

Status MemoryOs::openEntryForReading(const std::string& path, Descriptor& file) {
  return openForReading(path, file);
}

// Lookups by path find nothing, even for a path that openForReading would accept; only
// handleIdentity describes the open file.
Status MemoryOs::fileIdentity(const std::string&, platform::FileIdentity& identity) {
  identity = {};
  return Status::fileNotFound;
}

Status MemoryOs::entryIdentity(const std::string&, platform::FileIdentity& identity) {
  identity = {};
  return Status::fileNotFound;
}

Status MemoryOs::removeFile(const std::string&) { return Status::accessDenied; }

Status MemoryOs::renameFile(const std::string&, const std::string&) { return Status::accessDenied; }

Status MemoryOs::readFile(const Descriptor& file, char* buffer, std::size_t size,
                          std::size_t& delivered) {
  // Counts calls, refused ones and those at the end of the file included.
  ++reads;
  delivered = 0;
  if (!isTheFile(file)) return Status::other;
  // While the file is open, contents must not become shorter than position_: the subtraction is
  // unsigned and would wrap to a huge size. At the end the remainder is 0, so the call answers ok
  // with nothing delivered.
  const std::size_t part = std::min(readSizes.next(size), contents.size() - position_);
  if (part != 0) std::memcpy(buffer, contents.data() + position_, part);
  position_ += part;
  delivered = part;
  return Status::ok;
}

Status MemoryOs::readFileAt(const Descriptor& file, std::int64_t offset, char* buffer,
                            std::size_t size, std::size_t& delivered) {
  ++reads;
  delivered = 0;
  if (!isTheFile(file) || offset < 0) return Status::other;
  // An offset past the end is pulled back to it: with 10 bytes and offset 12, from is 10 and part
  // is 0, an ok answer with nothing delivered. position_ is neither used nor moved here.
  const auto from = std::min(static_cast<std::size_t>(offset), contents.size());
  const std::size_t part = std::min(readSizes.next(size), contents.size() - from);
  if (part != 0) std::memcpy(buffer, contents.data() + from, part);
  delivered = part;
  return Status::ok;
}

Status MemoryOs::writeFile(const Descriptor&, const char*, std::size_t, std::size_t& stored) {
  stored = 0;
  return Status::accessDenied;
}

Status MemoryOs::writeFileAt(const Descriptor&, std::int64_t, const char*, std::size_t,
                             std::size_t& stored) {
  stored = 0;
  return Status::accessDenied;
}

Status MemoryOs::truncateFile(const Descriptor&) { return Status::accessDenied; }

Status MemoryOs::cutFileAt(const Descriptor&, std::int64_t) { return Status::accessDenied; }

Status MemoryOs::syncFile(const Descriptor&) { return Status::ok; }

Status MemoryOs::handleIdentity(const Descriptor& file, platform::FileIdentity& identity) {
  identity = {};
  if (!isTheFile(file)) return Status::other;
  identity.size = static_cast<std::int64_t>(contents.size());
  identity.regular = true;
  return Status::ok;
}

Status MemoryOs::firstHole(const Descriptor& file, std::int64_t& at) {
  if (!isTheFile(file)) return Status::other;
  // The end of contents is the answer, as the bytes in memory have no gap before it.
  at = static_cast<std::int64_t>(contents.size());
  return Status::ok;
}

Status MemoryOs::duplicateHandle(const Descriptor&, Descriptor& copy) {
  copy = Descriptor();
  return Status::noFreeHandle;
}

Status MemoryOs::closeFile(Descriptor& file) {
  if (!isTheFile(file)) return Status::other;
  open_ = false;
  // The number is forgotten with the close, since the system may give it to an unrelated
  // descriptor next.
  number_ = -1;
  file.close();
  return Status::ok;
}

Status MemoryOs::currentDirectory(std::string& answer) {
  answer = directory;
  return Status::ok;
}

Status MemoryOs::lockDirectory(const std::string&, Descriptor& lock) {
  lock = Descriptor();
  return Status::accessDenied;
}

Status MemoryOs::syncDirectory(const std::string&) { return Status::ok; }

}  // namespace vorak::fuzz
