// File name shaping: a name as the program gives it becomes the absolute, upper-case,
// 8.3 path that the file system is asked for.
#pragma once

#include <string>
#include <string_view>

namespace vorak {

// The longest shaped name, directory included.
inline constexpr std::size_t shapedNameLimit = 129;

// Shapes `name` (not empty) into an absolute path with "/" separators. Raises 64 for a
// name that breaks the rules, 68 when the current directory cannot be had.
std::string shapeFileName(std::string_view name);

// A shaped name as it stands on disk.
struct FileOnDisk {
  // The path to ask the system for: the file found in any letter case, or, where there
  // is none, the shaped name in the directories found (a new file gets the shaped name).
  std::string path;
  // The name for messages: the name as given, then the name found on disk in
  // parentheses where it differs ("PI8ABC.ULS (pi8abc.uls)").
  std::string label;
};

// Looks the shaped name `shaped` of the program's name `name` up on disk in any letter
// case, each component by its spelling on disk (the current directory's own found once).
// Raises 75 concerning `name` when several entries match it and none exactly, and when a
// directory on the way cannot be read and the name is not there as written.
FileOnDisk findShapedFile(std::string_view name, const std::string& shaped);

}  // namespace vorak
