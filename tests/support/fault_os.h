// A test platform layer that refuses chosen calls: the Nth call of a kind answers a
// chosen Status, once or from then on, and a write can really store fewer bytes than
// asked. It counts every call of each kind, so that a sweep over a whole run can tell
// when a fault was never met.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <vector>

#include "support/test_os.h"

namespace vorak::testing {

// The calls that a fault can be put on.
enum class FaultCall {
  openForReading,
  openForWriting,
  createFile,
  readFile,
  writeFile,
  truncateFile,
  closeFile,
  currentDirectory,
  runProgram,
};

inline constexpr std::size_t faultCallKinds = 9;

// One planned refusal.
struct Fault {
  FaultCall call = FaultCall::readFile;
  int nth = 1;                    // the first call it hits, counting from 1
  bool persistent = false;        // also every call after the Nth
  platform::Status status = platform::Status::other;
  // writeFile only: really store this many bytes (at most), then answer `status`.
  std::optional<std::size_t> storeBytes;
  // runProgram only: the outcome answered in place of starting the program.
  platform::SpawnOutcome spawnOutcome = platform::SpawnOutcome::refused;
};

// TestOs with planned refusals. A refused open hands back no file; a refused close
// closes the file all the same (the handle is gone whatever the answer); a refused
// read, write or cut does nothing, apart from a short write's stored bytes.
class FaultOs : public TestOs {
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

  // Reads deliver at most this many bytes each (0: as many as asked), as a pipe might.
  std::size_t readChunk = 0;

  // How many calls of `call` were made, refused ones included.
  int calls(FaultCall call) const { return counts_[index(call)]; }
  // How many calls were answered by a planned fault.
  int faultsMet() const { return faultsMet_; }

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
  platform::SpawnOutcome runProgram(
      const std::string& program, const std::vector<std::string>& arguments,
      const std::function<void(std::string_view)>& output) override;

 private:
  static std::size_t index(FaultCall call) { return static_cast<std::size_t>(call); }
  // Counts a call of `call` and answers the fault planned for it, if any.
  const Fault* next(FaultCall call);

  std::vector<Fault> faults_;
  std::array<int, faultCallKinds> counts_{};
  int faultsMet_ = 0;
};

}  // namespace vorak::testing
