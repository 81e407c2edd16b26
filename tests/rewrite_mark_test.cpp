// The pieces a run after a cut-off rewrite decides with, on their own: the checksum that
// names the backup, the filter's output worked out from the backup's bytes, the test of
// a list against what a cut-off rewrite or put-back leaves, and the form of the mark.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "services/rewrite_mark.h"
#include "services/text_files.h"
#include "support/host_files.h"
#include "support/scratch_dir.h"
#include "support/whole_run_child.h"
#include "text/checksum.h"
#include "text/cut_off_rewrite.h"
#include "text/star_lines.h"

namespace vorak {
using namespace vorak::services;
namespace {

using namespace std::string_literals;

std::uint64_t checksumOf(std::string_view bytes) {
  text::Checksum checksum;
  checksum.take(bytes);
  return checksum.value();
}

TEST(Checksum, IsXxh64OfTheBytes) {
  // The values of the reference implementation (xxhsum -H1).
  const struct {
    std::string_view bytes;
    std::uint64_t value;
  } rows[] = {
      {"", 0xef46db3751d8e999u},
      {"a", 0xd24ec4f1a98c6e5bu},
      {"abc", 0x44bc2cf5ad770999u},
      {"Nobody inspects the spammish repetition", 0xfbcea83c8a378bf1u},
      {"0123456789abcdef0123456789abcdef0123456789ABCDEF", 0x4d4163f9e2896a35u},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(checksumOf(row.bytes), row.value) << "\"" << row.bytes << "\"";
  }
}

TEST(Checksum, DoesNotDependOnHowTheBytesArePieced) {
  std::mt19937 random(7);
  std::string bytes(5000, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  for (const std::size_t size : {0u, 1u, 31u, 32u, 33u, 100u, 4999u, 5000u}) {
    const std::string_view whole(bytes.data(), size);
    const std::uint64_t expected = checksumOf(whole);
    for (int trial = 0; trial < 20; ++trial) {
      text::Checksum pieced;
      std::size_t at = 0;
      while (at < size) {
        const std::size_t piece = std::min<std::size_t>(size - at, random() % 70);
        pieced.take(whole.substr(at, piece));
        at += piece;
      }
      EXPECT_EQ(pieced.value(), expected) << size << " bytes, trial " << trial;
    }
  }
  EXPECT_NE(checksumOf("abc"), checksumOf("abd"));
}

// A backup and what the filter writes for it.
struct FilterRow {
  const char* name;
  std::string backup;
  std::string result;
};

// The filter's rules, as the line reader and the filter apply them.
std::vector<FilterRow> filterRows() {
  return {
      {"kept lines, then the last once more", "*a\r\nb\r\n*c\r\n", "*a\r\n*c\r\n*c\r\n"},
      {"an unmarked last line survives", "*a\r\nb\r\n", "*a\r\nb\r\n"},
      {"nothing kept", "a\r\nb\r\n", "b\r\n"},
      {"a leading blank drops the line", " *a\r\n*b\r\n", "*b\r\n*b\r\n"},
      {"an empty backup leaves an empty list", "", ""},
      {"a 1Ah first leaves an empty list", "\x1a*a\r\n", ""},
      {"a last line without CR LF", "*a\r\nb", "*a\r\nb\r\n"},
      {"1Ah ends the text", "*a\r\n\x1a*b\r\n", "*a\r\n*a\r\n"},
      {"1Ah inside a line ends it", "*ab\032c\r\n", "*ab\r\n*ab\r\n"},
      {"LF alone stays in the line", "*a\nb\nc\n", "*a\nb\nc\n\r\n*a\nb\nc\n\r\n"},
      {"LF then CR: the CR stays too", "a\n\rb\r\nc", "c\r\n"},
      {"LF then CR in a kept line", "*a\n\rb\r\nc", "*a\n\rb\r\nc\r\n"},
      {"CR alone ends a line", "*a\r*b", "*a\r\n*b\r\n*b\r\n"},
      {"CR CR LF: an empty line", "*x\r\r\n", "*x\r\n\r\n"},
      {"NUL is dropped", "*A\0B\r\n"s, "*AB\r\n*AB\r\n"},
      {"a NUL first does not hide the star", "\0*a\r\n"s, "*a\r\n*a\r\n"},
      {"only NULs: one empty line", "\0\0"s, "\r\n"},
      {"one empty line", "\r\n", "\r\n"},
      {"three blanks", "   ", "   \r\n"},
      {"NUL ends a run of LFs", "*a\n\0\rb"s, "*a\n\r\nb\r\n"},
  };
}

TEST(StarLineResult, FollowsTheLineReaderAndTheFilter) {
  for (const auto& row : filterRows()) {
    EXPECT_EQ(text::starLineResult(row.backup, readLimit), row.result) << row.name;
    // Taken a byte at a time, the output is the same.
    text::StarLineResult pieced(readLimit);
    std::string out;
    for (const char c : row.backup) pieced.take(std::string_view(&c, 1), out);
    pieced.finish(out);
    EXPECT_EQ(out, row.result) << row.name << ", a byte at a time";
  }
}

// The program's own filter, in a whole run of the program on an older backup (with no
// list, so that nothing is refused before the filter), writes what the rule works out:
// for each row above, and for backups of random bytes that the rules care about.
TEST(StarLineResult, IsWhatTheProgramsFilterWrites) {
  std::vector<FilterRow> rows = filterRows();
  std::mt19937 random(11);
  constexpr char alphabet[] = {'*', '*', 'a', ' ', '\r', '\r', '\n', '\n', '\0', '\x1a'};
  for (int i = 0; i < 40; ++i) {
    std::string backup(random() % 90, '\0');
    for (char& c : backup) c = alphabet[random() % sizeof alphabet];
    // Most of them with no 1Ah near their start, so that lines are read.
    if (i % 4 != 0) {
      std::replace(backup.begin(), backup.begin() + std::min<std::size_t>(60, backup.size()),
                   '\x1a', 'b');
    }
    rows.push_back({"random", backup, text::starLineResult(backup, readLimit)});
  }
  for (const auto& row : rows) {
    testing::ScratchDir dir;
    dir.write("REVODER.CFG", testing::config);
    dir.write(testing::backupName, row.backup);
    const testing::ChildRun run = testing::runWholeRunInChild(std::nullopt);
    EXPECT_EQ(run.status, 0) << row.name << ": " << run.failure << run.standardError;
    EXPECT_EQ(dir.exists(testing::listName) ? dir.read(testing::listName) : "no list", row.result)
        << row.name << ": " << ::testing::PrintToString(row.backup);
  }
}

TEST(StarLineResult, ALineLongerThanTheReadLimitEndsTheOutputThere) {
  const std::string atLimit = "*" + std::string(readLimit - 1, 'x');
  EXPECT_EQ(text::starLineResult("*a\r\n" + atLimit + "\r\n", readLimit),
            "*a\r\n" + atLimit + "\r\n" + atLimit + "\r\n");
  // One byte more: the read fails, and what was written before it is all there is.
  EXPECT_EQ(text::starLineResult("*a\r\n" + atLimit + "y\r\n*b\r\n", readLimit), "*a\r\n");
  // NULs are not counted: they are dropped before the line is measured.
  EXPECT_EQ(text::starLineResult(atLimit + std::string("\0\0", 2) + "\r\n", readLimit),
            atLimit + "\r\n" + atLimit + "\r\n");
}

// A backup with lines of every kind and its filter output.
std::string sampleBackup() {
  std::string text;
  for (int i = 0; i < 40; ++i) {
    text += (i % 3 == 0 ? "drop " : "*keep ") + std::to_string(i) + "\r\n";
  }
  return text + "last line\r\n";
}

TEST(LeftByCutOff, EveryPointOfARewriteAndOfAPutBackFits) {
  const std::string backup = sampleBackup();
  const std::string result = text::starLineResult(backup, readLimit);
  ASSERT_NE(result.size(), backup.size());
  // The rewrite, cut off after any number of its bytes; the list as it was before the
  // first block was written.
  for (std::size_t cut = 0; cut <= result.size(); ++cut) {
    EXPECT_TRUE(text::leftByCutOffRewrite(result.substr(0, cut), backup, true, readLimit)) << cut;
    EXPECT_TRUE(text::leftByCutOffRewrite(result.substr(0, cut), backup, false, readLimit)) << cut;
  }
  EXPECT_TRUE(text::leftByCutOffRewrite(backup, backup, true, readLimit));
  // The put-back over a list cut at `cut`, cut off after its first `k` bytes; and after
  // its cut, the backup whole.
  for (std::size_t cut = 0; cut <= result.size(); cut += 7) {
    const std::string cutList = result.substr(0, cut);
    for (std::size_t k = 1; k <= backup.size(); k += 5) {
      std::string list = cutList;
      if (list.size() < k) list.resize(k);
      list.replace(0, k, backup.substr(0, k));
      EXPECT_TRUE(text::leftByCutOffRewrite(list, backup, true, readLimit)) << cut << ", " << k;
    }
  }
}

TEST(LeftByCutOff, WhatAPowerLossLeavesOfTheWritesFits) {
  const std::string backup = sampleBackup();
  const std::string result = text::starLineResult(backup, readLimit);
  // The rewrite's size on the disk, its bytes not: zeros; its second block of 64 bytes
  // lost while the third was kept.
  std::string holes = result;
  holes.replace(64, 64, std::string(64, '\0'));
  // The put-back's first block kept and its second lost over a cut list.
  std::string mixed = backup.substr(0, 64) + result.substr(64, 64) + backup.substr(128, 64);
  const struct {
    const char* name;
    std::string list;
    bool existed;
  } rows[] = {
      {"the rewrite's size without its bytes", std::string(result.size(), '\0'), true},
      {"the same for a list that was new", std::string(result.size(), '\0'), false},
      {"a block of the rewrite lost between two kept", holes, true},
      {"a block of the put-back lost between two kept", mixed, true},
      {"the put-back's size without its bytes", std::string(backup.size(), '\0'), true},
  };
  for (const auto& row : rows) {
    EXPECT_TRUE(text::leftByCutOffRewrite(row.list, backup, row.existed, readLimit)) << row.name;
  }
}

TEST(LeftByCutOff, AListThatHoldsAnythingElseDoesNot) {
  const std::string backup = sampleBackup();
  const std::string result = text::starLineResult(backup, readLimit);
  const std::string half = result.substr(0, result.size() / 2);
  const std::size_t longer = std::max(backup.size(), result.size());
  const struct {
    const char* name;
    std::string list;
    bool existed;
  } rows[] = {
      {"a line appended to the cut list", half + "*PA0XYZ foreign\r\n", true},
      {"a line appended to the whole result", result + "*PA0XYZ foreign\r\n", true},
      {"a byte changed in the cut list", "X" + half.substr(1), true},
      {"zeros past the end of both files", result + std::string(longer - result.size() + 1, '\0'),
       true},
      {"the backup with a line appended", backup + "*PA0XYZ foreign\r\n", true},
      {"the backup with a byte changed", backup.substr(0, 10) + "?" + backup.substr(11), true},
      {"another list altogether", "*PA0XYZ\r\n*PB0XYZ\r\n", true},
      // A list that was new has no put-back: the backup's bytes at its start are not its.
      {"a new list that holds the backup's first bytes",
       backup.substr(0, 30) + result.substr(30, 40), false},
      {"a new list that is the backup", backup, false},
  };
  for (const auto& row : rows) {
    EXPECT_FALSE(text::leftByCutOffRewrite(row.list, backup, row.existed, readLimit)) << row.name;
  }
}

TEST(LeftByCutOff, PiecesInAnyOrderGiveTheSameAnswer) {
  const std::string backup = sampleBackup();
  const std::string result = text::starLineResult(backup, readLimit);
  std::string list = backup.substr(0, 100) + result.substr(100, 50);
  for (const bool changed : {false, true}) {
    if (changed) list[120] = '#';
    text::CutOffScan scan;
    for (std::size_t at = (list.size() - 1) / 9 * 9;; at -= 9) {
      const auto piece = [&](const std::string& text) {
        return std::string_view(text).substr(std::min(at, text.size()), 9);
      };
      scan.compare(piece(list), piece(backup), piece(result));
      if (at == 0) break;
    }
    EXPECT_EQ(scan.fits(), !changed);
    EXPECT_EQ(scan.fits(), text::leftByCutOffRewrite(list, backup, true, readLimit));
  }
}

TEST(RewriteMark, TextReadsBackAsWritten) {
  const RewriteMark marks[] = {
      {true, 4412345, 1767350400123456789, 0x9a3f0c1d5e7b2468u},
      {false, 0, 0, 0},
      {true, 1, -1, 0xffffffffffffffffu},               // a time just before the epoch
      {false, 77, -86400'000000001, 0x10u},             // a day and a nanosecond before it
      {true, INT64_MAX, 9'000'000'000'000'000'000, 1},  // far in the future
  };
  for (const auto& mark : marks) {
    const std::string text = markText(mark);
    RewriteMark read;
    ASSERT_TRUE(readMarkText(text, read)) << text;
    EXPECT_EQ(read, mark) << text;
    EXPECT_LE(text.size(), markSizeLimit);
  }
  EXPECT_EQ(markText({true, 4412345, 1767350400123456789, 0x9a3f0c1d5e7b2468u}),
            "vorak rewrite mark 1\nlist-existed yes\nbackup-size 4412345\n"
            "backup-modified 1767350400.123456789\nbackup-xxh64 9a3f0c1d5e7b2468\n");
  EXPECT_EQ(markText({false, 1, -1, 0}).find("backup-modified -1.999999999\n") != std::string::npos,
            true);
}

TEST(RewriteMark, AnythingButItsOwnFormIsNoMark) {
  const std::string good = markText({true, 12, 1500000000000000000, 0xabcdef0123456789u});
  const auto replaced = [&](std::string_view from, std::string_view to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const struct {
    const char* name;
    std::string text;
  } rows[] = {
      {"empty", ""},
      {"zeros, as a power loss may leave a file", std::string(good.size(), '\0')},
      {"another program's file", "#!/bin/sh\nrm -rf /\n"},
      {"another form", replaced("mark 1", "mark 2")},
      {"CR LF line ends", replaced("\n", "\r\n")},
      {"the last line end missing", good.substr(0, good.size() - 1)},
      {"cut short", good.substr(0, good.size() / 2)},
      {"a line more", good + "extra 1\n"},
      {"a field missing", replaced("list-existed yes\n", "")},
      {"fields in another order",
       replaced("list-existed yes\nbackup-size 12\n", "backup-size 12\nlist-existed yes\n")},
      {"a yes that is no yes", replaced("existed yes", "existed YES")},
      {"a negative size", replaced("size 12", "size -12")},
      {"a size with a sign", replaced("size 12", "size +12")},
      {"a size with a leading zero", replaced("size 12", "size 012")},
      {"a size too large", replaced("size 12", "size 99999999999999999999")},
      {"a blank too many", replaced("size 12", "size  12")},
      {"a time without its fraction", replaced("1500000000.000000000", "1500000000")},
      {"a time with eight digits of fraction",
       replaced("1500000000.000000000", "1500000000.00000000")},
      {"a time too far off", replaced("1500000000.", "99999999999.")},
      {"a checksum in capitals", replaced("abcdef0123456789", "ABCDEF0123456789")},
      {"a checksum too short", replaced("abcdef0123456789", "abcdef012345678")},
  };
  for (const auto& row : rows) {
    RewriteMark read;
    EXPECT_FALSE(readMarkText(row.text, read)) << row.name;
  }
}

TEST(RewriteMark, LiesBesideTheListUnderItsShapedName) {
  const struct {
    const char* listPath;
    const char* shaped;
    const char* mark;
  } rows[] = {
      {"/home/ham/PI8ABC.ULS", "/home/ham/PI8ABC.ULS", "/home/ham/.PI8ABC.ULS.vorak-rewrite"},
      // The list found on disk in another letter case: the mark takes the shaped name.
      {"/home/ham/pi8abc.uls", "/home/ham/PI8ABC.ULS", "/home/ham/.PI8ABC.ULS.vorak-rewrite"},
      {"/home/Ham/Sub/pi8abc.uls", "/HOME/HAM/SUB/PI8ABC.ULS",
       "/home/Ham/Sub/.PI8ABC.ULS.vorak-rewrite"},
      {"/PI8ABC.ULS", "/PI8ABC.ULS", "/.PI8ABC.ULS.vorak-rewrite"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(markPathFor(row.listPath, row.shaped), row.mark) << row.listPath;
  }
}

}  // namespace
}  // namespace vorak
