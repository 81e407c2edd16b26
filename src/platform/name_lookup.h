// Names in any letter case: the view of a directory that a DOS program had.
//
// Linux names are case-sensitive; a host directory kept by a DOS program holds its files
// in whatever case they were written. A name is looked up as it stands first; only where
// no such entry exists is the directory read, for the one entry that equals the name
// when both are upper-cased (letters a-z only). Every directory on the way is looked up
// the same way. This is the one place that does it, for VORAK and for vorak-cmd alike,
// so it uses the system directly and nothing else of the platform layer.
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
  std::vector<std::string> matches;
  // How many entries matched that component in all (0 when the name is not ambiguous).
  std::size_t matchCount = 0;

  // Whether the name matches several entries in letter case and none exactly.
  bool ambiguous() const { return matchCount > 1; }
  // The matching entries for a message: "a, b" or "a, b, c, d and 2 more".
  std::string listedMatches() const;
};

// A name in DOS form as a path to look up: a drive letter with its colon ("C:") is
// dropped, since there are no drives, and "\" separates components as "/" does. Nothing
// else changes: letter case is the look-up's business.
std::string pathOfDosName(std::string_view name);

// Looks `path` up in any letter case ("/" separates components; absolute or relative to
// the current directory). Reads a directory only where the exact name is missing; a
// refusal along the way leaves the path as asked, for the open to meet.
FoundName findOnDisk(const std::string& path);

// The components of `found` from the first one that differs from `asked`, joined by
// "/" (the name on disk as a user would recognise it); empty when they are the same.
std::string differingPart(const std::string& asked, const std::string& found);

}  // namespace vorak::platform
