// The complaint about an option that getopt_long(3) refused, in the programs' own words:
// they ask it to say nothing itself (opterr = 0), so that every argument is shown quoted
// (shown_argument.h).
#pragma once

#include <getopt.h>

#include <string>
#include <string_view>

#include "text/shown_argument.h"

namespace vorak {

// The first value of a long option: above every short option's letter, so that the
// option getopt_long names in `optopt` tells a long option from a short one.
inline constexpr int firstLongOption = 0x100;

// The complaint for the option getopt_long has just answered with '?': `refused` is its
// `optopt` (a short option's letter, a long option's value, or 0 for a long option that
// names none or several of `longOptions`, whose last entry has no name), `word` the
// argument it stood in (argv[optind - 1] for a long option).
inline std::string optionComplaint(int refused, std::string_view word, const option* longOptions) {
  if (refused >= firstLongOption) {
    for (const option* entry = longOptions; entry->name != nullptr; ++entry) {
      if (entry->val == refused) {
        return "option '--" + std::string(entry->name) + "' doesn't allow an argument";
      }
    }
  }
  if (refused != 0) {
    return "invalid option -- '" + shownArgument(std::string(1, static_cast<char>(refused))) + "'";
  }
  // A long option that names none, or more than one, by its name up to any "=".
  const std::string_view name = word.substr(2, word.find('=') - 2);
  std::string possibilities;
  int matches = 0;
  for (const option* entry = longOptions; entry->name != nullptr; ++entry) {
    if (std::string_view(entry->name).starts_with(name)) {
      ++matches;
      possibilities += " '--" + std::string(entry->name) + "'";
    }
  }
  if (matches > 1) {
    return "option '" + shownArgument(word) + "' is ambiguous; possibilities:" + possibilities;
  }
  return "unrecognized option '" + shownArgument(word) + "'";
}

}  // namespace vorak
