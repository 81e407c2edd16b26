#include "support/fault_os.h"

#include <algorithm>
#include <new>

namespace vorak::testing {

using platform::FileHandle;
using platform::SpawnOutcome;
using platform::Status;

const char* callName(FaultCall call) {
  switch (call) {
    case FaultCall::openForReading: return "openForReading";
    case FaultCall::openForWriting: return "openForWriting";
    case FaultCall::createFile: return "createFile";
    case FaultCall::readFile: return "readFile";
    case FaultCall::writeFile: return "writeFile";
    case FaultCall::truncateFile: return "truncateFile";
    case FaultCall::closeFile: return "closeFile";
    case FaultCall::currentDirectory: return "currentDirectory";
    case FaultCall::runProgram: return "runProgram";
    case FaultCall::fileIdentity: return "fileIdentity";
    case FaultCall::compareFiles: return "compareFiles";
    case FaultCall::duplicateHandle: return "duplicateHandle";
    case FaultCall::syncFile: return "syncFile";
    case FaultCall::syncDirectory: return "syncDirectory";
    case FaultCall::replaceFile: return "replaceFile";
  }
  return "?";
}

const char* statusName(Status status) {
  switch (status) {
    case Status::ok: return "ok";
    case Status::fileNotFound: return "fileNotFound";
    case Status::pathNotFound: return "pathNotFound";
    case Status::accessDenied: return "accessDenied";
    case Status::sharingViolation: return "sharingViolation";
    case Status::lockViolation: return "lockViolation";
    case Status::noDirectoryEntry: return "noDirectoryEntry";
    case Status::noFreeHandle: return "noFreeHandle";
    case Status::diskFull: return "diskFull";
    case Status::notReady: return "notReady";
    case Status::writeProtected: return "writeProtected";
    case Status::deviceIoError: return "deviceIoError";
    case Status::noMemory: return "noMemory";
    case Status::notRegularFile: return "notRegularFile";
    case Status::cutNotKept: return "cutNotKept";
    case Status::other: return "other";
  }
  return "?";
}

std::string faultName(const Fault& fault) {
  if (fault.call == FaultCall::runProgram) {
    return fault.spawnOutcome == SpawnOutcome::noMemory ? "a start refused for lack of memory"
                                                        : "a refused start";
  }
  if (fault.throwsBadAlloc) return "std::bad_alloc thrown";
  if (fault.call == FaultCall::compareFiles && fault.status == Status::ok) return "files that differ";
  std::string name = statusName(fault.status);
  if (fault.storeHalf) name += " after storing half the bytes";
  if (fault.storeBytes) name += " after storing " + std::to_string(*fault.storeBytes) + " bytes";
  return name;
}

Fault refusal(FaultCall call, Status status, int nth, bool persistent) {
  Fault fault;
  fault.call = call;
  fault.nth = nth;
  fault.persistent = persistent;
  fault.status = status;
  return fault;
}

void FaultOs::fail(FaultCall call, int nth, Status status, bool persistent) {
  plan(refusal(call, status, nth, persistent));
}

void FaultOs::shortWrite(int nth, std::size_t storeBytes, bool persistent) {
  Fault fault = refusal(FaultCall::writeFile, Status::diskFull, nth, persistent);
  fault.storeBytes = storeBytes;
  plan(fault);
}

void FaultOs::failSpawn(int nth, SpawnOutcome outcome, bool persistent) {
  Fault fault = refusal(FaultCall::runProgram, Status::other, nth, persistent);
  fault.spawnOutcome = outcome;
  plan(fault);
}

const Fault* FaultOs::next(FaultCall call, const std::string& path, bool closeAfterCreate,
                           bool putBack) {
  const int all = ++counts_[index(call)];
  const int atPlace = putBack ? ++putBackCounts_[index(call)] : 0;
  for (const auto& fault : faults_) {
    if (fault.call != call || (fault.putBackOnly && !putBack)) continue;
    const int count = fault.putBackOnly ? atPlace : all;
    if (count == fault.nth || (fault.persistent && count > fault.nth)) {
      met_.push_back({call, path, closeAfterCreate});
      if (fault.throwsBadAlloc) throw std::bad_alloc();
      return &fault;
    }
  }
  return nullptr;
}

Status FaultOs::opened(Status status, const std::string& path, FileHandle handle) {
  if (status == Status::ok) paths_[handle] = path;
  return status;
}

std::string FaultOs::pathOf(FileHandle handle) const {
  const auto found = paths_.find(handle);
  return found == paths_.end() ? std::string() : found->second;
}

Status FaultOs::openForReading(const std::string& path, FileHandle& handle) {
  if (const Fault* fault = next(FaultCall::openForReading, path)) {
    handle = -1;
    return fault->status;
  }
  return opened(FakeClockOs::openForReading(path, handle), path, handle);
}

Status FaultOs::openForWriting(const std::string& path, FileHandle& handle) {
  if (const Fault* fault = next(FaultCall::openForWriting, path)) {
    handle = -1;
    return fault->status;
  }
  return opened(FakeClockOs::openForWriting(path, handle), path, handle);
}

Status FaultOs::createFile(const std::string& path, FileHandle& handle) {
  if (const Fault* fault = next(FaultCall::createFile, path)) {
    handle = -1;
    return fault->status;
  }
  const Status status = opened(FakeClockOs::createFile(path, handle), path, handle);
  if (status == Status::ok) justCreated_ = handle;
  return status;
}

Status FaultOs::readFile(FileHandle handle, char* buffer, std::size_t size,
                         std::size_t& delivered) {
  if (const Fault* fault = next(FaultCall::readFile, pathOf(handle))) {
    delivered = 0;
    return fault->status;
  }
  return FakeClockOs::readFile(handle, buffer, readSizes.next(size), delivered);
}

Status FaultOs::writeFile(FileHandle handle, const char* bytes, std::size_t size,
                          std::size_t& stored) {
  if (const Fault* fault = next(FaultCall::writeFile, pathOf(handle))) {
    stored = 0;
    if (fault->storeBytes || fault->storeHalf) {
      const std::size_t part = fault->storeHalf ? size / 2 : std::min(size, *fault->storeBytes);
      const Status status = FakeClockOs::writeFile(handle, bytes, part, stored);
      if (status != Status::ok) return status;
    }
    return fault->status;
  }
  return FakeClockOs::writeFile(handle, bytes, size, stored);
}

Status FaultOs::truncateFile(FileHandle handle) {
  if (const Fault* fault = next(FaultCall::truncateFile, pathOf(handle))) return fault->status;
  return FakeClockOs::truncateFile(handle);
}

Status FaultOs::closeFile(FileHandle handle) {
  const bool afterCreate = handle == justCreated_;
  const Fault* fault = next(FaultCall::closeFile, pathOf(handle), afterCreate);
  // The handle is gone whatever the answer.
  const Status status = FakeClockOs::closeFile(handle);
  paths_.erase(handle);
  if (afterCreate) justCreated_ = -1;
  return fault != nullptr ? fault->status : status;
}

Status FaultOs::currentDirectory(std::string& directory) {
  if (const Fault* fault = next(FaultCall::currentDirectory, {})) return fault->status;
  return FakeClockOs::currentDirectory(directory);
}

Status FaultOs::fileIdentity(const std::string& path, platform::FileIdentity& identity) {
  if (const Fault* fault = next(FaultCall::fileIdentity, path)) return fault->status;
  return FakeClockOs::fileIdentity(path, identity);
}

Status FaultOs::createNewFile(const std::string& path, FileHandle& handle) {
  if (const Fault* fault = next(FaultCall::createFile, path)) {
    handle = -1;
    return fault->status;
  }
  return opened(FakeClockOs::createNewFile(path, handle), path, handle);
}

Status FaultOs::duplicateHandle(FileHandle handle, FileHandle& copy) {
  if (const Fault* fault = next(FaultCall::duplicateHandle, pathOf(handle))) {
    copy = -1;
    return fault->status;
  }
  return opened(FakeClockOs::duplicateHandle(handle, copy), pathOf(handle), copy);
}

Status FaultOs::readFileAt(FileHandle handle, std::int64_t offset, char* buffer,
                           std::size_t size, std::size_t& delivered) {
  if (const Fault* fault = next(FaultCall::readFile, pathOf(handle), false, true)) {
    delivered = 0;
    return fault->status;
  }
  return FakeClockOs::readFileAt(handle, offset, buffer, readSizes.next(size), delivered);
}

Status FaultOs::writeFileAt(FileHandle handle, std::int64_t offset, const char* bytes,
                            std::size_t size, std::size_t& stored) {
  if (const Fault* fault = next(FaultCall::writeFile, pathOf(handle), false, true)) {
    stored = 0;
    if (fault->storeBytes || fault->storeHalf) {
      const std::size_t part = fault->storeHalf ? size / 2 : std::min(size, *fault->storeBytes);
      const Status status = FakeClockOs::writeFileAt(handle, offset, bytes, part, stored);
      if (status != Status::ok) return status;
    }
    return fault->status;
  }
  return FakeClockOs::writeFileAt(handle, offset, bytes, size, stored);
}

Status FaultOs::cutFileAt(FileHandle handle, std::int64_t length) {
  if (const Fault* fault = next(FaultCall::truncateFile, pathOf(handle), false, true)) {
    return fault->status;
  }
  return FakeClockOs::cutFileAt(handle, length);
}

Status FaultOs::syncFile(FileHandle handle) {
  if (const Fault* fault = next(FaultCall::syncFile, pathOf(handle))) return fault->status;
  return FakeClockOs::syncFile(handle);
}

Status FaultOs::syncDirectory(const std::string& directory) {
  if (const Fault* fault = next(FaultCall::syncDirectory, {})) return fault->status;
  return FakeClockOs::syncDirectory(directory);
}

Status FaultOs::replaceFileDurably(const std::string& path, std::string_view bytes) {
  if (const Fault* fault = next(FaultCall::replaceFile, path)) return fault->status;
  return FakeClockOs::replaceFileDurably(path, bytes);
}

Status FaultOs::readSmallFile(const std::string& path, std::size_t limit, std::string& bytes,
                              bool& tooLarge) {
  if (const Fault* fault = next(FaultCall::readFile, path)) {
    bytes.clear();
    tooLarge = false;
    return fault->status;
  }
  return FakeClockOs::readSmallFile(path, limit, bytes, tooLarge);
}

Status FaultOs::checksumOfFile(FileHandle handle, std::uint64_t& checksum) {
  if (const Fault* fault = next(FaultCall::readFile, pathOf(handle))) return fault->status;
  return FakeClockOs::checksumOfFile(handle, checksum);
}

Status FaultOs::entryIdentity(const std::string& path, platform::FileIdentity& identity) {
  if (const Fault* fault = next(FaultCall::fileIdentity, path)) return fault->status;
  return FakeClockOs::entryIdentity(path, identity);
}

Status FaultOs::compareOpenFiles(FileHandle first, FileHandle second, bool& same,
                                 int& failedFile, std::uint64_t& checksum) {
  if (const Fault* fault = next(FaultCall::compareFiles, pathOf(second))) {
    same = false;
    failedFile = fault->status == Status::ok ? 0 : 2;
    return fault->status;
  }
  return FakeClockOs::compareOpenFiles(first, second, same, failedFile, checksum);
}

SpawnOutcome FaultOs::runProgram(const std::string& program,
                                 const std::vector<std::string>& arguments,
                                 const std::function<void(std::string_view)>& output) {
  if (const Fault* fault = next(FaultCall::runProgram, program)) return fault->spawnOutcome;
  return FakeClockOs::runProgram(program, arguments, output);
}

}  // namespace vorak::testing
