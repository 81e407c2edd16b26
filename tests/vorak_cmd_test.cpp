// vorak-cmd, the interpreter that ships with the program, run as a real child on real
// files: its copy, its refusals with their statuses and messages, EXIT and the
// interactive form.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/scratch_dir.h"

extern char** environ;

namespace vorak {
namespace {

namespace fs = std::filesystem;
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
  const fs::path streams = fs::temp_directory_path() / ("vorak-cmd-streams-" + std::to_string(getpid()));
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
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  auto slurp = [](const fs::path& path) {
    std::string bytes;
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
      char buffer[4096];
      std::size_t got;
      while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, got);
      std::fclose(file);
    }
    return bytes;
  };
  run.out = slurp(streams / "out");
  run.err = slurp(streams / "err");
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
      {"longer old target is cut", "copy A.ULS A.BAK", dosText, true, std::string(5000, 'x'), "A.BAK"},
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
  }
}

TEST(VorakCmdCopy, KeepsTheTargetsIdentity) {
  ScratchDir scratch;
  scratch.write("A.ULS", "new list\r\n");
  scratch.write("A.BAK", "an older and longer backup\r\n");
  chmod("A.BAK", 0640);
  fs::create_hard_link("A.BAK", "LINK.BAK");
  const ino_t before = inodeOf("A.BAK");

  const CmdRun run = runCmd("copy A.ULS A.BAK");

  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(inodeOf("A.BAK"), before);
  EXPECT_EQ(scratch.read("LINK.BAK"), "new list\r\n");
  struct stat info {};
  stat("A.BAK", &info);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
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
      {"copy A.ULS DIR", 5, "Access denied - DIR\r\n", copiedNone},
      {"copy A.ULS NODIR/A.BAK", 5, "Path not found - NODIR/A.BAK\r\n", copiedNone},
      {"copy A.ULS /dev/full", 6, "Insufficient disk space - /dev/full\r\n", copiedNone},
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

    const CmdRun run = runCmd(row.command);

    EXPECT_EQ(run.status, row.status) << row.command;
    EXPECT_EQ(run.err, row.err) << row.command;
    EXPECT_EQ(run.out, row.out) << row.command;
    EXPECT_EQ(scratch.read("A.ULS"), "the list\r\n") << row.command;
    EXPECT_EQ(scratch.read("B.ULS"), "another list\r\n") << row.command;
    EXPECT_FALSE(scratch.exists("A.BAK")) << row.command;
    EXPECT_FALSE(scratch.exists("A")) << row.command;
    EXPECT_TRUE(fs::is_empty("DIR")) << row.command;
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
  const std::string cmd = (scratch.path() / "vorak-cmd").string();
  fs::copy_file(VORAK_CMD_BINARY, cmd);
  for (const char* text : {"copy A.ULS A.BAK", "copy SECRET.ULS NEW.BAK"}) {
    if (geteuid() == 0) {
      runs.push_back(runChild("setpriv", {"--reuid", "65534", "--regid", "65534",
                                          "--clear-groups", cmd, "/C", text}));
    } else {
      runs.push_back(runChild(cmd, {"/C", text}));
    }
  }

  EXPECT_EQ(runs[0].status, 5);
  EXPECT_EQ(runs[0].err, "Access denied - A.BAK\r\n");
  EXPECT_EQ(runs[0].out, copiedNone);
  EXPECT_EQ(scratch.read("A.BAK"), "good old backup\r\n");
  if (geteuid() == 0) {
    EXPECT_EQ(runs[1].status, 5);
    EXPECT_EQ(runs[1].err, "Access denied - SECRET.ULS\r\n");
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

  const CmdRun run = runChild(VORAK_CMD_BINARY, {},
                              "copy A.ULS B.BAK\r\n\nnope\nexit\ncopy A.ULS C.BAK\n");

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
