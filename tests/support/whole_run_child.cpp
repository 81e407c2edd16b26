#include "support/whole_run_child.h"

#include <csignal>

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <limits>
#include <map>
#include <set>

#include "platform/os.h"
#include "run/run_sequence.h"
#include "services/program_end.h"

namespace vorak::testing {
namespace {

using platform::FileHandle;
using platform::Nanos;
using platform::SpawnOutcome;
using platform::Status;

// The fault layer of a whole run: the real files, a refusal where one is planned, and a
// clock that jumps to each deadline it is asked to wait for.
class RunFaultOs : public TestOs {
 public:
  std::optional<PlannedFault> plan;
  std::optional<PlannedRequest> request;
  bool requestTaken = false;
  std::array<int, runCallKinds> counts{};
  std::vector<MetFault> met;

  RunFaultOs() {
    // An environment of its own: no COMSPEC unless a case gives one, so that the
    // interpreter is the default one beside the program.
    ownEnvironment = true;
  }

  Status openForReading(const std::string& path, FileHandle& handle) override {
    if (auto fault = next(RunCall::openForReading, path)) return refuseOpen(*fault, handle);
    return remember(TestOs::openForReading(path, handle), path, handle);
  }

  Status openForWriting(const std::string& path, FileHandle& handle) override {
    if (auto fault = next(RunCall::openForWriting, path)) return refuseOpen(*fault, handle);
    const Status status = remember(TestOs::openForWriting(path, handle), path, handle);
    if (status == Status::ok) listOpened_ = true;
    return status;
  }

  // Putting the list back writes it: a disk that refuses writes refuses this one too.
  Status copyFileOver(const std::string& source, const std::string& target) override {
    if (auto fault = next(RunCall::writeFile, target)) return statusOf(*fault, false);
    return TestOs::copyFileOver(source, target);
  }

  // The planned request becomes pending at its statement check (every check asks, since
  // another layer is in force) and is taken as the real watch's would be.
  bool requestPending() override {
    if (request && listOpened_ && ++checks_ == request->nth) pending_ = request->signal;
    return pending_ != 0;
  }
  bool takeBreakRequest() override { return takePending(true); }
  int takeEndRequest() override { return takePending(false) ? request->signal : 0; }
  bool breakPending() override { return pending_ != 0; }
  bool takeHaltRequest() override { return false; }
  bool takeEchoRequest() override { return false; }

  Status createFile(const std::string& path, FileHandle& handle) override {
    if (auto fault = next(RunCall::createFile, path)) return refuseOpen(*fault, handle);
    const Status status = remember(TestOs::createFile(path, handle), path, handle);
    if (status == Status::ok) justCreated_ = handle;
    return status;
  }

  Status readFile(FileHandle handle, char* buffer, std::size_t size,
                  std::size_t& delivered) override {
    if (auto fault = next(RunCall::readFile, pathOf(handle))) {
      delivered = 0;
      return statusOf(*fault, false);
    }
    return TestOs::readFile(handle, buffer, size, delivered);
  }

  Status writeFile(FileHandle handle, const char* bytes, std::size_t size,
                   std::size_t& stored) override {
    if (auto fault = next(RunCall::writeFile, pathOf(handle))) {
      stored = 0;
      if (*fault == RunFault::shortWrite) {
        // Half the bytes really reach the file, the way a disk fills up mid-write.
        const Status status = TestOs::writeFile(handle, bytes, size / 2, stored);
        if (status != Status::ok) return status;
      }
      return statusOf(*fault, false);
    }
    return TestOs::writeFile(handle, bytes, size, stored);
  }

  Status truncateFile(FileHandle handle) override {
    if (auto fault = next(RunCall::truncateFile, pathOf(handle))) return statusOf(*fault, false);
    return TestOs::truncateFile(handle);
  }

  Status closeFile(FileHandle handle) override {
    const bool afterCreate = handle == justCreated_;
    auto fault = next(RunCall::closeFile, pathOf(handle), afterCreate);
    // The handle is gone whatever the answer.
    const Status status = TestOs::closeFile(handle);
    paths_.erase(handle);
    if (afterCreate) justCreated_ = -1;
    return fault ? statusOf(*fault, false) : status;
  }

  Status currentDirectory(std::string& directory) override {
    if (auto fault = next(RunCall::currentDirectory, {})) return statusOf(*fault, false);
    return TestOs::currentDirectory(directory);
  }

  SpawnOutcome runProgram(const std::string& program, const std::vector<std::string>& arguments,
                          const std::function<void(std::string_view)>& output) override {
    if (auto fault = next(RunCall::runProgram, program)) {
      return *fault == RunFault::spawnNoMemory ? SpawnOutcome::noMemory : SpawnOutcome::refused;
    }
    return TestOs::runProgram(program, arguments, output);
  }

  // "No" to the question what a name is (whether the list exists, whether a file changed)
  // is a system that cannot tell.
  Status fileIdentity(const std::string& path, platform::FileIdentity& identity) override {
    if (next(RunCall::fileIdentity, path)) return Status::accessDenied;
    return TestOs::fileIdentity(path, identity);
  }

  // "No" to the comparison is two files that differ.
  Status compareFiles(const std::string& first, const std::string& second, bool& same,
                      int& failedFile) override {
    if (next(RunCall::compareFiles, second)) {
      same = false;
      failedFile = 0;
      return Status::ok;
    }
    return TestOs::compareFiles(first, second, same, failedFile);
  }

  std::string executableDirectory() override {
    return std::filesystem::path(VORAK_CMD_BINARY).parent_path().string();
  }

  Nanos monotonicNow() override { return now_; }

  void waitForKeyOrDeadline(Nanos deadline) override {
    // Nothing ever arrives, so every wait lasts until its deadline, at once.
    now_ = deadline == std::numeric_limits<Nanos>::max() ? now_ + 1'000'000'000
                                                          : std::max(now_, deadline);
  }

 private:
  // Takes the pending request when it is of the kind asked for (the break or an end).
  bool takePending(bool breakKey) {
    if (pending_ == 0 || (pending_ == SIGINT) != breakKey) return false;
    pending_ = 0;
    requestTaken = true;
    return true;
  }

  // Counts a call of `call` and gives the planned refusal for it, if any.
  std::optional<RunFault> next(RunCall call, const std::string& path, bool afterCreate = false) {
    const int count = ++counts[static_cast<std::size_t>(call)];
    if (!plan || plan->call != call) return std::nullopt;
    if (count != plan->nth && !(plan->persistent && count > plan->nth)) return std::nullopt;
    met.push_back({call, path, afterCreate});
    return plan->fault;
  }

  // The answer of a refused call.
  static Status statusOf(RunFault fault, bool opening) {
    switch (fault) {
      case RunFault::diskFull:
        return opening ? Status::noDirectoryEntry : Status::diskFull;
      case RunFault::shortWrite:
        return Status::diskFull;
      case RunFault::accessDenied:
        return Status::accessDenied;
      case RunFault::deviceIoError:
        return Status::deviceIoError;
      case RunFault::sharingViolation:
        return Status::sharingViolation;
      case RunFault::lockViolation:
        return Status::lockViolation;
      case RunFault::spawnNoMemory:
        return Status::noMemory;
      case RunFault::spawnRefused:
      case RunFault::answerNo:
        return Status::other;
    }
    return Status::other;
  }

  static Status refuseOpen(RunFault fault, FileHandle& handle) {
    handle = -1;
    return statusOf(fault, true);
  }

  Status remember(Status status, const std::string& path, FileHandle handle) {
    if (status == Status::ok) paths_[handle] = path;
    return status;
  }

  std::string pathOf(FileHandle handle) const {
    const auto found = paths_.find(handle);
    return found == paths_.end() ? std::string() : found->second;
  }

  std::map<FileHandle, std::string> paths_;
  FileHandle justCreated_ = -1;
  Nanos now_ = 1'000'000'000'000;
  bool listOpened_ = false;  // a file has been opened for output
  int checks_ = 0;           // statement checks since then
  int pending_ = 0;          // the signal of the request noted and not yet taken
};

// The descriptors open now, each with what it names.
std::map<int, std::string> openDescriptors() {
  std::map<int, std::string> open;
  DIR* directory = ::opendir("/proc/self/fd");
  if (directory == nullptr) return open;
  const int own = ::dirfd(directory);
  while (const dirent* entry = ::readdir(directory)) {
    if (entry->d_name[0] == '.') continue;
    const int descriptor = std::atoi(entry->d_name);
    if (descriptor == own) continue;
    char target[512] = {};
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    const auto length = ::readlink(link.c_str(), target, sizeof target - 1);
    open[descriptor] = length > 0 ? std::string(target, static_cast<std::size_t>(length)) : "?";
  }
  ::closedir(directory);
  return open;
}

// ---- The record the child hands to the parent ----------------------------------------

void putField(std::string& record, const std::string& value) {
  record += std::to_string(value.size());
  record += ':';
  record += value;
}

void putNumber(std::string& record, long value) { putField(record, std::to_string(value)); }

// Reads the fields back; false when the record is cut short.
class RecordReader {
 public:
  explicit RecordReader(const std::string& record) : record_(record) {}

  bool field(std::string& value) {
    const auto colon = record_.find(':', at_);
    if (colon == std::string::npos) return false;
    const std::size_t size = std::stoul(record_.substr(at_, colon - at_));
    if (colon + 1 + size > record_.size()) return false;
    value = record_.substr(colon + 1, size);
    at_ = colon + 1 + size;
    return true;
  }

  bool number(long& value) {
    std::string text;
    if (!field(text)) return false;
    value = std::stol(text);
    return true;
  }

 private:
  const std::string& record_;
  std::size_t at_ = 0;
};

// The whole run inside the child; its record.
std::string childRun(const std::optional<PlannedFault>& fault, const std::string& interpreter,
                     const std::optional<PlannedRequest>& request) {
  RunFaultOs system;
  system.plan = fault;
  system.request = request;
  if (!interpreter.empty()) system.environmentStrings.push_back("COMSPEC=" + interpreter);
  platform::ScopedOs scoped(system);

  const auto before = openDescriptors();
  bool ended = false;
  int status = -1;
  bool byInterrupt = false;
  int bySignal = 0;
  std::string failure;
  try {
    startUp();
    runSequence();
  } catch (const ProcessEnded& end) {
    ended = true;
    status = end.status;
    byInterrupt = end.byInterrupt;
    bySignal = end.bySignal;
  } catch (const std::exception& error) {
    failure = std::string("the run let an exception out: ") + error.what();
  } catch (...) {
    failure = "the run let an unknown exception out";
  }
  const auto after = openDescriptors();
  std::string left;
  // The run's lock on its directory is held until the process ends, by design.
  const std::string directory = std::filesystem::current_path().string();
  for (const auto& [descriptor, target] : after) {
    const auto was = before.find(descriptor);
    if (was != before.end() && was->second == target) continue;
    if (target == directory) continue;
    left += std::to_string(descriptor) + " -> " + target + "\n";
  }

  std::string record;
  putNumber(record, ended);
  putNumber(record, status);
  putNumber(record, byInterrupt);
  putNumber(record, bySignal);
  putNumber(record, system.requestTaken);
  putField(record, failure);
  putField(record, system.standardOutput);
  putField(record, system.standardError);
  for (const int count : system.counts) putNumber(record, count);
  putNumber(record, static_cast<long>(system.met.size()));
  for (const auto& met : system.met) {
    putNumber(record, static_cast<long>(met.call));
    putField(record, met.path);
    putNumber(record, met.closeAfterCreate);
  }
  putField(record, left);
  return record;
}

}  // namespace

const char* callName(RunCall call) {
  switch (call) {
    case RunCall::openForReading: return "openForReading";
    case RunCall::openForWriting: return "openForWriting";
    case RunCall::createFile: return "createFile";
    case RunCall::readFile: return "readFile";
    case RunCall::writeFile: return "writeFile";
    case RunCall::truncateFile: return "truncateFile";
    case RunCall::closeFile: return "closeFile";
    case RunCall::currentDirectory: return "currentDirectory";
    case RunCall::runProgram: return "runProgram";
    case RunCall::fileIdentity: return "fileIdentity";
    case RunCall::compareFiles: return "compareFiles";
  }
  return "?";
}

const char* faultName(RunFault fault) {
  switch (fault) {
    case RunFault::diskFull: return "diskFull";
    case RunFault::shortWrite: return "shortWrite";
    case RunFault::accessDenied: return "accessDenied";
    case RunFault::deviceIoError: return "deviceIoError";
    case RunFault::sharingViolation: return "sharingViolation";
    case RunFault::lockViolation: return "lockViolation";
    case RunFault::spawnNoMemory: return "spawnNoMemory";
    case RunFault::spawnRefused: return "spawnRefused";
    case RunFault::answerNo: return "answerNo";
  }
  return "?";
}

ChildRun runWholeRunInChild(const std::optional<PlannedFault>& fault,
                            const std::string& interpreter,
                            const std::optional<PlannedRequest>& request) {
  ChildRun run;
  int channel[2];
  if (::pipe2(channel, O_CLOEXEC) != 0) {
    run.failure = "no pipe";
    return run;
  }
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(channel[0]);
    ::close(channel[1]);
    run.failure = "no fork";
    return run;
  }
  if (pid == 0) {
    ::close(channel[0]);
    const std::string record = childRun(fault, interpreter, request);
    std::size_t sent = 0;
    while (sent < record.size()) {
      const auto put = ::write(channel[1], record.data() + sent, record.size() - sent);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) ::_exit(3);
      sent += static_cast<std::size_t>(put);
    }
    ::_exit(0);
  }
  ::close(channel[1]);
  std::string record;
  char block[4096];
  for (;;) {
    const auto got = ::read(channel[0], block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    record.append(block, static_cast<std::size_t>(got));
  }
  ::close(channel[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) {
    run.failure = "the child was killed by signal " + std::to_string(WTERMSIG(status));
    return run;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    run.failure = "the child ended with status " + std::to_string(WEXITSTATUS(status));
    return run;
  }

  RecordReader reader(record);
  long ended = 0;
  long code = 0;
  long interrupted = 0;
  long signal = 0;
  long requestTaken = 0;
  long metCount = 0;
  bool complete = reader.number(ended) && reader.number(code) && reader.number(interrupted) &&
                  reader.number(signal) && reader.number(requestTaken) &&
                  reader.field(run.failure) && reader.field(run.standardOutput) &&
                  reader.field(run.standardError);
  for (auto& count : run.calls) {
    long value = 0;
    complete = complete && reader.number(value);
    count = static_cast<int>(value);
  }
  complete = complete && reader.number(metCount);
  for (long i = 0; complete && i < metCount; ++i) {
    MetFault met;
    long call = 0;
    long afterCreate = 0;
    complete = reader.number(call) && reader.field(met.path) && reader.number(afterCreate);
    met.call = static_cast<RunCall>(call);
    met.closeAfterCreate = afterCreate != 0;
    run.met.push_back(met);
  }
  complete = complete && reader.field(run.descriptorsLeft);
  if (!complete) {
    run.failure = "the child's record was cut short";
    return run;
  }
  run.ended = ended != 0;
  run.status = static_cast<int>(code);
  run.byInterrupt = interrupted != 0;
  run.bySignal = static_cast<int>(signal);
  run.requestMet = requestTaken != 0;
  return run;
}

}  // namespace vorak::testing
