#!/usr/bin/env bash
# Installs what a build of VORAK for other Debian architectures needs (as root):
#
#   scripts/cross-packages.sh [--tests] ARCH...      (ARCH: arm64, armhf, i386, s390x, ...)
#
# For each: the architecture added to dpkg (multiarch), the cross compiler g++-TRIPLET,
# that architecture's C and C++ runtime at the versions this machine runs (multiarch needs
# one version for every architecture; dpkg-shlibdeps finds a package's dependencies
# there), and the -dev packages of packages.txt's "run" group for it. With --tests also
# googletest (the sources scripts/cross-check.sh builds for each architecture) and
# qemu-user-static (which runs their programs). Nothing is done where all is there.
# `make deb ARCH=armhf` and scripts/cross-check.sh run this themselves.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
me=${VORAK_CALLER:-$(basename "$0")}

packages=()
if [ "${1:-}" = --tests ]; then
  packages=(googletest qemu-user-static)
  shift
fi
[ "$#" -gt 0 ] || { echo "usage: scripts/cross-packages.sh [--tests] ARCH..." >&2; exit 2; }
host=$(dpkg --print-architecture)

# The GNU triplet of Debian's cross compiler for an architecture.
triplet_of() {
  dpkg-architecture -a "$1" -q DEB_HOST_GNU_TYPE 2>/dev/null
}

foreign=()
for arch in "$@"; do
  [ "$arch" = "$host" ] && continue
  triplet=$(triplet_of "$arch") || { echo "$me: not a Debian architecture: $arch" >&2; exit 2; }
  foreign+=("$arch")
done
libc=$(dpkg-query -W -f='${Version}' libc6)
libstdcxx=$(dpkg-query -W -f='${Version}' libstdc++6)
for arch in "${foreign[@]}"; do
  packages+=("g++-$(triplet_of "$arch")" "libc6:$arch=$libc" "libstdc++6:$arch=$libstdcxx"
    "libgcc-s1:$arch=$libstdcxx")
  while read -r name uses; do
    case $name in *-dev) ;; *) continue ;; esac
    for use in $uses; do
      if [ "$use" = run ]; then packages+=("$name:$arch"); fi
    done
  done <"$here/packages.txt"
done

missing=()
for package in "${packages[@]}"; do
  name=${package%%=*}
  dpkg-query -W -f='${Status}\n' "$name" 2>/dev/null | grep -q ' installed$' || missing+=("$package")
done
[ "${#missing[@]}" -gt 0 ] || exit 0
if [ "$(id -u)" != 0 ]; then
  echo "$me: missing packages; run as root: scripts/cross-packages.sh $*" >&2
  exit 1
fi

added=0
for arch in "${foreign[@]}"; do
  if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    dpkg --add-architecture "$arch"
    added=1
  fi
done
echo "$me: installing ${missing[*]}" >&2
# The lists, read again once an architecture is new (and where they were never read).
if [ "$added" = 1 ] || ! ls /var/lib/apt/lists/ 2>/dev/null | grep -q '_Packages$'; then
  apt-get update -qq
fi
# Another program may hold dpkg's lock for a while: wait for it.
for try in $(seq 1 60); do
  if DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}" \
    2>"${TMPDIR:-/tmp}/cross-packages.$$"; then
    rm -f "${TMPDIR:-/tmp}/cross-packages.$$"
    exit 0
  fi
  if ! grep -q 'Could not get lock\|Unable to acquire' "${TMPDIR:-/tmp}/cross-packages.$$"; then break; fi
  sleep 5
done
cat "${TMPDIR:-/tmp}/cross-packages.$$" >&2
rm -f "${TMPDIR:-/tmp}/cross-packages.$$"
exit 1
