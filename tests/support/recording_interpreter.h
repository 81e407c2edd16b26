// The recording interpreter (tools/record_args.cpp), a stand-in command interpreter
// that writes what it was started with to RECORD.ARGS in its current directory.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vorak::testing {

// What the recording interpreter wrote to RECORD.ARGS.
struct Record {
  std::vector<std::string> arguments;  // argv, argv[0] first
  std::vector<std::string> environment;
  std::map<std::string, std::string> signals;  // INT, QUIT, TSTP, PIPE
  int blockedSignals = -1;
  unsigned long long parentIgnored = 0;  // bit n-1 for signal n
  std::map<int, std::string> descriptors;
};

// Reads the record the recording interpreter left in the current directory.
std::optional<Record> readRecord();

// Copies the recording interpreter into the current directory under `name`.
void placeRecorder(const std::filesystem::path& name);

}  // namespace vorak::testing
