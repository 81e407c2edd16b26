#!/usr/bin/env bash
# Installs the Debian packages of packages.txt that the given uses need and that are
# missing, then returns; nothing is done when all are there.
#
#   scripts/packages.sh USE...        (USE: run, test, deb, bench, fuzz, check, screenshots)
#
# As root it runs apt-get itself; as another user through `sudo -n` when that works.
# Otherwise it stops with status 1 and one line that says what to run.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
me=${VORAK_CALLER:-$(basename "$0")}

[ "$#" -gt 0 ] || { echo "usage: scripts/packages.sh USE..." >&2; exit 2; }

wanted=()
while read -r name uses; do
  case $name in '' | '#'*) continue ;; esac
  for use in $uses; do
    for asked in "$@"; do
      if [ "$use" = "$asked" ]; then wanted+=("$name"); continue 3; fi
    done
  done
done <"$here/packages.txt"

if ! command -v dpkg-query >/dev/null; then
  echo "$me: not a Debian system (no dpkg-query): make sure these are installed: ${wanted[*]}" >&2
  exit 0
fi

missing=()
for name in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}\n' "$name" 2>/dev/null | grep -q ' installed$'; then
    missing+=("$name")
  fi
done
[ "${#missing[@]}" -gt 0 ] || exit 0

install=(apt-get install -y --no-install-recommends "${missing[@]}")
if [ "$(id -u)" = 0 ]; then
  as_root=()
elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
  as_root=(sudo -n)
else
  echo "$me: missing packages; run: sudo apt-get update && sudo ${install[*]}" >&2
  exit 1
fi

echo "$me: installing ${missing[*]}" >&2
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive "${install[@]}"
