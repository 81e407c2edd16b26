/*
 * Keeps a test's own files in a temporary directory without changing the current one, and reads
 * files whole as raw bytes.
 */
#include "support/side_dir.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

namespace vorak::testing {

std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

SideDir::SideDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vorak-side-XXXXXX").string();
  if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

SideDir::~SideDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string SideDir::script(const std::string& name, const std::string& body) const {
  const std::string path = file(name);
  // The stream is a temporary, closed at the end of this statement. The script is thus fully
  // written before its path is returned, and no open writer blocks running it.
  std::ofstream(path) << "#!/bin/sh\n" << body;
  ::chmod(path.c_str(), 0755);
  return path;
}

}  // namespace vorak::testing
