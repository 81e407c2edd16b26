// Tools from outside that some tests need, and the other user that root's tests run
// programs as, so that file modes count.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vorak::testing {

// The path of `tool` on the PATH. Where there is none, fails the calling test at once,
// by an exception that names the tool and the Debian package that has it.
std::string requireTool(const std::string& tool);

// The user whom file modes stop when the tests run as root: nobody.
inline constexpr unsigned otherUserId = 65534;

// Copies of programs in a scratch folder that every user can reach and run, wherever
// the build directory is (a clone under /root or under `mktemp -d` is not reachable by
// others). Programs that run one another by their directory stay together. Removed at
// the end.
class ProgramCopies {
 public:
  explicit ProgramCopies(const std::vector<std::string>& programs);
  ~ProgramCopies();
  ProgramCopies(const ProgramCopies&) = delete;
  ProgramCopies& operator=(const ProgramCopies&) = delete;

  // The copy of the program with this file name.
  std::string path(const std::string& name) const;

 private:
  std::filesystem::path folder_;
};

// The command line that runs `program` with `arguments` as the other user when this
// process is root (through setpriv), and as this user otherwise: the program first.
std::vector<std::string> asOtherUser(const std::string& program,
                                     const std::vector<std::string>& arguments);

}  // namespace vorak::testing
