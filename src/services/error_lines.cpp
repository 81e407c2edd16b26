// The program's lines on standard error.
#include "services/error_lines.h"

#include "platform/standard_streams.h"
#include "services/console.h"
#include "services/taken_over.h"
#include "text/quoting.h"

namespace vorak::services {
namespace {

// The lines that wait for the end, so that they stand below the screen instead of among
// its rows.
std::string waiting;

}  // namespace

std::string quoteControlBytes(std::string_view text) {
  return text::quotedForTerminal(
      text, detail::takenOver().errorCodesetUtf8 ? text::HighBytes::utf8 : text::HighBytes::quoted);
}

void reportToStandardError(std::string_view line) {
  std::string text = quoteControlBytes(line);
  text += '\n';
  if (detail::takenOver().consoleStarted && consoleUsed()) {
    waiting += text;
  } else {
    platform::standardStreams().writeStandardError(text);
  }
}

std::string& waitingErrorLines() { return waiting; }

}  // namespace vorak::services
