#!/usr/bin/env bash
# The programs as a user meets them: the command line, an install into a prefix, the
# Debian package, the manual pages, and the installing of what the build needs.
#
#   install_test.sh SECTION BUILD_DIR SOURCE_DIR VORAK VORAK_CMD VERSION
#
# SECTION is one of: arguments, install, package, manual, setup, skips. Every run of vorak here
# has no terminal (its own session) and standard input from /dev/null, as under CI.
set -u

section=$1
build=$2
source=$3
vorak=$4
vorak_cmd=$5
version=$6

scratch=$(mktemp -d "${TMPDIR:-/tmp}/vorak-install-test-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failures=0
passed=0
not_run=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# `not_run_here LABEL WHY`: a check that cannot run on this system, named with the reason.
not_run_here() {
  echo "NOT RUN HERE: $1: $2" >&2
  not_run=$((not_run + 1))
}

# Where the built programs are of a processor that this kernel does not start by itself
# (a cross build run under CMake's emulator, VORAK_TEST_EMULATOR), the installed ones
# cannot be run: answers 1 after naming LABEL, else 0.
installed_programs_run() {
  [ -z "${VORAK_TEST_EMULATOR:-}" ] && return 0
  not_run_here "$1" "the installed programs are for another processor, which this kernel does not start by itself (no binfmt_misc for ${VORAK_TEST_EMULATOR})"
  return 1
}

# `check LABEL COMMAND...`: counts a pass when COMMAND succeeds, fails with LABEL
# otherwise.
check() {
  local label=$1
  shift
  if "$@"; then passed=$((passed + 1)); else fail "$label"; fi
}

# A new host directory NAME holding a copy of the example; prints its path.
new_host() {
  local host="$scratch/hosts/$1"
  mkdir -p "$host"
  cp "$source"/examples/* "$host"/
  echo "$host"
}

# Every entry of a directory with its type, mode, size and bytes' digest.
snapshot() {
  (cd "$1" && find . -printf '%y %m %s %p\n' | LC_ALL=C sort &&
    find . -type f -exec sha256sum {} + | LC_ALL=C sort -k2)
}

# Runs COMMAND... in directory DIR with no terminal and no input; sets `status` and
# leaves the streams in $scratch/out and $scratch/err. A run that hangs is ended after
# a minute (the notice pauses 8 seconds).
run_in() {
  local dir=$1
  shift
  (cd "$dir" && setsid -w "$@" </dev/null >"$scratch/out" 2>"$scratch/err")
  status=$?
}

# The list file the example must become: its '*' lines, then its last line once more.
expected_list="$scratch/expected.ULS"
printf '%s\r\n' \
  '*PE1ABC  keep: my own station' \
  '*PI8XYZ  keep: the home BBS' \
  '*DB0JKL  keep: the gateway' \
  'PD2MNO  last heard yesterday' >"$expected_list"

# Runs the installed BINARY on a copy of the example, with no COMSPEC and a PATH
# without any vorak-cmd, and checks the whole outcome.
example_run() {
  local label=$1 binary=$2 host
  host=$(new_host "$label")
  run_in "$host" env -u COMSPEC -u NO87 PATH=/usr/bin:/bin timeout -k 5 60 "$binary"
  check "$label: status $status, expected 0; stderr: $(head -c 400 "$scratch/err")" \
    test "$status" = 0
  check "$label: PI8ABC.ULS is not the '*' lines plus the last line once more:
$(od -c "$host/PI8ABC.ULS" 2>&1 | head -20)" cmp -s "$host/PI8ABC.ULS" "$expected_list"
  check "$label: PI8ABC.BAK does not hold the old list" \
    cmp -s "$host/PI8ABC.BAK" "$source/examples/PI8ABC.ULS"
  check "$label: REVODER.CFG changed" \
    cmp -s "$host/REVODER.CFG" "$source/examples/REVODER.CFG"
  check "$label: other files in the host directory: $(LC_ALL=C ls -A "$host" | tr '\n' ' ')" \
    test "$(LC_ALL=C ls -A "$host" | tr '\n' ' ')" = "PI8ABC.BAK PI8ABC.ULS REVODER.CFG "
  check "$label: standard error not empty: $(head -c 400 "$scratch/err")" \
    test ! -s "$scratch/err"
  # Standard output is not a terminal, so the kept lines are written to it.
  local line
  while IFS= read -r line; do
    case $line in
      \**) check "$label: standard output lacks the kept line '$line'" \
        grep -qxF -- "$line" <(tr -d '\r' <"$scratch/out")
      ;;
    esac
  done < <(tr -d '\r' <"$expected_list")
}

# The installed vorak with no vorak-cmd beside it, and one on the PATH: the copy cannot
# be made, so the list file must stay as it was.
lone_run() {
  local label=$1 bin=$2 host why
  if ! why=$("${VORAK_START_PROBE:?}"); then
    not_run_here "$label" "$why"
    return
  fi
  host=$(new_host "$label")
  run_in "$host" env -u COMSPEC PATH="$(dirname "$vorak_cmd"):/usr/bin:/bin" \
    timeout -k 5 60 "$bin/vorak"
  check "$label: status $status, expected 5 (interpreter not started); stderr: $(head -c 400 "$scratch/err")" \
    test "$status" = 5
  check "$label: a backup was made without the installed interpreter" \
    test ! -e "$host/PI8ABC.BAK"
  check "$label: PI8ABC.ULS changed" cmp -s "$host/PI8ABC.ULS" "$source/examples/PI8ABC.ULS"
  check "$label: no 'vorak: ' line on standard error: $(head -c 400 "$scratch/err")" \
    grep -q '^vorak: ' "$scratch/err"
}

# The regular files under ROOT, relative to it, one a line.
installed_files() {
  (cd "$1" && find . -type f | LC_ALL=C sort)
}

expected_files='./bin/vorak
./bin/vorak-cmd
./share/doc/vorak/changelog.gz
./share/doc/vorak/copyright
./share/man/man1/vorak-cmd.1.gz
./share/man/man1/vorak.1.gz'

# Checks the installed files under ROOT (a prefix).
check_installed_tree() {
  local label=$1 root=$2
  check "$label: installed files are
$(installed_files "$root")" test "$(installed_files "$root")" = "$expected_files"
  check "$label: bin/vorak is not executable" test -x "$root/bin/vorak"
  check "$label: bin/vorak-cmd is not executable" test -x "$root/bin/vorak-cmd"
  local page
  for page in man/vorak.1 man/vorak-cmd.1 changelog; do
    local installed=$root/share/man/man1/${page#man/}.gz
    [ "$page" = changelog ] && installed=$root/share/doc/vorak/changelog.gz
    check "$label: $installed does not unpack to $page" \
      cmp -s <(gzip -dc "$installed") "$source/$page"
  done
  check "$label: the copyright file lacks the licence's text" \
    grep -qF " $(sed -n 5p "$source/LICENSE")" "$root/share/doc/vorak/copyright"
}

# Ends the section at once when a tool it needs is missing, naming the tool.
need() {
  local tool=$1 package=$2
  command -v "$tool" >/dev/null && return
  echo "FAIL: this test needs $tool, which is not on the PATH: install the Debian package $package (./test.sh installs what is missing)" >&2
  exit 1
}

section_arguments() {
  local probe="$scratch/probe"
  # An interpreter that leaves a mark in the host directory if it is ever started.
  printf '#!/bin/sh\necho ran > "$PWD/COMSPEC.RAN"\n' >"$probe"
  chmod +x "$probe"

  run_in "$scratch" "$vorak" --help
  local usage="$scratch/usage"
  cp "$scratch/out" "$usage"
  check "--help: usage does not begin 'Usage: vorak '" \
    test "$(head -n 1 "$usage" | cut -d ' ' -f 1-2)" = "Usage: vorak"
  check "--help: usage names --version" grep -q -- '--version' "$usage"

  # The version as the GNU Coding Standards lay it out: the program and its version, the
  # copyright of LICENSE, and the licence.
  local version_text="$scratch/version" copyright
  copyright=$(sed -n 's/^Copyright (c) //p' "$source/LICENSE")
  version_lines() {
    printf '%s\n' "$1" "Copyright (C) $copyright" \
      'License MIT: the MIT License <https://opensource.org/licenses/MIT>' \
      'This is free software: you are free to change and redistribute it.' \
      'There is NO WARRANTY, to the extent permitted by law.'
  }
  version_lines "vorak $version" >"$version_text"
  check "the copyright line of LICENSE is not found" test -n "$copyright"

  # Each row: status|arguments|what is written. The arguments are split at blanks, and
  # EMPTY stands for one empty argument. USAGE and VERSION are the two texts on standard
  # output; any other text is the message on standard error, after "vorak: " and before
  # the line that points to --help. The options are read as getopt_long reads them, with
  # unique abbreviations, and stand before the first operand.
  local rows=(
    "0|--help|USAGE"
    "0|--hel|USAGE"
    "0|--h|USAGE"
    "0|-h|USAGE"
    "0|-hx|USAGE"
    "0|--version|VERSION"
    "0|--vers|VERSION"
    "0|--v|VERSION"
    "0|--help --version|USAGE"
    "0|--version --help|VERSION"
    "0|--version extra|VERSION"
    "0|-h -h|USAGE"
    "2|--bogus|unrecognized option '--bogus'"
    "2|--helpme|unrecognized option '--helpme'"
    "2|--HELP|unrecognized option '--HELP'"
    "2|--help=yes|option '--help' doesn't allow an argument"
    "2|--hel=yes|option '--help' doesn't allow an argument"
    "2|--vers=1|option '--version' doesn't allow an argument"
    "2|--bogus=1|unrecognized option '--bogus=1'"
    "2|foo --help|extra operand 'foo'"
    "2|-x|invalid option -- 'x'"
    "2|-xh|invalid option -- 'x'"
    "2|foo|extra operand 'foo'"
    "2|-|extra operand '-'"
    "2|EMPTY|extra operand ''"
    "2|PI8ABC.ULS|extra operand 'PI8ABC.ULS'"
    "2|-- foo|extra operand 'foo'"
    "2|-- --help|extra operand '--help'"
    "2|foo bar|extra operand 'foo'"
    "2|it's|extra operand 'it\\'s'"
    "2|$(printf 'a\033[2Jb')|extra operand 'a\\033[2Jb'"
  )
  local row n=0
  for row in "${rows[@]}"; do
    n=$((n + 1))
    local want_status=${row%%|*} rest=${row#*|}
    local words=${rest%%|*} text=${rest#*|}
    local arguments=() i
    read -r -a arguments <<<"$words"
    for i in "${!arguments[@]}"; do
      [ "${arguments[$i]}" = EMPTY ] && arguments[$i]=''
    done
    local label="row $n ($row)" host
    host=$(new_host "arguments-$n")
    local before after
    before=$(snapshot "$host")
    run_in "$host" env COMSPEC="$probe" "$vorak" "${arguments[@]}"
    after=$(snapshot "$host")
    local stream=out other=err want_text="$scratch/want"
    case $text in
      USAGE) cp "$usage" "$want_text" ;;
      VERSION) cp "$version_text" "$want_text" ;;
      *)
        stream=err other=out
        printf "vorak: %s\nTry 'vorak --help' for more information.\n" "$text" >"$want_text"
        ;;
    esac
    check "$label: status $status, expected $want_status" test "$status" = "$want_status"
    check "$label: std$stream is not as expected: $(head -c 200 "$scratch/$stream" | od -c | head -5)" \
      cmp -s "$scratch/$stream" "$want_text"
    check "$label: std$other not empty: $(head -c 200 "$scratch/$other")" \
      test ! -s "$scratch/$other"
    check "$label: host directory changed:
$(diff <(echo "$before") <(echo "$after"))" test "$before" = "$after"
  done

  # "--" alone ends the options and leaves none: a run like one without arguments.
  local host
  host=$(new_host dash-dash)
  run_in "$host" env -u COMSPEC -u NO87 timeout -k 5 60 "$vorak" --
  check "'vorak --': status $status, expected 0: $(head -c 400 "$scratch/err")" test "$status" = 0
  check "'vorak --': the list is not filtered" cmp -s "$host/PI8ABC.ULS" "$expected_list"

  # vorak-cmd answers the same two options the same way; its /C form is unchanged.
  run_in "$scratch" "$vorak_cmd" --help
  check "vorak-cmd --help: status $status" test "$status" = 0
  check "vorak-cmd --help: usage does not begin 'Usage: vorak-cmd '" \
    test "$(head -n 1 "$scratch/out" | cut -d ' ' -f 1-2)" = "Usage: vorak-cmd"
  check "vorak-cmd --help: standard error not empty" test ! -s "$scratch/err"
  local cmd_usage="$scratch/cmd-usage"
  cp "$scratch/out" "$cmd_usage"
  local word
  for word in --version --vers; do
    run_in "$scratch" "$vorak_cmd" "$word"
    check "vorak-cmd $word: status $status" test "$status" = 0
    check "vorak-cmd $word: $(head -c 400 "$scratch/out")" \
      test "$(cat "$scratch/out")" = "$(version_lines "vorak-cmd (vorak) $version")"
  done
  run_in "$scratch" "$vorak_cmd" --hel
  check "vorak-cmd --hel: status $status" test "$status" = 0
  check "vorak-cmd --hel: not the usage" cmp -s "$scratch/out" "$cmd_usage"
  # A bad option is the interpreter's own complaint, status 2; nothing after /C is one.
  run_in "$scratch" "$vorak_cmd" --bogus
  check "vorak-cmd --bogus: status $status, expected 2" test "$status" = 2
  check "vorak-cmd --bogus: $(cat "$scratch/err")" test "$(tr -d '\r' <"$scratch/err")" = "vorak-cmd: unrecognized option '--bogus'
Try 'vorak-cmd --help' for more information."
  run_in "$scratch" "$vorak_cmd" /C --help
  check "vorak-cmd /C --help: status $status, expected 1" test "$status" = 1
  check "vorak-cmd /C --help: $(cat "$scratch/err")" \
    test "$(tr -d '\r' <"$scratch/err")" = "Bad command or file name - --help"

  # Both texts fit an 80-column terminal.
  local text line
  for text in "$usage" "$cmd_usage"; do
    while IFS= read -r line; do
      check "a line of $(head -n 1 "$text") is over 80 columns: '$line'" test "${#line}" -le 80
    done <"$text"
  done

  # The text cannot be written: the caller is told so by the status (vorak 1, vorak-cmd
  # 7, a write failure) and by one line that gives the system's reason.
  rows=(
    "vorak|--help >/dev/full|1|No space left on device"
    "vorak|--version >/dev/full|1|No space left on device"
    "vorak|--help >&-|1|Bad file descriptor"
    "vorak-cmd|--help >/dev/full|7|No space left on device"
    "vorak-cmd|--version >/dev/full|7|No space left on device"
  )
  for row in "${rows[@]}"; do
    local program=${row%%|*} rest=${row#*|}
    local words=${rest%%|*} rest=${rest#*|}
    local want_status=${rest%%|*} reason=${rest#*|}
    local label="write failure ($program $words)" host before after binary=$vorak
    [ "$program" = vorak-cmd ] && binary=$vorak_cmd
    host=$(new_host "write-failure-$n")
    n=$((n + 1))
    before=$(snapshot "$host")
    (cd "$host" && eval "COMSPEC=\"\$probe\" setsid -w \"\$binary\" $words" \
      </dev/null 2>"$scratch/err")
    status=$?
    after=$(snapshot "$host")
    check "$label: status $status, expected $want_status" test "$status" = "$want_status"
    check "$label: standard error is: $(cat "$scratch/err")" \
      test "$(cat "$scratch/err")" = "$program: write error on standard output: $reason"
    check "$label: host directory changed" test "$before" = "$after"
  done

  # A reader that has gone: a write error like the others, never an end by SIGPIPE.
  local program binary answer
  for program in vorak vorak-cmd; do
    binary=$vorak
    want_status=1
    if [ "$program" = vorak-cmd ]; then
      binary=$vorak_cmd
      want_status=7
    fi
    answer=$(python3 -c 'import os, subprocess, sys
r, w = os.pipe()
os.close(r)
run = subprocess.run([sys.argv[1], "--help"], stdout=w, stderr=subprocess.PIPE)
print(run.returncode)
print(run.stderr.decode(), end="")' "$binary")
    check "--help into a pipe nobody reads ($program): $answer" \
      test "$answer" = "$want_status
$program: write error on standard output: Broken pipe"
  done
}

section_install() {
  need file file
  local prefix="$scratch/prefix"
  # As the README says: stripped, as the package holds the programs.
  cmake --install "$build" --prefix "$prefix" --strip >"$scratch/install.log" 2>&1 ||
    fail "cmake --install failed: $(tail -n 20 "$scratch/install.log")"
  check_installed_tree install "$prefix"
  local program
  for program in vorak vorak-cmd; do
    check "install: bin/$program is not stripped: $(file -b "$prefix/bin/$program")" \
      grep -q ', stripped' <(file -b "$prefix/bin/$program")
  done
  installed_programs_run "the installed programs" || return
  example_run install "$prefix/bin/vorak"

  # The same program with its interpreter taken away.
  cp -a "$prefix" "$scratch/lone"
  rm "$scratch/lone/bin/vorak-cmd"
  lone_run "install without vorak-cmd" "$scratch/lone/bin"

  # The uninstall target removes every file the install wrote, and the package's own
  # documentation directory, and nothing else.
  mkdir -p "$prefix/share/man/man1/other" && : >"$prefix/bin/another-program"
  cmake --build "$build" --target uninstall >"$scratch/uninstall.log" 2>&1 ||
    fail "the uninstall target failed: $(tail -n 20 "$scratch/uninstall.log")"
  check "uninstall: left behind: $(cd "$prefix" && find . -mindepth 1 | LC_ALL=C sort | tr '\n' ' ')" \
    test "$(cd "$prefix" && find . -mindepth 1 | LC_ALL=C sort | tr '\n' ' ')" = \
    "./bin ./bin/another-program ./share ./share/doc ./share/man ./share/man/man1 ./share/man/man1/other "
}

section_package() {
  need dpkg-deb dpkg
  need dpkg-shlibdeps dpkg-dev
  need file file
  need lintian lintian
  local packages="$scratch/packages"
  # The package of what is built. With the build's own generator (Unix Makefiles) CPack
  # first builds the target "preinstall", that is everything, which inside a test could
  # relink binaries that other tests are running; the name Ninja, which CPack only uses
  # to choose that step, has none. The install rules that run are the same.
  cpack --config "$build/CPackConfig.cmake" -G DEB -B "$packages" \
    -D CPACK_CMAKE_GENERATOR=Ninja >"$scratch/cpack.log" 2>&1 ||
    fail "cpack failed: $(tail -n 20 "$scratch/cpack.log")"
  check "cpack built something: $(grep -i 'preinstall' "$scratch/cpack.log")" \
    test -z "$(grep -i 'preinstall' "$scratch/cpack.log")"
  local debs=("$packages"/*.deb)
  check "one .deb expected, found: ${debs[*]}" test "${#debs[@]}" = 1 -a -f "${debs[0]}"
  local deb=${debs[0]}
  [ -f "$deb" ] || return

  check "package name: $(dpkg-deb -f "$deb" Package)" test "$(dpkg-deb -f "$deb" Package)" = vorak
  check "package version: $(dpkg-deb -f "$deb" Version)" \
    test "$(dpkg-deb -f "$deb" Version)" = "$version"
  # The changelog's newest entry is this version.
  check "the changelog's newest entry is not version $version: $(head -n 1 "$source/changelog")" \
    grep -q "^vorak ($version) " <(head -n 1 "$source/changelog")
  # The build's own architecture: the machine's, or the one a cross build is for.
  local architecture=${VORAK_DEB_ARCHITECTURE:-$(dpkg --print-architecture)}
  check "package architecture: $(dpkg-deb -f "$deb" Architecture), expected $architecture" \
    test "$(dpkg-deb -f "$deb" Architecture)" = "$architecture"
  local depends
  depends=$(dpkg-deb -f "$deb" Depends)
  check "package Depends lacks libc6 and libstdc++6: '$depends'" \
    grep -q 'libc6.*libstdc++6\|libstdc++6.*libc6' <<<"$depends"

  # Debian's own checks of a package: no error and no warning (notes are allowed).
  local verdict verdict_status
  verdict=$(lintian --fail-on error,warning "$deb" 2>&1)
  verdict_status=$?
  check "lintian ended with status $verdict_status, finding errors or warnings:
$verdict" test "$verdict_status" = 0 -a -z "$(grep -E '^(E|W): ' <<<"$verdict")"

  local root="$scratch/root"
  dpkg-deb -x "$deb" "$root" || fail "dpkg-deb -x failed"
  check_installed_tree package "$root/usr"
  check "package: files outside /usr: $(cd "$root" && find . -mindepth 1 -maxdepth 1 ! -name usr)" \
    test -z "$(cd "$root" && find . -mindepth 1 -maxdepth 1 ! -name usr)"
  installed_programs_run "the packaged programs" || return
  example_run package "$root/usr/bin/vorak"

  # A package that would depend on nothing is refused: here dpkg-shlibdeps names no
  # library (a stand-in first on the PATH), and cpack must fail and leave no package.
  local stub="$scratch/stub" empty="$scratch/empty-depends"
  mkdir -p "$stub"
  printf '#!/bin/sh\nexit 0\n' >"$stub/dpkg-shlibdeps"
  chmod +x "$stub/dpkg-shlibdeps"
  PATH="$stub:$PATH" cpack --config "$build/CPackConfig.cmake" -G DEB -B "$empty" \
    -D CPACK_CMAKE_GENERATOR=Ninja >"$scratch/cpack-empty.log" 2>&1
  status=$?
  check "cpack with no Depends ended with status 0" test "$status" != 0
  check "cpack with no Depends left a package: $(ls "$empty"/*.deb 2>/dev/null)" \
    test -z "$(ls "$empty"/*.deb 2>/dev/null)"
  check "cpack with no Depends did not say so: $(tail -n 5 "$scratch/cpack-empty.log")" \
    grep -q 'would have no Depends' "$scratch/cpack-empty.log"

  # Reproducible: two fresh build directories of the same source give the same bytes.
  local i built=()
  for i in 1 2; do
    local fresh="$scratch/fresh-$i-$(printf '%*s' "$i" '' | tr ' ' x)"
    (cmake -S "$source" -B "$fresh" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORAK_TESTS=OFF &&
      cmake --build "$fresh" -j 2 && cd "$fresh" && cpack -G DEB) >"$scratch/fresh-$i.log" 2>&1 &
    built+=("$fresh")
  done
  local builds_ok=0
  for i in 1 2; do wait -n || builds_ok=1; done
  check "a fresh build failed: $(tail -n 20 "$scratch"/fresh-*.log)" test "$builds_ok" = 0
  local first=("${built[0]}"/vorak_*.deb) second=("${built[1]}"/vorak_*.deb)
  check "two fresh builds of the same source made different packages: $(cmp "${first[0]}" "${second[0]}" 2>&1)" \
    cmp -s "${first[0]}" "${second[0]}"
}

section_manual() {
  need groff groff-base
  local page
  for page in vorak.1 vorak-cmd.1; do
    local warnings
    warnings=$(LC_ALL=C.UTF-8 groff -t -man -ww -z -Tutf8 "$source/man/$page" 2>&1)
    check "man/$page: groff warns: $warnings" test -z "$warnings"
    check "man/$page: its header does not name version $version: $(grep '^\.TH' "$source/man/$page")" \
      grep -q "^\.TH .* \"vorak $version\" " "$source/man/$page"
  done
}

# The installing of packages before ./run.sh and ./test.sh (scripts/packages.sh), on a
# copy with a list of its own and with apt-get and sudo replaced on the PATH by stand-ins
# that note how they were called; the real dpkg-query tells what is installed.
section_setup() {
  local tree="$scratch/tree" fake="$scratch/fake" calls="$scratch/calls"
  mkdir -p "$tree/scripts" "$fake/sudo" "$fake/refusing"
  cp "$source/scripts/packages.sh" "$tree/scripts/"
  printf '#!/bin/sh\necho "apt-get $*" >>"%s"\n' "$calls" >"$fake/sudo/apt-get"
  # A sudo that lets this user in without a password, and one that does not.
  printf '#!/bin/sh\necho "sudo $*" >>"%s"\n[ "$1" = -n ] && shift\n[ "$1" = true ] || exec "$@"\n' \
    "$calls" >"$fake/sudo/sudo"
  cp "$fake/sudo/apt-get" "$fake/refusing/apt-get"
  printf '#!/bin/sh\nexit 1\n' >"$fake/refusing/sudo"
  chmod -R a+rX "$scratch"
  chmod 0755 "$fake"/*/*
  : >"$calls"
  chmod 0666 "$calls"

  # Runs packages.sh USE... as USER: "me", or "other" (nobody when this is root), with
  # the stand-ins of SUDO (sudo: sudo lets the user in; refusing: it does not) first on
  # the PATH.
  setup_run() {
    local user=$1 sudo=$2 as=()
    shift 2
    if [ "$user" = other ] && [ "$(id -u)" = 0 ]; then
      need setpriv util-linux
      as=(setpriv --reuid 65534 --regid 65534 --clear-groups)
    fi
    : >"$calls"
    "${as[@]}" env PATH="$fake/$sudo:/usr/bin:/bin" VORAK_CALLER=test.sh \
      bash "$tree/scripts/packages.sh" "$@" </dev/null >"$scratch/out" 2>"$scratch/err"
    status=$?
  }

  # All there: nothing is installed and nothing is said.
  printf 'coreutils run\nbash test\n' >"$tree/packages.txt"
  setup_run other sudo run test
  check "setup, all there: status $status; $(cat "$scratch/err")" test "$status" = 0
  check "setup, all there: apt-get or sudo called: $(cat "$calls")" test ! -s "$calls"
  check "setup, all there: something said: $(cat "$scratch/out" "$scratch/err")" \
    test ! -s "$scratch/out" -a ! -s "$scratch/err"

  # Missing packages: those of the uses asked for, and only those, are installed.
  printf '# a comment\ncoreutils run\nvorak-missing-a run\nvorak-missing-b test other\nvorak-missing-c bench\n' \
    >"$tree/packages.txt"
  local update='apt-get update -qq'
  local install='apt-get install -y --no-install-recommends'
  if [ "$(id -u)" = 0 ]; then
    setup_run me refusing run test
    check "setup, as root: status $status; $(cat "$scratch/err")" test "$status" = 0
    check "setup, as root: the calls are:
$(cat "$calls")" test "$(cat "$calls")" = "$update
$install vorak-missing-a vorak-missing-b"
  fi

  # Another user whom sudo lets in: the same through sudo -n.
  local env='env DEBIAN_FRONTEND=noninteractive'
  setup_run other sudo test
  check "setup, with sudo: status $status; $(cat "$scratch/err")" test "$status" = 0
  check "setup, with sudo: the calls are:
$(cat "$calls")" test "$(cat "$calls")" = "sudo -n true
sudo -n $env $update
$update
sudo -n $env $install vorak-missing-b
$install vorak-missing-b"

  # Another user whom sudo does not let in: one line that says what to run, status 1,
  # and nothing is run.
  setup_run other refusing run
  check "setup, without sudo: status $status, expected 1" test "$status" = 1
  check "setup, without sudo: apt-get called: $(cat "$calls")" test ! -s "$calls"
  check "setup, without sudo: not the one line: $(cat "$scratch/out" "$scratch/err")" \
    test "$(cat "$scratch/out" "$scratch/err")" = "test.sh: missing packages; run: sudo apt-get update && sudo $install vorak-missing-a"
}

# The report at the end of ./test.sh of the tests a machine did not allow: from a log of
# a ctest run, each skipped test with the reason it gave, and nothing for the others.
section_skips() {
  local fake="$scratch/fake-build" report="$source/scripts/report-skips.sh"
  mkdir -p "$fake/Testing/Temporary"
  cat >"$fake/Testing/Temporary/LastTest.log" <<'LOG'
Start testing: Jan 01 00:00 UTC
----------------------------------------------------------
1/3 Testing: Copy.Runs
1/3 Test: Copy.Runs
Output:
----------------------------------------------------------
[ RUN      ] Copy.Runs
[       OK ] Copy.Runs (1 ms)
<end of output>
Test Passed.
----------------------------------------------------------
2/3 Testing: Disk.FillsUp
2/3 Test: Disk.FillsUp
Output:
----------------------------------------------------------
[ RUN      ] Disk.FillsUp
/src/tests/disk_test.cpp:12: Skipped
no private mount namespace here: unshare: unshare failed:
Operation not permitted

[  SKIPPED ] Disk.FillsUp (3 ms)
[  SKIPPED ] 1 test, listed below:
[  SKIPPED ] Disk.FillsUp
<end of output>
----------------------------------------------------------
3/3 Testing: Trace.Works
3/3 Test: Trace.Works
Output:
----------------------------------------------------------
[ RUN      ] Trace.Works
/src/tests/trace_test.cpp:5: Skipped
ptrace is refused

[  SKIPPED ] Trace.Works (1 ms)
<end of output>
LOG
  local out
  out=$(bash "$report" "$fake")
  check "skips: the report is:
$out" test "$out" = "$fake: 2 tests were skipped, and so did not check what they are for:
  Disk.FillsUp: no private mount namespace here: unshare: unshare failed: Operation not permitted
  Trace.Works: ptrace is refused"
  sed -i '/Disk.FillsUp\|Trace.Works/,$d' "$fake/Testing/Temporary/LastTest.log"
  out=$(bash "$report" "$fake")
  check "skips: with none skipped the report is: $out" test "$out" = "$fake: no test was skipped."
}

case $section in
  arguments | install | package | manual | setup | skips) "section_$section" ;;
  *)
    echo "unknown section: $section" >&2
    exit 2
    ;;
esac

echo "$section: $passed passed, $failures failed, $not_run skipped"
[ "$failures" = 0 ] || exit 1
# Everything that ran passed, but something could not run here: ctest counts the section
# as skipped (SKIP_RETURN_CODE), and the line above says what.
[ "$not_run" = 0 ] || exit 77
