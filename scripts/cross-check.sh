#!/usr/bin/env bash
# Builds VORAK with its tests for other processors and systems and runs the whole test
# suite there: the machines its users have (a Raspberry Pi with 32- or 64-bit ARM, an old
# 32-bit PC), a big-endian one for the byte and bit code, and the POSIX fallbacks.
#
#   scripts/cross-check.sh ARCH...      (as root; it takes some minutes an architecture)
#
# ARCH is a Debian architecture, amd64, arm64, armhf, i386 or s390x, or `posix`: the
# build with the POSIX fallbacks alone (-DVORAK_POSIX_ONLY=ON) on this machine. It
# installs from Debian what it needs (scripts/packages.sh, scripts/cross-packages.sh):
# the cross compiler g++-TRIPLET, that architecture's C and C++ runtime and the -dev
# packages of packages.txt's "run" group through multiarch, qemu-user-static, and
# googletest, whose sources it builds for each architecture. A program of another processor runs under qemu-user, which the kernel
# starts by itself through binfmt_misc: the script mounts binfmt_misc and registers
# qemu for the architectures it needs where they are not yet there, and takes back what
# it did at the end. Where that cannot be done (VORAK_CROSS_NO_BINFMT=1 does as if), each
# test program runs under qemu through CMake's emulator, and the programs the tests start
# are reached through scripts that start them under qemu; that way is partial (the
# tests that compare a program's own path, preload a library into it through the script
# or drive it in a terminal fail there), so the status of such a run says less than one
# with binfmt_misc. 32-bit x86 programs run on the machine itself where its kernel runs
# them.
#
# Tests that cannot run under emulation (a refused start, system calls filtered by
# seccomp, ...) say so and why, and are listed with their reasons; none is left out
# silently. Once for armhf (else i386) it makes one whole run over a list of real lines
# over 2 GiB, where the disk has room, and says how long it took. One line an
# architecture at the end; the status is 1 when any failed.
#
# Environment: JOBS (parallel jobs, default the number of processors), CROSS_BUILD (the
# directory of the builds, default build-cross/ in the source tree).
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-$(nproc)}
root=${CROSS_BUILD:-$here/build-cross}
binfmt=/proc/sys/fs/binfmt_misc

usage() {
  echo "usage: scripts/cross-check.sh ARCH...   (ARCH: amd64 arm64 armhf i386 s390x posix)" >&2
  exit 2
}
[ "$#" -gt 0 ] || usage

# Debian architecture -> GNU triplet of its compiler, and the qemu that runs it.
triplet_of() {
  case $1 in
    amd64) echo x86_64-linux-gnu ;;
    arm64) echo aarch64-linux-gnu ;;
    armhf) echo arm-linux-gnueabihf ;;
    i386) echo i686-linux-gnu ;;
    s390x) echo s390x-linux-gnu ;;
    *) return 1 ;;
  esac
}
qemu_cpu_of() {
  case $1 in
    amd64) echo x86_64 ;;
    arm64) echo aarch64 ;;
    armhf) echo arm ;;
    i386) echo i386 ;;
    s390x) echo s390x ;;
  esac
}

for arch in "$@"; do
  [ "$arch" = posix ] || triplet_of "$arch" >/dev/null || usage
done
if [ "$(id -u)" != 0 ]; then
  echo "cross-check.sh: run it as root: it installs packages and registers qemu with the kernel" >&2
  exit 1
fi
host=$(dpkg --print-architecture)

say() { echo "cross-check: $*"; }

# ---- What is needed -------------------------------------------------------------

mkdir -p "$root"
say "installing what the builds need"
VORAK_CALLER=cross-check.sh "$here/scripts/packages.sh" run test || exit 1
foreign=()
for arch in "$@"; do
  [ "$arch" = posix ] || [ "$arch" = "$host" ] || foreign+=("$arch")
done
if [ "${#foreign[@]}" -gt 0 ]; then
  VORAK_CALLER=cross-check.sh "$here/scripts/cross-packages.sh" --tests "${foreign[@]}" || exit 1
fi

# ---- Running programs of another processor --------------------------------------

mounted_binfmt=0
registered=()
give_back_binfmt() {
  local entry
  for entry in "${registered[@]}"; do echo -1 >"$binfmt/$entry" 2>/dev/null; done
  [ "$mounted_binfmt" = 1 ] && umount "$binfmt" 2>/dev/null
}
trap give_back_binfmt EXIT

# Whether the kernel starts programs of qemu CPU `cpu` under qemu by itself, registering
# qemu for it (and mounting binfmt_misc) where that is needed and allowed.
kernel_starts_qemu() {
  local cpu=$1
  [ "${VORAK_CROSS_NO_BINFMT:-0}" = 1 ] && return 1
  if [ ! -e "$binfmt/register" ]; then
    mount -t binfmt_misc binfmt_misc "$binfmt" 2>/dev/null || return 1
    mounted_binfmt=1
  fi
  [ "$(cat "$binfmt/status" 2>/dev/null)" = enabled ] || return 1
  if [ -e "$binfmt/qemu-$cpu" ]; then
    head -n 1 "$binfmt/qemu-$cpu" | grep -qx enabled
    return
  fi
  [ -r "/usr/lib/binfmt.d/qemu-$cpu.conf" ] || return 1
  cat "/usr/lib/binfmt.d/qemu-$cpu.conf" >"$binfmt/register" 2>/dev/null || return 1
  registered+=("qemu-$cpu")
}

# Whether the kernel runs a program built for `arch` on this machine by itself.
runs_natively() {
  local arch=$1 probe="$root/$1-probe"
  printf 'int main() { return 0; }\n' >"$probe.cpp"
  "$(triplet_of "$arch")-g++" -o "$probe" "$probe.cpp" 2>/dev/null && "$probe" 2>/dev/null
}

# ---- One architecture -------------------------------------------------------------

# GoogleTest built from Debian's sources for `arch` into $root/ARCH/googletest, with the
# numbers the project builds with (64-bit offsets and times), once.
build_googletest() {
  local arch=$1 prefix=$root/$1/googletest
  [ -f "$prefix/lib/libgtest.a" ] && return 0
  mkdir -p "$root/$arch"
  cmake -S /usr/src/googletest -B "$root/$arch/googletest-build" \
    -DCMAKE_TOOLCHAIN_FILE="$here/cmake/debian-cross.cmake" -DVORAK_ARCH="$arch" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_CXX_FLAGS="-D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64" >"$root/$arch/googletest.log" 2>&1 &&
    cmake --build "$root/$arch/googletest-build" -j "$jobs" >>"$root/$arch/googletest.log" 2>&1 &&
    cmake --install "$root/$arch/googletest-build" >>"$root/$arch/googletest.log" 2>&1
}

# The tests that cannot run under qemu-user at all, with the reason, one "NAME|WHY" a line
# for `arch`: what qemu itself does differently from a kernel of that processor. (Tests
# that can tell for themselves say so and are skipped by ctest; these cannot.)
emulator_limits() {
  local signals="qemu-user keeps the highest real-time signals (SIGRTMIN+29 and +30) of the host for itself and cannot deliver them"
  local core="qemu-user writes a line of its own (\"qemu: uncaught target signal ...\") on standard error, and so on the terminal, when a program ends by a signal that dumps core"
  local locale="this machine's locale files (C.UTF-8, en_US.ISO-8859-1) are little-endian, and a big-endian program cannot read them, so it runs in the C locale"
  case $1 in
    arm64 | armhf | s390x)
      echo "LowestLayer.EndsAskedFromOutsideAreNotedAsRequests|$signals"
      echo "SignalEnds.EachPutsTheModesCursorAndColoursBackAndEndsByItsSignal|$signals"
      echo "VorakCmdCopy.ASignalInMidCopyLeavesTheOldTargetAndNoTemporaryFile|$core"
      echo "CrashEnds.TheShellsTextBeginsARowBelowTheScreen|$core"
      ;;
  esac
  if [ "$1" = s390x ]; then
    echo "ConsoleInTerminal.GlyphsColoursCursorAndModesAsTheGridSays|$locale"
    echo "OutsideBytes.OnStandardErrorAreQuotedToValidUtf8WithoutControls|$locale"
    echo "TerminalViewInTerminal.AfterEveryKindOfOperationTheTerminalShowsTheGrid|$locale"
    echo "terminal_kinds_test.kinds|$locale"
  fi
}

results=()
status=0
big_run_done=0

# Builds and tests `arch`; adds its line to `results`.
check_arch() {
  local arch=$1 build=$root/$1 how configure=() started=$SECONDS
  rm -rf "$build/Testing"
  case $arch in
    posix)
      how="this machine's compiler, POSIX fallbacks alone"
      configure=(-DVORAK_POSIX_ONLY=ON)
      ;;
    "$host")
      how="this machine"
      ;;
    *)
      local cpu
      cpu=$(qemu_cpu_of "$arch")
      if ! build_googletest "$arch"; then
        results+=("$arch: FAIL (GoogleTest could not be built: $build/googletest.log)")
        status=1
        return
      fi
      configure=(-DCMAKE_TOOLCHAIN_FILE="$here/cmake/debian-cross.cmake" -DVORAK_ARCH="$arch"
        -DCMAKE_PREFIX_PATH="$build/googletest")
      if [ "$arch" = i386 ] && runs_natively "$arch"; then
        how="on this machine's kernel, which runs 32-bit x86 programs itself"
      elif kernel_starts_qemu "$cpu"; then
        how="under qemu-$cpu, started by the kernel (binfmt_misc)"
      else
        how="under qemu-$cpu-static as CMake's emulator (no binfmt_misc here)"
        configure+=(-DCMAKE_CROSSCOMPILING_EMULATOR="/usr/bin/qemu-$cpu-static")
      fi
      ;;
  esac
  say "$arch: building in $build ($how)"
  if ! cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORAK_TESTS=ON \
    "${configure[@]}" >"$build.configure.log" 2>&1; then
    results+=("$arch: FAIL (configure: $build.configure.log)")
    status=1
    return
  fi
  if ! cmake --build "$build" -j "$jobs" >"$build.build.log" 2>&1; then
    grep -E 'error|warning' "$build.build.log" | head -20
    results+=("$arch: FAIL (build: $build.build.log)")
    status=1
    return
  fi
  if grep -q 'warning:' "$build.build.log"; then
    grep 'warning:' "$build.build.log" | head -20
    results+=("$arch: FAIL (warnings: $build.build.log)")
    status=1
    return
  fi
  say "$arch: running the tests ($how)"
  local excluded=() limit
  if [[ $how == *qemu* ]]; then
    while IFS='|' read -r test why; do
      say "$arch: not run under qemu: $test: $why"
      excluded+=("^${test//./\\.}\$")
    done < <(emulator_limits "$arch")
  fi
  local exclude=()
  if [ "${#excluded[@]}" -gt 0 ]; then
    limit=$(IFS='|'; echo "${excluded[*]}")
    exclude=(-E "$limit")
  fi
  # In a session of its own with no terminal, as under CI: a test that takes a terminal's
  # foreground or modes must not stop against the caller's.
  setsid -w ctest --test-dir "$build" -j "$jobs" --timeout 600 "${exclude[@]}" </dev/null >"$build.test.log" 2>&1
  local tested=$?
  local summary skipped disabled failed
  summary=$(grep -E '^[0-9]+% tests passed' "$build.test.log")
  # ctest's lists: "  N - NAME (Skipped)", "(Disabled)", "(Failed)".
  listed() {
    sed -n "/^The following tests $1/,/^\$/p" "$build.test.log" |
      sed -n "s/^[[:space:]]*[0-9]* - \([^ ]*\) .*($2)\$/\1/p"
  }
  skipped=$(listed 'did not run:' Skipped)
  disabled=$(listed 'did not run:' Disabled)
  failed=$(listed 'FAILED:' '[A-Za-z ]*')
  local count=0
  [ -n "$skipped" ] && count=$(grep -c . <<<"$skipped")
  # Each skipped test with its reason (a test that could run only in part is skipped
  # once the rest has passed), and those that no build runs by itself.
  [ -n "$skipped" ] && "$here/scripts/report-skips.sh" "$build" | sed "s|^$build: |cross-check: $arch: |"
  [ -n "$disabled" ] && say "$arch: disabled in every build (run by hand): $(tr '\n' ' ' <<<"$disabled")"
  if [ "$tested" != 0 ] || [ -z "$summary" ]; then
    [ -n "$failed" ] && say "$arch: failed: $(tr '\n' ' ' <<<"$failed")"
    results+=("$arch: FAIL (${summary:-no tests ran}; $build.test.log) [$how]")
    status=1
    return
  fi
  local note=""
  if [ "$big_run_done" = 0 ] && { [ "$arch" = armhf ] || { [ "$arch" = i386 ] && ! printf '%s\n' "${@:2}" | grep -qx armhf; }; }; then
    big_run_done=1
    big_list_run "$arch" "$build" "$how" || { status=1; note=", FAILED the run over 2 GiB"; }
  fi
  [ "${#excluded[@]}" -gt 0 ] && note=", ${#excluded[@]} not run under qemu$note"
  results+=("$arch: PASS ($summary, $count partly or wholly skipped$note) in $((SECONDS - started)) s [$how]")
}

# ---- A list over 2 GiB -------------------------------------------------------------

# One whole run of the built vorak (with its vorak-cmd) over a list of real lines of
# over 2 GiB, on a 32-bit build: the copy, the check of its size and the filter must all
# go past 2^31 bytes. Needs about 4.5 GiB of room for the list and its backup.
big_list_run() {
  local arch=$1 build=$2 how=$3
  local host_dir=$root/big-list
  rm -rf "$host_dir"
  mkdir -p "$host_dir"
  local free
  free=$(df -Pk "$host_dir" | awk 'NR == 2 { print $4 }')
  if [ "${free:-0}" -lt $((5 * 1024 * 1024)) ]; then
    say "$arch: the run over a list of 2 GiB is skipped: $((free / 1024)) MiB free in $host_dir, 5 GiB needed"
    rmdir "$host_dir"
    return 0
  fi
  say "$arch: one whole run over a list of over 2 GiB ($how)"
  printf 'AX25 MYCALL pe1xyz\r\nHOMEBBS pi8big\r\n' >"$host_dir/REVODER.CFG"
  # A block of 1 MiB of lines, most of them dropped, repeated to 2,100 MiB, then a last
  # line of its own.
  awk 'BEGIN { for (i = 0; i < 18000; i++) printf "%s%06d route PE1XYZ-%d via PI8BIG %s\r\n", (i % 500 == 0 ? "*" : "PD"), i, i % 16, "last heard at 12:00" }' \
    >"$host_dir/block"
  local block_size
  block_size=$(stat -c %s "$host_dir/block")
  for i in $(seq 1 $((2100 * 1024 * 1024 / block_size + 1))); do cat "$host_dir/block"; done >"$host_dir/PI8BIG.ULS"
  printf 'PD9END  the last line\r\n' >>"$host_dir/PI8BIG.ULS"
  local size
  size=$(stat -c %s "$host_dir/PI8BIG.ULS")
  local expected=$host_dir/expected
  { grep -a '^\*' "$host_dir/block" | awk -v n=$((size / block_size)) '{ a[NR] = $0 } END { for (r = 0; r < n; r++) for (i = 1; i <= NR; i++) print a[i] }'
    printf 'PD9END  the last line\r\n'; } >"$expected"
  # Under CMake's emulator, build/vorak and the vorak-cmd beside it are scripts that
  # start the programs under qemu.
  local begun=$SECONDS
  (cd "$host_dir" && setsid -w env -u COMSPEC "$build/vorak" </dev/null >"$host_dir/out" 2>"$host_dir/err")
  local code=$? took=$((SECONDS - begun)) ok=1
  [ "$code" = 0 ] || { say "$arch: the run over 2 GiB ended with $code: $(head -c 300 "$host_dir/err")"; ok=0; }
  [ "$(stat -c %s "$host_dir/PI8BIG.BAK" 2>/dev/null)" = "$size" ] ||
    { say "$arch: the backup of the 2 GiB list is not $size bytes"; ok=0; }
  cmp -s "$host_dir/PI8BIG.ULS" "$expected" ||
    { say "$arch: the list after the run over 2 GiB is not its '*' lines and its last line"; ok=0; }
  if [ "$ok" = 1 ]; then
    say "$arch: the run over a list of $size bytes ($((size / 1024 / 1024)) MiB, the 8 s notice included) took $took s"
  fi
  rm -rf "$host_dir"
  [ "$ok" = 1 ]
}

for arch in "$@"; do
  check_arch "$arch" "$@"
done

echo
for line in "${results[@]}"; do echo "$line"; done
exit "$status"
