// Names in any letter case.
#include "platform/name_lookup.h"

#include "text/letter_case.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace vorak::platform {
namespace {

// Splits `path` at every "/"; a leading "/" gives an empty first component.
std::vector<std::string> splitPath(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    parts.push_back(
        path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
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

// The system's directories.
class SystemDirectories final : public DirectoryLister {
 public:
  int list(const std::string& directory, std::vector<std::string>& names) override {
    names.clear();
    DIR* stream = ::opendir(directory.c_str());
    if (stream == nullptr) return errno;
    errno = 0;
    while (const dirent* entry = ::readdir(stream)) {
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
      errno = 0;
    }
    const int error = errno;
    ::closedir(stream);
    return error;
  }

  int look(const std::string& path) override {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? 0 : errno;
  }
};

// The entries of `names` that equal `component` when both are upper-cased; the count of
// them all, and the names of at most shownMatchLimit, sorted.
std::size_t entriesInAnyCase(const std::vector<std::string>& names, const std::string& component,
                             std::vector<std::string>& matches) {
  const std::string wanted = text::upperCased(component);
  std::vector<std::string> all;
  for (const auto& name : names) {
    if (name.size() == wanted.size() && text::upperCased(name) == wanted) all.push_back(name);
  }
  std::sort(all.begin(), all.end());
  const std::size_t count = all.size();
  if (all.size() > shownMatchLimit) all.resize(shownMatchLimit);
  matches = std::move(all);
  return count;
}

// Whether `path` is `directory` or lies in it.
bool beginsWith(const std::string& path, const std::string& directory) {
  if (path.compare(0, directory.size(), directory) != 0) return false;
  return path.size() == directory.size() || path[directory.size()] == '/';
}

}  // namespace

std::string FoundName::listedMatches() const {
  std::string listed;
  for (const auto& name : matches) {
    if (!listed.empty()) listed += ", ";
    listed += name;
  }
  if (matchCount > matches.size()) {
    listed += " and " + std::to_string(matchCount - matches.size()) + " more";
  }
  return listed;
}

std::string pathOfDosName(std::string_view name) {
  if (name.size() >= 2 && name[1] == ':') name.remove_prefix(2);
  std::string path(name);
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

DirectoryLister& systemLister() {
  static SystemDirectories directories;
  return directories;
}

FoundName findOnDisk(const std::string& path, const KnownDirectory* known,
                     DirectoryLister& lister) {
  const std::vector<std::string> parts = splitPath(path);
  // The path found so far; components already looked up stand in it as found on disk.
  std::string found;
  std::size_t first = 0;
  if (known != nullptr && known->asked.size() > 1 && beginsWith(path, known->asked)) {
    found = known->found;
    first = splitPath(known->asked).size();
  }
  std::vector<std::string> names;
  for (std::size_t i = first; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    const std::string candidate = i == 0 ? part : found + '/' + part;
    // The root's empty first component, an empty component of "//", "." and "..".
    if (part.empty() || part == "." || part == "..") {
      found = candidate;
      continue;
    }
    const std::string directory = i == 0 ? "." : (found.empty() ? "/" : found);
    const int unread = lister.list(directory, names);
    if (unread == 0) {
      if (std::find(names.begin(), names.end(), part) != names.end()) {
        found = candidate;
        continue;
      }
      std::vector<std::string> matches;
      const std::size_t count = entriesInAnyCase(names, part, matches);
      if (count == 1) {
        found = i == 0 ? matches.front() : found + '/' + matches.front();
        continue;
      }
      // No entry in any case: the rest stands as asked. Several: the name is ambiguous.
      FoundName result{joinFrom(found, parts, i)};
      if (count > 1) {
        result.matches = std::move(matches);
        result.matchCount = count;
      }
      return result;
    }
    // No such directory, or none, or no descriptor or memory to read it with: the open
    // meets the same refusal.
    if (unread == ENOENT || unread == ENOTDIR || unread == EMFILE || unread == ENFILE ||
        unread == ENOMEM) {
      return {joinFrom(found, parts, i)};
    }
    // A directory that cannot be read: the name as written, where it is there.
    const int looked = lister.look(candidate);
    if (looked == 0) {
      found = candidate;
      continue;
    }
    FoundName result{joinFrom(found, parts, i)};
    if (looked == ENOENT) {
      result.unreadDirectory = directory;
      result.readError = unread;
    }
    return result;
  }
  return {found};
}

KnownDirectory findCurrentDirectory(DirectoryLister& lister) {
  std::string directory(256, '\0');
  while (::getcwd(directory.data(), directory.size()) == nullptr) {
    if (errno != ERANGE) return {};
    directory.resize(directory.size() * 2);
  }
  directory.resize(std::strlen(directory.c_str()));
  FoundName found = findOnDisk(directory, nullptr, lister);
  if (found.ambiguous() || found.refused()) return {directory, directory};
  return {directory, std::move(found.path)};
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
