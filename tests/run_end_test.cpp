// How runs that fail end: the status tells the truth, one line on standard error names
// the file, and nothing is created or changed that the failure did not reach.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/child_process.h"
#include "support/other_user.h"
#include "support/run_program.h"
#include "support/scratch_dir.h"

namespace vorak::testing {
namespace {

// The names of the files in the directory.
std::vector<std::string> filesIn(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(FailedRun, MissingConfigurationIsFileNotFound) {
  ScratchDir dir;
  const ProgramRun run = runProgram(dir.path(), VORAK_BINARY, {}, {"-COMSPEC", "-NO87"});
  EXPECT_TRUE(run.exited);
  EXPECT_EQ(run.code, 53);
  EXPECT_EQ(run.standardError, "vorak: REVODER.CFG: File not found\n");
  EXPECT_TRUE(filesIn(dir.path()).empty());
}

TEST(FailedRun, BlanksAfterTheLastLineEndAreInputPastEnd) {
  ScratchDir dir;
  dir.write("REVODER.CFG", "HOMEBBS abcbbs\r\n   ");
  dir.write("ABCBBS.ULS", "*a\r\nb\r\n");
  const ProgramRun run = runProgram(dir.path(), VORAK_BINARY, {}, {"-COMSPEC", "-NO87"});
  EXPECT_EQ(run.code, 62);
  EXPECT_EQ(run.standardError, "vorak: REVODER.CFG: Input past end of file\n");
  EXPECT_EQ(dir.read("ABCBBS.ULS"), "*a\r\nb\r\n");
  EXPECT_FALSE(dir.exists("ABCBBS.BAK"));
}

TEST(FailedRun, HomeBbsWithCommandSyntaxStartsNoInterpreter) {
  for (const char* home : {"A|B", "A>B", "A<B"}) {
    ScratchDir dir;
    dir.write("REVODER.CFG", std::string("HOMEBBS ") + home + "\r\n");
    dir.write("SPY.SH", "#!/bin/sh\ntouch STARTED\n");
    chmod((dir.path() / "SPY.SH").c_str(), 0755);
    const ProgramRun run =
        runProgram(dir.path(), VORAK_BINARY, {}, {"COMSPEC=" + (dir.path() / "SPY.SH").string()});
    EXPECT_EQ(run.code, 64) << home;
    EXPECT_EQ(run.standardError, "vorak: " + std::string(home) + ".ULS: Bad file name\n") << home;
    EXPECT_FALSE(dir.exists("STARTED")) << home;
  }
}

TEST(FailedRun, InterpreterThatCannotStartIsNamed) {
  if (const std::string why = testing::startsAreNotRefusedHere(); !why.empty()) GTEST_SKIP() << why;
  ScratchDir dir;
  dir.write("REVODER.CFG", "HOMEBBS abcbbs\r\n");
  dir.write("ABCBBS.ULS", "*a\r\nb\r\n");
  const std::string missing = (dir.path() / "NO-SUCH-CMD").string();
  const ProgramRun run = runProgram(dir.path(), VORAK_BINARY, {}, {"COMSPEC=" + missing});
  EXPECT_EQ(run.code, 5);
  EXPECT_EQ(run.standardError,
            "vorak: " + missing +
                ": Illegal function call (no such file: the command interpreter COMSPEC names)\n");
  EXPECT_EQ(dir.read("ABCBBS.ULS"), "*a\r\nb\r\n");
  EXPECT_FALSE(dir.exists("ABCBBS.BAK"));
}

// A backup that cannot be written while a newer list exists: the list must keep every
// byte, since the filter would otherwise rewrite it from the stale backup.
TEST(FailedRun, FailedBackupCopyLeavesTheListUnchanged) {
  ScratchDir dir;
  dir.write("REVODER.CFG", "HOMEBBS abcbbs\r\n");
  dir.write("ABCBBS.ULS", "*new\r\nnewer line\r\n");
  std::filesystem::create_directory(dir.path() / "ABCBBS.BAK");
  const ProgramRun run = runProgram(dir.path(), VORAK_BINARY, {}, {"-COMSPEC", "-NO87"});
  EXPECT_EQ(run.code, 75);
  EXPECT_EQ(dir.read("ABCBBS.ULS"), "*new\r\nnewer line\r\n");
  EXPECT_NE(run.standardError.find("vorak: ABCBBS.BAK: Path/File access error"), std::string::npos)
      << run.standardError;
  EXPECT_NE(run.standardError.find("ABCBBS.ULS was left unchanged"), std::string::npos)
      << run.standardError;
}

// The same with a read-only old backup, as a user whom the file mode stops.
TEST(FailedRun, ReadOnlyOldBackupLeavesTheListUnchanged) {
  ScratchDir dir;
  dir.write("REVODER.CFG", "HOMEBBS abcbbs\r\n");
  dir.write("ABCBBS.ULS", "*new\r\nnewer line\r\n");
  dir.write("ABCBBS.BAK", "*old\r\n");
  chmod((dir.path() / "ABCBBS.BAK").c_str(), 0444);
  if (geteuid() == 0) {
    // Root writes read-only files: run as nobody, in a directory nobody owns.
    chmod(dir.path().c_str(), 0777);
    for (const char* name : {"REVODER.CFG", "ABCBBS.ULS", "ABCBBS.BAK"}) {
      ASSERT_EQ(chown((dir.path() / name).c_str(), otherUserId, otherUserId), 0);
    }
    chmod((dir.path() / "ABCBBS.ULS").c_str(), 0644);
  }
  // vorak runs the vorak-cmd beside it: the two go together where nobody reaches them.
  const ProgramCopies programs({VORAK_BINARY, VORAK_CMD_BINARY});
  const auto command = asOtherUser(programs.path("vorak"), {});
  const ProgramRun run = runProgram(dir.path(), command.front(),
                                    {command.begin() + 1, command.end()}, {"-COMSPEC", "-NO87"});
  EXPECT_EQ(run.code, 75) << run.standardError;
  EXPECT_EQ(dir.read("ABCBBS.ULS"), "*new\r\nnewer line\r\n");
  EXPECT_EQ(dir.read("ABCBBS.BAK"), "*old\r\n");
}

// The kept lines cannot all be written to standard output: the list is complete all the
// same, the status is 57, and the line gives the system's reason.
TEST(FailedRun, StandardOutputThatTakesNoTextGivesTheReason) {
  const struct {
    const char* what;
    const char* shell;  // "$VORAK" is the program; its status goes into STATUS
    const char* reason;
  } rows[] = {
      {"a full device", "\"$VORAK\" >/dev/full; echo $? >STATUS", "No space left on device"},
      {"a pipe whose reader has gone", "{ \"$VORAK\"; echo $? >STATUS; } | true", "Broken pipe"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ScratchDir dir;
    dir.write("REVODER.CFG", "HOMEBBS abcbbs\r\n");
    dir.write("ABCBBS.ULS", "*a\r\nb\r\n");
    const ProgramRun run = runProgram(dir.path(), "/bin/sh", {"-c", row.shell},
                                      {"-COMSPEC", "-NO87", "VORAK=" VORAK_BINARY});
    EXPECT_EQ(dir.read("STATUS"), "57\n");
    EXPECT_EQ(run.standardError, std::string("vorak: standard output: Device I/O error (") +
                                     row.reason +
                                     "; the text written there is incomplete; ABCBBS.ULS is "
                                     "complete)\n");
    EXPECT_EQ(dir.read("ABCBBS.ULS"), "*a\r\nb\r\n");
  }
}

}  // namespace
}  // namespace vorak::testing
