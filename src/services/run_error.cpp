// Run-time errors and the error trap.
#include "services/run_error.h"

#include <array>
#include <new>
#include <utility>

#include "services/program_end.h"

namespace vorak {
namespace {

struct NumberedText {
  int number;
  // Views a string literal, so the view that errorText hands out stays valid for the whole run.
  std::string_view text;
};

// The fixed texts of the numbered errors.
constexpr std::array<NumberedText, 44> errorTexts{{
    {2, "Syntax error"},
    {3, "RETURN without GOSUB"},
    {4, "Out of DATA"},
    {5, "Illegal function call"},
    {6, "Overflow"},
    {7, "Out of memory"},
    {9, "Subscript out of range"},
    {10, "Duplicate definition"},
    {11, "Division by zero"},
    {13, "Type mismatch"},
    {14, "Out of string space"},
    {16, "String formula too complex"},
    {19, "No RESUME"},
    {20, "RESUME without error"},
    {24, "Device timeout"},
    {25, "Device fault"},
    {27, "Out of paper"},
    {39, "CASE ELSE expected"},
    {40, "Variable required"},
    {50, "FIELD overflow"},
    {51, "Internal error"},
    {52, "Bad file name or number"},
    {53, "File not found"},
    {54, "Bad file mode"},
    {55, "File already open"},
    {56, "FIELD statement active"},
    {57, "Device I/O error"},
    {58, "File already exists"},
    {59, "Bad record length"},
    {61, "Disk full"},
    {62, "Input past end of file"},
    {63, "Bad record number"},
    {64, "Bad file name"},
    {67, "Too many files"},
    {68, "Device unavailable"},
    {69, "Communication-buffer overflow"},
    {70, "Permission denied"},
    {71, "Disk not ready"},
    {72, "Disk-media error"},
    {73, "Advanced feature unavailable"},
    {74, "Rename across disks"},
    {75, "Path/File access error"},
    {76, "Path not found"},
    {255, "Unprintable error"},
}};

// The trap state: the armed handler (none at start) and whether it has been entered.
TrapHandler trapHandler = nullptr;
// Once true it stays true until resetErrorTrapForTesting: an error raised after the handler was
// entered, or after the end steps began, is not trapped again.
bool inHandler = false;

// A code address that identifies where raiseRunError was called from, relative to this
// file's code so that it stays the same from run to run.
std::uint32_t placeOf(const void* returnAddress) {
  // The distance is cut to 32 bits and wraps. A return address 1234h bytes past errorText gives
  // 00001234h, which writeReport shows as 0000:1234; one 10h bytes before it gives FFFFFFF0h,
  // shown as FFFF:FFF0.
  const auto anchor = reinterpret_cast<std::uintptr_t>(&errorText);
  const auto at = reinterpret_cast<std::uintptr_t>(returnAddress);
  return static_cast<std::uint32_t>(at - anchor);
}

}  // namespace

RunError::RunError(int number, std::string fileName, std::string detail)
    : kind_(ErrorKind::numbered),
      number_(number),
      text_(errorText(number)),
      fileName_(std::move(fileName)),
      detail_(std::move(detail)) {}

// number_ keeps its default 0, and statusOf then makes the exit status 1.
RunError::RunError(ErrorKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

std::string_view errorText(int number) {
  for (const auto& entry : errorTexts) {
    if (entry.number == number) return entry.text;
  }
  // A number missing from the table, such as 8, gets the same text as 255, but the RunError keeps
  // its own number.
  return "Unprintable error";
}

void raiseRunError(int number) {
  RunError error(number);
  // The return address is taken here and not inside placeOf, where it would point back into this
  // function instead of at its caller.
  error.setPlace(placeOf(__builtin_return_address(0)));
  throw error;
}

void raiseRunError(int number, std::string fileName, std::string detail) {
  RunError error(number, std::move(fileName), std::move(detail));
  error.setPlace(placeOf(__builtin_return_address(0)));
  throw error;
}

void raiseRunError(ErrorKind kind, std::string text) {
  RunError error(kind, std::move(text));
  error.setPlace(placeOf(__builtin_return_address(0)));
  throw error;
}

// Leaves inHandler alone, so arming a handler after one has been entered does not make errors
// trappable again. A null handler disarms the trap.
void armErrorTrap(TrapHandler handler) { trapHandler = handler; }

bool handlerActive() { return inHandler; }

void setHandlerActive() { inHandler = true; }

void takeRaisedError(const RunError& error) {
  if (error.kind() == ErrorKind::system) systemErrorEnd(error);
  if (error.kind() == ErrorKind::numbered && trapHandler != nullptr && !inHandler) {
    inHandler = true;
    try {
      trapHandler(error);
    } catch (const RunError& inner) {
      takeRaisedError(inner);
    } catch (const std::bad_alloc&) {
      // The handler is an end: one that cannot make its words still puts the list back.
      unexpectedEnd(true);
    } catch (const std::exception&) {
      unexpectedEnd(false);
    }
  }
  abnormalEnd(error);
}

void resetErrorTrapForTesting() {
  trapHandler = nullptr;
  inHandler = false;
}

}  // namespace vorak
