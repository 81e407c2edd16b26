// A directory for what a test keeps beside the program's scratch directory (scripts,
// logs, traces, pid files), so that nothing of the test lies among the program's files.
#pragma once

#include <filesystem>
#include <string>

namespace vorak::testing {

// The bytes of the file at `path`; empty when it cannot be read.
std::string readAll(const std::filesystem::path& path);

// Made fresh, removed with its files at the end.
class SideDir {
 public:
  SideDir();
  ~SideDir();
  SideDir(const SideDir&) = delete;
  SideDir& operator=(const SideDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The path of the file `name` in the directory.
  std::string file(const std::string& name) const { return (path_ / name).string(); }
  // The bytes of the file `name`; empty when it cannot be read.
  std::string read(const std::string& name) const { return readAll(path_ / name); }
  // Writes an executable shell script `name` with `body` and gives its path.
  std::string script(const std::string& name, const std::string& body) const;

 private:
  std::filesystem::path path_;
};

}  // namespace vorak::testing
