// The form of the list's lines: read in blocks up to the first CR or 1Ah, which a DOS
// text meets in its first line, so that only a list in Unix form is read to its end.
#include "services/line_ends.h"

#include <array>
#include <string_view>

#include "platform/directories.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "services/file_names.h"
#include "services/run_error.h"
#include "text/line_ends.h"

namespace vorak::services {
namespace {

using platform::Status;

// How much of the file one read asks for.
constexpr std::size_t scanBlock = 16384;

// Whether the file at `path` can be read and its lines end the Unix way; false when it
// cannot be read to the answer.
bool endsLinesTheUnixWay(const std::string& path) {
  auto& files = platform::files();
  platform::Descriptor file;
  if (platform::paths().openForReading(path, file) != Status::ok) return false;
  text::LineEndScan scan;
  std::array<char, scanBlock> block;
  bool readToTheAnswer = false;
  for (;;) {
    std::size_t delivered = 0;
    if (files.readFile(file, block.data(), block.size(), delivered) != Status::ok) break;
    if (delivered == 0 || !scan.take(std::string_view(block.data(), delivered))) {
      readToTheAnswer = true;
      break;
    }
  }
  files.closeFile(file);
  return readToTheAnswer && scan.unixLineEnds();
}

// `path` as a shell in the current directory reaches it: relative where it lies below
// that directory, after "./" where it begins with "-", and in single quotes where it
// holds anything but letters, digits and ". _ - /".
std::string shellName(const std::string& path) {
  std::string name = path;
  std::string directory;
  if (platform::directories().currentDirectory(directory) == Status::ok && !directory.empty()) {
    if (directory.back() != '/') directory += '/';
    if (name.starts_with(directory) && name.size() > directory.size()) {
      name.erase(0, directory.size());
    }
  }
  // A name that begins with "-" would be taken for an option.
  if (name.starts_with('-')) name.insert(0, "./");
  if (name.find_first_not_of(
          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-/") ==
      std::string::npos) {
    return name;
  }
  std::string quoted = "'";
  for (const char c : name) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace

void refuseUnixLineEnds(const std::string& path, const std::string& label) {
  if (!endsLinesTheUnixWay(path)) return;
  raiseRunError(
      75, label,
      "its lines end in LF alone, the Unix way; convert it with unix2dos " + shellName(path));
}

std::string conversionAdvice(const std::string& fileName) {
  std::string path = fileName;
  try {
    path = findShapedFile(fileName, shapeFileName(fileName)).path;
  } catch (const RunError&) {
    // Not found as it is named: the name as the program gives it.
  }
  return "convert it with unix2dos " + shellName(path);
}

}  // namespace vorak::services
