#!/usr/bin/env bash
# Says which tests the last ctest run in each BUILD directory skipped, and why: the
# message each gave (GTEST_SKIP), from that run's log. The tests are marked skipped by
# ctest (SKIP_REGULAR_EXPRESSION in tests/CMakeLists.txt), which lists them without the
# reason.
#
#   scripts/report-skips.sh BUILD...
set -euo pipefail

[ "$#" -gt 0 ] || { echo "usage: scripts/report-skips.sh BUILD..." >&2; exit 2; }

for build in "$@"; do
  log=$build/Testing/Temporary/LastTest.log
  if [ ! -f "$log" ]; then
    echo "$build: no test log ($log)"
    continue
  fi
  # In the log each test's output follows "N/M Testing: NAME"; a skip is a line ending
  # in ": Skipped", its message on the lines after it, and "[  SKIPPED ] NAME". A shell
  # test (tests/install_test.sh) names each check it could not run on a line
  # "NOT RUN HERE: WHAT: WHY" and is skipped as a whole.
  skipped=$(awk '
    /^[0-9]+\/[0-9]+ Testing: / { name = $0; sub(/^[0-9]+\/[0-9]+ Testing: /, "", name); reason = ""; notRun = ""; taking = 0; next }
    /^NOT RUN HERE: / { notRun = notRun (notRun == "" ? "" : "; ") substr($0, 15); next }
    /^<end of output>$/ && notRun != "" && name != "" { print "  " name ": " notRun; name = ""; notRun = "" }
    /: Skipped$/ { taking = 1; next }
    taking && /^\[  SKIPPED \]/ { taking = 0 }
    taking && NF { reason = reason (reason == "" ? "" : " ") $0; next }
    /^\[  SKIPPED \] / && name != "" {
      print "  " name ": " (reason == "" ? "(no reason given)" : reason)
      name = ""
    }
  ' "$log")
  if [ -z "$skipped" ]; then
    echo "$build: no test was skipped."
  else
    count=$(grep -c . <<<"$skipped")
    if [ "$count" = 1 ]; then
      echo "$build: 1 test was skipped, and so did not check what it is for:"
    else
      echo "$build: $count tests were skipped, and so did not check what they are for:"
    fi
    echo "$skipped"
  fi
done
