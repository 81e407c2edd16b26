#!/usr/bin/env bash
# Holds every C++ file to .clang-format (scripts/check-format.sh), then builds and runs
# every test, plainly, under AddressSanitizer + UBSan, and with the POSIX fallbacks alone
# (make test), after installing what the build and the tests need when it is missing
# (packages.txt).
# Arguments go to make, e.g. JOBS=4.
set -euo pipefail
cd "$(dirname "$0")"
VORAK_CALLER=test.sh scripts/packages.sh run test
scripts/check-format.sh
exec make test "$@"
