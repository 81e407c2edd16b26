#!/usr/bin/env bash
# Installs what a build of VORAK for other Debian architectures needs (as root):
#
#   scripts/cross-packages.sh [--tests] ARCH...      (ARCH: arm64, armhf, i386, s390x, ...)
#
# For each: the architecture added to dpkg (multiarch), the cross compiler g++-TRIPLET,
# and that architecture's C and C++ runtime at the versions this machine runs (multiarch
# needs one version for every architecture; dpkg-shlibdeps finds a package's
# dependencies there). The -dev packages of packages.txt's "run" group: their runtime
# libraries are installed for the architecture, and the -dev package itself (headers and
# the link to the library) is unpacked into build-cross/sysroot/ARCH, where
# cmake/debian-cross.cmake looks; installing it would pull in that architecture's whole
# libc6-dev, which often cannot stand beside this machine's packages (the archive holds
# other versions for some architectures). With --tests also googletest (the sources
# scripts/cross-check.sh builds for each architecture) and qemu-user-static (which runs
# their programs). Nothing is done where all is there. `make deb ARCH=armhf` and
# scripts/cross-check.sh run this themselves.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
me=${VORAK_CALLER:-$(basename "$0")}
sysroots=$here/build-cross/sysroot

packages=()
if [ "${1:-}" = --tests ]; then
  packages=(googletest qemu-user-static)
  shift
fi
[ "$#" -gt 0 ] || { echo "usage: scripts/cross-packages.sh [--tests] ARCH..." >&2; exit 2; }
host=$(dpkg --print-architecture)

# The GNU triplet of Debian's cross compiler for an architecture, and its multiarch
# directory.
triplet_of() { dpkg-architecture -a "$1" -q DEB_HOST_GNU_TYPE 2>/dev/null; }
multiarch_of() { dpkg-architecture -a "$1" -q DEB_HOST_MULTIARCH 2>/dev/null; }

# The version of package `1` installed for this machine's architecture, or nothing.
host_version() { dpkg-query -W -f='${Version}' "$1:$host" 2>/dev/null || true; }

# Whether package `1` (NAME:ARCH) is installed.
installed() { dpkg-query -W -f='${Status}\n' "$1" 2>/dev/null | grep -q ' installed$'; }

foreign=()
for arch in "$@"; do
  [ "$arch" = "$host" ] && continue
  triplet_of "$arch" >/dev/null || { echo "$me: not a Debian architecture: $arch" >&2; exit 2; }
  foreign+=("$arch")
done
dev_packages=()
while read -r name uses; do
  case $name in *-dev) ;; *) continue ;; esac
  for use in $uses; do
    if [ "$use" = run ]; then dev_packages+=("$name"); fi
  done
done <"$here/packages.txt"

libc=$(host_version libc6)
libstdcxx=$(host_version libstdc++6)
for arch in "${foreign[@]}"; do
  packages+=("g++-$(triplet_of "$arch")" "libc6:$arch=$libc" "libstdc++6:$arch=$libstdcxx"
    "libgcc-s1:$arch=$libstdcxx")
done

# What is missing: packages, and unpacked -dev packages.
missing=()
for package in "${packages[@]}"; do
  installed "${package%%=*}" || missing+=("$package")
done
unpacked=()
for arch in "${foreign[@]}"; do
  for name in "${dev_packages[@]}"; do
    [ -f "$sysroots/$arch/.$name" ] || unpacked+=("$name:$arch")
  done
done
[ "${#missing[@]}" -gt 0 ] || [ "${#unpacked[@]}" -gt 0 ] || exit 0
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
# The lists, read again once an architecture is new (and where they were never read).
if [ "$added" = 1 ] || ! ls /var/lib/apt/lists/ 2>/dev/null | grep -q '_Packages$'; then
  apt-get update -qq
fi

# The runtime libraries each -dev package needs, for its architecture: the packages it
# depends on that are neither -dev packages nor programs, at this machine's versions.
for package in "${unpacked[@]}"; do
  arch=${package##*:}
  while read -r kind dependency; do
    [ "$kind" = Depends: ] || continue
    name=${dependency%%:*}
    case $name in '<'* | *-dev | *-bin) continue ;; esac
    version=$(host_version "$name")
    installed "$name:$arch" || missing+=("$name:$arch${version:+=$version}")
  done < <(apt-cache depends --no-recommends --no-suggests "$package" 2>/dev/null | grep -v '^ *|')
done

# apt-get, waiting while another program holds dpkg's lock.
apt_get() {
  local log="${TMPDIR:-/tmp}/cross-packages.$$" try
  for try in $(seq 1 60); do
    if DEBIAN_FRONTEND=noninteractive apt-get "$@" 2>"$log"; then
      rm -f "$log"
      return 0
    fi
    grep -q 'Could not get lock\|Unable to acquire' "$log" || break
    sleep 5
  done
  cat "$log" >&2
  rm -f "$log"
  return 1
}

if [ "${#missing[@]}" -gt 0 ]; then
  echo "$me: installing ${missing[*]}" >&2
  apt_get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
fi

# Each -dev package unpacked into its architecture's tree, its links to the libraries
# pointed at the ones installed for that architecture.
for package in "${unpacked[@]}"; do
  name=${package%%:*} arch=${package##*:}
  tree=$sysroots/$arch
  download=$(mktemp -d)
  echo "$me: unpacking $package into $tree" >&2
  (cd "$download" && apt_get download "$package" >/dev/null)
  mkdir -p "$tree"
  dpkg-deb -x "$download"/*.deb "$tree"
  rm -rf "$download"
  multiarch=$(multiarch_of "$arch")
  while IFS= read -r link; do
    target=$(readlink "$link")
    [ -e "$link" ] && continue
    for directory in "/usr/lib/$multiarch" "/lib/$multiarch"; do
      if [ -e "$directory/${target##*/}" ]; then
        ln -sfn "$directory/${target##*/}" "$link"
        break
      fi
    done
  done < <(find "$tree" -type l)
  : >"$tree/.$name"
done
