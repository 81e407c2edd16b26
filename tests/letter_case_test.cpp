// Host directories as Linux keeps them: names in any letter case. The look-up itself on
// a real directory, then whole runs of vorak and vorak-cmd on real files, checked by the
// names the files have on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/name_lookup.h"
#include "support/run_program.h"
#include "support/scratch_dir.h"
#include "support/side_dir.h"
#include "support/tmux_session.h"

namespace vorak::testing {
namespace {

namespace fs = std::filesystem;

// Files by their names on disk (paths relative to the scratch directory), and their bytes.
using Files = std::map<std::string, std::string>;

// Writes each file, making the directories on the way.
void writeFiles(const ScratchDir& dir, const Files& files) {
  for (const auto& [name, bytes] : files) {
    fs::create_directories((dir.path() / name).parent_path());
    dir.write(name, bytes);
  }
}

// Makes each file with bytes naming it.
void makeFiles(const ScratchDir& dir, const std::vector<std::string>& names) {
  Files files;
  for (const auto& name : names) files[name] = "bytes of " + name;
  writeFiles(dir, files);
}

// Checks that the regular files in the directory are exactly `files`, by their names on
// disk and their bytes.
void expectFiles(const ScratchDir& dir, const Files& files) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
    if (entry.is_regular_file()) names.push_back(fs::relative(entry.path(), dir.path()).string());
  }
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected;
  for (const auto& [name, bytes] : files) {
    expected.push_back(name);
    if (dir.exists(name)) {
      EXPECT_EQ(dir.read(name), bytes) << name;
    }
  }
  EXPECT_EQ(names, expected);
}

// ---- The look-up -------------------------------------------------------------------

TEST(NameLookup, FindsTheOneEntryInAnyCaseAndPrefersTheExactName) {
  const struct {
    const char* name;
    std::vector<std::string> files;  // in the scratch directory
    std::string asked;               // relative to it
    std::string found;               // expected path, relative
    std::vector<std::string> matches;
  } cases[] = {
      {"ExactName", {"PI8ABC.ULS"}, "PI8ABC.ULS", "PI8ABC.ULS", {}},
      {"LowerCase", {"pi8abc.uls"}, "PI8ABC.ULS", "pi8abc.uls", {}},
      {"MixedCase", {"pi8ABC.Uls"}, "PI8ABC.ULS", "pi8ABC.Uls", {}},
      {"AskedInLowerCase", {"PI8ABC.ULS"}, "pi8abc.uls", "PI8ABC.ULS", {}},
      {"ExactNameWins", {"pi8abc.uls", "PI8ABC.ULS"}, "PI8ABC.ULS", "PI8ABC.ULS", {}},
      {"Ambiguous", {"pi8abc.uls", "Pi8abc.uls"}, "PI8ABC.ULS", "PI8ABC.ULS",
       {"Pi8abc.uls", "pi8abc.uls"}},
      {"DirectoryInOtherCase", {"sub/pi8abc.uls"}, "SUB/PI8ABC.ULS", "sub/pi8abc.uls", {}},
      {"AmbiguousDirectory", {"sub/x", "Sub/x"}, "SUB/X", "SUB/X", {"Sub", "sub"}},
      {"MissingInEveryCase", {"other.uls"}, "PI8ABC.ULS", "PI8ABC.ULS", {}},
      // A new file goes under the name asked for, in the directory that exists.
      {"MissingInDirectoryFound", {"sub/other"}, "SUB/PI8ABC.BAK", "sub/PI8ABC.BAK", {}},
      {"DirectoryMissing", {"x"}, "SUB/PI8ABC.ULS", "SUB/PI8ABC.ULS", {}},
      // Only the letters a to z have a case: "É" and "é" are different names.
      {"OnlyAsciiLettersHaveCase", {"\xc3\xa9.ULS"}, "\xc3\x89.ULS", "\xc3\x89.ULS", {}},
      // A file where a directory is asked for: the open meets it.
      {"FileOnTheWay", {"sub"}, "SUB/X", "sub/X", {}},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    makeFiles(dir, c.files);
    for (const bool absolute : {false, true}) {
      const std::string base = absolute ? dir.path().string() + "/" : "";
      const platform::FoundName found = platform::findOnDisk(base + c.asked);
      EXPECT_EQ(found.path, base + c.found) << c.name << (absolute ? " absolute" : " relative");
      EXPECT_EQ(found.matches, c.matches) << c.name;
      EXPECT_EQ(found.ambiguous(), !c.matches.empty()) << c.name;
    }
  }
}

TEST(NameLookup, AmbiguityNamesAFewEntriesAndCountsTheRest) {
  ScratchDir dir;
  makeFiles(dir, {"abc", "abC", "aBc", "aBC", "Abc", "AbC", "xABC", "ABCD"});
  const platform::FoundName found = platform::findOnDisk("ABC");
  EXPECT_EQ(found.matchCount, 6u);
  EXPECT_EQ(found.listedMatches(), "AbC, Abc, aBC, aBc and 2 more");
}

TEST(NameLookup, TheNameOnDiskIsShownFromTheFirstPartThatDiffers) {
  const struct {
    std::string asked;
    std::string found;
    std::string shown;
  } cases[] = {
      {"/h/PI8ABC.ULS", "/h/PI8ABC.ULS", ""},
      {"/h/PI8ABC.ULS", "/h/pi8abc.uls", "pi8abc.uls"},
      {"/h/SUB/PI8ABC.ULS", "/h/sub/PI8ABC.ULS", "sub/PI8ABC.ULS"},
      {"/h/SUB/PI8ABC.ULS", "/h/SUB/pi8abc.uls", "pi8abc.uls"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::differingPart(c.asked, c.found), c.shown) << c.found;
}

// ---- Whole runs of vorak -----------------------------------------------------------

constexpr const char* configText = "AX25 MYCALL pe1xyz\r\nHOMEBBS pi8abc\r\n";
constexpr const char* listText = "*keep\r\ndrop\r\nlast\r\n";
constexpr const char* prunedText = "*keep\r\nlast\r\n";

struct RunRow {
  const char* name;
  Files before;                               // files before the run
  int status;
  bool notice;                                // the run gets as far as the notice
  Files after;   // every file afterwards, by its name
  std::string errorLine;                      // what the run writes to standard error
};

void PrintTo(const RunRow& row, std::ostream* out) { *out << row.name; }

const RunRow runRows[] = {
    {"UpperCaseOnly", {{"REVODER.CFG", configText}, {"PI8ABC.ULS", listText}}, 0, true,
     {{"REVODER.CFG", configText}, {"PI8ABC.ULS", prunedText}, {"PI8ABC.BAK", listText}}, ""},
    {"LowerCaseOnly", {{"revoder.cfg", configText}, {"pi8abc.uls", listText}}, 0, true,
     {{"revoder.cfg", configText}, {"pi8abc.uls", prunedText}, {"PI8ABC.BAK", listText}}, ""},
    {"MixedCase", {{"Revoder.cfg", configText}, {"pi8ABC.ULS", listText}}, 0, true,
     {{"Revoder.cfg", configText}, {"pi8ABC.ULS", prunedText}, {"PI8ABC.BAK", listText}}, ""},
    {"BackupInAnotherCaseThanTheList",
     {{"REVODER.CFG", configText}, {"pi8abc.uls", listText}, {"Pi8Abc.Bak", "old backup\r\n"}}, 0,
     true, {{"REVODER.CFG", configText}, {"pi8abc.uls", prunedText}, {"Pi8Abc.Bak", listText}}, ""},
    {"ExactNameWins",
     {{"REVODER.CFG", configText}, {"PI8ABC.ULS", listText}, {"pi8abc.uls", "other\r\n"}}, 0, true,
     {{"REVODER.CFG", configText},
      {"PI8ABC.ULS", prunedText},
      {"pi8abc.uls", "other\r\n"},
      {"PI8ABC.BAK", listText}},
     ""},
    {"AmbiguousList",
     {{"REVODER.CFG", configText}, {"pi8abc.uls", listText}, {"Pi8abc.uls", "other\r\n"}}, 75, false,
     {{"REVODER.CFG", configText}, {"pi8abc.uls", listText}, {"Pi8abc.uls", "other\r\n"}},
     "vorak: PI8ABC.ULS: Path/File access error (several entries differ from it only in letter "
     "case: Pi8abc.uls, pi8abc.uls)\n"},
    {"LowerCaseSubdirectoryInTheHomeBbs",
     {{"REVODER.CFG", "HOMEBBS sub/pi8abc\r\n"}, {"sub/pi8abc.uls", listText}}, 0, true,
     {{"REVODER.CFG", "HOMEBBS sub/pi8abc\r\n"},
      {"sub/pi8abc.uls", prunedText},
      {"sub/PI8ABC.BAK", listText}},
     ""},
    // A home BBS in DOS form: "\" separates, a drive letter is dropped, by VORAK's names
    // and by the copy of vorak-cmd alike.
    {"BackslashInTheHomeBbs",
     {{"REVODER.CFG", "HOMEBBS SUB\\pi8abc\r\n"}, {"SUB/PI8ABC.ULS", listText}}, 0, true,
     {{"REVODER.CFG", "HOMEBBS SUB\\pi8abc\r\n"},
      {"SUB/PI8ABC.ULS", prunedText},
      {"SUB/PI8ABC.BAK", listText}},
     ""},
    {"BackslashAndLowerCaseSubdirectoryInTheHomeBbs",
     {{"REVODER.CFG", "HOMEBBS SUB\\pi8abc\r\n"}, {"sub/pi8abc.uls", listText}}, 0, true,
     {{"REVODER.CFG", "HOMEBBS SUB\\pi8abc\r\n"},
      {"sub/pi8abc.uls", prunedText},
      {"sub/PI8ABC.BAK", listText}},
     ""},
    {"DriveLetterInTheHomeBbs",
     {{"REVODER.CFG", "HOMEBBS C:pi8abc\r\n"}, {"PI8ABC.ULS", listText}}, 0, true,
     {{"REVODER.CFG", "HOMEBBS C:pi8abc\r\n"}, {"PI8ABC.ULS", prunedText}, {"PI8ABC.BAK", listText}},
     ""},
    {"ConfigurationMissingInEveryCase", {{"pi8abc.uls", listText}}, 53, false,
     {{"pi8abc.uls", listText}}, "vorak: REVODER.CFG: File not found\n"},
    {"BackupMissingInEveryCase", {{"revoder.cfg", configText}}, 53, true,
     {{"revoder.cfg", configText}}, "vorak: PI8ABC.BAK: File not found\n"},
    // The records run together into one, whose home BBS names no file that can be opened.
    {"ConfigurationWithLineFeedsAlone",
     {{"REVODER.CFG", "HOMEBBS pi8abc\nAX25 MYCALL pe1xyz\n"}, {"PI8ABC.ULS", listText}}, 64, true,
     {{"REVODER.CFG", "HOMEBBS pi8abc\nAX25 MYCALL pe1xyz\n"}, {"PI8ABC.ULS", listText}},
     "vorak: PI8ABCAX25 MYCALL PE1XYZ.BAK: Bad file name (REVODER.CFG has lines ended by LF "
     "alone; REVODER writes CR LF)\n"},
};

class CaseFreeRun : public ::testing::TestWithParam<RunRow> {};

TEST_P(CaseFreeRun, FindsTheHostFilesByTheirNamesOnDisk) {
  const RunRow& row = GetParam();
  ScratchDir dir;
  writeFiles(dir, row.before);
  SideDir side;
  TmuxSession pane(dir.path(), "/bin/sh",
                   {"-c", "exec " + shellQuoted(VORAK_BINARY) + " 2> " + shellQuoted(side.file("err"))},
                   {"-COMSPEC", "-NO87"});
  if (row.notice) {
    ASSERT_TRUE(pane.waitForText("Hallo")) << "no notice screen";
    pane.sendKeys("x");
  }
  const PaneResult result = pane.waitForEnd();
  ASSERT_TRUE(result.ended) << "the run did not end";
  EXPECT_EQ(result.code, row.status) << result.details;
  EXPECT_EQ(side.read("err"), row.errorLine);

  expectFiles(dir, row.after);
}

INSTANTIATE_TEST_SUITE_P(Rows, CaseFreeRun, ::testing::ValuesIn(runRows),
                         [](const auto& info) { return std::string(info.param.name); });

// A failure that concerns a file found in another case names both names.
TEST(CaseFreeRunMessages, NameTheFileAsShapedAndAsFoundOnDisk) {
  ScratchDir dir;
  dir.write("REVODER.CFG", configText);
  // A directory where the list should be: nothing can read it, root included.
  fs::create_directory(dir.path() / "pi8abc.uls");
  const ProgramRun run = runProgram(dir.path(), VORAK_BINARY, {}, {"-COMSPEC", "-NO87"});
  EXPECT_EQ(run.code, 75) << run.standardError;
  // The interpreter's own complaint about the copy comes first, on the same stream.
  EXPECT_NE(run.standardError.find("vorak: PI8ABC.ULS (pi8abc.uls): Path/File access error"),
            std::string::npos)
      << run.standardError;
}

// ---- vorak-cmd's COPY --------------------------------------------------------------

struct CopyRow {
  const char* name;
  Files before;
  std::string command;
  int status;
  Files after;
  std::string errorText;
};

void PrintTo(const CopyRow& row, std::ostream* out) { *out << row.name; }

const CopyRow copyRows[] = {
    {"SourceInLowerCaseNewTargetAsAsked", {{"pi8abc.uls", "list"}}, "copy PI8ABC.ULS PI8ABC.BAK", 0,
     {{"pi8abc.uls", "list"}, {"PI8ABC.BAK", "list"}}, ""},
    {"TargetKeepsItsCase", {{"pi8abc.uls", "list"}, {"pi8abc.bak", "old"}},
     "copy PI8ABC.ULS PI8ABC.BAK", 0, {{"pi8abc.uls", "list"}, {"pi8abc.bak", "list"}}, ""},
    {"ExactNameWins", {{"PI8ABC.ULS", "upper"}, {"pi8abc.uls", "lower"}},
     "copy PI8ABC.ULS PI8ABC.BAK", 0,
     {{"PI8ABC.ULS", "upper"}, {"pi8abc.uls", "lower"}, {"PI8ABC.BAK", "upper"}}, ""},
    {"SubdirectoryInLowerCase", {{"sub/pi8abc.uls", "list"}}, "copy SUB/PI8ABC.ULS SUB/PI8ABC.BAK", 0,
     {{"sub/pi8abc.uls", "list"}, {"sub/PI8ABC.BAK", "list"}}, ""},
    {"BackslashSeparates", {{"sub/pi8abc.uls", "list"}}, "copy SUB\\PI8ABC.ULS SUB\\PI8ABC.BAK", 0,
     {{"sub/pi8abc.uls", "list"}, {"sub/PI8ABC.BAK", "list"}}, ""},
    {"DriveLetterIsDropped", {{"pi8abc.uls", "list"}}, "copy C:PI8ABC.ULS c:PI8ABC.BAK", 0,
     {{"pi8abc.uls", "list"}, {"PI8ABC.BAK", "list"}}, ""},
    {"DriveLetterAndBackslashes", {{"sub/t.uls", "list"}, {"sub/t.bak", "old"}},
     "copy c:sub\\t.uls C:SUB\\T.BAK", 0, {{"sub/t.uls", "list"}, {"sub/t.bak", "list"}}, ""},
    {"AmbiguousSource", {{"pi8abc.uls", "a"}, {"Pi8abc.uls", "b"}}, "copy PI8ABC.ULS PI8ABC.BAK", 5,
     {{"pi8abc.uls", "a"}, {"Pi8abc.uls", "b"}},
     "Ambiguous file name - PI8ABC.ULS (Pi8abc.uls, pi8abc.uls)\r\n"},
    {"AmbiguousTarget", {{"pi8abc.uls", "a"}, {"pi8abc.bak", "b"}, {"PI8abc.bak", "c"}},
     "copy PI8ABC.ULS PI8ABC.BAK", 5, {{"pi8abc.uls", "a"}, {"pi8abc.bak", "b"}, {"PI8abc.bak", "c"}},
     "Ambiguous file name - PI8ABC.BAK (PI8abc.bak, pi8abc.bak)\r\n"},
    {"OntoItselfInAnotherCase", {{"pi8abc.uls", "list"}}, "copy PI8ABC.ULS pi8abc.uls", 4,
     {{"pi8abc.uls", "list"}}, "File cannot be copied onto itself - PI8ABC.ULS\r\n"},
    {"SourceMissingInEveryCase", {{"other.uls", "x"}}, "copy PI8ABC.ULS PI8ABC.BAK", 3,
     {{"other.uls", "x"}}, "File not found - PI8ABC.ULS\r\n"},
};

class CaseFreeCopy : public ::testing::TestWithParam<CopyRow> {};

TEST_P(CaseFreeCopy, ReadsAndWritesTheFilesFoundOnDisk) {
  const CopyRow& row = GetParam();
  ScratchDir dir;
  writeFiles(dir, row.before);
  const ProgramRun run = runProgram(dir.path(), VORAK_CMD_BINARY, {"/C", row.command});
  EXPECT_EQ(run.code, row.status) << run.standardError;
  EXPECT_EQ(run.standardError, row.errorText);
  expectFiles(dir, row.after);
}

INSTANTIATE_TEST_SUITE_P(Rows, CaseFreeCopy, ::testing::ValuesIn(copyRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorak::testing
