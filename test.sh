#!/usr/bin/env bash
# Builds and runs every test, plainly, under AddressSanitizer + UBSan, and with the POSIX
# fallbacks alone (make test), after installing what the build and the tests need when it
# is missing (packages.txt).
# Arguments go to make, e.g. JOBS=4.
set -euo pipefail
cd "$(dirname "$0")"
VORAK_CALLER=test.sh scripts/packages.sh run test
exec make test "$@"
