#!/usr/bin/env bash
# Holds every C++ file of the tree to .clang-format: clang-format names each place that
# it would change, and the check fails. With --fix the files are put in form instead
# (make format).
#
#   scripts/check-format.sh [--fix]
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(find src tests fuzz bench \( -name '*.cpp' -o -name '*.h' \) -type f | sort)
if [ "${1:-}" = --fix ]; then
  exec clang-format -i "${files[@]}"
fi
if ! clang-format --dry-run --Werror "${files[@]}"; then
  echo "check-format.sh: the files above are not in the form of .clang-format; make format puts them in it" >&2
  exit 1
fi
