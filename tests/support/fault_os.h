// A test platform layer that refuses chosen calls: the Nth call of a kind answers a
// chosen Status, once or from then on, and a write can really store fewer bytes than
// asked. It counts every call of each kind and notes every refusal it made, with the
// file it named, so that a sweep over a whole run can tell when a fault was never met.
// Its clock is the fake clock's: it moves only when the program waits.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_clock_os.h"
#include "support/read_sizes.h"

namespace vorak::testing {

// The calls that a fault can be put on.
enum class FaultCall {
  openForReading,
  openForWriting,
  createFile,
  readFile,  // readFileAt, readSmallFile and checksumOfFile read too
  writeFile,  // writeFileAt writes too (the put-back's writes)
  truncateFile,  // cutFileAt cuts too
  closeFile,
  currentDirectory,
  runProgram,
  fileIdentity,  // entryIdentity looks at a name too
  compareFiles,  // compareOpenFiles
  duplicateHandle,
  syncFile,       // a file's bytes made to last (the backup's, the list's, the put-back's)
  syncDirectory,  // a directory's names made to last; the fault names no file
  replaceFile,    // replaceFileDurably: the mark of a rewrite put in place
};

inline constexpr std::size_t faultCallKinds = 15;

// The name of a call kind, for messages.
const char* callName(FaultCall call);
// The name of a status, for messages.
const char* statusName(platform::Status status);

// One planned refusal.
struct Fault {
  FaultCall call = FaultCall::readFile;
  int nth = 1;                    // the first call it hits, counting from 1
  bool persistent = false;        // also every call after the Nth
  // What the call answers. compareFiles: ok is the answer that the files differ.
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

// The fake-clock layer with planned refusals. A refused open hands back no file; a
// refused close closes the file all the same (the handle is gone whatever the answer); a
// refused read, write or cut does nothing, apart from a short write's stored bytes.
class FaultOs : public FakeClockOs {
 public:
  // Plans a refusal of call `nth` (and, persistent, every later one) of kind `call`.
  void fail(FaultCall call, int nth, platform::Status status, bool persistent = false);
  // Plans a short write: write call `nth` really stores at most `storeBytes` bytes and
  // answers Status::diskFull.
  void shortWrite(int nth, std::size_t storeBytes, bool persistent = false);
  // Plans a refused start of the command interpreter at runProgram call `nth`.
  void failSpawn(int nth, platform::SpawnOutcome outcome, bool persistent = false);
  // Plans any fault.
  void plan(const Fault& fault) { faults_.push_back(fault); }
  // Drops every planned fault; the counts stay.
  void clearFaults() { faults_.clear(); }

  // The most bytes each read delivers, one size a call in turn (none: as many as asked),
  // as a network or FUSE mount may; the end of the file still reads 0.
  ReadSizes readSizes;

  // How many calls of `call` were made, refused ones included.
  int calls(FaultCall call) const { return counts_[index(call)]; }
  const std::array<int, faultCallKinds>& callCounts() const { return counts_; }
  // The calls answered by a planned fault, in order.
  const std::vector<MetFault>& met() const { return met_; }
  int faultsMet() const { return static_cast<int>(met_.size()); }

  platform::Status openForReading(const std::string& path, platform::FileHandle& handle) override;
  platform::Status openForWriting(const std::string& path, platform::FileHandle& handle) override;
  platform::Status createFile(const std::string& path, platform::FileHandle& handle) override;
  platform::Status readFile(platform::FileHandle handle, char* buffer, std::size_t size,
                            std::size_t& delivered) override;
  platform::Status writeFile(platform::FileHandle handle, const char* bytes, std::size_t size,
                             std::size_t& stored) override;
  platform::Status truncateFile(platform::FileHandle handle) override;
  platform::Status closeFile(platform::FileHandle handle) override;
  platform::Status currentDirectory(std::string& directory) override;
  platform::Status fileIdentity(const std::string& path, platform::FileIdentity& identity) override;
  platform::Status createNewFile(const std::string& path, platform::FileHandle& handle) override;
  platform::Status duplicateHandle(platform::FileHandle handle, platform::FileHandle& copy) override;
  platform::Status readFileAt(platform::FileHandle handle, std::int64_t offset, char* buffer,
                              std::size_t size, std::size_t& delivered) override;
  platform::Status writeFileAt(platform::FileHandle handle, std::int64_t offset, const char* bytes,
                               std::size_t size, std::size_t& stored) override;
  platform::Status cutFileAt(platform::FileHandle handle, std::int64_t length) override;
  platform::Status syncFile(platform::FileHandle handle) override;
  platform::Status entryIdentity(const std::string& path, platform::FileIdentity& identity) override;
  platform::Status compareOpenFiles(platform::FileHandle first, platform::FileHandle second,
                                    bool& same, int& failedFile, std::uint64_t& checksum) override;
  platform::Status syncDirectory(const std::string& directory) override;
  platform::Status replaceFileDurably(const std::string& path, std::string_view bytes) override;
  platform::Status readSmallFile(const std::string& path, std::size_t limit, std::string& bytes,
                                 bool& tooLarge) override;
  platform::Status checksumOfFile(platform::FileHandle handle, std::uint64_t& checksum) override;
  platform::SpawnOutcome runProgram(
      const std::string& program, const std::vector<std::string>& arguments,
      const std::function<void(std::string_view)>& output) override;

 private:
  static std::size_t index(FaultCall call) { return static_cast<std::size_t>(call); }
  // Counts a call of `call` naming `path` and answers the fault planned for it, if any;
  // throws std::bad_alloc for a fault that does.
  const Fault* next(FaultCall call, const std::string& path, bool closeAfterCreate = false,
                    bool putBack = false);
  // The open `status` of `path` as `handle`, remembered for the calls on the handle.
  platform::Status opened(platform::Status status, const std::string& path,
                          platform::FileHandle handle);
  std::string pathOf(platform::FileHandle handle) const;

  std::vector<Fault> faults_;
  std::array<int, faultCallKinds> counts_{};
  std::array<int, faultCallKinds> putBackCounts_{};  // the calls at a given place
  std::vector<MetFault> met_;
  std::map<platform::FileHandle, std::string> paths_;
  platform::FileHandle justCreated_ = -1;
};

}  // namespace vorak::testing
