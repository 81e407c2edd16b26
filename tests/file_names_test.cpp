// File name shaping, against the real current directory of the process.
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/layer.h"
#include "services/file_names.h"
#include "services/run_error.h"
#include "services/text_files.h"
#include "support/decorators.h"
#include "support/scratch_dir.h"
#include "support/test_os.h"

namespace vorak {
using namespace vorak::services;
namespace {

using namespace std::string_literals;

// The process's current directory, as the system reports it.
std::string currentDirectory() {
  char buffer[4096];
  return ::getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) : std::string();
}

// The error number shapeFileName raises for `name`, or 0; the error must name `name`.
int shapingError(const std::string& name) {
  try {
    shapeFileName(name);
  } catch (const RunError& error) {
    EXPECT_EQ(error.fileName(), name);
    return error.number();
  }
  return 0;
}

// A relative name whose own shaped part (components and separators) is `length`
// characters long: components of at most 8 characters.
std::string nameOfLength(std::size_t length) {
  std::string name;
  while (length > 9) {
    name += "AAAAAAAA\\";
    length -= 9;
  }
  if (length == 9) return name + "AAAA\\AAAA";
  return name + std::string(length, 'A');
}

class FileNames : public ::testing::Test {
 protected:
  testing::ScratchDir dir;
  testing::TestOs system;
  const std::string cwd = currentDirectory();
  const std::string parent = std::filesystem::path(cwd).parent_path().string();
};

TEST_F(FileNames, NamesAreShapedIntoAbsoluteUpperCase83Paths) {
  // "./" stands for the current directory, "../" for its parent.
  const struct {
    std::string name;
    std::string shaped;
  } cases[] = {
      {"abc.uls", "./ABC.ULS"},
      {"REVODER.CFG", "./REVODER.CFG"},
      {"..\\x.bak", "../X.BAK"},
      {"../x.bak", "../X.BAK"},
      {"A B.ULS", "./A B.ULS"},
      {" a ", "./ A "},
      {"ABCDEFGHIJ", "./ABCDEFGH.IJ"},
      {"abcdefghi", "./ABCDEFGH.I"},
      {"ABCDEFGHIJKLMN", "./ABCDEFGH.IJK"},
      {"ABCDEFGH.ULS", "./ABCDEFGH.ULS"},
      {"A.BCDE", "./A.BCD"},
      {"A*.ULS", "./A*.ULS"},
      {"a.b*?", "./A.B*?"},
      {"c:abc.uls", "./ABC.ULS"},
      {"C:\\data\\abc.uls", "/DATA/ABC.ULS"},
      {"\\abc", "/ABC"},
      {"/x/./y/../z.txt", "/X/Z.TXT"},
      {"sub\\..\\..\\q", "../Q"},
      {"dir\\.\\file", "./DIR/FILE"},
      {".\\x", "./X"},
      {"\xe9x\xc4", "./\xe9X\xc4"},
      {"~x-y_z!", "./~X-Y_Z!"},
      {"a.", "./A."},
      {"x\\", "./X/"},
      {"\\", "/"},
      {"C:", "./"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("name '" + c.name + "'");
    std::string expected = c.shaped;
    if (expected.rfind("./", 0) == 0) expected = cwd + expected.substr(1);
    if (expected.rfind("../", 0) == 0) expected = parent + expected.substr(2);
    try {
      EXPECT_EQ(shapeFileName(c.name), expected);
    } catch (const RunError& error) {
      ADD_FAILURE() << "raised " << error.number();
    }
  }
}

TEST_F(FileNames, NamesThatBreakTheRulesRaiseBadFileName) {
  std::string aboveRoot = "..\\";  // one more than the directory is deep
  for (const char c : cwd) {
    if (c == '/') aboveRoot += "..\\";
  }
  aboveRoot += "x";
  const std::string cases[] = {
      ".ULS",       ".BAK",          "..x",     "...",
      "x\\.hidden", "ABCDEFGHI.ULS", "A.B.C",   "ABCDEFGH.ULSX.Y",
      "A,B.ULS",    "A;B",           "A+B",     "A<B",
      "A=B",        "A>B",           "A[B",     "A]B",
      "A|B",        "A\"B",          "A\tB",    "A\001B",
      "A\0B"s,      "A\x1f",         "AB:C",    "LPT1:X",
      "A.BCD,E",    "x:\\..",        "\\..\\x", "\\a\\..\\..",
      aboveRoot,
  };
  for (const auto& name : cases) {
    SCOPED_TRACE("name '" + name + "'");
    EXPECT_EQ(shapingError(name), 64);
  }
}

// The line of a refused name says which rule it broke.
TEST_F(FileNames, ARefusedNameSaysWhichRuleItBroke) {
  std::string longPath;
  for (int i = 0; i < 10; ++i) longPath += "\\ABCDEFGH.ABC";
  const struct {
    std::string name;
    const char* detail;
  } rows[] = {
      {".ULS", "a name may not begin with a dot"},
      {"ABCDEFGHI.ULS", "a name has at most 8 characters before its dot"},
      {"A.B.C", "a name may hold one dot"},
      {"A;B", "the character ; may not stand in a file name"},
      {"A\tB", "a control character may not stand in a file name"},
      {"\\..\\x", "it leads above the root directory"},
      {longPath, "with the directories it lies in, the name is longer than 129 characters"},
  };
  for (const auto& row : rows) {
    try {
      shapeFileName(row.name);
      ADD_FAILURE() << row.name << " was not refused";
    } catch (const RunError& error) {
      EXPECT_EQ(error.number(), 64) << row.name;
      EXPECT_EQ(error.detail(), row.detail) << row.name;
    }
  }
}

TEST_F(FileNames, LimitOf129CountsTheDirectory) {
  // Nine components of 13 characters and one of 12: 129.
  std::string absolute;
  for (int i = 0; i < 9; ++i) absolute += "\\ABCDEFGH.ABC";
  ASSERT_EQ(shapeFileName(absolute + "\\ABCDEFGH.AB").size(), 129u);
  EXPECT_EQ(shapingError(absolute + "\\ABCDEFGH.ABC"), 64);
  // The extension's dropped characters do not count.
  EXPECT_EQ(shapeFileName(absolute + "\\ABCDEFG.ABCD").size(), 129u);

  // A relative name: the current directory, "/", then the name.
  ASSERT_LT(cwd.size(), 120u);
  const std::size_t room = shapedNameLimit - cwd.size() - 1;
  EXPECT_EQ(shapeFileName(nameOfLength(room)).size(), 129u);
  EXPECT_EQ(shapingError(nameOfLength(room + 1)), 64);
}

TEST_F(FileNames, LimitOf129HoldsAtEveryStep) {
  // Too long on the way, back under the limit at the end: refused all the same.
  std::string absolute;
  for (int i = 0; i < 9; ++i) absolute += "\\ABCDEFGH.ABC";
  EXPECT_EQ(shapingError(absolute + "\\ABCDEFGH.ABC\\..\\X"), 64);
  // Exactly 129 on the way is allowed.
  EXPECT_EQ(shapeFileName(absolute + "\\ABCDEFGH.AB\\..\\X").size(), 9u * 13 + 2);
}

TEST_F(FileNames, RootAsTheCurrentDirectory) {
  std::filesystem::current_path("/");
  EXPECT_EQ(shapeFileName("x.txt"), "/X.TXT");
  EXPECT_EQ(shapingError("..\\x.txt"), 64);
}

TEST_F(FileNames, CurrentDirectoryThatCannotBeHadIsDeviceUnavailable) {
  // A directory removed while it is current: the system cannot name it any more.
  std::filesystem::create_directory(dir.path() / "GONE");
  std::filesystem::current_path(dir.path() / "GONE");
  std::filesystem::remove(dir.path() / "GONE");
  EXPECT_EQ(shapingError("x.txt"), 68);
  EXPECT_EQ(shapingError("C:x.txt"), 68);
  EXPECT_EQ(shapeFileName("\\x.txt"), "/X.TXT") << "an absolute name needs no directory";
  try {
    openFile("I", 1, "revoder.cfg");
    ADD_FAILURE() << "opened";
  } catch (const RunError& error) {
    EXPECT_EQ(error.number(), 68);
    EXPECT_EQ(error.text(), "Device unavailable");
    EXPECT_EQ(error.fileName(), "revoder.cfg");
  }
  EXPECT_EQ(openChannelCount(), 0);
}

// The current directory as the directories' layer answers it, whatever the process's
// own: the directories replaced alone, every other interface the system's.
class AnsweredDirectory final : public testing::DirectoriesDecorator {
 public:
  std::string answer;
  platform::Status status = platform::Status::ok;
  platform::Status currentDirectory(std::string& directory) override {
    directory = answer;
    return status;
  }
};

TEST(FileNamesOfALayer, TakeTheCurrentDirectoryFromTheDirectoriesLayer) {
  const struct {
    std::string answer;
    platform::Status status;
    std::string shaped;  // empty: refused with 68
    std::string detail;
  } cases[] = {
      {"/nowhere/at/all", platform::Status::ok, "/nowhere/at/all/X.TXT", ""},
      {"/", platform::Status::ok, "/X.TXT", ""},
      {"", platform::Status(platform::Status::fileNotFound, ENOENT), "",
       "the current directory has been removed"},
      {"", platform::Status(platform::Status::accessDenied, EACCES), "",
       "the current directory cannot be had: Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer + " " + c.detail);
    AnsweredDirectory directories;
    directories.answer = c.answer;
    directories.status = c.status;
    const platform::Replaced<platform::Directories> inForce(directories);
    if (!c.shaped.empty()) {
      EXPECT_EQ(shapeFileName("x.txt"), c.shaped);
      continue;
    }
    try {
      shapeFileName("x.txt");
      ADD_FAILURE() << "shaped";
    } catch (const RunError& error) {
      EXPECT_EQ(error.number(), 68);
      EXPECT_EQ(error.detail(), c.detail);
    }
  }
}

}  // namespace
}  // namespace vorak
