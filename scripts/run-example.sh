#!/usr/bin/env bash
# Runs the built VORAK on a scratch copy of examples/, so that the example never
# changes, and shows the list file before and after the run.
set -u
build=${1:-build}
here=$(cd "$(dirname "$0")/.." && pwd)
vorak="$here/$build/vorak"
work=$(mktemp -d "${TMPDIR:-/tmp}/vorak-example-XXXXXX")
trap 'rm -rf "$work"' EXIT
cp "$here"/examples/* "$work"/
cd "$work" || exit 1

show() {
  echo "---- $1: PI8ABC.ULS ----"
  if [ -f PI8ABC.ULS ]; then tr -d '\r' < PI8ABC.ULS; else echo "(no file)"; fi
}

show before
"$vorak"
status=$?
echo
echo "vorak ended with status $status"
show after
echo "---- PI8ABC.BAK (the backup) ----"
tr -d '\r' < PI8ABC.BAK 2>/dev/null || echo "(no file)"
exit "$status"
