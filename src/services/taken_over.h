// What start-up found and took over, for start-up (start_up.cpp), which fills it in, and
// for the ends (program_end.cpp) and the lines on standard error (error_lines.cpp),
// which go by it and give back exactly that. Callers use start_up.h.
#pragma once

namespace vorak::services::detail {

// The one table of it.
struct TakenOver {
  bool consoleStarted = false;
  bool inputWasConsole = false;
  bool outputWasConsole = false;
  bool keyboardWatchInPlace = false;
  bool processSignalsTakenOver = false;
  // The locale's codeset is UTF-8; otherwise standard error gets every byte from 80h up
  // quoted too, since a terminal of another codeset may take 80h-9Fh as controls.
  bool errorCodesetUtf8 = true;
};

// The table of the process.
inline TakenOver& takenOver() {
  static TakenOver table;
  return table;
}

}  // namespace vorak::services::detail
