// vorak-cmd, the interpreter that ships with the program, run as a real child on real
// files: its copy, its refusals with their statuses and messages, EXIT and the
// interactive form.
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/other_user.h"
#include "support/scratch_dir.h"
#include "support/side_dir.h"

extern char** environ;

namespace vorak {
namespace {

namespace fs = std::filesystem;
using testing::asOtherUser;
using testing::ProgramCopies;
using testing::ScratchDir;

// How a run of the interpreter ended and what it wrote to each stream.
struct CmdRun {
  int status = -1;  // exit status; -1 when it did not exit normally
  std::string out;
  std::string err;
};

// Runs `program` with `arguments` in the current directory, standard input read from
// `input`, standard output and error caught in files beside the scratch directory.
CmdRun runChild(const std::string& program, const std::vector<std::string>& arguments,
                const std::string& input = {}) {
  const fs::path streams =
      fs::temp_directory_path() / ("vorak-cmd-streams-" + std::to_string(getpid()));
  fs::create_directories(streams);
  {
    const fs::path in = streams / "in";
    FILE* file = std::fopen(in.c_str(), "wb");
    std::fwrite(input.data(), 1, input.size(), file);
    std::fclose(file);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, (streams / "in").c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, (streams / "out").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, (streams / "err").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  CmdRun run;
  if (posix_spawnp(&child, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
    const int status = testing::waitForChild(child);
    if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  run.out = testing::readAll(streams / "out");
  run.err = testing::readAll(streams / "err");
  fs::remove_all(streams);
  return run;
}

// Runs vorak-cmd with "/C" and the command text.
CmdRun runCmd(const std::string& text) { return runChild(VORAK_CMD_BINARY, {"/C", text}); }

const std::string copiedOne = "        1 file(s) copied\r\n";
const std::string copiedNone = "        0 file(s) copied\r\n";

ino_t inodeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_ino;
}

// The names, sorted and joined by blanks.
std::string joinNames(const std::set<std::string>& names) {
  std::string joined;
  for (const auto& name : names) joined += (joined.empty() ? "" : " ") + name;
  return joined;
}

// The names in `directory`, sorted and joined by blanks: a temporary file left behind
// shows here.
std::string namesIn(const fs::path& directory) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.insert(entry.path().filename());
  return joinNames(names);
}

// The name of the temporary file that takes a copy before it is renamed over the target,
// if `directory` holds one.
std::string temporaryIn(const fs::path& directory) {
  for (const auto& entry : fs::directory_iterator(directory)) {
    const std::string name = entry.path().filename();
    if (name.find(".vorak-cmd-") != std::string::npos) return name;
  }
  return "";
}

// Bytes that differ from block to block and from seed to seed, so that a block written
// to the wrong place, twice or not at all shows.
std::string patternBytes(std::size_t size, std::uint32_t seed) {
  std::string bytes(size, '\0');
  std::uint32_t state = seed * 2654435761u + 1;
  for (auto& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

// Where a byte of two files first differs, for a message; "the same" when they are equal.
std::string firstDifference(const std::string& got, const std::string& expected) {
  if (got == expected) return "the same";
  std::size_t at = 0;
  while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
  return std::to_string(got.size()) + " bytes, expected " + std::to_string(expected.size()) +
         ", first difference at " + std::to_string(at);
}

// Runs `script` with sh in a private mount namespace, where it may mount a small tmpfs
// without root, with the path of vorak-cmd as $0; answers whether the namespace was there
// (the script must create the file "mounted" once it has mounted).
bool runInMountNamespace(const ScratchDir& scratch, const std::string& script, std::string& why) {
  testing::requireTool("unshare");
  const CmdRun setup =
      runChild("unshare", {"-rm", "sh", "-c", script, std::string(VORAK_CMD_BINARY)});
  why = setup.err;
  return scratch.exists("mounted");
}

// A system call that a run of vorak-cmd has fail with an error number: a refusal of
// copy_file_range, or a failed write, close or rename, which no real file system gives
// on demand.
struct FailingCall {
  long number;      // the system call
  int descriptor;   // only on this first argument; -1 for any
  int error;        // the error number it answers
  long count = -1;  // only with this third argument (a read's size); -1 for any
};

// Runs vorak-cmd with "/C" and `text` in the current directory with the `failing` calls
// filtered by seccomp, standard input, output and error its only descriptors at the
// start; answers false where this system cannot filter system calls.
bool runWithFailingCalls(const std::string& text, const std::vector<FailingCall>& failing,
                         CmdRun& run) {
  // The filter's calls are numbered as the processor's own system calls are.
#if defined(__x86_64__)
  constexpr std::uint32_t arch = AUDIT_ARCH_X86_64;
#elif defined(__i386__)
  constexpr std::uint32_t arch = AUDIT_ARCH_I386;
#elif defined(__aarch64__)
  constexpr std::uint32_t arch = AUDIT_ARCH_AARCH64;
#elif defined(__arm__)
  constexpr std::uint32_t arch = AUDIT_ARCH_ARM;
#elif defined(__s390x__)
  constexpr std::uint32_t arch = AUDIT_ARCH_S390X;
#else
  constexpr std::uint32_t arch = 0;
  return false;
#endif
  std::vector<sock_filter> filter{
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  for (const FailingCall& call : failing) {
    // Each test that does not match jumps past the rest of this call's tests and its
    // return.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> tests{
        {offsetof(seccomp_data, nr), static_cast<std::uint32_t>(call.number)}};
    if (call.descriptor >= 0) tests.emplace_back(offsetof(seccomp_data, args[0]), call.descriptor);
    if (call.count >= 0) tests.emplace_back(offsetof(seccomp_data, args[2]), call.count);
    for (std::size_t i = 0; i < tests.size(); ++i) {
      const auto skip = static_cast<std::uint8_t>(2 * (tests.size() - i - 1) + 1);
      filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, tests[i].first));
      filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, tests[i].second, 0, skip));
    }
    filter.push_back(
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<std::uint32_t>(call.error)));
  }
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  const sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};

  const std::string binary = VORAK_CMD_BINARY;
  const std::string streams =
      (fs::temp_directory_path() / ("vorak-cmd-calls-" + std::to_string(getpid()))).string();
  const std::string outPath = streams + ".out";
  const std::string errPath = streams + ".err";
  const pid_t child = fork();
  if (child == 0) {
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(125);
    // It starts with standard input, output and error only, as from a shell.
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) _exit(125);
    if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) _exit(125);
    execl(binary.c_str(), binary.c_str(), "/C", text.c_str(), static_cast<char*>(nullptr));
    _exit(126);
  }
  const int status = testing::waitForChild(child);
  run.out = testing::readAll(outPath);
  run.err = testing::readAll(errPath);
  std::remove(outPath.c_str());
  std::remove(errPath.c_str());
  run.status = child > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run.status != 125;
}

// The mode bits of `path`, following links.
mode_t modeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Sets the process's umask for its lifetime; the children it starts take it on.
class UmaskFor {
 public:
  explicit UmaskFor(mode_t mask) : previous_(umask(mask)) {}
  ~UmaskFor() { umask(previous_); }
  UmaskFor(const UmaskFor&) = delete;
  UmaskFor& operator=(const UmaskFor&) = delete;

 private:
  mode_t previous_;
};

// Runs vorak-cmd /C `text` as the user nobody where the test runs as root (who may write
// anything), else as the test's own user.
CmdRun runCmdAsOtherUser(const ScratchDir& scratch, const std::string& text) {
  const std::string cmd = (scratch.path() / "vorak-cmd").string();
  if (!fs::exists(cmd)) fs::copy_file(VORAK_CMD_BINARY, cmd);
  if (geteuid() != 0) return runChild(cmd, {"/C", text});
  return runChild("setpriv",
                  {"--reuid", "65534", "--regid", "65534", "--clear-groups", cmd, "/C", text});
}

TEST(VorakCmdCopy, WritesTheSourceBytesOverTheTarget) {
  const std::string dosText = "* line one\r\n* line two\r\n\x1a";
  const std::string binary("\0\x1a\r\n\xff\x80 end", 10);
  const struct {
    const char* what;
    const char* command;
    std::string source;
    bool targetExists;
    std::string oldTarget;
    const char* targetName;
  } rows[] = {
      {"new target", "copy A.ULS A.BAK", dosText, false, "", "A.BAK"},
      {"longer old target is cut", "copy A.ULS A.BAK", dosText, true, std::string(5000, 'x'),
       "A.BAK"},
      {"shorter old target grows", "copy A.ULS A.BAK", dosText, true, "old", "A.BAK"},
      {"empty source empties the target", "copy A.ULS A.BAK", "", true, "old bytes", "A.BAK"},
      {"every byte value kept", "copy A.ULS A.BAK", binary, false, "", "A.BAK"},
      {"command in any letter case", "CoPy A.ULS A.BAK", dosText, false, "", "A.BAK"},
      {"runs of blanks between words", "  copy   A.ULS \t A.BAK  ", dosText, false, "", "A.BAK"},
      {"a pipe sign is part of a name", "copy A.ULS B|C", dosText, false, "", "B|C"},
      {"a redirection sign is part of a name", "copy A.ULS >C", dosText, false, "", ">C"},
  };
  for (const auto& row : rows) {
    ScratchDir scratch;
    scratch.write("A.ULS", row.source);
    if (row.targetExists) scratch.write(row.targetName, row.oldTarget);
    const CmdRun run = runCmd(row.command);
    EXPECT_EQ(run.status, 0) << row.what;
    EXPECT_EQ(run.out, copiedOne) << row.what;
    EXPECT_EQ(run.err, "") << row.what;
    EXPECT_EQ(scratch.read(row.targetName), row.source) << row.what;
    EXPECT_EQ(scratch.read("A.ULS"), row.source) << row.what;
    EXPECT_EQ(namesIn(scratch.path()), joinNames({"A.ULS", row.targetName})) << row.what;
  }
}

TEST(VorakCmdCopy, GivesTheTargetTheModesItMustHave) {
  // A new target gets the source's permission bits under the umask and never more; an
  // existing one keeps its own, whatever the source's.
  const struct {
    const char* what;
    mode_t sourceMode;
    bool targetExists;
    mode_t targetMode;
    mode_t mask;
    mode_t expected;
  } rows[] = {
      {"a private list gives a private new backup", 0600, false, 0, 022, 0600},
      {"a readable list gives a readable new backup", 0644, false, 0, 022, 0644},
      {"the umask takes bits away", 0666, false, 0, 027, 0640},
      {"no set-user-ID or sticky bit from the source", 04755, false, 0, 022, 0755},
      {"an existing backup keeps its bits", 0600, true, 0640, 022, 0640},
      {"an existing private backup stays private", 0644, true, 0600, 022, 0600},
      {"an existing backup keeps bits the umask would take", 0600, true, 0666, 077, 0666},
  };
  for (const auto& row : rows) {
    ScratchDir scratch;
    scratch.write("A.ULS", "* list\r\n");
    chmod("A.ULS", row.sourceMode);
    if (row.targetExists) {
      scratch.write("A.BAK", "old backup\r\n");
      chmod("A.BAK", row.targetMode);
    }
    CmdRun run;
    {
      const UmaskFor mask(row.mask);
      run = runCmd("copy A.ULS A.BAK");
    }
    EXPECT_EQ(run.status, 0) << row.what << ": " << run.err;
    EXPECT_EQ(scratch.read("A.BAK"), "* list\r\n") << row.what;
    EXPECT_EQ(modeOf("A.BAK"), row.expected) << row.what;
  }
}

TEST(VorakCmdCopy, KeepsTheOwnerOfAnExistingTargetOrNarrowsItsGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to other users";
  ScratchDir scratch;
  chmod(scratch.path().c_str(), 0777);
  scratch.write("A.ULS", "* list\r\n");
  chmod("A.ULS", 0644);

  // Root keeps the owner and group of another user's backup.
  scratch.write("OTHER.BAK", "old backup\r\n");
  chmod("OTHER.BAK", 0664);
  ASSERT_EQ(chown("OTHER.BAK", 65534, 65534), 0);
  const CmdRun asRoot = runCmd("copy A.ULS OTHER.BAK");
  EXPECT_EQ(asRoot.status, 0) << asRoot.err;
  struct stat info {};
  stat("OTHER.BAK", &info);
  EXPECT_EQ(info.st_uid, 65534u);
  EXPECT_EQ(info.st_gid, 65534u);
  EXPECT_EQ(info.st_mode & 07777, 0664u);

  // Another user who may write root's backup makes a new file of their own. It keeps
  // the backup's group where that user is in it; in another group, the group gets no
  // more than everyone else had.
  const struct {
    const char* name;
    gid_t group;
    mode_t mode;
    gid_t expectedGroup;
    mode_t expectedMode;
  } rows[] = {
      {"INGROUP.BAK", 65534, 0664, 65534, 0664},
      {"ROOTS.BAK", 0, 0676, 65534, 0666},
  };
  for (const auto& row : rows) {
    scratch.write(row.name, "old backup\r\n");
    ASSERT_EQ(chown(row.name, 0, row.group), 0);
    chmod(row.name, row.mode);
    const CmdRun asOther = runCmdAsOtherUser(scratch, std::string("copy A.ULS ") + row.name);
    ASSERT_EQ(asOther.status, 0) << row.name << ": " << asOther.err;
    EXPECT_EQ(scratch.read(row.name), "* list\r\n") << row.name;
    stat(row.name, &info);
    EXPECT_EQ(info.st_uid, 65534u) << row.name;
    EXPECT_EQ(info.st_gid, row.expectedGroup) << row.name;
    EXPECT_EQ(info.st_mode & 07777, row.expectedMode) << row.name;
  }
}

// ---- Extended attributes and ACLs of an existing target ------------------------------

// A POSIX ACL as the kernel keeps it in system.posix_acl_access or _default: a version
// word, then entries of tag, permission bits and id, sorted by tag and id.
std::string aclBytes(const std::vector<std::array<std::uint32_t, 3>>& entries) {
  std::string bytes;
  const auto put = [&](std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  put(2, 4);  // POSIX_ACL_XATTR_VERSION
  for (const auto& [tag, permissions, id] : entries) {
    put(tag, 2);
    put(permissions, 2);
    put(id, 4);
  }
  return bytes;
}

// The ACL tags, and the id of the entries that name nobody.
constexpr std::uint32_t userObject = 0x01, namedUser = 0x02, groupObject = 0x04, aclMask = 0x10,
                        others = 0x20, noId = 0xFFFFFFFFu;

// The value of attribute `name` of `path`, or nothing where it has none.
std::optional<std::string> attributeOf(const fs::path& path, const char* name) {
  std::string value(4096, '\0');
  const ssize_t size = getxattr(path.c_str(), name, value.data(), value.size());
  if (size < 0) return std::nullopt;
  value.resize(static_cast<std::size_t>(size));
  return value;
}

// An existing target keeps its user attributes and its ACL, which say who else may read
// it; attributes that the new file took from a default ACL of its directory, which the
// old target did not have, go. The file system must keep both kinds, or the test says
// it cannot run.
TEST(VorakCmdCopy, KeepsTheTargetsExtendedAttributesAndAcl) {
  if (!VORAK_HAVE_XATTR) {
    GTEST_SKIP()
        << "built without extended attributes (the POSIX fallbacks alone), which the copy then "
           "does not keep";
  }
  ScratchDir scratch;
  scratch.write("A.ULS", "* new list\r\n");
  scratch.write("A.BAK", "old backup\r\n");
  chmod("A.BAK", 0640);
  if (setxattr("A.BAK", "user.vorak-test", "kept", 4, 0) != 0) {
    GTEST_SKIP() << "the file system of " << scratch.path()
                 << " keeps no user attributes: " << std::strerror(errno);
  }
  // Nobody may read the backup through a named entry; the mode alone would not let them.
  const std::string acl = aclBytes({{userObject, 6, noId},
                                    {namedUser, 4, testing::otherUserId},
                                    {groupObject, 4, noId},
                                    {aclMask, 4, noId},
                                    {others, 0, noId}});
  if (setxattr("A.BAK", "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
    GTEST_SKIP() << "the file system of " << scratch.path()
                 << " keeps no POSIX ACLs: " << std::strerror(errno);
  }
  const auto accessAcl = attributeOf("A.BAK", "system.posix_acl_access");
  ASSERT_TRUE(accessAcl);
  // A default ACL of the directory, which a new file there takes on; the second backup
  // has no ACL of its own, and must not get one.
  const std::string inherited = aclBytes({{userObject, 7, noId},
                                          {namedUser, 7, testing::otherUserId},
                                          {groupObject, 5, noId},
                                          {aclMask, 7, noId},
                                          {others, 5, noId}});
  ASSERT_EQ(setxattr(".", "system.posix_acl_default", inherited.data(), inherited.size(), 0), 0)
      << std::strerror(errno);
  scratch.write("PLAIN.BAK", "old backup\r\n");
  removexattr("PLAIN.BAK", "system.posix_acl_access");
  chmod("PLAIN.BAK", 0600);

  const CmdRun run = runCmd("copy A.ULS A.BAK");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(scratch.read("A.BAK"), "* new list\r\n");
  EXPECT_EQ(attributeOf("A.BAK", "user.vorak-test"), std::optional<std::string>("kept"));
  EXPECT_EQ(attributeOf("A.BAK", "system.posix_acl_access"), accessAcl) << "the ACL was not kept";
  EXPECT_EQ(modeOf("A.BAK"), 0640u);

  const CmdRun plain = runCmd("copy A.ULS PLAIN.BAK");
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(attributeOf("PLAIN.BAK", "system.posix_acl_access"), std::nullopt)
      << "the new file kept an ACL that the old one did not have";
  EXPECT_EQ(modeOf("PLAIN.BAK"), 0600u);

  if (geteuid() == 0) {
    // The user whom the ACL names still reads the new backup, as they read the old one.
    chmod(scratch.path().c_str(), 0755);
    const auto command = asOtherUser("/bin/cat", {(scratch.path() / "A.BAK").string()});
    const CmdRun read = runChild(command.front(), {command.begin() + 1, command.end()});
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.out, "* new list\r\n");
  }
}

TEST(VorakCmdCopy, WritesThroughASymbolicLinkTargetAndReplacesOnlyItsName) {
  const struct {
    const char* what;
    const char* link;     // the target named in the command
    const char* leadsTo;  // the link's contents
    const char* file;     // the file the bytes must land in
    bool fileExists;
  } rows[] = {
      {"a link to an existing backup", "A.BAK", "real/B.BAK", "real/B.BAK", true},
      {"a link to a backup not there yet", "A.BAK", "real/NEW.BAK", "real/NEW.BAK", false},
      {"a relative link in another directory", "sub/A.BAK", "../real/B.BAK", "real/B.BAK", true},
      {"a link to a link", "A.BAK", "HOP.BAK", "real/B.BAK", true},
  };
  for (const auto& row : rows) {
    ScratchDir scratch;
    scratch.write("A.ULS", "* new list\r\n");
    fs::create_directory("real");
    fs::create_directory("sub");
    if (row.fileExists) scratch.write(row.file, "old backup\r\n");
    fs::create_symlink("real/B.BAK", "HOP.BAK");
    fs::create_symlink(row.leadsTo, row.link);

    const CmdRun run = runCmd(std::string("copy A.ULS ") + row.link);

    EXPECT_EQ(run.status, 0) << row.what << ": " << run.err;
    EXPECT_TRUE(fs::is_symlink(row.link)) << row.what;
    EXPECT_EQ(fs::read_symlink(row.link), row.leadsTo) << row.what;
    EXPECT_EQ(scratch.read(row.file), "* new list\r\n") << row.what;
    EXPECT_EQ(temporaryIn("real") + temporaryIn("sub") + temporaryIn("."), "") << row.what;
  }
}

TEST(VorakCmdCopy, GivesTheTargetsNameANewFileAndLeavesItsOtherNames) {
  // The target's name gets a new file; a hard link elsewhere keeps the old bytes, as
  // they were when the copy began.
  ScratchDir scratch;
  scratch.write("A.ULS", "new list\r\n");
  scratch.write("A.BAK", "an older and longer backup\r\n");
  fs::create_hard_link("A.BAK", "LINK.BAK");
  const ino_t before = inodeOf("A.BAK");

  const CmdRun run = runCmd("copy A.ULS A.BAK");

  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(scratch.read("A.BAK"), "new list\r\n");
  EXPECT_NE(inodeOf("A.BAK"), before);
  EXPECT_EQ(scratch.read("LINK.BAK"), "an older and longer backup\r\n");
}

TEST(VorakCmdCopy, RefusesWithAMessageAndAStatus) {
  const struct {
    const char* command;
    int status;
    std::string err;
    std::string out;
  } rows[] = {
      {"copy NONE.ULS A.BAK", 3, "File not found - NONE.ULS\r\n", copiedNone},
      {"copy NODIR/A.ULS A.BAK", 3, "File not found - NODIR/A.ULS\r\n", copiedNone},
      {"copy A.ULS A.ULS", 4, "File cannot be copied onto itself - A.ULS\r\n", copiedNone},
      {"copy A.ULS ./A.ULS", 4, "File cannot be copied onto itself - A.ULS\r\n", copiedNone},
      {"copy A.ULS LINK.ULS", 4, "File cannot be copied onto itself - A.ULS\r\n", copiedNone},
      {"copy A.ULS DIR", 5, "Access denied - DIR: Is a directory\r\n", copiedNone},
      {"copy A.ULS NODIR/A.BAK", 5, "Path not found - NODIR/A.BAK\r\n", copiedNone},
      {"copy A.ULS /dev/full", 10, "Not a regular file - /dev/full\r\n", copiedNone},
      {"copy /dev/zero A.BAK", 10, "Not a regular file - /dev/zero\r\n", copiedNone},
      {"copy FIFO A.BAK", 10, "Not a regular file - FIFO\r\n", copiedNone},
      {"copy A.ULS FIFO", 10, "Not a regular file - FIFO\r\n", copiedNone},
      {"copy DIR A.BAK", 10, "Not a regular file - DIR\r\n", copiedNone},
      {"copy", 2, "Required parameter missing\r\n", ""},
      {"copy A.ULS", 2, "Required parameter missing\r\n", ""},
      {"copy A B.ULS A B.BAK", 2, "Too many parameters - A\r\n", ""},
      {"dir", 1, "Bad command or file name - dir\r\n", ""},
      {"copyA.ULS A.BAK", 1, "Bad command or file name - copyA.ULS\r\n", ""},
      {"del A.ULS", 1, "Bad command or file name - del\r\n", ""},
  };
  for (const auto& row : rows) {
    ScratchDir scratch;
    scratch.write("A.ULS", "the list\r\n");
    scratch.write("B.ULS", "another list\r\n");
    fs::create_hard_link("A.ULS", "LINK.ULS");
    fs::create_directory("DIR");
    // A FIFO with no one at its other end: an open that waited would never come back.
    ASSERT_EQ(mkfifo("FIFO", 0644), 0);

    const CmdRun run = runCmd(row.command);

    EXPECT_EQ(run.status, row.status) << row.command;
    EXPECT_EQ(run.err, row.err) << row.command;
    EXPECT_EQ(run.out, row.out) << row.command;
    EXPECT_EQ(scratch.read("A.ULS"), "the list\r\n") << row.command;
    EXPECT_EQ(scratch.read("B.ULS"), "another list\r\n") << row.command;
    EXPECT_FALSE(scratch.exists("A.BAK")) << row.command;
    EXPECT_FALSE(scratch.exists("A")) << row.command;
    EXPECT_TRUE(fs::is_empty("DIR")) << row.command;
    EXPECT_EQ(namesIn(scratch.path()), "A.ULS B.ULS DIR FIFO LINK.ULS") << row.command;
  }
}

TEST(VorakCmdCopy, RefusesATargetThatMayNotBeWritten) {
  ScratchDir scratch;
  scratch.write("A.ULS", "new list\r\n");
  scratch.write("A.BAK", "good old backup\r\n");
  scratch.write("SECRET.ULS", "not for others\r\n");
  chmod("A.ULS", 0644);
  chmod("A.BAK", 0444);
  chmod("SECRET.ULS", 0600);
  chmod(scratch.path().c_str(), 0755);

  // Root writes any file: the refusal is then seen as another user.
  std::vector<CmdRun> runs;
  const ProgramCopies programs({VORAK_CMD_BINARY});
  for (const char* text : {"copy A.ULS A.BAK", "copy SECRET.ULS NEW.BAK"}) {
    const auto command = asOtherUser(programs.path("vorak-cmd"), {"/C", text});
    runs.push_back(runChild(command.front(), {command.begin() + 1, command.end()}));
  }

  EXPECT_EQ(runs[0].status, 5);
  EXPECT_EQ(runs[0].err, "Access denied - A.BAK: Permission denied\r\n");
  EXPECT_EQ(runs[0].out, copiedNone);
  EXPECT_EQ(scratch.read("A.BAK"), "good old backup\r\n");
  if (geteuid() == 0) {
    EXPECT_EQ(runs[1].status, 5);
    EXPECT_EQ(runs[1].err, "Access denied - SECRET.ULS: Permission denied\r\n");
    EXPECT_FALSE(scratch.exists("NEW.BAK"));
  }
}

TEST(VorakCmdCopy, AFullDiskLeavesNoHalfWrittenTarget) {
  ScratchDir scratch;
  chmod(scratch.path().c_str(), 0755);
  scratch.write("BIG.ULS", std::string(200 * 1024, '*'));
  scratch.write("SMALL.ULS", "* small\r\n");
  fs::create_directory("m");
  // A file system of 64 KiB of its own, in a mount namespace (no root needed there).
  const std::string script =
      "set -e\n"
      "mount -t tmpfs -o size=64k tmpfs m\n"
      "printf 'good old backup\\r\\n' > m/OLD.BAK\n"
      "ls -i m/OLD.BAK > inode.before\n"
      "set +e\n"
      "\"$0\" /C 'copy BIG.ULS m/OLD.BAK' > out1 2> err1; echo $? > status1\n"
      "\"$0\" /C 'copy BIG.ULS m/NEW.BAK' > out2 2> err2; echo $? > status2\n"
      "\"$0\" /C 'copy SMALL.ULS m/SMALL.BAK' > out3 2> err3; echo $? > status3\n"
      "cp m/OLD.BAK old.after; ls -i m/OLD.BAK > inode.after; ls -A m > listing\n"
      "cp m/SMALL.BAK small.after\n";
  testing::requireTool("unshare");
  const CmdRun setup =
      runChild("unshare", {"-rm", "sh", "-c", script, std::string(VORAK_CMD_BINARY)});
  if (!scratch.exists("status1")) {
    GTEST_SKIP() << "no private mount namespace here: " << setup.err;
  }

  EXPECT_EQ(scratch.read("status1"), "6\n");
  EXPECT_EQ(scratch.read("err1"), "Insufficient disk space - m/OLD.BAK\r\n");
  EXPECT_EQ(scratch.read("out1"), copiedNone);
  const std::string oldAfter = scratch.read("old.after");
  EXPECT_TRUE(oldAfter == "good old backup\r\n") << "the old backup holds " << oldAfter.size()
                                                 << " bytes, beginning " << oldAfter.substr(0, 20);
  EXPECT_EQ(scratch.read("inode.after"), scratch.read("inode.before"));

  EXPECT_EQ(scratch.read("status2"), "6\n");
  EXPECT_EQ(scratch.read("err2"), "Insufficient disk space - m/NEW.BAK\r\n");
  EXPECT_EQ(scratch.read("listing"), "OLD.BAK\nSMALL.BAK\n");

  // The failed copies gave their space back: a small copy still fits.
  EXPECT_EQ(scratch.read("status3"), "0\n");
  EXPECT_EQ(scratch.read("small.after"), "* small\r\n");
}

TEST(VorakCmdCopy, CopiesFilesOfManyBlocksByteForByte) {
  constexpr std::size_t block = 64 * 1024;
  constexpr std::size_t megabyte = 1024 * 1024;
  const struct {
    const char* what;
    std::size_t sourceSize;
    bool targetExists;
    std::size_t oldSize;
  } rows[] = {
      {"one byte short of a block", block - 1, false, 0},
      {"exactly one block", block, false, 0},
      {"one byte past a block, over a short target", block + 1, true, 100},
      {"several MB, new target", 5 * megabyte + 7, false, 0},
      {"several MB over a shorter target of many blocks", 5 * megabyte + 7, true, megabyte + 3},
      {"several MB over a longer target", 5 * megabyte + 7, true, 7 * megabyte + 1},
      {"one byte past the kernel's share of one call", 8 * megabyte + 1, true, 100},
  };
  for (const auto& row : rows) {
    ScratchDir scratch;
    const std::string source = patternBytes(row.sourceSize, 1);
    scratch.write("A.ULS", source);
    if (row.targetExists) scratch.write("A.BAK", patternBytes(row.oldSize, 2));

    const CmdRun run = runCmd("copy A.ULS A.BAK");

    EXPECT_EQ(run.status, 0) << row.what;
    EXPECT_EQ(run.out, copiedOne) << row.what;
    EXPECT_EQ(run.err, "") << row.what;
    EXPECT_EQ(firstDifference(scratch.read("A.BAK"), source), "the same") << row.what;
    EXPECT_EQ(namesIn(scratch.path()), "A.BAK A.ULS") << row.what;
  }
}

TEST(VorakCmdCopy, CopiesInBoundedMemory) {
  // 50 MB over an existing target of 48 MB: a copy held in memory would take twice that.
  ScratchDir scratch;
  const std::string source = patternBytes(50 * 1000 * 1000, 1);
  scratch.write("A.ULS", source);
  scratch.write("A.BAK", patternBytes(48 * 1000 * 1000, 2));
  const std::string peakFile = (scratch.path() / "PEAK").string();

  const CmdRun run =
      runChild(PEAK_RSS_BINARY, {peakFile, VORAK_CMD_BINARY, "/C", "copy A.ULS A.BAK"});

  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, copiedOne);
  EXPECT_EQ(firstDifference(scratch.read("A.BAK"), source), "the same");
  const long peakKiB = std::stol(scratch.read("PEAK"));
  EXPECT_GT(peakKiB, 0);
  EXPECT_LT(peakKiB, 16 * 1024) << "the copy held " << peakKiB << " KiB at its peak";
}

TEST(VorakCmdCopy, AFullDiskMidwayLeavesTheOldTargetByteForByte) {
  // A tmpfs of 1 MiB: the old target and part of the copy fit, the 2 MiB source does not.
  const struct {
    const char* what;
    std::size_t oldSize;
  } rows[] = {
      {"old target shorter than a block", 17},
      {"old target of several blocks", 300 * 1024 + 11},
  };
  for (const auto& row : rows) {
    ScratchDir scratch;
    chmod(scratch.path().c_str(), 0755);
    const std::string old = patternBytes(row.oldSize, 2);
    scratch.write("BIG.ULS", patternBytes(2 * 1024 * 1024 + 5, 1));
    scratch.write("OLD.KEEP", old);
    fs::create_directory("m");
    const std::string script =
        "set -e\n"
        "mount -t tmpfs -o size=1m tmpfs m\n"
        "touch mounted\n"
        "cp OLD.KEEP m/OLD.BAK\n"
        "stat -c '%i %s' m/OLD.BAK > before\n"
        "set +e\n"
        "\"$0\" /C 'copy BIG.ULS m/OLD.BAK' > out 2> err; echo $? > status\n"
        "cp m/OLD.BAK old.after; stat -c '%i %s' m/OLD.BAK > after; ls -A m > listing\n";
    std::string why;
    if (!runInMountNamespace(scratch, script, why)) {
      GTEST_SKIP() << "no private mount namespace here: " << why;
    }

    EXPECT_EQ(scratch.read("status"), "6\n") << row.what;
    EXPECT_EQ(scratch.read("err"), "Insufficient disk space - m/OLD.BAK\r\n") << row.what;
    EXPECT_EQ(scratch.read("out"), copiedNone) << row.what;
    EXPECT_EQ(firstDifference(scratch.read("old.after"), old), "the same") << row.what;
    EXPECT_EQ(scratch.read("after"), scratch.read("before")) << row.what;  // inode and length
    EXPECT_EQ(scratch.read("listing"), "OLD.BAK\n") << row.what;
  }
}

TEST(VorakCmdCopy, CopiesByBlocksWhereTheKernelRefusesItsOwnCopy) {
  // copy_file_range refused as an old kernel, a copy across file systems or a file
  // system without it would: the copy goes on by read and write, byte for byte, over
  // files of many blocks.
  const struct {
    const char* what;
    int error;
    std::size_t sourceSize;
    bool targetExists;
  } rows[] = {
      {"no such system call, new target", ENOSYS, 5 * 1024 * 1024 + 7, false},
      {"across file systems, over an old target", EXDEV, 5 * 1024 * 1024 + 7, true},
      {"not supported by the file system", EOPNOTSUPP, 256 * 1024 + 1, true},
      {"refused as invalid", EINVAL, 256 * 1024 - 1, false},
  };
  for (const auto& row : rows) {
    ScratchDir scratch;
    const std::string source = patternBytes(row.sourceSize, 1);
    scratch.write("A.ULS", source);
    if (row.targetExists) scratch.write("A.BAK", patternBytes(7 * 1024 * 1024, 2));
    CmdRun run;
    if (!runWithFailingCalls("copy A.ULS A.BAK", {{__NR_copy_file_range, -1, row.error}}, run)) {
      GTEST_SKIP()
          << "system calls cannot be filtered here (seccomp is refused, as under qemu-user)";
    }
    EXPECT_EQ(run.status, 0) << row.what << ": " << run.err;
    EXPECT_EQ(run.out, copiedOne) << row.what;
    EXPECT_EQ(firstDifference(scratch.read("A.BAK"), source), "the same") << row.what;
    EXPECT_EQ(namesIn(scratch.path()), "A.BAK A.ULS") << row.what;
  }
}

TEST(VorakCmdCopy, ReplacesAnExistingTargetByARenameWhereTheSystemCannotExchangeNames) {
  // An exchange of the two names refused, as by a file system without it: the new file
  // is renamed over the old target instead, and only the target's name is left.
  for (const int error : {EINVAL, ENOSYS}) {
    ScratchDir scratch;
    const std::string source = patternBytes(300 * 1024 + 5, 1);
    scratch.write("A.ULS", source);
    scratch.write("A.BAK", patternBytes(100 * 1024, 2));
    CmdRun run;
    if (!runWithFailingCalls("copy A.ULS A.BAK", {{__NR_renameat2, -1, error}}, run)) {
      GTEST_SKIP()
          << "system calls cannot be filtered here (seccomp is refused, as under qemu-user)";
    }
    EXPECT_EQ(run.status, 0) << strerror(error) << ": " << run.err;
    EXPECT_EQ(run.out, copiedOne) << strerror(error);
    EXPECT_EQ(firstDifference(scratch.read("A.BAK"), source), "the same") << strerror(error);
    EXPECT_EQ(namesIn(scratch.path()), "A.BAK A.ULS") << strerror(error);
  }
}

// The system call of an owner's change: 32-bit x86 and ARM have one with 32-bit ids,
// which the C library uses.
#ifdef __NR_fchown32
constexpr long ownerCall = __NR_fchown32;
#else
constexpr long ownerCall = __NR_fchown;
#endif

TEST(VorakCmdCopy, GoesOnWhereTheFileSystemHoldsNoModeOrOwnerAndFailsWhereAChangeFails) {
  // A file system without modes or owners answers their change with ENOSYS or ENOTSUP, or,
  // with fixed modes, EPERM (FAT through FUSE): the copy goes on as cp does. Any other
  // answer is a failure of the copy, and the old target stays.
  const struct {
    const char* what;
    std::vector<FailingCall> failing;
    bool asRoot;      // the target belongs to another user, so that its owner is changed
    bool attributes;  // the target has an extended attribute, so that it is kept
    int status;
    std::string err;
  } rows[] = {
      {"no call for the mode", {{__NR_fchmod, -1, ENOSYS}}, false, false, 0, ""},
      {"modes not supported", {{__NR_fchmod, -1, ENOTSUP}}, false, false, 0, ""},
      {"fixed modes", {{__NR_fchmod, -1, EPERM}}, false, false, 0, ""},
      {"no owners", {{ownerCall, -1, ENOSYS}}, true, false, 0, ""},
      {"no extended attributes to list", {{__NR_flistxattr, -1, ENOSYS}}, false, true, 0, ""},
      {"no extended attributes to set", {{__NR_fsetxattr, -1, ENOTSUP}}, false, true, 0, ""},
      {"a mode change that fails",
       {{__NR_fchmod, -1, EIO}},
       false,
       false,
       7,
       "Write error - A.BAK: Input/output error\r\n"},
      {"an owner change that fails",
       {{ownerCall, -1, EIO}},
       true,
       false,
       7,
       "Write error - A.BAK: Input/output error\r\n"},
      {"an attribute that cannot be set",
       {{__NR_fsetxattr, -1, EIO}},
       false,
       true,
       7,
       "Write error - A.BAK: Input/output error\r\n"},
  };
  for (const bool targetExists : {false, true}) {
    for (const auto& row : rows) {
      if ((row.asRoot || row.attributes) && !targetExists) continue;
      if (row.asRoot && geteuid() != 0) continue;
      // A build without extended attributes (the POSIX fallbacks alone) makes no such call.
      if (row.attributes && !VORAK_HAVE_XATTR) continue;
      SCOPED_TRACE(std::string(row.what) +
                   (targetExists ? ", over an old target" : ", a new target"));
      ScratchDir scratch;
      const std::string source = patternBytes(10 * 1024 + 3, 1);
      const std::string old = patternBytes(5 * 1024, 2);
      scratch.write("A.ULS", source);
      if (targetExists) scratch.write("A.BAK", old);
      if (row.asRoot) {
        ASSERT_EQ(
            chown((scratch.path() / "A.BAK").c_str(), testing::otherUserId, testing::otherUserId),
            0);
      }
      if (row.attributes &&
          setxattr((scratch.path() / "A.BAK").c_str(), "user.kept", "1", 1, 0) != 0) {
        std::cout << "(" << row.what
                  << " not run: the scratch file system keeps no user attributes)\n";
        continue;
      }
      CmdRun run;
      if (!runWithFailingCalls("copy A.ULS A.BAK", row.failing, run)) {
        GTEST_SKIP() << "system calls cannot be filtered here";
      }
      EXPECT_EQ(run.status, row.status);
      EXPECT_EQ(run.err, row.err);
      EXPECT_EQ(run.out, row.status == 0 ? copiedOne : copiedNone);
      if (row.status == 0) {
        EXPECT_EQ(firstDifference(scratch.read("A.BAK"), source), "the same");
      } else if (targetExists) {
        EXPECT_EQ(firstDifference(scratch.read("A.BAK"), old), "the same");
      }
      EXPECT_EQ(namesIn(scratch.path()), row.status == 0 || targetExists ? "A.BAK A.ULS" : "A.ULS");
    }
  }
}

TEST(VorakCmdCopy, AFailedWriteCloseOrRenameLeavesTheOldTargetAndNoTemporaryFile) {
  // The source is descriptor 3, the old target 4 and the temporary file 5; the copy
  // reads blocks of 256 KiB (the loader's reads of the libraries are smaller).
  constexpr int temporaryDescriptor = 5;
  constexpr long copyBlock = 256 * 1024;
#ifdef __NR_rename
  const std::vector<FailingCall> renameFails{
      {__NR_rename, -1, EIO}, {__NR_renameat, -1, EIO}, {__NR_renameat2, -1, EIO}};
#else
  const std::vector<FailingCall> renameFails{{__NR_renameat, -1, EIO}, {__NR_renameat2, -1, EIO}};
#endif
  const struct {
    const char* what;
    std::vector<FailingCall> failing;
    int status;
    std::string err;
  } rows[] = {
      {"the kernel's copy and then a write fail",
       {{__NR_copy_file_range, -1, EIO}, {__NR_write, temporaryDescriptor, EIO}},
       7,
       "Write error - A.BAK: Input/output error\r\n"},
      {"a read of the source fails",
       {{__NR_copy_file_range, -1, EIO}, {__NR_read, 3, EIO, copyBlock}},
       7,
       "Cannot read - A.ULS: Input/output error\r\n"},
      {"a write finds the quota full",
       {{__NR_copy_file_range, -1, EDQUOT}, {__NR_write, temporaryDescriptor, EDQUOT}},
       6,
       "Insufficient disk space - A.BAK: Disk quota exceeded\r\n"},
      {"the close reports a late write error",
       {{__NR_close, temporaryDescriptor, EIO}},
       7,
       "Write error - A.BAK: Input/output error\r\n"},
      {"the sync of the copy fails",
       {{__NR_fsync, temporaryDescriptor, EIO}},
       7,
       "Write error - A.BAK: Input/output error\r\n"},
      {"the rename fails", renameFails, 7, "Write error - A.BAK: Input/output error\r\n"},
  };
  for (const auto& row : rows) {
    ScratchDir scratch;
    const std::string old = patternBytes(300 * 1024 + 11, 2);
    scratch.write("A.ULS", patternBytes(1024 * 1024 + 3, 1));
    scratch.write("A.BAK", old);
    const ino_t before = inodeOf("A.BAK");
    CmdRun run;
    if (!runWithFailingCalls("copy A.ULS A.BAK", row.failing, run)) {
      GTEST_SKIP()
          << "system calls cannot be filtered here (seccomp is refused, as under qemu-user)";
    }
    EXPECT_EQ(run.status, row.status) << row.what;
    EXPECT_EQ(run.err, row.err) << row.what;
    EXPECT_EQ(run.out, copiedNone) << row.what;
    EXPECT_EQ(firstDifference(scratch.read("A.BAK"), old), "the same") << row.what;
    EXPECT_EQ(inodeOf("A.BAK"), before) << row.what;
    EXPECT_EQ(namesIn(scratch.path()), "A.BAK A.ULS") << row.what;
  }
}

TEST(VorakCmdCopy, AFailedSyncOfTheDirectoryIsReportedWithTheNewBytesInPlace) {
  // The old target and the temporary file are closed by the rename, and the directory
  // then takes the lowest free descriptor: the old target's.
  constexpr int directoryDescriptor = 4;
  ScratchDir scratch;
  const std::string source = patternBytes(70 * 1024 + 5, 3);
  scratch.write("A.ULS", source);
  scratch.write("A.BAK", "old bytes\r\n");
  CmdRun run;
  if (!runWithFailingCalls("copy A.ULS A.BAK", {{__NR_fsync, directoryDescriptor, EIO}}, run)) {
    GTEST_SKIP() << "system calls cannot be filtered here";
  }
  // The name holds the whole new bytes, but nobody can say that it survives a power loss.
  EXPECT_EQ(run.status, 7);
  EXPECT_EQ(run.err, "Write error - A.BAK: Input/output error\r\n");
  EXPECT_EQ(run.out, copiedNone);
  EXPECT_EQ(firstDifference(scratch.read("A.BAK"), source), "the same");
  EXPECT_EQ(namesIn(scratch.path()), "A.BAK A.ULS");
}

// The calls of a run of vorak-cmd that strace saw, one a line; empty where strace cannot
// trace here, with `why` saying so.
std::vector<std::string> tracedCalls(const std::string& text, std::string& why) {
  const fs::path log = fs::temp_directory_path() / ("vorak-cmd-trace-" + std::to_string(getpid()));
  // LeakSanitizer cannot run under ptrace: a sanitizer build is traced without it.
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  const std::string options =
      std::string("ASAN_OPTIONS=") + (sanitizer != nullptr ? sanitizer : "") +
      (sanitizer != nullptr && *sanitizer != '\0' ? ":" : "") + "detect_leaks=0";
  const CmdRun run = runChild(
      "strace", {"-f", "-qq", "-E", options, "-o", log.string(), "-e",
                 "trace=openat,open,fsync,fdatasync,rename,renameat,renameat2,unlink,unlinkat",
                 VORAK_CMD_BINARY, "/C", text});
  std::vector<std::string> calls;
  const std::string traced = testing::readAll(log);
  fs::remove(log);
  if (run.status != 0) {
    why = "strace ended with status " + std::to_string(run.status) + ": " + run.err;
    return calls;
  }
  std::size_t at = 0;
  while (at < traced.size()) {
    const std::size_t end = traced.find('\n', at);
    calls.push_back(traced.substr(at, end - at));
    at = end == std::string::npos ? traced.size() : end + 1;
  }
  return calls;
}

TEST(VorakCmdCopy, SyncsTheCopyBeforeItsNameAndTheDirectoryAfterIt) {
  for (const bool targetExists : {false, true}) {
    ScratchDir scratch;
    scratch.write("A.ULS", patternBytes(10000, 4));
    if (targetExists) scratch.write("A.BAK", "old bytes\r\n");
    std::string why;
    const std::vector<std::string> calls = tracedCalls("copy A.ULS A.BAK", why);
    if (calls.empty()) GTEST_SKIP() << "strace cannot trace here: " << why;
    // Where each step stands in the record: the temporary file made, its sync, the
    // rename (or exchange) into A.BAK, the directory opened, and its sync.
    const auto find = [&](auto&& matches, std::size_t from) {
      for (std::size_t i = from; i < calls.size(); ++i) {
        if (matches(calls[i])) return i;
      }
      return calls.size();
    };
    const auto has = [](const std::string& line, const char* text) {
      return line.find(text) != std::string::npos;
    };
    const std::size_t made = find(
        [&](const std::string& l) { return has(l, ".A.BAK.vorak-cmd-") && has(l, "O_EXCL"); }, 0);
    ASSERT_LT(made, calls.size()) << "no temporary file made";
    const std::string temporary = calls[made].substr(calls[made].rfind("= ") + 2);
    const std::size_t synced = find(
        [&](const std::string& l) { return has(l, ("fsync(" + temporary + ")").c_str()); }, made);
    // The target's name, as it is or as an absolute path.
    const std::size_t renamed = find(
        [&](const std::string& l) {
          return has(l, "rename") && (has(l, "\"A.BAK\"") || has(l, "/A.BAK\""));
        },
        made);
    const std::size_t opened =
        find([&](const std::string& l) { return has(l, "O_DIRECTORY"); }, renamed);
    ASSERT_LT(opened, calls.size()) << "the directory is never opened after the rename";
    const std::string directory = calls[opened].substr(calls[opened].rfind("= ") + 2);
    const std::size_t dirSynced = find(
        [&](const std::string& l) { return has(l, ("fsync(" + directory + ")").c_str()); }, opened);
    EXPECT_LT(synced, renamed) << "the copy is synced before it is renamed into place";
    EXPECT_LT(renamed, calls.size()) << "no rename into A.BAK";
    EXPECT_LT(dirSynced, calls.size()) << "the directory is synced after the rename";
    // The old bytes an exchange leaves under the temporary name go before that sync.
    const std::size_t removed =
        find([&](const std::string& l) { return has(l, "unlink") && has(l, ".A.BAK.vorak-cmd-"); },
             renamed);
    if (removed < calls.size()) {
      EXPECT_LT(removed, dirSynced);
    }
  }
}

TEST(VorakCmdCopy, RefusesATargetInADirectoryItMayNotWrite) {
  // The copy is made beside the target, so its directory must take a new file.
  ScratchDir scratch;
  chmod(scratch.path().c_str(), 0755);
  scratch.write("A.ULS", "new list\r\n");
  fs::create_directory("D");
  scratch.write("D/A.BAK", "good old backup\r\n");
  chmod("A.ULS", 0644);
  chmod("D/A.BAK", 0666);
  chmod("D", 0555);
  const ProgramCopies programs({VORAK_CMD_BINARY});

  // Root writes into any directory: the refusal is then seen as another user.
  const auto command = asOtherUser(programs.path("vorak-cmd"), {"/C", "copy A.ULS D/A.BAK"});
  const CmdRun run = runChild(command.front(), {command.begin() + 1, command.end()});
  chmod("D", 0755);

  EXPECT_EQ(run.status, 5);
  EXPECT_EQ(run.err,
            "Access denied - D/A.BAK: Permission denied (the copy is made in its directory, which "
            "may not be written)\r\n");
  EXPECT_EQ(run.out, copiedNone);
  EXPECT_EQ(scratch.read("D/A.BAK"), "good old backup\r\n");
  EXPECT_EQ(namesIn("D"), "A.BAK");
}

// How another program holds a file locked.
enum class LockKind { flockExclusive, flockShared, posixWrite, posixRead, ofdWrite, ofdRead };

// A second process that holds `name` under a lock of `kind` until it is destroyed.
class LockHolder {
 public:
  LockHolder(const std::string& name, LockKind kind) {
    int ready[2];
    int release[2];
    if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(release, O_CLOEXEC) != 0) return;
    child_ = fork();
    if (child_ == 0) {
      close(ready[0]);
      close(release[1]);
      const bool writing = kind == LockKind::posixWrite || kind == LockKind::ofdWrite;
      const int fd = open(name.c_str(), writing ? O_RDWR : O_RDONLY);
      bool held = fd >= 0;
      if (held && kind == LockKind::flockExclusive) held = flock(fd, LOCK_EX | LOCK_NB) == 0;
      if (held && kind == LockKind::flockShared) held = flock(fd, LOCK_SH | LOCK_NB) == 0;
      if (held && kind != LockKind::flockExclusive && kind != LockKind::flockShared) {
        struct flock lock {};
        lock.l_type = writing ? F_WRLCK : F_RDLCK;
        lock.l_whence = SEEK_SET;
        const bool ofd = kind == LockKind::ofdWrite || kind == LockKind::ofdRead;
        held = fcntl(fd, ofd ? F_OFD_SETLK : F_SETLK, &lock) == 0;
      }
      const char answer = held ? 'y' : 'n';
      if (write(ready[1], &answer, 1) != 1) _exit(1);
      char ignored;
      while (read(release[0], &ignored, 1) < 0 && errno == EINTR) {
      }
      _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    release_ = release[1];
    char answer = 'n';
    held_ = read(ready[0], &answer, 1) == 1 && answer == 'y';
    close(ready[0]);
  }
  ~LockHolder() {
    if (release_ >= 0) close(release_);
    int status = 0;
    if (child_ > 0) waitpid(child_, &status, 0);
  }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
  bool held() const { return held_; }

 private:
  pid_t child_ = -1;
  int release_ = -1;
  bool held_ = false;
};

TEST(VorakCmdCopy, RefusesAFileAnotherProgramHoldsLocked) {
  // A lock that bars writing the target or reading the source refuses the copy before
  // anything is written; a reader's shared lock on the source bars nothing.
  const struct {
    const char* what;
    const char* lockedName;
    LockKind kind;
    bool refused;
  } rows[] = {
      {"flock on the target", "A.BAK", LockKind::flockExclusive, true},
      {"shared flock on the target", "A.BAK", LockKind::flockShared, true},
      {"POSIX write lock on the target", "A.BAK", LockKind::posixWrite, true},
      {"POSIX read lock on the target", "A.BAK", LockKind::posixRead, true},
      {"open file description lock on the target", "A.BAK", LockKind::ofdWrite, true},
      {"flock on the source", "A.ULS", LockKind::flockExclusive, true},
      {"POSIX write lock on the source", "A.ULS", LockKind::posixWrite, true},
      {"open file description write lock on the source", "A.ULS", LockKind::ofdWrite, true},
      {"shared flock on the source", "A.ULS", LockKind::flockShared, false},
      {"POSIX read lock on the source", "A.ULS", LockKind::posixRead, false},
      {"open file description read lock on the source", "A.ULS", LockKind::ofdRead, false},
  };
  for (const auto& row : rows) {
    ScratchDir scratch;
    scratch.write("A.ULS", "* new list\r\n");
    scratch.write("A.BAK", "good old backup\r\n");
    const ino_t before = inodeOf("A.BAK");
    const LockHolder holder(row.lockedName, row.kind);
    ASSERT_TRUE(holder.held()) << row.what;

    const CmdRun run = runCmd("copy A.ULS A.BAK");

    if (row.refused) {
      EXPECT_EQ(run.status, 9) << row.what;
      EXPECT_EQ(run.err,
                std::string("File is locked by another program - ") + row.lockedName + "\r\n")
          << row.what;
      EXPECT_EQ(run.out, copiedNone) << row.what;
      EXPECT_EQ(scratch.read("A.BAK"), "good old backup\r\n") << row.what;
      EXPECT_EQ(inodeOf("A.BAK"), before) << row.what;
    } else {
      EXPECT_EQ(run.status, 0) << row.what << ": " << run.err;
      EXPECT_EQ(scratch.read("A.BAK"), "* new list\r\n") << row.what;
    }
    EXPECT_EQ(namesIn(scratch.path()), "A.BAK A.ULS") << row.what;
  }
}

TEST(VorakCmdCopy, ASignalInMidCopyLeavesTheOldTargetAndNoTemporaryFile) {
  // The signal goes in once the temporary file holds part of the copy; the process ends
  // by that very signal, with the old target byte for byte. Where the copy was renamed
  // before the signal took effect (it said so), the new bytes must be whole instead.
  const std::string source = patternBytes(64 * 1024 * 1024, 1);
  const std::string old = patternBytes(3 * 1024 * 1024 + 5, 2);
  int metMidway = 0;
  // Those from outside, the real-time ones included, the two keys it catches, and a
  // broken program's signal, whose handler removes the file at once.
  const int signals[] = {
    SIGTERM,
    SIGHUP,
    SIGINT,
    SIGQUIT,
    SIGXCPU,
    SIGUSR1,
    SIGALRM,
    SIGRTMIN,
    SIGRTMIN + 4,
#if VORAK_HAVE_SIGPWR
    SIGPWR,
#endif
    SIGSEGV
  };
  // A broken program's signal would leave a core file among the names.
  rlimit coreBefore{};
  getrlimit(RLIMIT_CORE, &coreBefore);
  rlimit noCore = coreBefore;
  noCore.rlim_cur = 0;
  setrlimit(RLIMIT_CORE, &noCore);
  for (const int signal : signals) {
    ScratchDir scratch;
    scratch.write("A.ULS", source);
    scratch.write("A.BAK", old);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const std::string binary = VORAK_CMD_BINARY;
    std::vector<char*> argv{const_cast<char*>(binary.c_str()), const_cast<char*>("/C"),
                            const_cast<char*>("copy A.ULS A.BAK"), nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, binary.c_str(), &actions, &attributes, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);

    int status = 0;
    bool sent = false;
    while (!sent && waitpid(child, &status, WNOHANG) == 0) {
      const std::string temporary = temporaryIn(scratch.path());
      struct stat info {};
      if (!temporary.empty() && stat((scratch.path() / temporary).c_str(), &info) == 0 &&
          info.st_size > 0 && static_cast<std::size_t>(info.st_size) < source.size() / 2) {
        sent = kill(child, signal) == 0;
      }
    }
    if (!sent) continue;  // the copy ended before a signal could meet it
    status = testing::waitForChild(child);

    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal)
        << "signal " << signal << ", status " << status;
    const bool renamed = scratch.read("out") == copiedOne;
    metMidway += renamed ? 0 : 1;
    EXPECT_EQ(scratch.read("out"), renamed ? copiedOne : "") << "signal " << signal;
    EXPECT_EQ(scratch.read("err"), "") << "signal " << signal;
    EXPECT_EQ(firstDifference(scratch.read("A.BAK"), renamed ? source : old), "the same")
        << "signal " << signal;
    EXPECT_EQ(namesIn(scratch.path()), "A.BAK A.ULS err out") << "signal " << signal;
  }
  setrlimit(RLIMIT_CORE, &coreBefore);
  if (metMidway == 0) GTEST_SKIP() << "no copy was slow enough for a signal to meet it midway";
}

TEST(VorakCmdCopy, ASignalTheCallerIgnoresStaysIgnored) {
  // Under nohup a hang-up must not stop the copy.
  ScratchDir scratch;
  const std::string source = patternBytes(16 * 1024 * 1024, 1);
  scratch.write("A.ULS", source);
  const std::string script = "trap '' HUP; exec \"$0\" /C 'copy A.ULS A.BAK' > out 2> err";
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  const std::string binary = VORAK_CMD_BINARY;
  std::vector<char*> argv{const_cast<char*>("sh"), const_cast<char*>("-c"),
                          const_cast<char*>(script.c_str()), const_cast<char*>(binary.c_str()),
                          nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawnp(&child, "sh", nullptr, &attributes, argv.data(), environ), 0);
  posix_spawnattr_destroy(&attributes);
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (!temporaryIn(scratch.path()).empty()) kill(child, SIGHUP);
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_EQ(firstDifference(scratch.read("A.BAK"), source), "the same");
  EXPECT_EQ(namesIn(scratch.path()), "A.BAK A.ULS err out");
}

// Its messages quote the bytes of a name that a terminal would obey, wherever they may
// reach one (a terminal, a file someone shows); into a pipe, which is VORAK's screen
// showing each byte as its glyph, they go as they are.
TEST(VorakCmdMessages, QuoteControlsUnlessTheyGoIntoAPipe) {
  ScratchDir scratch;
  const std::string name = "no\x1b[31msuch\xc2\x9b";
  const std::string quoted = "File not found - no\\033[31msuch\\302\\233\r\n";
  const std::string raw = "File not found - " + name + "\r\n";
  for (const char* to : {"terminal", "pipe", "file"}) {
    SCOPED_TRACE(to);
    int master = -1;
    int ends[2] = {-1, -1};
    int error = -1;
    if (std::string(to) == "terminal") {
      int slave = -1;
      ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
      // The bytes as written, without the terminal's own CR before each LF.
      termios modes{};
      tcgetattr(slave, &modes);
      modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
      tcsetattr(slave, TCSANOW, &modes);
      error = slave;
    } else if (std::string(to) == "pipe") {
      ASSERT_EQ(pipe(ends), 0);
      error = ends[1];
    } else {
      error = open("err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, error, 2);
    const std::string binary = VORAK_CMD_BINARY;
    const std::string command = "copy " + name + " x";
    std::vector<char*> argv{const_cast<char*>(binary.c_str()), const_cast<char*>("/C"),
                            const_cast<char*>(command.c_str()), nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, binary.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(error);
    const int status = testing::waitForChild(child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << "status " << status;
    std::string written;
    const int from = master >= 0 ? master : ends[0];
    if (from >= 0) {
      char chunk[4096];
      // Only what the child wrote is there: the slave side is closed, so the master
      // reads EIO once it is all read.
      for (ssize_t got; (got = read(from, chunk, sizeof chunk)) > 0;) {
        written.append(chunk, static_cast<std::size_t>(got));
      }
      close(from);
    } else {
      written = scratch.read("err");
    }
    EXPECT_EQ(written, std::string(to) == "pipe" ? raw : quoted);
  }
}

// Where the locale's codeset is not UTF-8, the terminal may take bytes of 80h-9Fh as
// controls (an 8-bit one does): every byte of 80h and over is quoted then, as vorak's own
// lines on standard error quote them.
TEST(VorakCmdMessages, QuoteEveryHighByteWhereTheLocaleIsNotUtf8) {
  // The UTF-8 row needs a locale this machine's programs can load (a big-endian program
  // under emulation cannot read a little-endian machine's locale files).
  const char* const before = std::setlocale(LC_CTYPE, nullptr);
  const std::string saved = before == nullptr ? "C" : before;
  const bool utf8Loads = std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
  std::setlocale(LC_CTYPE, saved.c_str());
  if (!utf8Loads) GTEST_SKIP() << "the locale C.UTF-8 cannot be loaded here";
  // "Ă" is C4 82: its second byte is a C1 control to an 8-bit terminal.
  const std::string name = "caf\xc3\xa9\xc4\x82";
  const struct {
    const char* locale;
    std::string expected;
  } rows[] = {
      {"C.UTF-8", "File not found - " + name + "\r\n"},
      {"C", "File not found - caf\\303\\251\\304\\202\r\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.locale);
    ScratchDir scratch;
    const CmdRun run = runChild("env", {std::string("LC_ALL=") + row.locale, VORAK_CMD_BINARY, "/C",
                                        "copy " + name + " x"});
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.err, row.expected);
  }
}

TEST(VorakCmdExit, EndsWithStatusZeroAndNoOutput) {
  for (const char* text : {"exit", "EXIT", "Exit now", "", "   "}) {
    ScratchDir scratch;
    const CmdRun run = runCmd(text);
    EXPECT_EQ(run.status, 0) << '"' << text << '"';
    EXPECT_EQ(run.out, "") << '"' << text << '"';
    EXPECT_EQ(run.err, "") << '"' << text << '"';
  }
}

TEST(VorakCmdInvocation, TakesTheSwitchInEitherCaseAndJoinsSeparateWords) {
  ScratchDir scratch;
  scratch.write("A.ULS", "list\r\n");
  const CmdRun lower = runChild(VORAK_CMD_BINARY, {"/c", "copy A.ULS B.BAK"});
  EXPECT_EQ(lower.status, 0);
  EXPECT_EQ(scratch.read("B.BAK"), "list\r\n");
  const CmdRun words = runChild(VORAK_CMD_BINARY, {"/C", "copy", "A.ULS", "C.BAK"});
  EXPECT_EQ(words.status, 0);
  EXPECT_EQ(scratch.read("C.BAK"), "list\r\n");
  const CmdRun wrong = runChild(VORAK_CMD_BINARY, {"/K", "copy A.ULS D.BAK"});
  EXPECT_EQ(wrong.status, 2);
  EXPECT_EQ(wrong.err, "Usage: vorak-cmd [/C command]\r\n");
  EXPECT_FALSE(scratch.exists("D.BAK"));
}

TEST(VorakCmdInteractive, RunsLinesWithAPromptUntilExit) {
  ScratchDir scratch;
  scratch.write("A.ULS", "list\r\n");
  const std::string prompt = fs::canonical(scratch.path()).string() + ">";

  const CmdRun run =
      runChild(VORAK_CMD_BINARY, {}, "copy A.ULS B.BAK\r\n\nnope\nexit\ncopy A.ULS C.BAK\n");

  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, prompt + copiedOne + prompt + prompt + prompt);
  EXPECT_EQ(run.err, "Bad command or file name - nope\r\n");
  EXPECT_EQ(scratch.read("B.BAK"), "list\r\n");
  EXPECT_FALSE(scratch.exists("C.BAK"));
}

TEST(VorakCmdInteractive, EndsAtTheEndOfItsInput) {
  ScratchDir scratch;
  scratch.write("A.ULS", "list\r\n");
  const std::string prompt = fs::canonical(scratch.path()).string() + ">";

  const CmdRun run = runChild(VORAK_CMD_BINARY, {}, "copy NONE B.BAK\ncopy A.ULS B.BAK");

  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, prompt + copiedNone + prompt + copiedOne + prompt + "\r\n");
  EXPECT_EQ(run.err, "File not found - NONE\r\n");
  EXPECT_EQ(scratch.read("B.BAK"), "list\r\n");
}

}  // namespace
}  // namespace vorak
