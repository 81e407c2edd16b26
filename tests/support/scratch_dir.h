// A scratch directory for a test: made fresh, entered, and removed with its files.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vorak::testing {

// Makes a fresh directory, makes it the current directory, and removes it at the end.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Writes `bytes` to the file `name` in the directory.
  void write(const std::string& name, std::string_view bytes) const;
  // The bytes of the file `name`; throws when it cannot be read.
  std::string read(const std::string& name) const;
  // Whether the file `name` exists.
  bool exists(const std::string& name) const;

 private:
  std::filesystem::path path_;
  std::filesystem::path previous_;
};

}  // namespace vorak::testing
