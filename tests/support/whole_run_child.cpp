#include "support/whole_run_child.h"

#include <csignal>

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <map>
#include <set>

#include "platform/layer.h"
#include "run/run_sequence.h"
#include "services/start_up.h"
#include "support/child_process.h"

namespace vorak::testing {
using namespace vorak::services;
using namespace vorak::run;
namespace {

using platform::Status;

// The planned request of a whole run: noted at its statement check once the list is
// open for output (every check asks, since this layer keeps no flag of its own), and
// taken as the real watch's would be.
class PlannedRequests final : public platform::Requests {
 public:
  explicit PlannedRequests(FaultLayer& faults) : faults_(faults) {}

  std::optional<PlannedRequest> request;
  bool requestTaken = false;

  // A file has been opened for output: from now on the statement checks count.
  void listOpened() { listOpened_ = true; }
  // `signal` is noted as a request from outside.
  void note(int signal) { pending_ = signal; }

  void installKeyboardWatch() override {}
  void removeKeyboardWatch() override {}
  bool requestPending() override {
    if (request && listOpened_ && ++checks_ == request->nth) pending_ = request->signal;
    return pending_ != 0;
  }
  bool takeBreakRequest() override { return takePending(true); }
  bool takeHaltRequest() override { return false; }
  bool takeEchoRequest() override { return false; }
  bool breakPending() override { return pending_ != 0; }
  int takeEndRequest() override {
    const int signal = pending_;
    return takePending(false) ? signal : 0;
  }

 private:
  // Takes the pending request when it is of the kind asked for (the break or an end).
  bool takePending(bool breakKey) {
    if (pending_ == 0 || (pending_ == SIGINT) != breakKey) return false;
    pending_ = 0;
    requestTaken = true;
    faults_.endBegun();
    return true;
  }

  FaultLayer& faults_;

  bool listOpened_ = false;  // a file has been opened for output
  int checks_ = 0;           // statement checks since then
  int pending_ = 0;          // the signal of the request noted and not yet taken
};

// A watch over the fault layer's files: the list opened for output (the mark of the
// rewrite, made new before it, is not the list), and the planned change once the list's
// channel has written its block.
class ListWatch final : public FilesDecorator, public PathsDecorator {
 public:
  explicit ListWatch(PlannedRequests& requests) : requests_(requests) {}

  std::optional<PlannedChange> change;
  bool changeMade = false;

  Status openForWriting(const std::string& path, platform::Descriptor& file) override {
    const Status status = PathsDecorator::openForWriting(path, file);
    if (status == Status::ok) listOpened(file);
    return status;
  }
  Status createNewFile(const std::string& path, platform::Descriptor& file) override {
    const Status status = PathsDecorator::createNewFile(path, file);
    if (status == Status::ok && path.find(".vorak-rewrite") == std::string::npos) listOpened(file);
    return status;
  }
  Status writeFile(const platform::Descriptor& file, const char* bytes, std::size_t size,
                   std::size_t& stored) override {
    const Status status = FilesDecorator::writeFile(file, bytes, size, stored);
    if (change && file.get() == list_ && ++listWrites_ == change->block) {
      change->change();
      changeMade = true;
      if (change->signal != 0) requests_.note(change->signal);
    }
    return status;
  }

 private:
  // A file opened for output: from now on the statement checks count, and its writes.
  void listOpened(const platform::Descriptor& file) {
    requests_.listOpened();
    list_ = file.get();
  }

  PlannedRequests& requests_;
  int list_ = -1;       // the list's descriptor number
  int listWrites_ = 0;  // writes to it so far
};

// The fault layer as a whole run sees it: an environment of its own (no COMSPEC unless
// a case gives one, so that the interpreter is the default one beside the program), the
// planned request and the watch of the list in force over it.
class WholeRunOs : public FaultOs {
 public:
  WholeRunOs() {
    ownEnvironment = true;
    executableDirectoryAnswer = std::filesystem::path(VORAK_CMD_BINARY).parent_path().string();
  }

  PlannedRequests planned{*this};
  ListWatch watch{planned};

 private:
  platform::Replaced<platform::Requests> requestsInForce_{planned};
  platform::Replaced<platform::Files> filesInForce_{watch};
  platform::Replaced<platform::Paths> pathsInForce_{watch};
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
std::string childRun(const std::optional<Fault>& fault, const std::string& interpreter,
                     const std::optional<PlannedRequest>& request,
                     const std::optional<PlannedChange>& change, const ReadSizes& readSizes) {
  WholeRunOs system;
  if (fault) system.plan(*fault);
  system.readSizes = readSizes;
  system.planned.request = request;
  system.watch.change = change;
  if (!interpreter.empty()) system.environmentStrings.push_back("COMSPEC=" + interpreter);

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
  putNumber(record, system.planned.requestTaken);
  putNumber(record, system.watch.changeMade);
  putField(record, failure);
  putField(record, system.standardOutput);
  putField(record, system.standardError);
  for (const int count : system.callCounts()) putNumber(record, count);
  putNumber(record, static_cast<long>(system.met().size()));
  for (const auto& met : system.met()) {
    putNumber(record, static_cast<long>(met.call));
    putField(record, met.path);
    putNumber(record, met.closeAfterCreate);
  }
  putField(record, left);
  return record;
}

}  // namespace

ChildRun runWholeRunInChild(const std::optional<Fault>& fault, const std::string& interpreter,
                            const std::optional<PlannedRequest>& request,
                            const std::optional<PlannedChange>& change,
                            const ReadSizes& readSizes) {
  ChildRun run;
  std::string record;
  const int status = inChildWithRecord(
      [&] { return childRun(fault, interpreter, request, change, readSizes); }, record);
  if (status == -1) {
    run.failure = "no pipe or no fork";
    return run;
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
  long changeMade = 0;
  long metCount = 0;
  bool complete = reader.number(ended) && reader.number(code) && reader.number(interrupted) &&
                  reader.number(signal) && reader.number(requestTaken) &&
                  reader.number(changeMade) && reader.field(run.failure) &&
                  reader.field(run.standardOutput) && reader.field(run.standardError);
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
    met.call = static_cast<FaultCall>(call);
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
  run.changeMade = changeMade != 0;
  return run;
}

}  // namespace vorak::testing
