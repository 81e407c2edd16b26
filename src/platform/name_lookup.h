// Names in any letter case: the view of a directory that a DOS program had.
//
// Linux names are case-sensitive; a host directory kept by a DOS program holds its files
// in whatever case they were written. Each component of a name is found in its
// directory's listing: the entry spelled as asked, else the one entry that equals it
// when both are upper-cased (letters a-z only). The listing is read even where the name
// as asked exists: on a case-insensitive file system (exFAT, FAT, a share) every spelling
// exists, and through FUSE each spelling may be an inode of its own, with locks of its
// own; only the spelling on disk reaches the one every other program reaches. This is
// the one place that does it, for VORAK and for vorak-cmd alike, so it uses the system
// directly (through a DirectoryLister) and nothing else of the platform layer.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vorak::platform {

// The most entries an ambiguous name reports by name.
inline constexpr std::size_t shownMatchLimit = 4;

// What a name stands for on disk.
struct FoundName {
  // The path to use: the entry found, exactly or in another case; where nothing matches,
  // the directories found so far and then the rest as asked, so that a new file is made
  // under the name asked for in the directory that exists.
  std::string path;
  // Where several entries match one component and none exactly: their names (sorted, at
  // most shownMatchLimit); empty otherwise.
  std::vector<std::string> matches = {};
  // How many entries matched that component in all (0 when the name is not ambiguous).
  std::size_t matchCount = 0;

  // Where a directory on the way cannot be read and the name asked for is not there as
  // written: that directory, and the system's error number. The look-up refuses then,
  // rather than have a new file made beside one in another case that it cannot see.
  std::string unreadDirectory = {};
  int readError = 0;

  // Whether the name matches several entries in letter case and none exactly.
  bool ambiguous() const { return matchCount > 1; }
  // Whether the look-up refused, for a directory it could not read.
  bool refused() const { return !unreadDirectory.empty(); }
  // The matching entries for a message: "a, b" or "a, b, c, d and 2 more".
  std::string listedMatches() const;
};

// How the look-up reads directories: the system's (systemDirectories()), or a test's.
class DirectoryLister {
 public:
  virtual ~DirectoryLister() = default;
  // The names of the entries of `directory`, "." and ".." left out: 0, or the error
  // number of the reason it cannot be read.
  virtual int list(const std::string& directory, std::vector<std::string>& names) = 0;
  // Whether an entry named `path` exists, of any kind (a dangling link included): 0, or
  // the error number of the reason it is not there or cannot be looked at.
  virtual int look(const std::string& path) = 0;
};

// The system's directories (opendir, readdir and lstat).
DirectoryLister& systemDirectories();

// A directory found on disk already: its path as asked (the current directory as the
// system reports it) and as found, each component in its spelling on disk. A path that
// begins with `asked` is looked up from `found` on, so that the current directory is
// found once, from the root down, and every name in it after that from there.
struct KnownDirectory {
  std::string asked;
  std::string found;
};

// A name in DOS form as a path to look up: a drive letter with its colon ("C:") is
// dropped, since there are no drives, and "\" separates components as "/" does. Nothing
// else changes: letter case is the look-up's business.
std::string pathOfDosName(std::string_view name);

// Looks `path` up in any letter case ("/" separates components; absolute or relative to
// the current directory), from `known` on where it begins with that directory. "." and
// ".." are taken as they stand. A directory that is not there, or is no directory,
// leaves the rest of the path as asked, for the open to meet; one that cannot be read
// leaves the name as written where that exists, and refuses (refused()) where it does not.
FoundName findOnDisk(const std::string& path, const KnownDirectory* known = nullptr,
                     DirectoryLister& lister = systemDirectories());

// The current directory found on disk from the root down, as `known` for findOnDisk; both
// paths empty where the system cannot report it.
KnownDirectory findCurrentDirectory(DirectoryLister& lister = systemDirectories());

// The components of `found` from the first one that differs from `asked`, joined by
// "/" (the name on disk as a user would recognise it); empty when they are the same.
std::string differingPart(const std::string& asked, const std::string& found);

}  // namespace vorak::platform
