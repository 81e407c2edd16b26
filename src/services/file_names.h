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

}  // namespace vorak
