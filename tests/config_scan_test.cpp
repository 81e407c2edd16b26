// The configuration scan over real REVODER.CFG files.
#include <gtest/gtest.h>

#include "run/run_sequence.h"
#include "services/text_files.h"
#include "support/scratch_dir.h"
#include "support/test_os.h"

namespace vorak {
using namespace vorak::services;
using namespace vorak::run;
namespace {

// Copies of the program-wide values that the scan sets, taken so that the next scan cannot change
// a result already returned.
struct ScanResult {
  std::string ownCall;
  std::string homeBbs;
  std::string currentLine;
};

// Scans `config` as REVODER.CFG the way the run does: open, scan, close.
ScanResult scan(const testing::ScratchDir& dir, const std::string& config) {
  dir.write("REVODER.CFG", config);
  // The scan leaves a value alone when no line sets it, so one left from an earlier case would
  // pass for a result of this one.
  currentLine.assign("");
  ownCall.clear();
  homeBbs.clear();
  openFile("I", 1, "REVODER.CFG");
  scanConfiguration();
  // Not reached when the scan raises an error; a test that expects one has to close the files
  // itself.
  closeAllFiles();
  return {ownCall, homeBbs, std::string(currentLine.text())};
}

// One blank ends the key and further blanks belong to the value, so three blanks leave two in
// front. Blanks before the key are dropped, and a comma ends the record. The last line with a
// value wins, but a later HOMEBBS without one keeps the earlier value.
TEST(ConfigurationScan, TakesTheCallAndTheHomeBbsByTheValueRule) {
  // In "A\351b" the octal escape stops after three digits, so the b stays a letter of its own. The
  // scan raises it to B and keeps the high byte as it is.
  const struct {
    const char* config;
    const char* ownCall;
    const char* homeBbs;
  } cases[] = {
      {"HOMEBBS ABCBBS\r\n", "", "ABCBBS"},
      {"HOMEBBS abcbbs\r\n", "", "ABCBBS"},
      {"HOMEBBS   ABCBBS\r\n", "", "  ABCBBS"},
      {"HOMEBBS ABC DEF\r\n", "", "ABC DEF"},
      {"HOMEBBS\r\n", "", ""},
      {"   HOMEBBS ABCBBS\r\n", "", "ABCBBS"},
      {"HOMEBBS ABCBBS, XYZ\r\n", "", "ABCBBS"},
      {"\"HOMEBBS \"\r\n", "", ""},
      {"homebbs abcbbs\r\n", "", ""},
      {"ho HOME abc\r\n", "", "ABC"},
      {"AX25 MYCALL xyz\r\n", "XYZ", ""},
      {"AXIS NO CALL\r\n", "", ""},
      {"axmy xyz\r\n", "", ""},
      {"ax MY call\r\n", "CALL", ""},
      {"Ax25 MYCALL xyz\r\nhO HO abc\r\n", "", ""},
      {"HOMEBBS ONE\r\nHOMEBBS TWO\r\n", "", "TWO"},
      {"HOMEBBS ONE\r\nHOMEBBS\r\n", "", "ONE"},
      {"H\r\n\r\nHO\r\n", "", ""},
      {"", "", ""},
      {"AX25 MYCALL pe1xyz\r\nHOMEBBS pi8abc\r\nPORT 1\r\n", "PE1XYZ", "PI8ABC"},
      {"HOMEBBS A\351b\r\n", "", "A\351B"},
      // Lines ended by LF alone run together into one record.
      {"HOMEBBS abc\nAX25 MYCALL x\n", "", "ABCAX25 MYCALL X"},
      {"PORT 1\nHOMEBBS abc\n", "", ""},
  };
  testing::TestOs system;
  testing::ScratchDir dir;
  for (const auto& c : cases) {
    const ScanResult result = scan(dir, c.config);
    EXPECT_EQ(result.ownCall, c.ownCall) << "config: " << c.config;
    EXPECT_EQ(result.homeBbs, c.homeBbs) << "config: " << c.config;
  }
}

TEST(ConfigurationScan, LeavesTheLastRecordInCurrentLine) {
  testing::TestOs system;
  testing::ScratchDir dir;
  EXPECT_EQ(scan(dir, "HOMEBBS abc\r\nPORT 1\r\n").currentLine, "PORT 1");
  // An empty file gives no record, so the empty text that scan() put there is still in place.
  EXPECT_EQ(scan(dir, "").currentLine, "");
}

// The blanks after the last CR LF mean the file is not yet at its end, so one more read begins and
// finds no line: error 62.
TEST(ConfigurationScan, TrailingBlanksAfterTheLastLineEndAreInputPastEnd) {
  testing::TestOs system;
  testing::ScratchDir dir;
  try {
    scan(dir, "HOMEBBS abc\r\n   ");
    FAIL() << "the scan ended without an error";
  } catch (const RunError& error) {
    EXPECT_EQ(error.number(), 62);
    EXPECT_EQ(error.fileName(), "REVODER.CFG");
  }
  // The first record was already taken when the error came, and its value is kept.
  EXPECT_EQ(homeBbs, "ABC");
  // The error left scan() before its own close, so file 1 is still open here.
  closeAllFiles();
}

}  // namespace
}  // namespace vorak
