#include "support/fuse_mount.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "support/run_program.h"
#include "support/side_dir.h"

namespace vorak::testing {
namespace fs = std::filesystem;
namespace {

using namespace std::chrono_literals;

// The size of the FAT and exFAT images: room for the lists the tests write.
constexpr std::uintmax_t imageBytes = 64 * 1024 * 1024;

// The path of `tool` on the PATH or in the system's own folders (mount helpers live in
// /usr/sbin), or empty.
std::string findTool(const std::string& tool) {
  std::string folders = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  folders += ":/usr/sbin:/sbin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= folders.size()) {
    const std::size_t colon = folders.find(':', start);
    const std::string folder =
        folders.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (!folder.empty()) {
      const std::string candidate = folder + "/" + tool;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return {};
}

// The reason a missing tool gives for a skip.
std::string missingTool(const std::string& tool, const std::string& package) {
  return tool + " is not installed (Debian package " + package + ")";
}

// Runs `tool` with `arguments` in `directory` and gives its status, or -1, with what it
// wrote on its standard streams in `said`.
int runTool(const fs::path& directory, const std::string& tool,
            const std::vector<std::string>& arguments, std::string& said) {
  const ProgramRun run = runProgram(directory, tool, arguments);
  said = run.standardError.empty() ? run.standardOutput : run.standardError;
  while (!said.empty() && (said.back() == '\n' || said.back() == ' ')) said.pop_back();
  return run.exited ? run.code : -1;
}

// The device of the file system that holds `path`, or 0 when it cannot be looked at.
dev_t deviceOf(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_dev : 0;
}

// Whether `mountPoint` is a mount on its own, on another device than its folder.
bool isMountPoint(const fs::path& mountPoint) {
  const dev_t here = deviceOf(mountPoint);
  return here != 0 && here != deviceOf(mountPoint.parent_path());
}

}  // namespace

std::string mountName(MountKind kind) {
  switch (kind) {
    case MountKind::fat:
      return "FAT (fusefat)";
    case MountKind::exfat:
      return "exFAT (exfat-fuse)";
    case MountKind::caseInsensitive:
      return "the case-insensitive layer";
  }
  return "?";
}

FuseMount::FuseMount(MountKind kind) {
  std::string pattern = (fs::temp_directory_path() / "vorak-mount-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    skipReason_ = "no scratch directory for the mount: " + std::string(std::strerror(errno));
    return;
  }
  scratch_ = pattern;
  mountPoint_ = scratch_ / "mnt";
  fs::create_directory(mountPoint_);
  skipReason_ = mount(kind);
  if (!skipReason_.empty()) {
    skipReason_ = mountName(kind) + " cannot be mounted here: " + skipReason_;
  }
}

std::string FuseMount::mount(MountKind kind) {
  const int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fuse < 0) return "/dev/fuse cannot be opened (" + std::string(std::strerror(errno)) + ")";
  ::close(fuse);
  if (findTool("fusermount").empty() && findTool("fusermount3").empty()) {
    return missingTool("fusermount", "fuse3");
  }

  std::string said;
  if (kind == MountKind::fat || kind == MountKind::exfat) {
    const bool fat = kind == MountKind::fat;
    const std::string mkfs = findTool(fat ? "mkfs.vfat" : "mkfs.exfat");
    if (mkfs.empty()) {
      return fat ? missingTool("mkfs.vfat", "dosfstools") : missingTool("mkfs.exfat", "exfatprogs");
    }
    const std::string driver = findTool(fat ? "fusefat" : "mount.exfat-fuse");
    if (driver.empty()) {
      return fat ? missingTool("fusefat", "fusefat")
                 : missingTool("mount.exfat-fuse", "exfat-fuse");
    }
    const fs::path image = scratch_ / "image";
    { std::ofstream(image.string()); }
    std::error_code sized;
    fs::resize_file(image, imageBytes, sized);
    if (sized) return "no image file: " + sized.message();
    if (runTool(scratch_, mkfs, {image.string()}, said) != 0) return mkfs + " failed: " + said;
    std::string device = image.string();
    if (!fat) {
      // exfat-fuse mounts block devices only.
      const std::string losetup = findTool("losetup");
      if (losetup.empty()) return missingTool("losetup", "util-linux");
      if (runTool(scratch_, losetup, {"--find", "--show", image.string()}, said) != 0 ||
          said.empty()) {
        return "no loop device: " + said;
      }
      loopDevice_ = said;
      device = loopDevice_;
    }
    // The drivers detach once the file system is mounted.
    const std::vector<std::string> arguments =
        fat ? std::vector<std::string>{"-o", "rw+", device, mountPoint_.string()}
            : std::vector<std::string>{device, mountPoint_.string()};
    if (runTool(scratch_, driver, arguments, said) != 0) return driver + " failed: " + said;
    for (int look = 0; look < 100 && !isMountPoint(mountPoint_); ++look) {
      std::this_thread::sleep_for(50ms);
    }
  } else {
    const std::string python = PYTHON3_BINARY;
    if (::access(python.c_str(), X_OK) != 0) return missingTool("python3", "python3");
    if (runTool(scratch_, python, {"-c", "import fusepy"}, said) != 0) {
      return missingTool("the fusepy module", "python3-fusepy");
    }
    const fs::path backing = scratch_ / "backing";
    fs::create_directory(backing);
    const std::string log = (scratch_ / "driver.log").string();
    driver_ = ::fork();
    if (driver_ < 0) return "fork failed";
    if (driver_ == 0) {
      const int in = ::open("/dev/null", O_RDONLY);
      const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (in < 0 || out < 0) ::_exit(126);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(out, 2);
      ::execl(python.c_str(), python.c_str(), CI_PASSTHROUGH, backing.c_str(), mountPoint_.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int look = 0; look < 200 && !isMountPoint(mountPoint_); ++look) {
      int status = 0;
      if (::waitpid(driver_, &status, WNOHANG) == driver_) {
        driver_ = -1;
        return "ci_passthrough.py ended: " + readAll(log);
      }
      std::this_thread::sleep_for(50ms);
    }
  }
  isMounted_ = isMountPoint(mountPoint_);
  if (!isMounted_) return "the mount did not appear";
  return {};
}

FuseMount::~FuseMount() {
  std::string said;
  if (isMounted_) {
    std::string fusermount = findTool("fusermount");
    if (fusermount.empty()) fusermount = findTool("fusermount3");
    // A test that failed midway may have left a program with a file open there: then the
    // mount is let go lazily, and goes once that program ends.
    if (runTool(scratch_, fusermount, {"-u", mountPoint_.string()}, said) != 0) {
      runTool(scratch_, fusermount, {"-u", "-z", mountPoint_.string()}, said);
    }
    if (isMountPoint(mountPoint_)) {
      if (const std::string umount = findTool("umount"); !umount.empty()) {
        runTool(scratch_, umount, {"-l", mountPoint_.string()}, said);
      }
    }
  }
  if (driver_ > 0) {
    // The layer ends once it is unmounted; one that does not is ended.
    int status = 0;
    bool ended = false;
    for (int look = 0; look < 100 && !ended; ++look) {
      ended = ::waitpid(driver_, &status, WNOHANG) == driver_;
      if (!ended) std::this_thread::sleep_for(50ms);
    }
    if (!ended) {
      ::kill(driver_, SIGKILL);
      ::waitpid(driver_, &status, 0);
    }
  }
  if (!loopDevice_.empty()) {
    // A device still held by a driver that is ending is let go once it closes it.
    if (const std::string losetup = findTool("losetup"); !losetup.empty()) {
      runTool(scratch_, losetup, {"-d", loopDevice_}, said);
    }
  }
  if (scratch_.empty()) return;
  std::error_code ignored;
  // Nothing is removed through a mount that could not be let go.
  if (isMountPoint(mountPoint_)) return;
  fs::remove_all(scratch_, ignored);
}

fs::path FuseMount::directory(const std::string& name) const {
  const fs::path made = mountPoint_ / name;
  fs::create_directory(made);
  return made;
}

}  // namespace vorak::testing
