// Host directories as Linux keeps them: names in any letter case. The look-up itself on
// a real directory, then whole runs of vorak and vorak-cmd on real files, checked by the
// names the files have on disk.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/name_lookup.h"
#include "support/other_user.h"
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
      {"Ambiguous",
       {"pi8abc.uls", "Pi8abc.uls"},
       "PI8ABC.ULS",
       "PI8ABC.ULS",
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

// Directories as a test lays them out: each one's listing, or the error its reading meets,
// and which names exist when looked at as written (on a case-insensitive file system,
// every spelling of an entry). It notes which directories were read.
class FakeDirectories final : public platform::DirectoryLister {
 public:
  struct Directory {
    std::vector<std::string> names;  // the listing
    int error = 0;                   // the error its reading meets, or 0
  };
  FakeDirectories(std::map<std::string, Directory> directories, std::vector<std::string> existing)
      : directories_(std::move(directories)), existing_(std::move(existing)) {}

  int list(const std::string& directory, std::vector<std::string>& names) override {
    read.push_back(directory);
    names.clear();
    const auto found = directories_.find(directory);
    if (found == directories_.end()) return ENOENT;
    if (found->second.error != 0) return found->second.error;
    names = found->second.names;
    return 0;
  }
  int look(const std::string& path) override {
    return std::find(existing_.begin(), existing_.end(), path) != existing_.end() ? 0 : ENOENT;
  }

  std::vector<std::string> read;  // the directories read, in order

 private:
  std::map<std::string, Directory> directories_;
  std::vector<std::string> existing_;
};

TEST(NameLookup, EachComponentTakesItsSpellingFromTheListing) {
  using Directory = FakeDirectories::Directory;
  const struct {
    const char* name;
    std::map<std::string, Directory> directories;
    std::vector<std::string> existing;  // names that a look as written finds
    std::string asked;
    std::string found;
    std::string unread;  // the directory the look-up refuses for, or empty
    std::size_t matchCount;
  } cases[] = {
      // A case-insensitive file system: the name as asked is there too, but the listing
      // gives the spelling on disk.
      {"SpellingOnDiskWhereTheNameAsAskedExists",
       {{"/", {{"H"}}}, {"/H", {{"abcbbs.uls"}}}},
       {"/H/ABCBBS.ULS", "/H/abcbbs.uls"},
       "/H/ABCBBS.ULS",
       "/H/abcbbs.uls",
       "",
       0},
      {"EveryDirectoryOnTheWay",
       {{"/", {{"Host"}}}, {"/Host", {{"Sub"}}}, {"/Host/Sub", {{"x.uls"}}}},
       {},
       "/HOST/SUB/X.ULS",
       "/Host/Sub/x.uls",
       "",
       0},
      {"TheExactSpellingFirst",
       {{"/", {{"H"}}}, {"/H", {{"abcbbs.uls", "ABCBBS.ULS"}}}},
       {},
       "/H/ABCBBS.ULS",
       "/H/ABCBBS.ULS",
       "",
       0},
      {"SeveralInOtherCasesAreAmbiguous",
       {{"/", {{"H"}}}, {"/H", {{"abcbbs.uls", "Abcbbs.uls"}}}},
       {},
       "/H/ABCBBS.ULS",
       "/H/ABCBBS.ULS",
       "",
       2},
      {"NoneInAnyCaseIsANewFile",
       {{"/", {{"H"}}}, {"/H", {{"other"}}}},
       {},
       "/H/ABCBBS.BAK",
       "/H/ABCBBS.BAK",
       "",
       0},
      // A directory that cannot be read: the name as written where it is there; where
      // it is not, a new file could be made beside one in another case: refused.
      {"UnreadableDirectoryNameThereAsWritten",
       {{"/", {{"H"}}}, {"/H", {{}, EACCES}}},
       {"/H/ABCBBS.ULS"},
       "/H/ABCBBS.ULS",
       "/H/ABCBBS.ULS",
       "",
       0},
      {"UnreadableDirectoryNameNotThere",
       {{"/", {{"H"}}}, {"/H", {{}, EACCES}}},
       {},
       "/H/ABCBBS.BAK",
       "/H/ABCBBS.BAK",
       "/H",
       0},
      {"UnreadableDirectoryOnTheWay",
       {{"/", {{}, EACCES}}, {"/H", {{"abcbbs.uls"}}}},
       {"/H"},
       "/H/ABCBBS.ULS",
       "/H/abcbbs.uls",
       "",
       0},
      // No such directory, or no descriptor to read it with: the open meets the refusal.
      {"DirectoryMissing", {{"/", {{"other"}}}}, {}, "/H/ABCBBS.ULS", "/H/ABCBBS.ULS", "", 0},
      {"NoDescriptorLeft",
       {{"/", {{"H"}}}, {"/H", {{}, EMFILE}}},
       {},
       "/H/ABCBBS.ULS",
       "/H/ABCBBS.ULS",
       "",
       0},
      {"DotsStandAsTheyAre",
       {{"/", {{"H"}}}, {"/H", {{"S"}}}, {"/H/S/..", {{"abcbbs.uls"}}}},
       {},
       "/h/s/../ABCBBS.ULS",
       "/H/S/../abcbbs.uls",
       "",
       0},
      {"Relative", {{".", {{"abcbbs.uls"}}}}, {}, "ABCBBS.ULS", "abcbbs.uls", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDirectories directories(c.directories, c.existing);
    const platform::FoundName found = platform::findOnDisk(c.asked, nullptr, directories);
    EXPECT_EQ(found.path, c.found);
    EXPECT_EQ(found.unreadDirectory, c.unread);
    EXPECT_EQ(found.refused(), !c.unread.empty());
    if (found.refused()) {
      EXPECT_EQ(found.readError, EACCES);
    }
    EXPECT_EQ(found.matchCount, c.matchCount);
  }
}

TEST(NameLookup, ANameInTheKnownDirectoryIsFoundFromItsSpellingOnDisk) {
  // The current directory reached as "/a/s3", whose spelling on disk is "/a/S3": found
  // once, and every name in it from there, without reading the directories above again.
  FakeDirectories directories({{"/a/S3", {{"abcbbs.uls", "SUB"}}}, {"/a/S3/SUB", {{"x"}}}}, {});
  const platform::KnownDirectory current{"/a/s3", "/a/S3"};
  EXPECT_EQ(platform::findOnDisk("/a/s3/ABCBBS.ULS", &current, directories).path,
            "/a/S3/abcbbs.uls");
  EXPECT_EQ(platform::findOnDisk("/a/s3/SUB/X", &current, directories).path, "/a/S3/SUB/x");
  EXPECT_EQ(platform::findOnDisk("/a/s3", &current, directories).path, "/a/S3");
  EXPECT_EQ(directories.read, (std::vector<std::string>{"/a/S3", "/a/S3", "/a/S3/SUB"}));
  // A name outside it, or one that only begins with the same letters, is looked up whole.
  FakeDirectories others({{"/", {{"a"}}}, {"/a", {{"s30"}}}, {"/a/s30", {{"y"}}}}, {});
  EXPECT_EQ(platform::findOnDisk("/a/s30/Y", &current, others).path, "/a/s30/y");
  EXPECT_EQ(others.read, (std::vector<std::string>{"/", "/a", "/a/s30"}));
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
  for (const auto& c : cases) {
    EXPECT_EQ(platform::differingPart(c.asked, c.found), c.shown) << c.found;
  }
}

// ---- Whole runs of vorak -----------------------------------------------------------

constexpr const char* configText = "AX25 MYCALL pe1xyz\r\nHOMEBBS pi8abc\r\n";
constexpr const char* listText = "*keep\r\ndrop\r\nlast\r\n";
constexpr const char* prunedText = "*keep\r\nlast\r\n";

struct RunRow {
  const char* name;
  Files before;  // files before the run
  int status;
  bool notice;            // the run gets as far as the notice
  Files after;            // every file afterwards, by its name
  std::string errorLine;  // what the run writes to standard error
};

void PrintTo(const RunRow& row, std::ostream* out) { *out << row.name; }

const RunRow runRows[] = {
    {"UpperCaseOnly",
     {{"REVODER.CFG", configText}, {"PI8ABC.ULS", listText}},
     0,
     true,
     {{"REVODER.CFG", configText}, {"PI8ABC.ULS", prunedText}, {"PI8ABC.BAK", listText}},
     ""},
    {"LowerCaseOnly",
     {{"revoder.cfg", configText}, {"pi8abc.uls", listText}},
     0,
     true,
     {{"revoder.cfg", configText}, {"pi8abc.uls", prunedText}, {"PI8ABC.BAK", listText}},
     ""},
    {"MixedCase",
     {{"Revoder.cfg", configText}, {"pi8ABC.ULS", listText}},
     0,
     true,
     {{"Revoder.cfg", configText}, {"pi8ABC.ULS", prunedText}, {"PI8ABC.BAK", listText}},
     ""},
    {"BackupInAnotherCaseThanTheList",
     {{"REVODER.CFG", configText}, {"pi8abc.uls", listText}, {"Pi8Abc.Bak", "old backup\r\n"}},
     0,
     true,
     {{"REVODER.CFG", configText}, {"pi8abc.uls", prunedText}, {"Pi8Abc.Bak", listText}},
     ""},
    {"ExactNameWins",
     {{"REVODER.CFG", configText}, {"PI8ABC.ULS", listText}, {"pi8abc.uls", "other\r\n"}},
     0,
     true,
     {{"REVODER.CFG", configText},
      {"PI8ABC.ULS", prunedText},
      {"pi8abc.uls", "other\r\n"},
      {"PI8ABC.BAK", listText}},
     ""},
    {"AmbiguousList",
     {{"REVODER.CFG", configText}, {"pi8abc.uls", listText}, {"Pi8abc.uls", "other\r\n"}},
     75,
     false,
     {{"REVODER.CFG", configText}, {"pi8abc.uls", listText}, {"Pi8abc.uls", "other\r\n"}},
     "vorak: PI8ABC.ULS: Path/File access error (several entries differ from it only in letter "
     "case: Pi8abc.uls, pi8abc.uls)\n"},
    {"LowerCaseSubdirectoryInTheHomeBbs",
     {{"REVODER.CFG", "HOMEBBS sub/pi8abc\r\n"}, {"sub/pi8abc.uls", listText}},
     0,
     true,
     {{"REVODER.CFG", "HOMEBBS sub/pi8abc\r\n"},
      {"sub/pi8abc.uls", prunedText},
      {"sub/PI8ABC.BAK", listText}},
     ""},
    // A home BBS in DOS form: "\" separates, a drive letter is dropped, by VORAK's names
    // and by the copy of vorak-cmd alike.
    {"BackslashInTheHomeBbs",
     {{"REVODER.CFG", "HOMEBBS SUB\\pi8abc\r\n"}, {"SUB/PI8ABC.ULS", listText}},
     0,
     true,
     {{"REVODER.CFG", "HOMEBBS SUB\\pi8abc\r\n"},
      {"SUB/PI8ABC.ULS", prunedText},
      {"SUB/PI8ABC.BAK", listText}},
     ""},
    {"BackslashAndLowerCaseSubdirectoryInTheHomeBbs",
     {{"REVODER.CFG", "HOMEBBS SUB\\pi8abc\r\n"}, {"sub/pi8abc.uls", listText}},
     0,
     true,
     {{"REVODER.CFG", "HOMEBBS SUB\\pi8abc\r\n"},
      {"sub/pi8abc.uls", prunedText},
      {"sub/PI8ABC.BAK", listText}},
     ""},
    {"DriveLetterInTheHomeBbs",
     {{"REVODER.CFG", "HOMEBBS C:pi8abc\r\n"}, {"PI8ABC.ULS", listText}},
     0,
     true,
     {{"REVODER.CFG", "HOMEBBS C:pi8abc\r\n"},
      {"PI8ABC.ULS", prunedText},
      {"PI8ABC.BAK", listText}},
     ""},
    {"ConfigurationMissingInEveryCase",
     {{"pi8abc.uls", listText}},
     53,
     false,
     {{"pi8abc.uls", listText}},
     "vorak: REVODER.CFG: File not found\n"},
    {"BackupMissingInEveryCase",
     {{"revoder.cfg", configText}},
     53,
     true,
     {{"revoder.cfg", configText}},
     "vorak: PI8ABC.BAK: File not found\n"},
    // The records run together into one, whose home BBS names no file that can be opened.
    {"ConfigurationWithLineFeedsAlone",
     {{"REVODER.CFG", "HOMEBBS pi8abc\nAX25 MYCALL pe1xyz\n"}, {"PI8ABC.ULS", listText}},
     64,
     true,
     {{"REVODER.CFG", "HOMEBBS pi8abc\nAX25 MYCALL pe1xyz\n"}, {"PI8ABC.ULS", listText}},
     "vorak: PI8ABCAX25 MYCALL PE1XYZ.BAK: Bad file name (REVODER.CFG's lines end in LF alone, "
     "the Unix way, so its records run together; REVODER writes CR LF: convert it with unix2dos "
     "REVODER.CFG)\n"},
    // The same, the home BBS's record not first: no false word of a missing record, and the
    // name REVODER.CFG has on disk.
    {"ConfigurationWithLineFeedsAloneHomeBbsNotFirst",
     {{"revoder.cfg", "AX25 MYCALL pe1xyz\nHOMEBBS pi8abc\n"}, {"PI8ABC.ULS", listText}},
     64,
     true,
     {{"revoder.cfg", "AX25 MYCALL pe1xyz\nHOMEBBS pi8abc\n"}, {"PI8ABC.ULS", listText}},
     "vorak: .BAK: Bad file name (REVODER.CFG's lines end in LF alone, the Unix way, so its "
     "records run together; REVODER writes CR LF: convert it with unix2dos revoder.cfg)\n"},
};

class CaseFreeRun : public ::testing::TestWithParam<RunRow> {};

TEST_P(CaseFreeRun, FindsTheHostFilesByTheirNamesOnDisk) {
  const RunRow& row = GetParam();
  ScratchDir dir;
  writeFiles(dir, row.before);
  SideDir side;
  TmuxSession pane(
      dir.path(), "/bin/sh",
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

// A directory that the run's user may search but not read: a name that is not there as
// written may be there in another case, so no file is made under it: the look at the
// files before the copy ends the run, and nothing changes.
TEST(CaseFreeRunMessages, ADirectoryThatCannotBeReadGetsNoNewFileBesideOneInAnotherCase) {
  ScratchDir dir;
  dir.write("REVODER.CFG", configText);
  dir.write("pi8abc.uls", listText);
  if (::geteuid() == 0) {
    // Root reads every directory: the run is nobody's, in a directory nobody owns.
    for (const char* name : {"REVODER.CFG", "pi8abc.uls"}) {
      ASSERT_EQ(::chown((dir.path() / name).c_str(), otherUserId, otherUserId), 0);
    }
    ASSERT_EQ(::chown(dir.path().c_str(), otherUserId, otherUserId), 0);
  }
  const ProgramCopies programs({VORAK_BINARY, VORAK_CMD_BINARY});
  const auto command = asOtherUser(programs.path("vorak"), {});
  ASSERT_EQ(::chmod(dir.path().c_str(), 0311), 0);
  const ProgramRun run =
      runProgram(dir.path(), command.front(), {command.begin() + 1, command.end()},
                 {"-COMSPEC", "-NO87", "ASAN_OPTIONS=detect_leaks=0"});
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const std::string directory = fs::canonical(dir.path()).string();
  EXPECT_EQ(run.code, 75);
  EXPECT_EQ(run.standardError, "vorak: PI8ABC.ULS: Path/File access error (the directory " +
                                   directory + " could not be read: Permission denied)\n");
  expectFiles(dir, {{"REVODER.CFG", configText}, {"pi8abc.uls", listText}});
}

// ---- vorak-cmd's COPY --------------------------------------------------------------

TEST(CaseFreeCopyRefusals, ATargetNotThereAsWrittenInADirectoryThatCannotBeReadIsRefused) {
  ScratchDir dir;
  dir.write("pi8abc.uls", "list");
  dir.write("pi8abc.bak", "old");
  if (::geteuid() == 0) {
    for (const char* name : {"pi8abc.uls", "pi8abc.bak"}) {
      ASSERT_EQ(::chown((dir.path() / name).c_str(), otherUserId, otherUserId), 0);
    }
    ASSERT_EQ(::chown(dir.path().c_str(), otherUserId, otherUserId), 0);
  }
  const ProgramCopies programs({VORAK_CMD_BINARY});
  const auto command =
      asOtherUser(programs.path("vorak-cmd"), {"/C", "copy pi8abc.uls PI8ABC.BAK"});
  ASSERT_EQ(::chmod(dir.path().c_str(), 0311), 0);
  const ProgramRun run =
      runProgram(dir.path(), command.front(), {command.begin() + 1, command.end()},
                 {"ASAN_OPTIONS=detect_leaks=0"});
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  EXPECT_EQ(run.code, 5);
  EXPECT_EQ(run.standardError, "Access denied - PI8ABC.BAK: Permission denied (the directory " +
                                   fs::canonical(dir.path()).string() + " could not be read)\r\n");
  expectFiles(dir, {{"pi8abc.uls", "list"}, {"pi8abc.bak", "old"}});
}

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
    {"SourceInLowerCaseNewTargetAsAsked",
     {{"pi8abc.uls", "list"}},
     "copy PI8ABC.ULS PI8ABC.BAK",
     0,
     {{"pi8abc.uls", "list"}, {"PI8ABC.BAK", "list"}},
     ""},
    {"TargetKeepsItsCase",
     {{"pi8abc.uls", "list"}, {"pi8abc.bak", "old"}},
     "copy PI8ABC.ULS PI8ABC.BAK",
     0,
     {{"pi8abc.uls", "list"}, {"pi8abc.bak", "list"}},
     ""},
    {"ExactNameWins",
     {{"PI8ABC.ULS", "upper"}, {"pi8abc.uls", "lower"}},
     "copy PI8ABC.ULS PI8ABC.BAK",
     0,
     {{"PI8ABC.ULS", "upper"}, {"pi8abc.uls", "lower"}, {"PI8ABC.BAK", "upper"}},
     ""},
    {"SubdirectoryInLowerCase",
     {{"sub/pi8abc.uls", "list"}},
     "copy SUB/PI8ABC.ULS SUB/PI8ABC.BAK",
     0,
     {{"sub/pi8abc.uls", "list"}, {"sub/PI8ABC.BAK", "list"}},
     ""},
    {"BackslashSeparates",
     {{"sub/pi8abc.uls", "list"}},
     "copy SUB\\PI8ABC.ULS SUB\\PI8ABC.BAK",
     0,
     {{"sub/pi8abc.uls", "list"}, {"sub/PI8ABC.BAK", "list"}},
     ""},
    {"DriveLetterIsDropped",
     {{"pi8abc.uls", "list"}},
     "copy C:PI8ABC.ULS c:PI8ABC.BAK",
     0,
     {{"pi8abc.uls", "list"}, {"PI8ABC.BAK", "list"}},
     ""},
    {"DriveLetterAndBackslashes",
     {{"sub/t.uls", "list"}, {"sub/t.bak", "old"}},
     "copy c:sub\\t.uls C:SUB\\T.BAK",
     0,
     {{"sub/t.uls", "list"}, {"sub/t.bak", "list"}},
     ""},
    {"AmbiguousSource",
     {{"pi8abc.uls", "a"}, {"Pi8abc.uls", "b"}},
     "copy PI8ABC.ULS PI8ABC.BAK",
     5,
     {{"pi8abc.uls", "a"}, {"Pi8abc.uls", "b"}},
     "Ambiguous file name - PI8ABC.ULS (Pi8abc.uls, pi8abc.uls)\r\n"},
    {"AmbiguousTarget",
     {{"pi8abc.uls", "a"}, {"pi8abc.bak", "b"}, {"PI8abc.bak", "c"}},
     "copy PI8ABC.ULS PI8ABC.BAK",
     5,
     {{"pi8abc.uls", "a"}, {"pi8abc.bak", "b"}, {"PI8abc.bak", "c"}},
     "Ambiguous file name - PI8ABC.BAK (PI8abc.bak, pi8abc.bak)\r\n"},
    {"OntoItselfInAnotherCase",
     {{"pi8abc.uls", "list"}},
     "copy PI8ABC.ULS pi8abc.uls",
     4,
     {{"pi8abc.uls", "list"}},
     "File cannot be copied onto itself - PI8ABC.ULS\r\n"},
    {"SourceMissingInEveryCase",
     {{"other.uls", "x"}},
     "copy PI8ABC.ULS PI8ABC.BAK",
     3,
     {{"other.uls", "x"}},
     "File not found - PI8ABC.ULS\r\n"},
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
