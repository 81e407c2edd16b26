// The error texts and the error value.
#include <gtest/gtest.h>

#include "services/run_error.h"

namespace vorak {
using namespace vorak::services;
namespace {

// The last four rows pin the fallback: a number with no text of its own, 0 included, gives
// "Unprintable error" rather than an empty string or a throw.
TEST(ErrorText, GivesTheFixedTextOrUnprintable) {
  const struct {
    int number;
    const char* text;
  } cases[] = {
      {5, "Illegal function call"},
      {7, "Out of memory"},
      {52, "Bad file name or number"},
      {53, "File not found"},
      {61, "Disk full"},
      {62, "Input past end of file"},
      {64, "Bad file name"},
      {69, "Communication-buffer overflow"},
      {75, "Path/File access error"},
      {76, "Path not found"},
      {255, "Unprintable error"},
      {1, "Unprintable error"},
      {100, "Unprintable error"},
      {0, "Unprintable error"},
  };
  // All rows share this one assertion, so the number is streamed to tell which row failed.
  for (const auto& c : cases) EXPECT_EQ(errorText(c.number), c.text) << "error " << c.number;
}

TEST(RaiseRunError, ThrowsTheNumberTextAndFile) {
  try {
    raiseRunError(53, "REVODER.CFG");
    // Reached only if the call comes back without throwing; without it such a return would pass
    // the test unnoticed.
    FAIL() << "raiseRunError returned";
  } catch (const RunError& error) {
    EXPECT_EQ(error.kind(), ErrorKind::numbered);
    EXPECT_EQ(error.number(), 53);
    EXPECT_EQ(error.text(), "File not found");
    EXPECT_EQ(error.fileName(), "REVODER.CFG");
  }
}

TEST(RaiseRunError, FatalAndSystemErrorsAreKnownByText) {
  try {
    raiseRunError(ErrorKind::system, "Requires DOS 2.10 or later");
    FAIL() << "raiseRunError returned";
  } catch (const RunError& error) {
    EXPECT_EQ(error.kind(), ErrorKind::system);
    // This overload is given no number, so the error reports 0. Since errorText(0) is "Unprintable
    // error", the message has to come from text().
    EXPECT_EQ(error.number(), 0);
    EXPECT_EQ(error.text(), "Requires DOS 2.10 or later");
  }
}

}  // namespace
}  // namespace vorak
