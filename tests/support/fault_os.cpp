#include "support/fault_os.h"

#include <algorithm>

namespace vorak::testing {

using platform::FileHandle;
using platform::Status;

void FaultOs::fail(FaultCall call, int nth, Status status, bool persistent) {
  Fault fault;
  fault.call = call;
  fault.nth = nth;
  fault.persistent = persistent;
  fault.status = status;
  plan(fault);
}

void FaultOs::shortWrite(int nth, std::size_t storeBytes, bool persistent) {
  Fault fault;
  fault.call = FaultCall::writeFile;
  fault.nth = nth;
  fault.persistent = persistent;
  fault.status = Status::diskFull;
  fault.storeBytes = storeBytes;
  plan(fault);
}

void FaultOs::failSpawn(int nth, platform::SpawnOutcome outcome, bool persistent) {
  Fault fault;
  fault.call = FaultCall::runProgram;
  fault.nth = nth;
  fault.persistent = persistent;
  fault.spawnOutcome = outcome;
  plan(fault);
}

const Fault* FaultOs::next(FaultCall call) {
  const int count = ++counts_[index(call)];
  for (const auto& fault : faults_) {
    if (fault.call != call) continue;
    if (count == fault.nth || (fault.persistent && count > fault.nth)) {
      ++faultsMet_;
      return &fault;
    }
  }
  return nullptr;
}

Status FaultOs::openForReading(const std::string& path, FileHandle& handle) {
  if (const Fault* fault = next(FaultCall::openForReading)) {
    handle = -1;
    return fault->status;
  }
  return TestOs::openForReading(path, handle);
}

Status FaultOs::openForWriting(const std::string& path, FileHandle& handle) {
  if (const Fault* fault = next(FaultCall::openForWriting)) {
    handle = -1;
    return fault->status;
  }
  return TestOs::openForWriting(path, handle);
}

Status FaultOs::createFile(const std::string& path, FileHandle& handle) {
  if (const Fault* fault = next(FaultCall::createFile)) {
    handle = -1;
    return fault->status;
  }
  return TestOs::createFile(path, handle);
}

Status FaultOs::readFile(FileHandle handle, char* buffer, std::size_t size,
                         std::size_t& delivered) {
  if (const Fault* fault = next(FaultCall::readFile)) {
    delivered = 0;
    return fault->status;
  }
  if (readChunk != 0) size = std::min(size, readChunk);
  return TestOs::readFile(handle, buffer, size, delivered);
}

Status FaultOs::writeFile(FileHandle handle, const char* bytes, std::size_t size,
                          std::size_t& stored) {
  if (const Fault* fault = next(FaultCall::writeFile)) {
    stored = 0;
    if (fault->storeBytes) {
      const std::size_t part = std::min(size, *fault->storeBytes);
      const Status status = TestOs::writeFile(handle, bytes, part, stored);
      if (status != Status::ok) return status;
    }
    return fault->status;
  }
  return TestOs::writeFile(handle, bytes, size, stored);
}

Status FaultOs::truncateFile(FileHandle handle) {
  if (const Fault* fault = next(FaultCall::truncateFile)) return fault->status;
  return TestOs::truncateFile(handle);
}

Status FaultOs::closeFile(FileHandle handle) {
  const Fault* fault = next(FaultCall::closeFile);
  const Status status = TestOs::closeFile(handle);
  return fault != nullptr ? fault->status : status;
}

Status FaultOs::currentDirectory(std::string& directory) {
  if (const Fault* fault = next(FaultCall::currentDirectory)) return fault->status;
  return TestOs::currentDirectory(directory);
}

platform::SpawnOutcome FaultOs::runProgram(const std::string& program,
                                           const std::vector<std::string>& arguments,
                                           const std::function<void(std::string_view)>& output) {
  if (const Fault* fault = next(FaultCall::runProgram)) return fault->spawnOutcome;
  return TestOs::runProgram(program, arguments, output);
}

}  // namespace vorak::testing
