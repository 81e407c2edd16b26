/*
 * Turns the RECORD.ARGS file into a Record and puts the program that writes it in place. A test
 * places the recorder, has it run, then reads the record from the same current directory. A file
 * that cannot be opened gives nullopt.
 */
#include "support/recording_interpreter.h"

#include <cstdio>

namespace vorak::testing {

std::optional<Record> readRecord() {
  FILE* file = std::fopen("RECORD.ARGS", "rb");
  if (file == nullptr) return std::nullopt;
  std::string bytes;
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, got);
  std::fclose(file);
  Record record;
  std::size_t at = 0;
  while (at < bytes.size()) {
    // Entries end in a NUL byte, and their first letter tells the kind.
    const std::size_t end = bytes.find('\0', at);
    const std::string entry = bytes.substr(at, end - at);
    at = end + 1;
    const std::string value = entry.substr(1);
    const auto equals = value.find('=');
    switch (entry[0]) {
      case 'A':
        record.arguments.push_back(value);
        break;
      case 'E':
        record.environment.push_back(value);
        break;
      case 'S':
        // Split at the first equals sign: "SINT=x" stores "x" under INT.
        record.signals[value.substr(0, equals)] = value.substr(equals + 1);
        break;
      case 'M':
        record.blockedSignals = std::stoi(value);
        break;
      case 'P':
        // Hexadecimal: "P1000" sets bit 12, which is signal 13.
        record.parentIgnored = std::stoull(value, nullptr, 16);
        break;
      case 'F':
        record.descriptors[std::stoi(value.substr(0, equals))] = value.substr(equals + 1);
        break;
    }
  }
  return record;
}

void placeRecorder(const std::filesystem::path& name) {
  if (name.has_parent_path()) std::filesystem::create_directories(name.parent_path());
  std::filesystem::copy_file(RECORD_ARGS_BINARY, name,
                             std::filesystem::copy_options::overwrite_existing);
}

}  // namespace vorak::testing
