#include "support/fault_os.h"

#include <algorithm>
#include <new>

namespace vorak::testing {

using platform::Descriptor;
using platform::SpawnOutcome;
using platform::Status;

const char* callName(FaultCall call) {
  switch (call) {
    case FaultCall::openForReading:
      return "openForReading";
    case FaultCall::openForWriting:
      return "openForWriting";
    case FaultCall::createFile:
      return "createFile";
    case FaultCall::readFile:
      return "readFile";
    case FaultCall::writeFile:
      return "writeFile";
    case FaultCall::truncateFile:
      return "truncateFile";
    case FaultCall::closeFile:
      return "closeFile";
    case FaultCall::currentDirectory:
      return "currentDirectory";
    case FaultCall::runProgram:
      return "runProgram";
    case FaultCall::fileIdentity:
      return "fileIdentity";
    case FaultCall::duplicateHandle:
      return "duplicateHandle";
    case FaultCall::syncFile:
      return "syncFile";
    case FaultCall::syncDirectory:
      return "syncDirectory";
    case FaultCall::renameFile:
      return "renameFile";
  }
  return "?";
}

const char* statusName(Status status) {
  switch (status) {
    case Status::ok:
      return "ok";
    case Status::fileNotFound:
      return "fileNotFound";
    case Status::pathNotFound:
      return "pathNotFound";
    case Status::accessDenied:
      return "accessDenied";
    case Status::sharingViolation:
      return "sharingViolation";
    case Status::lockViolation:
      return "lockViolation";
    case Status::noDirectoryEntry:
      return "noDirectoryEntry";
    case Status::noFreeHandle:
      return "noFreeHandle";
    case Status::diskFull:
      return "diskFull";
    case Status::notReady:
      return "notReady";
    case Status::writeProtected:
      return "writeProtected";
    case Status::deviceIoError:
      return "deviceIoError";
    case Status::noMemory:
      return "noMemory";
    case Status::notRegularFile:
      return "notRegularFile";
    case Status::cutNotKept:
      return "cutNotKept";
    case Status::other:
      return "other";
  }
  return "?";
}

std::string faultName(const Fault& fault) {
  if (fault.call == FaultCall::runProgram) {
    return fault.spawnOutcome == SpawnOutcome::noMemory ? "a start refused for lack of memory"
                                                        : "a refused start";
  }
  if (fault.throwsBadAlloc) return "std::bad_alloc thrown";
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

void FaultLayer::fail(FaultCall call, int nth, Status status, bool persistent) {
  plan(refusal(call, status, nth, persistent));
}

void FaultLayer::shortWrite(int nth, std::size_t storeBytes, bool persistent) {
  Fault fault = refusal(FaultCall::writeFile, Status::diskFull, nth, persistent);
  fault.storeBytes = storeBytes;
  plan(fault);
}

void FaultLayer::failSpawn(int nth, SpawnOutcome outcome, bool persistent) {
  Fault fault = refusal(FaultCall::runProgram, Status::other, nth, persistent);
  fault.spawnOutcome = outcome;
  plan(fault);
}

const Fault* FaultLayer::next(FaultCall call, const std::string& path, bool closeAfterCreate,
                              bool putBack) {
  const int all = ++counts_[index(call)];
  const int positioned = putBack ? ++positionedCounts_[index(call)] : 0;
  const Fault* answer = nullptr;
  for (auto& planned : faults_) {
    const Fault& fault = planned.fault;
    if (fault.call != call || (fault.putBackOnly && !putBack)) continue;
    if (!fault.onlyFile.empty() && !path.ends_with(fault.onlyFile)) continue;
    if (fault.fromTheEnd && !endBegun_) continue;
    const bool apart = !fault.onlyFile.empty() || fault.fromTheEnd;
    const int count = apart ? ++planned.seen : fault.putBackOnly ? positioned : all;
    if (answer == nullptr && (count == fault.nth || (fault.persistent && count > fault.nth))) {
      answer = &fault;
    }
  }
  if (answer != nullptr) {
    met_.push_back({call, path, closeAfterCreate});
    if (answer->throwsBadAlloc) throw std::bad_alloc();
  }
  return answer;
}

Status FaultLayer::opened(Status status, const std::string& path, const Descriptor& file) {
  if (status == Status::ok) paths_[file.get()] = path;
  return status;
}

std::string FaultLayer::pathOf(const Descriptor& file) const {
  const auto found = paths_.find(file.get());
  return found == paths_.end() ? std::string() : found->second;
}

Status FaultLayer::shortened(const Fault& fault, std::size_t size, std::size_t& stored,
                             const std::function<Status(std::size_t)>& write) {
  stored = 0;
  if (fault.storeBytes || fault.storeHalf) {
    const std::size_t part = fault.storeHalf ? size / 2 : std::min(size, *fault.storeBytes);
    const Status status = write(part);
    if (status != Status::ok) return status;
  }
  return fault.status;
}

Status FaultLayer::openForReading(const std::string& path, Descriptor& file) {
  if (const Fault* fault = next(FaultCall::openForReading, path)) {
    file = Descriptor();
    return fault->status;
  }
  return opened(PathsDecorator::openForReading(path, file), path, file);
}

Status FaultLayer::openForWriting(const std::string& path, Descriptor& file) {
  if (const Fault* fault = next(FaultCall::openForWriting, path)) {
    file = Descriptor();
    return fault->status;
  }
  return opened(PathsDecorator::openForWriting(path, file), path, file);
}

Status FaultLayer::createFile(const std::string& path, Descriptor& file) {
  if (const Fault* fault = next(FaultCall::createFile, path)) {
    file = Descriptor();
    return fault->status;
  }
  const Status status = opened(PathsDecorator::createFile(path, file), path, file);
  if (status == Status::ok) justCreated_ = file.get();
  return status;
}

Status FaultLayer::createNewFile(const std::string& path, Descriptor& file) {
  if (const Fault* fault = next(FaultCall::createFile, path)) {
    file = Descriptor();
    return fault->status;
  }
  return opened(PathsDecorator::createNewFile(path, file), path, file);
}

Status FaultLayer::openEntryForReading(const std::string& path, Descriptor& file) {
  if (const Fault* fault = next(FaultCall::openForReading, path)) {
    file = Descriptor();
    return fault->status;
  }
  return opened(PathsDecorator::openEntryForReading(path, file), path, file);
}

Status FaultLayer::fileIdentity(const std::string& path, platform::FileIdentity& identity) {
  if (const Fault* fault = next(FaultCall::fileIdentity, path)) return fault->status;
  return PathsDecorator::fileIdentity(path, identity);
}

Status FaultLayer::entryIdentity(const std::string& path, platform::FileIdentity& identity) {
  if (const Fault* fault = next(FaultCall::fileIdentity, path)) return fault->status;
  return PathsDecorator::entryIdentity(path, identity);
}

Status FaultLayer::renameFile(const std::string& from, const std::string& to) {
  if (const Fault* fault = next(FaultCall::renameFile, to)) return fault->status;
  return PathsDecorator::renameFile(from, to);
}

Status FaultLayer::readFile(const Descriptor& file, char* buffer, std::size_t size,
                            std::size_t& delivered) {
  if (const Fault* fault = next(FaultCall::readFile, pathOf(file))) {
    delivered = 0;
    return fault->status;
  }
  return FilesDecorator::readFile(file, buffer, readSizes.next(size), delivered);
}

Status FaultLayer::readFileAt(const Descriptor& file, std::int64_t offset, char* buffer,
                              std::size_t size, std::size_t& delivered) {
  if (const Fault* fault = next(FaultCall::readFile, pathOf(file), false, true)) {
    delivered = 0;
    return fault->status;
  }
  return FilesDecorator::readFileAt(file, offset, buffer, readSizes.next(size), delivered);
}

Status FaultLayer::writeFile(const Descriptor& file, const char* bytes, std::size_t size,
                             std::size_t& stored) {
  if (const Fault* fault = next(FaultCall::writeFile, pathOf(file))) {
    return shortened(*fault, size, stored, [&](std::size_t part) {
      return inner().writeFile(file, bytes, part, stored);
    });
  }
  return FilesDecorator::writeFile(file, bytes, size, stored);
}

Status FaultLayer::writeFileAt(const Descriptor& file, std::int64_t offset, const char* bytes,
                               std::size_t size, std::size_t& stored) {
  if (const Fault* fault = next(FaultCall::writeFile, pathOf(file), false, true)) {
    return shortened(*fault, size, stored, [&](std::size_t part) {
      return inner().writeFileAt(file, offset, bytes, part, stored);
    });
  }
  return FilesDecorator::writeFileAt(file, offset, bytes, size, stored);
}

Status FaultLayer::truncateFile(const Descriptor& file) {
  if (const Fault* fault = next(FaultCall::truncateFile, pathOf(file))) return fault->status;
  return FilesDecorator::truncateFile(file);
}

Status FaultLayer::cutFileAt(const Descriptor& file, std::int64_t length) {
  if (const Fault* fault = next(FaultCall::truncateFile, pathOf(file), false, true)) {
    return fault->status;
  }
  return FilesDecorator::cutFileAt(file, length);
}

Status FaultLayer::syncFile(const Descriptor& file) {
  if (const Fault* fault = next(FaultCall::syncFile, pathOf(file))) return fault->status;
  return FilesDecorator::syncFile(file);
}

Status FaultLayer::duplicateHandle(const Descriptor& file, Descriptor& copy) {
  if (const Fault* fault = next(FaultCall::duplicateHandle, pathOf(file))) {
    copy = Descriptor();
    return fault->status;
  }
  return opened(FilesDecorator::duplicateHandle(file, copy), pathOf(file), copy);
}

Status FaultLayer::closeFile(Descriptor& file) {
  const int number = file.get();
  const bool afterCreate = number == justCreated_;
  const Fault* fault = next(FaultCall::closeFile, pathOf(file), afterCreate);
  // The descriptor is gone whatever the answer.
  const Status status = FilesDecorator::closeFile(file);
  paths_.erase(number);
  if (afterCreate) justCreated_ = -1;
  return fault != nullptr ? fault->status : status;
}

Status FaultLayer::currentDirectory(std::string& directory) {
  if (const Fault* fault = next(FaultCall::currentDirectory, {})) return fault->status;
  return DirectoriesDecorator::currentDirectory(directory);
}

Status FaultLayer::syncDirectory(const std::string& directory) {
  if (const Fault* fault = next(FaultCall::syncDirectory, {})) return fault->status;
  return DirectoriesDecorator::syncDirectory(directory);
}

SpawnOutcome FaultLayer::Spawns::runProgram(const std::string& program,
                                            const std::vector<std::string>& arguments,
                                            const std::function<void(std::string_view)>& output) {
  if (const Fault* fault = faults_.next(FaultCall::runProgram, program)) return fault->spawnOutcome;
  return ProcessDecorator::runProgram(program, arguments, output);
}

}  // namespace vorak::testing
