// The file systems a host's directory lives on besides ext4, each a real FUSE mount made
// for one test: FAT through fusefat on an image from mkfs.vfat, exFAT through exfat-fuse
// on a loop device over an image from mkfs.exfat, and a case-insensitive view of a
// directory (tests/tools/ci_passthrough.py, fusepy). Where one cannot be had here (no
// /dev/fuse, no driver, no loop device), the mount says why, for the test to skip.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace vorak::testing {

// Which file system a mount is.
enum class MountKind {
  fat,              // fusefat: 2-second times, fixed modes, no owners, a cut that a later
                    // write through the same open file undoes
  exfat,            // exfat-fuse: whole-second times, case-insensitive names
  caseInsensitive,  // ci_passthrough.py over a scratch directory: every spelling of a name
                    // reaches one file, and each is an inode of its own
};

// The name of a kind for messages ("FAT (fusefat)").
std::string mountName(MountKind kind);

// A file system of `kind` made and mounted for the lifetime of this object, in a scratch
// directory of its own; unmounted (fusermount -u, lazily where that is refused) and
// removed at the end, also when the test fails.
class FuseMount {
 public:
  explicit FuseMount(MountKind kind);
  ~FuseMount();
  FuseMount(const FuseMount&) = delete;
  FuseMount& operator=(const FuseMount&) = delete;

  // Whether the file system is mounted; otherwise skipReason() says why not.
  bool mounted() const { return skipReason_.empty(); }
  const std::string& skipReason() const { return skipReason_; }
  // The mount point.
  const std::filesystem::path& path() const { return mountPoint_; }
  // A new empty directory `name` on the mount.
  std::filesystem::path directory(const std::string& name) const;

 private:
  // Mounts; answers why it could not, or empty.
  std::string mount(MountKind kind);

  std::filesystem::path scratch_;  // holds the image or the backing directory, and the mount point
  std::filesystem::path mountPoint_;
  std::string loopDevice_;  // exFAT: the loop device over the image
  pid_t driver_ = -1;       // the driver, where it runs in the foreground as a child
  bool isMounted_ = false;
  std::string skipReason_;
};

}  // namespace vorak::testing
