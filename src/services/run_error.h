// Run-time errors: the one error value and its fixed texts.
//
// Every service reports a failure by raising a RunError (a C++ exception) and never
// returns to its caller. The run catches it in one place and hands it to the error trap
// (error_trap.h).
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace vorak::services {

// The three kinds of run-time error; only numbered errors can be trapped.
enum class ErrorKind { numbered, fatal, system };

// A run-time error: its kind, number (numbered kind only), fixed text, and the file it
// concerns where there is one.
class RunError : public std::exception {
 public:
  // A numbered error, optionally concerning the file the program named `fileName`.
  RunError(int number, std::string fileName = {}, std::string detail = {});
  // A fatal or system error, known by its text.
  RunError(ErrorKind kind, std::string text);

  ErrorKind kind() const { return kind_; }
  // 1 to 255 for a numbered error, 0 for the other kinds.
  int number() const { return number_; }
  // The fixed English text.
  const std::string& text() const { return text_; }
  // The file the error concerns, as the program named it (with the name found on disk
  // in parentheses where that differs); empty when none.
  const std::string& fileName() const { return fileName_; }
  // A further word for the user, such as what was left unchanged; may be empty.
  const std::string& detail() const { return detail_; }
  // Code address of the failing statement, as segment (high 16 bits) and offset.
  std::uint32_t place() const { return place_; }
  void setPlace(std::uint32_t place) { place_ = place; }

  const char* what() const noexcept override { return text_.c_str(); }

 private:
  ErrorKind kind_;
  int number_ = 0;
  std::string text_;
  std::string fileName_;
  std::string detail_;
  std::uint32_t place_ = 0;
};

// The text of a numbered error, or "Unprintable error" for a number without one.
std::string_view errorText(int number);

// Raises numbered error `number`; never returns.
[[noreturn]] void raiseRunError(int number);
// Raises numbered error `number` concerning the file the program named `fileName`.
[[noreturn]] void raiseRunError(int number, std::string fileName, std::string detail = {});
// Raises a fatal or system error known by its text; never returns.
[[noreturn]] void raiseRunError(ErrorKind kind, std::string text);

}  // namespace vorak::services
