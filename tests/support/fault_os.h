// A fault layer over the file interfaces and the start of the command interpreter, which
// refuses chosen calls: the Nth call of a kind answers a chosen Status, once or from
// then on, and a write can really store fewer bytes than asked. It counts every call of
// each kind and notes every refusal it made, with the file it named, so that a sweep
// over a whole run can tell when a fault was never met. FaultOs is FakeClockOs with this
// layer in force over the system's files.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/decorators.h"
#include "support/fake_clock_os.h"
#include "support/read_sizes.h"

namespace vorak::testing {

// The calls that a fault can be put on.
enum class FaultCall {
  openForReading,  // openEntryForReading opens too
  openForWriting,
  createFile,
  readFile,      // readFileAt reads too
  writeFile,     // writeFileAt writes too (the put-back's writes)
  truncateFile,  // cutFileAt cuts too
  closeFile,
  currentDirectory,
  runProgram,
  fileIdentity,  // entryIdentity looks at a name too
  duplicateHandle,
  syncFile,       // a file's bytes made to last (the backup's, the list's, the put-back's)
  syncDirectory,  // a directory's names made to last; the fault names no file
  renameFile,     // the mark of a rewrite put in place
};

inline constexpr std::size_t faultCallKinds = 14;

// The name of a call kind, for messages.
const char* callName(FaultCall call);
// The name of a status, for messages.
const char* statusName(platform::Status status);

// One planned refusal.
struct Fault {
  FaultCall call = FaultCall::readFile;
  int nth = 1;              // the first call it hits, counting from 1
  bool persistent = false;  // also every call after the Nth
  // What the call answers.
  platform::Status status = platform::Status::other;
  // writeFile only: really store this many bytes (at most), then answer `status`...
  std::optional<std::size_t> storeBytes;
  // ...or half the bytes asked, the way a disk fills up in the middle of a write.
  bool storeHalf = false;
  // runProgram only: the outcome answered in place of starting the program.
  platform::SpawnOutcome spawnOutcome = platform::SpawnOutcome::refused;
  // The call throws std::bad_alloc instead of answering, as a layer below that ran out
  // of memory would.
  bool throwsBadAlloc = false;
  // Only the calls at a given place (readFileAt, writeFileAt, cutFileAt, and the sync
  // after them: the put-back's), counted apart from the rest of their kind.
  bool putBackOnly = false;
  // Only the calls on the file whose path ends in this (none: every file).
  std::string onlyFile;
  // Only the calls once an end has begun (endBegun). A fault with either of these counts
  // the calls that it would meet from the moment it is planned.
  bool fromTheEnd = false;
};

// A refusal of call `nth` (and, persistent, every later one) of kind `call` with `status`.
Fault refusal(FaultCall call, platform::Status status, int nth = 1, bool persistent = false);

// What a fault does, for messages: the status, the short write or the refused start.
std::string faultName(const Fault& fault);

// A refusal that was made: the call, the path it named (for calls on a handle, the path
// the handle was opened with), and whether it was the close of a file just created.
struct MetFault {
  FaultCall call = FaultCall::readFile;
  std::string path;
  bool closeAfterCreate = false;
};

// The fault layer, a decorator of the files, the paths and the directories in force when
// it is made, and (`spawns`) of the process. A refused open hands back no file; a
// refused close closes the file all the same (the descriptor is gone whatever the
// answer); a refused read, write or cut does nothing, apart from a short write's stored
// bytes.
class FaultLayer : public FilesDecorator, public PathsDecorator, public DirectoriesDecorator {
 public:
  FaultLayer() = default;
  FaultLayer(const FaultLayer&) = delete;
  FaultLayer& operator=(const FaultLayer&) = delete;

  // Plans a refusal of call `nth` (and, persistent, every later one) of kind `call`.
  void fail(FaultCall call, int nth, platform::Status status, bool persistent = false);
  // Plans a short write: write call `nth` really stores at most `storeBytes` bytes and
  // answers Status::diskFull.
  void shortWrite(int nth, std::size_t storeBytes, bool persistent = false);
  // Plans a refused start of the command interpreter at runProgram call `nth`.
  void failSpawn(int nth, platform::SpawnOutcome outcome, bool persistent = false);
  // Plans any fault.
  void plan(const Fault& fault) { faults_.push_back({fault}); }
  // Drops every planned fault; the counts stay.
  void clearFaults() { faults_.clear(); }
  // An end of the run has begun: the faults planned `fromTheEnd` count from now on.
  void endBegun() { endBegun_ = true; }

  // The most bytes each read delivers, one size a call in turn (none: as many as asked),
  // as a network or FUSE mount may; the end of the file still reads 0.
  ReadSizes readSizes;

  // How many calls of `call` were made, refused ones included.
  int calls(FaultCall call) const { return counts_[index(call)]; }
  const std::array<int, faultCallKinds>& callCounts() const { return counts_; }
  // The calls answered by a planned fault, in order.
  const std::vector<MetFault>& met() const { return met_; }
  int faultsMet() const { return static_cast<int>(met_.size()); }

  platform::Status openForReading(const std::string& path, platform::Descriptor& file) override;
  platform::Status openForWriting(const std::string& path, platform::Descriptor& file) override;
  platform::Status createFile(const std::string& path, platform::Descriptor& file) override;
  platform::Status createNewFile(const std::string& path, platform::Descriptor& file) override;
  platform::Status openEntryForReading(const std::string& path,
                                       platform::Descriptor& file) override;
  platform::Status fileIdentity(const std::string& path, platform::FileIdentity& identity) override;
  platform::Status entryIdentity(const std::string& path,
                                 platform::FileIdentity& identity) override;
  platform::Status renameFile(const std::string& from, const std::string& to) override;
  platform::Status readFile(const platform::Descriptor& file, char* buffer, std::size_t size,
                            std::size_t& delivered) override;
  platform::Status readFileAt(const platform::Descriptor& file, std::int64_t offset, char* buffer,
                              std::size_t size, std::size_t& delivered) override;
  platform::Status writeFile(const platform::Descriptor& file, const char* bytes, std::size_t size,
                             std::size_t& stored) override;
  platform::Status writeFileAt(const platform::Descriptor& file, std::int64_t offset,
                               const char* bytes, std::size_t size, std::size_t& stored) override;
  platform::Status truncateFile(const platform::Descriptor& file) override;
  platform::Status cutFileAt(const platform::Descriptor& file, std::int64_t length) override;
  platform::Status syncFile(const platform::Descriptor& file) override;
  platform::Status duplicateHandle(const platform::Descriptor& file,
                                   platform::Descriptor& copy) override;
  platform::Status closeFile(platform::Descriptor& file) override;
  platform::Status currentDirectory(std::string& directory) override;
  platform::Status syncDirectory(const std::string& directory) override;

  // The process of the layer in force when this was made, with its starts of the command
  // interpreter refused as planned.
  class Spawns final : public ProcessDecorator {
   public:
    explicit Spawns(FaultLayer& faults) : faults_(faults) {}
    platform::SpawnOutcome runProgram(const std::string& program,
                                      const std::vector<std::string>& arguments,
                                      const std::function<void(std::string_view)>& output) override;

   private:
    FaultLayer& faults_;
  };
  Spawns spawns{*this};

 private:
  static std::size_t index(FaultCall call) { return static_cast<std::size_t>(call); }
  // Counts a call of `call` naming `path` and answers the fault planned for it, if any;
  // throws std::bad_alloc for a fault that does.
  const Fault* next(FaultCall call, const std::string& path, bool closeAfterCreate = false,
                    bool putBack = false);
  // The open `status` of `path` as `file`, remembered for the calls on the descriptor.
  platform::Status opened(platform::Status status, const std::string& path,
                          const platform::Descriptor& file);
  std::string pathOf(const platform::Descriptor& file) const;
  // A write of `size` bytes that `fault` cuts short, by `write` for the part it stores.
  platform::Status shortened(const Fault& fault, std::size_t size, std::size_t& stored,
                             const std::function<platform::Status(std::size_t)>& write);
  // The files the layer decorates.
  platform::Files& inner() { return static_cast<FilesDecorator&>(*this).inner(); }

  // A planned fault, with the calls it has counted.
  struct Planned {
    Fault fault;
    int seen = 0;
  };
  std::vector<Planned> faults_;
  std::array<int, faultCallKinds> counts_{};
  std::array<int, faultCallKinds> positionedCounts_{};  // the calls at an offset
  std::vector<MetFault> met_;
  std::map<int, std::string> paths_;  // by descriptor number
  int justCreated_ = -1;
  bool endBegun_ = false;
};

// FakeClockOs with the fault layer in force over the system's files, directories and
// process.
class FaultOs : public FakeClockOs, public FaultLayer {
 private:
  platform::Replaced<platform::Files> filesInForce_{*this};
  platform::Replaced<platform::Paths> pathsInForce_{*this};
  platform::Replaced<platform::Directories> directoriesInForce_{*this};
  platform::Replaced<platform::Process> processInForce_{spawns};
};

}  // namespace vorak::testing
