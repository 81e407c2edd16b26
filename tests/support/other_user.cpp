/*
 * Finds outside tools on the PATH and prepares programs to be run by a user without root's rights.
 * A test makes a ProgramCopies, takes a copy's path from it and hands that to asOtherUser, which
 * gives the command line to start. The copies must outlive that run, since the destructor removes
 * their folder. Missing tools and unreachable folders end in a std::runtime_error.
 */
#include "support/other_user.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace vorak::testing {
namespace fs = std::filesystem;
namespace {

// The Debian package of each tool the tests run.
std::string packageOf(std::string_view tool) {
  if (tool == "setpriv" || tool == "unshare" || tool == "setsid") return "util-linux";
  return std::string(tool);
}

// The tool's path on the PATH, or empty.
std::string findOnPath(const std::string& tool) {
  // An unset PATH falls back to the two usual folders. An empty entry, as between the colons of
  // "/bin::/usr/bin", means the current directory, which is the shell's rule too.
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "/usr/bin:/bin";
  while (true) {
    const auto colon = rest.find(':');
    std::string directory(rest.substr(0, colon));
    if (directory.empty()) directory = ".";
    const std::string candidate = directory + "/" + tool;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    // The last entry has no colon after it, so it is tried before the search gives up.
    if (colon == std::string_view::npos) return {};
    rest.remove_prefix(colon + 1);
  }
}

// Whether every user may pass through every folder from the root down to `folder`.
bool reachableByOthers(const fs::path& folder) {
  fs::path walked;
  // For /tmp/x this checks /, /tmp and /tmp/x in turn. One folder without the execute bit for
  // others closes everything below it, and a failing stat counts as closed.
  for (const auto& part : fs::absolute(folder)) {
    walked /= part;
    struct stat status {};
    if (::stat(walked.c_str(), &status) != 0 || (status.st_mode & S_IXOTH) == 0) return false;
  }
  return true;
}

}  // namespace

std::string requireTool(const std::string& tool) {
  std::string path = findOnPath(tool);
  if (!path.empty()) return path;
  throw std::runtime_error("this test needs " + tool +
                           ", which is not on the PATH: install the Debian package " +
                           packageOf(tool) + " (./test.sh installs what is missing)");
}

ProgramCopies::ProgramCopies(const std::vector<std::string>& programs) {
  fs::path parent = fs::temp_directory_path();
  if (!reachableByOthers(parent)) parent = "/tmp";
  if (!reachableByOthers(parent)) {
    throw std::runtime_error("no folder that other users can reach for the programs they run (" +
                             fs::temp_directory_path().string() + " and /tmp are closed to them)");
  }
  std::string pattern = (parent / "vorak-programs-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed in " + parent.string());
  }
  // mkdtemp has put the real name into the pattern and made the folder with mode 0700, so the mode
  // has to be widened before another user can enter.
  folder_ = pattern;
  ::chmod(folder_.c_str(), 0755);
  for (const auto& program : programs) {
    const fs::path copy = folder_ / fs::path(program).filename();
    // Copies go by file name alone, so two programs with the same file name make copy_file throw.
    fs::copy_file(program, copy);
    ::chmod(copy.c_str(), 0755);
  }
}

ProgramCopies::~ProgramCopies() {
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

std::string ProgramCopies::path(const std::string& name) const { return (folder_ / name).string(); }

std::vector<std::string> asOtherUser(const std::string& program,
                                     const std::vector<std::string>& arguments) {
  std::vector<std::string> command;
  // Root gets "setpriv --reuid 65534 --regid 65534 --clear-groups program ...". The groups are
  // cleared because root's supplementary groups could still open files to the other user.
  if (::geteuid() == 0) {
    const std::string user = std::to_string(otherUserId);
    command = {requireTool("setpriv"), "--reuid", user, "--regid", user, "--clear-groups"};
  }
  command.push_back(program);
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}

}  // namespace vorak::testing
