#!/usr/bin/env bash
# Runs the built VORAK on a scratch copy of examples/, so that the example never
# changes. VORAK clears the screen, so everything is shown after it ends: the list file
# as it was before the run (a copy kept aside), as it is after, and the backup.
set -u
build=${1:-build}
here=$(cd "$(dirname "$0")/.." && pwd)
case $build in /*) ;; *) build="$here/$build" ;; esac
vorak="$build/vorak"
work=$(mktemp -d "${TMPDIR:-/tmp}/vorak-example-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/host" "$work/before"
cp "$here"/examples/* "$work/host/"
cp "$here"/examples/* "$work/before/"
cd "$work/host" || exit 1

show() {
  echo "---- $1 ----"
  if [ -f "$2" ]; then tr -d '\r' <"$2"; else echo "(no file)"; fi
}

"$vorak"
status=$?
echo
echo "vorak ended with status $status"
show "PI8ABC.ULS before the run" "$work/before/PI8ABC.ULS"
show "PI8ABC.ULS after the run" PI8ABC.ULS
show "PI8ABC.BAK (the backup)" PI8ABC.BAK
exit "$status"
