#!/usr/bin/env bash
# The README's two commands on a new machine: a Debian 12 minimal root that holds only
# git, built with mmdebstrap from this machine's own apt sources. The repository (its
# last commit, as a git bundle) is cloned there and ./run.sh and ./test.sh run
#   1. as root, from a clone in /root;
#   2. as a new user who may use sudo, from a clone in the user's home (mode 0700);
#   3. as a new user without sudo, where both must stop at once, before building, with
#      a status other than 0 and the one line that says what to install.
# Each case starts from a fresh copy of the minimal root, so each installs for itself.
# It prints one PASS or FAIL line a step and ends with status 0 when all passed.
#
# Runs as root (mmdebstrap, mounts, pivot_root; installs mmdebstrap when it is missing).
# Takes many minutes; not part of ./test.sh. The logs stay in the printed folder.
#
#   scripts/fresh-machine-check.sh          (JOBS=N sets the build jobs, default 4)
# The whole script is one block, read before any of it runs, so that editing the file
# while a check runs cannot change what the check does.
{
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-4}
me=fresh-machine-check.sh

[ "$(id -u)" = 0 ] || { echo "$me: run as root (it builds a root and mounts file systems)" >&2; exit 1; }
VORAK_CALLER=$me "$here/scripts/packages.sh" check

work=$(mktemp -d "${TMPDIR:-/var/tmp}/vorak-fresh-XXXXXX")
logs="$work/logs"
mkdir "$logs"
base="$work/base"
root=
cleanup() {
  [ -z "$root" ] || rm -rf "$root"
  rm -rf "$base" "$work/base.tar"
}
trap cleanup EXIT
echo "$me: logs in $logs"

failures=0
result() {  # result STATUS LABEL: STATUS 0 is a pass
  if [ "$1" = 0 ]; then echo "PASS: $2"; else echo "FAIL: $2"; failures=$((failures + 1)); fi
}

# The minimal root, from the sources this machine's apt uses.
sources=()
for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [ -f "$file" ] && sources+=("$file")
done
git -C "$here" bundle create "$work/vorak.bundle" HEAD >"$logs/bundle.log" 2>&1
if ! mmdebstrap --variant=minbase --include=git bookworm "$work/base.tar" "${sources[@]}" \
  >"$logs/mmdebstrap.log" 2>&1; then
  result 1 "mmdebstrap built a Debian 12 minimal root (see $logs/mmdebstrap.log)"
  exit 1
fi
result 0 "mmdebstrap built a Debian 12 minimal root with git"
# From here on every step is run and counted, whatever the one before it gave.
set +e

# A fresh copy of the minimal root for one case, with the bundle and this machine's
# name service.
fresh_root() {
  [ -z "$root" ] || rm -rf "$root"
  root="$work/root-$1"
  mkdir "$root"
  tar -C "$root" -xf "$work/base.tar"
  cp "$work/vorak.bundle" "$root/vorak.bundle"
  cp -L /etc/resolv.conf "$root/etc/resolv.conf"
}

# Runs a bash script in the current root, as USER (root, or a user's name), with no
# terminal and no input. The root becomes / of a mount namespace of its own (pivot_root,
# not chroot: the kernel refuses a chrooted process a user namespace, which some tests
# use), with /proc, /sys and /dev mounted, as on a machine.
in_root() {
  local user=$1 script=$2 as=()
  [ "$user" = root ] || as=(setpriv --reuid="$user" --regid="$user" --init-groups)
  local home=/root
  [ "$user" = root ] || home=/home/$user
  unshare -m --propagation private bash -c '
    set -e
    mount --bind "$1" "$1"
    mount -t proc proc "$1/proc"
    mount --rbind /sys "$1/sys"
    mount --rbind /dev "$1/dev"
    cd "$1"
    mkdir -p .old-root
    pivot_root . .old-root
    cd /
    umount -l /.old-root
    rmdir /.old-root
    shift
    exec "$@"' _ "$root" "${as[@]}" \
    env -i HOME="$home" USER="$user" LOGNAME="$user" PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    LANG=C.UTF-8 bash -c "$script" </dev/null
}

# ./run.sh and ./test.sh from a new clone in HOME, as USER; both must succeed.
both_commands() {
  local user=$1 home=$2 label=$3 status
  in_root "$user" "cd $home && git clone -q /vorak.bundle vorak" >"$logs/$user-clone.log" 2>&1
  result $? "$label: git clone into $home/vorak"
  in_root "$user" "cd $home/vorak && ./run.sh JOBS=$jobs" >"$logs/$user-run.log" 2>&1
  status=$?
  result "$status" "$label: ./run.sh ended with status $status (log $logs/$user-run.log)"
  grep -q '^---- PI8ABC.ULS before the run' "$logs/$user-run.log"
  result $? "$label: ./run.sh showed the list before the run"
  # The package right after ./run.sh, as the README offers it: make deb installs what it
  # needs, and the package depends on the libraries its programs link.
  in_root "$user" "cd $home/vorak && make deb JOBS=$jobs" >"$logs/$user-deb.log" 2>&1
  status=$?
  result "$status" "$label: make deb after ./run.sh ended with status $status (log $logs/$user-deb.log)"
  local depends
  depends=$(in_root "$user" "dpkg-deb -f $home/vorak/build/vorak_*.deb Depends" 2>&1)
  [ -n "$depends" ] && ! grep -q 'dpkg-deb' <<<"$depends"
  result $? "$label: the package's Depends: $depends"
  in_root "$user" "cd $home/vorak && ./test.sh JOBS=$jobs" >"$logs/$user-test.log" 2>&1
  status=$?
  result "$status" "$label: ./test.sh ended with status $status (log $logs/$user-test.log)"
  local summaries
  summaries=$(grep -c 'tests passed, 0 tests failed out of' "$logs/$user-test.log" || true)
  [ "$summaries" = 2 ]
  result $? "$label: ./test.sh ran both halves with no failure ($summaries of 2 summaries clean)"
  grep 'tests passed.*out of' "$logs/$user-test.log" | sed "s|^|  $label: |"
}

# A new user with a home of mode 0700; with sudo when SUDO is yes.
new_user() {
  local user=$1 sudo=$2
  in_root root "
    apt-get update -qq && apt-get install -y -qq --no-install-recommends sudo >/dev/null
    rm -rf /var/lib/apt/lists/*
    useradd -m -s /bin/bash $user
    chmod 0700 /home/$user
    if [ $sudo = yes ]; then echo '$user ALL=(ALL) NOPASSWD: ALL' >/etc/sudoers.d/$user; fi
  " >"$logs/$user-setup.log" 2>&1
  result $? "new user $user (sudo: $sudo)"
}

fresh_root root
both_commands root /root "as root in /root"

fresh_root sudo
new_user vorak-sudo yes
both_commands vorak-sudo /home/vorak-sudo "as a user with sudo"

fresh_root nosudo
new_user vorak-plain no
in_root vorak-plain "cd ~ && git clone -q /vorak.bundle vorak" >"$logs/vorak-plain-clone.log" 2>&1
result $? "as a user without sudo: git clone into /home/vorak-plain/vorak"
for command in run.sh test.sh; do
  in_root vorak-plain "cd ~/vorak && ./$command JOBS=$jobs" >"$logs/plain-$command.out" \
    2>"$logs/plain-$command.err"
  status=$?
  [ "$status" != 0 ]
  result $? "as a user without sudo: ./$command ended with status $status (not 0)"
  lines=$(cat "$logs/plain-$command.out" "$logs/plain-$command.err" | wc -l)
  [ "$lines" = 1 ] && grep -q "sudo apt-get install .*g++" "$logs/plain-$command.err"
  result $? "as a user without sudo: ./$command wrote one line: $(head -c 300 "$logs/plain-$command.err")"
  [ ! -e "$root/home/vorak-plain/vorak/build" ]
  result $? "as a user without sudo: ./$command built nothing"
done

if [ "$failures" = 0 ]; then echo "$me: all passed"; else echo "$me: $failures failed"; fi
[ "$failures" = 0 ]
exit
}
