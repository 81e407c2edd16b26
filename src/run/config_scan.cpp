// The configuration scan: ownCall from the "AX" records, homeBbs from the "HO" records.
#include <cstddef>
#include <string_view>

#include "run/run_sequence.h"
#include "services/statement_check.h"
#include "services/text_files.h"
#include "text/letter_case.h"

namespace vorak::run {

// The run is written in the services.
using namespace services;
namespace {

// The value rule: from the first place the key stands in the record, each space found
// scanning back from the end sets the target to what follows it, upper-cased; the last
// one found (the first space at or after the key) wins. False when the record does not
// hold the key.
bool applyValueRule(std::string_view key, std::string& target) {
  const std::size_t length = currentLine.size();
  std::size_t keyPosition = 0;  // 1-based; 0 is none
  for (std::size_t p = 1; p <= length; ++p) {
    const std::string_view pair = std::string_view(currentLine).substr(p - 1, 2);
    if (pair == key) {
      keyPosition = p;
      break;
    }
  }
  if (keyPosition == 0) return false;
  for (std::size_t j = length; j >= keyPosition; --j) {
    if (currentLine[j - 1] == ' ') {
      target = text::upperCased(std::string_view(currentLine).substr(j));
    }
  }
  return true;
}

}  // namespace

void scanConfiguration() {
  for (;;) {
    statementCheck();
    if (atEndOfFile(1)) return;
    statementCheck();
    readItem(1, currentLine);
    statementCheck();
    if (lineFeedAloneSeen(1)) configurationLineFeedsAlone = true;
    statementCheck();
    const std::string_view prefix = std::string_view(currentLine).substr(0, 2);
    if (prefix == "AX" || prefix == "ax") {
      applyValueRule("MY", ownCall);
    } else if (prefix == "HO" || prefix == "ho") {
      if (applyValueRule("HO", homeBbs)) homeBbsRecordSeen = true;
    }
  }
}

}  // namespace vorak::run
