// The directory calls of the system's layer (directories.h): the current directory, the
// look-up in any letter case, the run's lock and a sync of a directory's names.
//
// A file's bytes reach the disk with fsync of the file; its name, and a rename or a
// removal, with fsync of the directory that holds it. Nothing else is promised: close and
// rename promise nothing.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/directories.h"
#include "platform/posix_errno.h"

namespace vorak::platform {
namespace {

// Opens `directory` itself, for reading.
Descriptor openDirectory(const std::string& directory) {
  return Descriptor(retryOnInterrupt(
      [&] { return ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY); }));
}

class SystemDirectories final : public Directories {
 public:
  Status currentDirectory(std::string& directory) override {
    std::string buffer(256, '\0');
    for (;;) {
      if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
        directory.assign(buffer.c_str());
        return Status::ok;
      }
      if (errno != ERANGE) return statusFromErrno(errno, Request::query);
      buffer.resize(buffer.size() * 2);
    }
  }

  FoundName findFile(const std::string& path, const KnownDirectory* known) override {
    return findOnDisk(path, known);
  }

  Status lockDirectory(const std::string& directory, Descriptor& lock) override {
    lock = Descriptor();
    Descriptor opened = openDirectory(directory);
    if (!opened) return statusFromErrno(errno, Request::open, directory);
    if (retryOnInterrupt([&] { return ::flock(opened.get(), LOCK_EX | LOCK_NB); }) != 0) {
      return errno == EWOULDBLOCK ? Status(Status::lockViolation)
                                  : statusFromErrno(errno, Request::open);
    }
    lock = std::move(opened);
    return Status::ok;
  }

  Status syncDirectory(const std::string& directory) override {
    const Descriptor opened = openDirectory(directory);
    if (!opened && (errno == EACCES || errno == EPERM)) {
      // A directory its user may write in but not read cannot be opened to be synced: the
      // whole system is synced instead, which holds it too.
      ::sync();
      return Status::ok;
    }
    if (!opened) return statusFromErrno(errno, Request::open, directory);
    // A file system that cannot sync a directory (EINVAL) keeps its names another way.
    if (retryOnInterrupt([&] { return ::fsync(opened.get()); }) == 0 || errno == EINVAL) {
      return Status::ok;
    }
    return statusFromErrno(errno, Request::write, directory);
  }
};

constinit SystemDirectories systemDirectoriesLayer;

}  // namespace

template <>
constinit Directories* InForce<Directories>::slot = &systemDirectoriesLayer;

Directories& systemDirectories() { return systemDirectoriesLayer; }

}  // namespace vorak::platform
