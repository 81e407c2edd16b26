// The two rules under the lines a user is told: whether a text's lines end in LF alone,
// wherever its blocks are cut, and the system's reason that an answer carries to the
// message.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/status.h"
#include "text/line_ends.h"

namespace vorak {
namespace {

using platform::Request;
using platform::Status;

// A text in the Unix form holds a LF and no CR before its first 1Ah; the answer must be
// the same wherever the reads cut it.
TEST(LineEndScan, FindsLinesEndedByLineFeedAloneWhereverTheBlocksAreCut) {
  const struct {
    std::string text;
    bool unix;
  } rows[] = {
      {"*A\nB\n*C\nD\n", true},
      {"*A\nB", true},
      {"\n", true},
      {"*A\r\nB\r\n", false},
      {"*A\nB\r\nC\r\n", false},  // a stray LF in a DOS text
      {"*A\rB\r", false},         // CR alone: no LF at all
      {"", false},
      {"*A", false},              // one line with no line end
      {"*A\nB\n\x1a\r\n", true},  // the CR lies behind the end of the text
      {"\x1a\n", false},          // the LF too
      {"*A\nB\n\x1a", true},
      {std::string(40000, 'x') + "\n" + std::string(40000, 'y') + "\r\n", false},
  };
  for (const auto& row : rows) {
    for (const std::size_t cut : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7},
                                  std::size_t{512}, std::size_t{1} << 20}) {
      text::LineEndScan scan;
      for (std::size_t at = 0; at < row.text.size(); at += cut) {
        if (!scan.take(std::string_view(row.text).substr(at, cut))) break;
      }
      EXPECT_EQ(scan.unixLineEnds(), row.unix)
          << "blocks of " << cut << ": " << row.text.substr(0, 40);
    }
  }
}

// Once a CR or the 1Ah is met, the rest need not be read.
TEST(LineEndScan, AsksForNoMoreOnceTheAnswerIsKnown) {
  text::LineEndScan dos;
  EXPECT_TRUE(dos.take("*A"));
  EXPECT_FALSE(dos.take("\r\nB\n"));
  EXPECT_FALSE(dos.take("\n\n"));
  EXPECT_FALSE(dos.unixLineEnds());
  text::LineEndScan unix;
  EXPECT_TRUE(unix.take("*A\nB\n"));
  EXPECT_FALSE(unix.take("\x1a\r\n"));
  EXPECT_TRUE(unix.unixLineEnds());
}

// The reason an answer carries: the system's words, kept apart from the kind that the
// services act on, and left out where they only say that kind again.
TEST(StatusReason, CarriesTheSystemsWordsBesideTheKind) {
  const struct {
    int error;
    Request request;
    Status kind;
    const char* reason;
    const char* addedReason;
  } rows[] = {
      {EACCES, Request::open, Status::accessDenied, "Permission denied", "Permission denied"},
      {EISDIR, Request::open, Status::accessDenied, "Is a directory", "Is a directory"},
      {EROFS, Request::write, Status::writeProtected, "Read-only file system",
       "Read-only file system"},
      {ENOENT, Request::open, Status::fileNotFound, "No such file or directory", ""},
      {ENOTDIR, Request::open, Status::pathNotFound, "Not a directory", "Not a directory"},
      {ENOSPC, Request::write, Status::diskFull, "No space left on device", ""},
      {EDQUOT, Request::write, Status::diskFull, "Disk quota exceeded", "Disk quota exceeded"},
      {EFBIG, Request::write, Status::diskFull, "File too large", "File too large"},
      {ENOSPC, Request::create, Status::noDirectoryEntry, "No space left on device",
       "No space left on device"},
      {EMFILE, Request::open, Status::noFreeHandle, "Too many open files", ""},
      {EIO, Request::read, Status::deviceIoError, "Input/output error", ""},
      {EAGAIN, Request::open, Status::lockViolation, "Resource temporarily unavailable", ""},
      {0, Request::open, Status::ok, "", ""},
  };
  for (const auto& row : rows) {
    const Status status = platform::statusFromErrno(row.error, row.request, "/");
    EXPECT_EQ(status, row.kind) << row.reason;
    EXPECT_EQ(status.reason(), row.reason);
    EXPECT_EQ(status.addedReason(), row.addedReason) << row.reason;
  }
  // A kind alone, as a refusal the layer makes itself or a fake answers, has no words.
  EXPECT_EQ(Status(Status::accessDenied).reason(), "");
  // The kind stands wherever it did before it carried a reason.
  const Status refused(Status::lockViolation, EAGAIN);
  EXPECT_TRUE(refused == Status::lockViolation);
  EXPECT_FALSE(refused == Status::ok);
  switch (refused) {
    case Status::lockViolation:
      break;
    default:
      ADD_FAILURE() << "the switch missed the kind";
  }
}

// A start of the interpreter refused because there is no such file is told apart from
// the other refusals.
TEST(SpawnOutcomeReason, TellsAMissingProgramFromOtherRefusals) {
  const platform::SpawnOutcome missing(platform::SpawnOutcome::refused, ENOENT);
  EXPECT_TRUE(missing.programMissing());
  const platform::SpawnOutcome denied(platform::SpawnOutcome::refused, EACCES);
  EXPECT_FALSE(denied.programMissing());
  EXPECT_EQ(denied.reason(), "Permission denied");
  EXPECT_EQ(platform::SpawnOutcome(platform::SpawnOutcome::ran).reason(), "");
  EXPECT_EQ(platform::SpawnOutcome(platform::SpawnOutcome::refused).reason(), "");
}

}  // namespace
}  // namespace vorak
