// Names in any letter case.
#include "platform/name_lookup.h"

#include "text/letter_case.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

namespace vorak::platform {
namespace {

// Splits `path` at every "/"; a leading "/" gives an empty first component.
std::vector<std::string> splitPath(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    parts.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) return parts;
    start = slash + 1;
  }
}

// `parts` from index `from` on, joined by "/" and put after `prefix`.
std::string joinFrom(std::string prefix, const std::vector<std::string>& parts, std::size_t from) {
  for (std::size_t i = from; i < parts.size(); ++i) {
    if (i > 0) prefix += '/';
    prefix += parts[i];
  }
  return prefix;
}

// Whether an entry named `path` exists (of any kind, a dangling link included); false
// with errno set otherwise.
bool entryExists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// The entries of `directory` that equal `component` when both are upper-cased; the
// count of them all, and the names of at most shownMatchLimit, sorted. A directory that
// cannot be read has none.
std::size_t entriesInAnyCase(const std::string& directory, const std::string& component,
                             std::vector<std::string>& names) {
  names.clear();
  DIR* stream = ::opendir(directory.c_str());
  if (stream == nullptr) return 0;
  const std::string wanted = upperCased(component);
  std::vector<std::string> all;
  while (const dirent* entry = ::readdir(stream)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (name.size() == wanted.size() && upperCased(name) == wanted) all.emplace_back(name);
  }
  ::closedir(stream);
  std::sort(all.begin(), all.end());
  const std::size_t count = all.size();
  if (all.size() > shownMatchLimit) all.resize(shownMatchLimit);
  names = std::move(all);
  return count;
}

}  // namespace

std::string FoundName::listedMatches() const {
  std::string listed;
  for (const auto& name : matches) {
    if (!listed.empty()) listed += ", ";
    listed += name;
  }
  if (matchCount > matches.size()) listed += " and " + std::to_string(matchCount - matches.size()) + " more";
  return listed;
}

std::string pathOfDosName(std::string_view name) {
  if (name.size() >= 2 && name[1] == ':') name.remove_prefix(2);
  std::string path(name);
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

FoundName findOnDisk(const std::string& path) {
  // The name as it stands: one question to the system, and no directory read.
  if (entryExists(path) || (errno != ENOENT && errno != ENOTDIR)) return {path, {}, 0};

  const std::vector<std::string> parts = splitPath(path);
  // The path found so far; components already looked up stand in it as found on disk.
  std::string found;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    const std::string candidate = i == 0 ? part : found + '/' + part;
    // The root's empty first component, an empty component of "//", and a name that
    // exists as it stands are taken as they are.
    if (part.empty() || entryExists(candidate)) {
      found = candidate;
      continue;
    }
    // A directory on the way that is no directory, or that may not be searched: the
    // open meets the same refusal.
    if (errno != ENOENT) return {joinFrom(found, parts, i), {}, 0};
    const std::string directory = i == 0 ? "." : (found.empty() ? "/" : found);
    std::vector<std::string> names;
    const std::size_t count = entriesInAnyCase(directory, part, names);
    if (count == 1) {
      found = i == 0 ? names.front() : found + '/' + names.front();
      continue;
    }
    // No entry in any case: the rest stands as asked. Several: the name is ambiguous.
    return {joinFrom(found, parts, i), count > 1 ? std::move(names) : std::vector<std::string>{},
            count > 1 ? count : 0};
  }
  return {found, {}, 0};
}

std::string differingPart(const std::string& asked, const std::string& found) {
  if (asked == found) return {};
  const std::vector<std::string> askedParts = splitPath(asked);
  const std::vector<std::string> foundParts = splitPath(found);
  std::size_t first = 0;
  while (first < askedParts.size() && first < foundParts.size() &&
         askedParts[first] == foundParts[first]) {
    ++first;
  }
  std::string shown;
  for (std::size_t i = first; i < foundParts.size(); ++i) {
    if (i > first) shown += '/';
    shown += foundParts[i];
  }
  return shown;
}

}  // namespace vorak::platform
