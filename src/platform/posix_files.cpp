// Placeholder until this group of system calls is built.
#include <cstdlib>
#include <cstdio>

#include "platform/posix_os.h"

namespace vorak::platform {
namespace {
[[noreturn]] void notBuilt(const char* what) {
  std::fprintf(stderr, "vorak: %s is not built yet\n", what);
  std::abort();
}
}  // namespace

Status PosixOs::openForReading(const std::string&, FileHandle&) { notBuilt("openForReading"); }
Status PosixOs::openForWriting(const std::string&, FileHandle&) { notBuilt("openForWriting"); }
Status PosixOs::createFile(const std::string&, FileHandle&) { notBuilt("createFile"); }
Status PosixOs::readFile(FileHandle, char*, std::size_t, std::size_t&) { notBuilt("readFile"); }
Status PosixOs::writeFile(FileHandle, const char*, std::size_t, std::size_t&) { notBuilt("writeFile"); }
Status PosixOs::truncateFile(FileHandle) { notBuilt("truncateFile"); }
Status PosixOs::closeFile(FileHandle) { notBuilt("closeFile"); }
Status PosixOs::currentDirectory(std::string&) { notBuilt("currentDirectory"); }
bool PosixOs::fileExists(const std::string&) { notBuilt("fileExists"); }
bool PosixOs::sameContents(const std::string&, const std::string&) { notBuilt("sameContents"); }

}  // namespace vorak::platform
