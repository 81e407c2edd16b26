#!/usr/bin/env bash
# Builds VORAK and runs it on a copy of examples/ (make run), after installing what the
# build needs when it is missing (packages.txt). Arguments go to make, e.g. JOBS=4.
set -euo pipefail
cd "$(dirname "$0")"
VORAK_CALLER=run.sh scripts/packages.sh run
exec make run "$@"
