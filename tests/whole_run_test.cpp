// Whole runs of the built program in a real 80 x 25 terminal: the list file byte for
// byte, the backup, the exit status and what the screen shows at the end.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/scratch_dir.h"
#include "support/tmux_session.h"

namespace vorak::testing {
namespace {

constexpr const char* typicalConfig = "AX25 MYCALL xyz\r\nHOMEBBS abcbbs\r\n";

struct Scenario {
  const char* name;
  std::string config;
  std::optional<std::string> list;    // ABCBBS.ULS before the run, if any
  std::optional<std::string> backup;  // ABCBBS.BAK before the run, if any
  int status;
  std::optional<std::string> listAfter;  // nullopt: no list file afterwards
  std::vector<std::string> screenRows;   // the rows the screen shows from row 1
};

std::string crlf(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  return text;
}

std::string manyKeptLines() {
  std::string text;
  for (int i = 1; i <= 40; ++i) text += "*line " + std::to_string(i) + "\r\ndrop\r\n";
  return text;
}

std::vector<std::string> lastKeptRows() {
  std::vector<std::string> rows;
  for (int i = 18; i <= 40; ++i) rows.push_back("*line " + std::to_string(i));
  rows.push_back("");  // row 24: blanked by the scroll of the last line end
  rows.push_back("");  // row 25: never scrolled
  return rows;
}

const std::string longLine = "*" + std::string(99, 'L');

const Scenario scenarios[] = {
    {"TypicalRun",
     typicalConfig,
     crlf({"*PE1ABC keep", "PA3DEF drop", "*PI8XYZ keep", "PD2MNO last"}),
     std::nullopt,
     0,
     crlf({"*PE1ABC keep", "*PI8XYZ keep", "PD2MNO last"}),
     {"*PE1ABC keep", "*PI8XYZ keep", ""}},
    {"KeptLastLineTwice",
     typicalConfig,
     crlf({"*a", "b", "*c"}),
     std::nullopt,
     0,
     crlf({"*a", "*c", "*c"}),
     {"*a", "*c", ""}},
    {"UnmarkedLastLineSurvives",
     typicalConfig,
     crlf({"*a", "b"}),
     std::nullopt,
     0,
     crlf({"*a", "b"}),
     {"*a", ""}},
    {"NothingKept", typicalConfig, crlf({"a", "b"}), std::nullopt, 0, crlf({"b"}), {""}},
    {"LeadingBlankIsDropped",
     typicalConfig,
     crlf({" *a", "*b"}),
     std::nullopt,
     0,
     crlf({"*b", "*b"}),
     {"*b", ""}},
    // No configuration record reaches the list: an empty backup leaves it empty.
    {"EmptyBackupLeavesAnEmptyList",
     typicalConfig,
     std::string(),
     std::nullopt,
     0,
     std::string(),
     {""}},
    {"BackupThatBeginsWithCtrlZLeavesAnEmptyList",
     typicalConfig,
     std::string("\x1a*a\r\n"),
     std::nullopt,
     0,
     std::string(),
     {""}},
    {"LastLineWithoutLineEnd",
     typicalConfig,
     std::string("*a\r\nb"),
     std::nullopt,
     0,
     crlf({"*a", "b"}),
     {"*a", ""}},
    {"CtrlZEndsTheText",
     typicalConfig,
     std::string("*a\r\n\x1a*b\r\n"),
     std::nullopt,
     0,
     crlf({"*a", "*a"}),
     {"*a", ""}},
    {"KeptLineLongerThanARow",
     typicalConfig,
     crlf({longLine, "x"}),
     std::nullopt,
     0,
     crlf({longLine, "x"}),
     {longLine.substr(0, 80), longLine.substr(80), ""}},
    {"MoreKeptLinesThanFit", typicalConfig, manyKeptLines(), std::nullopt, 0,
     [] {
       std::string text;
       for (int i = 1; i <= 40; ++i) text += "*line " + std::to_string(i) + "\r\n";
       return text + "drop\r\n";
     }(),
     lastKeptRows()},
    {"NoHomeBbsRecord",
     "AX25 MYCALL xyz\r\n",
     crlf({"*a", "b"}),
     std::nullopt,
     64,
     crlf({"*a", "b"}),
     {}},
    {"MissingListWithOldBackup",
     typicalConfig,
     std::nullopt,
     crlf({"*old", "x"}),
     0,
     crlf({"*old", "x"}),
     {"*old", ""}},
    {"MissingListAndNoBackup", typicalConfig, std::nullopt, std::nullopt, 53, std::nullopt, {}},
};

// Names the scenario in failure messages instead of dumping its bytes.
void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

class WholeRun : public ::testing::TestWithParam<Scenario> {};

TEST_P(WholeRun, RewritesTheListAndShowsTheKeptLines) {
  const Scenario& s = GetParam();
  ScratchDir dir;
  dir.write("REVODER.CFG", s.config);
  if (s.list) dir.write("ABCBBS.ULS", *s.list);
  if (s.backup) dir.write("ABCBBS.BAK", *s.backup);

  TmuxSession pane(dir.path(), VORAK_BINARY, {}, {"-COMSPEC", "-NO87"});
  ASSERT_TRUE(pane.waitForText("Hallo")) << "no notice screen";
  pane.sendKeys("x");
  const PaneResult result = pane.waitForEnd();
  ASSERT_TRUE(result.ended) << "the run did not end";
  EXPECT_TRUE(result.exited) << result.details;
  EXPECT_EQ(result.code, s.status) << result.details;
  EXPECT_TRUE(result.modesSame) << result.details;

  if (s.listAfter) {
    ASSERT_TRUE(dir.exists("ABCBBS.ULS"));
    EXPECT_EQ(dir.read("ABCBBS.ULS"), *s.listAfter);
  } else {
    EXPECT_FALSE(dir.exists("ABCBBS.ULS"));
  }
  // The backup holds the list as it was before the run (or the old backup where there
  // was no list to copy).
  if (s.list && s.status == 0) {
    EXPECT_EQ(dir.read("ABCBBS.BAK"), *s.list);
  }
  if (!s.list && s.backup) {
    EXPECT_EQ(dir.read("ABCBBS.BAK"), *s.backup);
  }

  const auto rows = pane.screen();
  for (std::size_t i = 0; i < s.screenRows.size(); ++i) {
    EXPECT_EQ(rows[i], s.screenRows[i]) << "row " << i + 1;
  }
  if (s.status == 0) {
    // Yellow on blue, and the cursor shown again below the last kept line.
    EXPECT_NE(pane.screenWithColours()[0].find("\x1b[93m"), std::string::npos);
    EXPECT_NE(pane.screenWithColours()[0].find("\x1b[44m"), std::string::npos);
    EXPECT_TRUE(pane.cursor().visible);
  }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, WholeRun, ::testing::ValuesIn(scenarios),
                         [](const auto& info) { return std::string(info.param.name); });

// The notice's fixed text with the four values written over it, as the screen shows it.
std::vector<std::string> notice(const std::string& ownCall, const std::string& homeBbs) {
  std::vector<std::string> rows(25, std::string(80, ' '));
  const char* fixed[] = {
      "", "           Hallo        dit is VORAK.EXE voor REVODER",
      "", "      ALS HOME-BBS HEB IK IN DE REVODER.CFG FILE GEVONDEN ",
      "", "        DERHALVE ZOEK IK NAAR ASTERIKSEN IN DE FILE  ''''   ",
      "", "             VOORDAT DEZE REGELS ONDER SNEEUWEN, VORAK IK",
      "", "                DE OVERIGE REGELS.",
      "", "      Tot aan de volgende opstart kunt U de orginele file terug vinden",
      "", "         als ",
  };
  for (int r = 0; r < 14; ++r) rows[r].replace(0, std::string(fixed[r]).size(), fixed[r]);
  auto overlay = [&](int row, int column, const std::string& text) {
    if (text.size() > static_cast<std::size_t>(81 - column)) {
      row += 1;
      column = 1;
    }
    rows[row - 1].replace(column - 1, text.size(), text);
  };
  overlay(2, 18, ownCall);
  overlay(4, 59, homeBbs);
  overlay(6, 53, "''" + homeBbs + ".ULS''");
  overlay(14, 14, homeBbs + ".BAK");
  for (auto& row : rows) row.erase(row.find_last_not_of(' ') + 1);
  return rows;
}

TEST(NoticeScreen, ShowsTheFourValuesAtTheirPlaces) {
  const struct {
    const char* config;
    std::string ownCall;
    std::string homeBbs;
  } cases[] = {
      {"AX25 MYCALL xyz\r\nHOMEBBS abcbbs\r\n", "XYZ", "ABCBBS"},
      {"PORT 1\r\n", "", ""},
      {"HOMEBBS abcdefghijklmnopqrstuvw\r\n", "", "ABCDEFGHIJKLMNOPQRSTUVW"},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    dir.write("REVODER.CFG", c.config);
    TmuxSession pane(dir.path(), VORAK_BINARY, {}, {"-COMSPEC"});
    ASSERT_TRUE(pane.waitForText("Hallo")) << c.config;
    // The copy's message is cleared away by the notice; give the view its sync point.
    const auto expected = notice(c.ownCall, c.homeBbs);
    EXPECT_TRUE(pane.waitForScreen([&](const auto& rows) { return rows == expected; },
                                   std::chrono::seconds(3)))
        << c.config;
    const auto rows = pane.screen();
    for (int r = 0; r < 25; ++r) EXPECT_EQ(rows[r], expected[r]) << c.config << " row " << r + 1;
    // The colours are given once, at the first cell, and hold for the rest.
    EXPECT_EQ(pane.screenWithColours()[0].rfind("\x1b[93m\x1b[44m", 0), 0u);
    pane.sendKeys("x");
    EXPECT_TRUE(pane.waitForEnd().ended);
  }
}

TEST(RedirectedOutput, KeptLinesArriveWithCrLf) {
  ScratchDir dir;
  dir.write("REVODER.CFG", typicalConfig);
  dir.write("ABCBBS.ULS", crlf({"*a", "b", "*c"}));
  TmuxSession pane(dir.path(), "/bin/sh",
                   {"-c", std::string("exec ") + shellQuoted(VORAK_BINARY) + " > OUT.TXT"},
                   {"-COMSPEC", "-NO87"});
  // The notice's text goes to the file too; the key ends the pause once it is there.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while ((!dir.exists("OUT.TXT") || dir.read("OUT.TXT").find("als") == std::string::npos) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  pane.sendKeys("x");
  const PaneResult result = pane.waitForEnd();
  ASSERT_TRUE(result.ended);
  EXPECT_EQ(result.code, 0) << result.details;
  const std::string out = dir.read("OUT.TXT");
  EXPECT_NE(out.find("*a\r\n*c\r\n"), std::string::npos) << out;
  EXPECT_EQ(dir.read("ABCBBS.ULS"), crlf({"*a", "*c", "*c"}));
}

}  // namespace
}  // namespace vorak::testing
