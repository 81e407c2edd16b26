// File name shaping.
//
// There are no drive letters here: a drive prefix "X:" is dropped, and a name that does
// not begin with a separator is taken from the process's current directory. That
// directory is used as the system reports it; only the name's own components are
// shaped: upper case a-z, no forbidden characters, "." and ".." resolved, and the 8.3
// form. The shaped name is then looked up on disk in any letter case, as a DOS program
// saw its files.
#include "services/file_names.h"

#include <string>
#include <vector>

#include "platform/directories.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "services/error_numbers.h"
#include "services/run_error.h"
#include "text/letter_case.h"

namespace vorak::services {
namespace {

constexpr std::size_t baseLimit = 8;
constexpr std::size_t extensionLimit = 3;

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// The current directory as the shaping last took it from the system (`asked`), and as it
// stands on disk (`found`: each component in its spelling there; empty until a name in
// it is first looked up). It is found once, from the root down, and every name in it
// from there on.
platform::KnownDirectory currentDirectoryOnDisk;

// Whether `path` is `directory` or lies in it.
bool liesIn(const std::string& path, const std::string& directory) {
  if (directory.size() <= 1 || path.compare(0, directory.size(), directory) != 0) return false;
  return path.size() == directory.size() || path[directory.size()] == '/';
}

// Whether `c` may not stand in a file name: control bytes, the double quote, and
// + , : ; < = > [ ] |.
bool isForbidden(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte < 0x20) return true;
  switch (c) {
    case '"':
    case '+':
    case ',':
    case ':':
    case ';':
    case '<':
    case '=':
    case '>':
    case '[':
    case ']':
    case '|':
      return true;
    default:
      return false;
  }
}

// One component of the name, raw, shaped into the 8.3 form; raises 64 for a broken rule.
// "." and ".." never get here.
std::string shapeComponent(std::string_view raw, const std::string& name) {
  if (!raw.empty() && raw.front() == '.')
    raiseRunError(64, name, "a name may not begin with a dot");
  std::string shaped;
  std::size_t baseLength = 0;
  std::size_t extensionLength = 0;
  bool inExtension = false;
  bool baseFull = false;  // the 9th character of the base began the extension
  for (const char c : raw) {
    if (isForbidden(c)) {
      raiseRunError(64, name,
                    static_cast<unsigned char>(c) < 0x20
                        ? std::string("a control character may not stand in a file name")
                        : std::string("the character ") + c + " may not stand in a file name");
    }
    if (c == '.') {
      // The dot of the extension, or a second one (also when the 9th character of the
      // base had started the extension already).
      if (inExtension) {
        raiseRunError(64, name,
                      baseFull ? "a name has at most 8 characters before its dot"
                               : "a name may hold one dot");
      }
      inExtension = true;
      shaped += '.';
      continue;
    }
    if (!inExtension && baseLength == baseLimit) {
      inExtension = true;
      baseFull = true;
      shaped += '.';
    }
    if (inExtension) {
      // Characters beyond the third of the extension are dropped, but still checked.
      if (extensionLength < extensionLimit) shaped += text::upperCase(c);
      ++extensionLength;
    } else {
      shaped += text::upperCase(c);
      ++baseLength;
    }
  }
  return shaped;
}

// Splits `text` at every "/" or "\" into its components; empty ones are kept.
std::vector<std::string_view> splitComponents(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || isSeparator(text[i])) {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

}  // namespace

std::string shapeFileName(std::string_view name) {
  const std::string programName(name);
  std::string_view rest = name;
  if (rest.size() >= 2 && rest[1] == ':') rest.remove_prefix(2);

  // The components of the path so far: those of the current directory unless the name
  // begins at the root. The directory's own components are taken as they are.
  std::vector<std::string> path;
  if (rest.empty() || !isSeparator(rest.front())) {
    std::string directory;
    if (const platform::Status status = platform::directories().currentDirectory(directory);
        status != platform::Status::ok) {
      // Without a current directory no relative name can be had: the drive of DOS that
      // has none. The system says why, or that the directory was removed.
      raiseRunError(68, programName,
                    status == platform::Status::fileNotFound
                        ? "the current directory has been removed"
                        : withReason("the current directory cannot be had", status));
    }
    for (const auto part : splitComponents(directory)) {
      if (!part.empty()) path.emplace_back(part);
    }
    if (directory != currentDirectoryOnDisk.asked) currentDirectoryOnDisk = {directory, {}};
  } else {
    rest.remove_prefix(1);
  }

  // The length of the shaped name so far: each component with the "/" before it. The
  // limit holds at every step, so a name that grows too long on the way is refused even
  // where a later ".." would bring it back under the limit.
  std::size_t length = 0;
  auto grow = [&](std::size_t added) {
    length += added;
    if (length > shapedNameLimit) {
      raiseRunError(64, programName,
                    "with the directories it lies in, the name is longer than " +
                        std::to_string(shapedNameLimit) + " characters");
    }
  };
  for (const auto& part : path) grow(part.size() + 1);

  for (const auto part : splitComponents(rest)) {
    if (part == ".") continue;
    if (part == "..") {
      if (path.empty()) raiseRunError(64, programName, "it leads above the root directory");
      length -= path.back().size() + 1;
      path.pop_back();
      continue;
    }
    path.push_back(shapeComponent(part, programName));
    grow(path.back().size() + 1);
  }

  if (path.empty()) return "/";
  std::string shaped;
  shaped.reserve(length);
  for (const auto& part : path) {
    shaped += '/';
    shaped += part;
  }
  return shaped;
}

FileOnDisk findShapedFile(std::string_view name, const std::string& shaped) {
  platform::KnownDirectory& current = currentDirectoryOnDisk;
  const bool inCurrent = liesIn(shaped, current.asked);
  if (inCurrent && current.found.empty()) {
    const platform::FoundName found = platform::directories().findFile(current.asked, nullptr);
    current.found = found.ambiguous() || found.refused() ? current.asked : found.path;
  }
  platform::FoundName found =
      platform::directories().findFile(shaped, inCurrent ? &current : nullptr);
  if (found.ambiguous()) {
    raiseRunError(75, std::string(name),
                  "several entries differ from it only in letter case: " + found.listedMatches());
  }
  if (found.refused()) {
    raiseRunError(75, std::string(name),
                  "the directory " + found.unreadDirectory + " could not be read: " +
                      platform::Status(platform::Status::accessDenied, found.readError).reason());
  }
  // The name on disk where it differs from the name asked for, the current directory
  // taken as it stands on disk: the user knows it by the spelling they reached it by.
  const std::string asked =
      inCurrent ? current.found + shaped.substr(current.asked.size()) : shaped;
  std::string label(name);
  if (const std::string onDisk = platform::differingPart(asked, found.path); !onDisk.empty()) {
    label += " (" + onDisk + ")";
  }
  return {std::move(found.path), std::move(label)};
}

bool removeIfStillNamed(const std::string& path, const platform::FileIdentity& made) {
  auto& paths = platform::paths();
  platform::FileIdentity there;
  const platform::Status status = paths.entryIdentity(path, there);
  if (status == platform::Status::fileNotFound || status == platform::Status::pathNotFound) {
    return true;
  }
  if (status != platform::Status::ok) return false;
  if (!there.sameFile(made)) return true;
  const platform::Status removed = paths.removeFile(path);
  return removed == platform::Status::ok || removed == platform::Status::fileNotFound;
}

}  // namespace vorak::services
