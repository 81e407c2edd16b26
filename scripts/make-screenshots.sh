#!/usr/bin/env bash
# Makes the README's two pictures from a real terminal: docs/notice.png (the notice screen
# during its pause) and docs/end-of-run.png (the screen with the kept lines after the run).
#
# The built vorak runs on a scratch copy of examples/ in an 80 x 25 tmux pane on a tmux
# server of its own, without COMSPEC, so that vorak-cmd beside vorak makes the backup.
# Each screen is captured with `tmux capture-pane -e`, drawn as SVG by render_capture.py
# and rasterised to PNG by rsvg-convert.
#
# Needs: tmux, python3, rsvg-convert and the font DejaVu Sans Mono (the "screenshots" lines
# of packages.txt). When rsvg-convert or the font is missing, scripts/packages.sh installs
# them (as root, or through sudo) or says what to install. `make test` needs none of
# these: the pictures are committed.
#
# Usage: scripts/make-screenshots.sh [BUILD-DIRECTORY]   (default: build)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
case $build in /*) ;; *) build="$here/$build" ;; esac
vorak="$build/vorak"
out="$here/docs"

fail() { echo "make-screenshots: $*" >&2; exit 1; }

[ -x "$vorak" ] || fail "no $vorak: build it first (make build)"
[ -x "$build/vorak-cmd" ] || fail "no $build/vorak-cmd beside vorak"
VORAK_CALLER=make-screenshots "$here/scripts/packages.sh" screenshots || exit 1
command -v tmux >/dev/null || fail "tmux is needed (apt-get install tmux)"
command -v python3 >/dev/null || fail "python3 is needed (apt-get install python3)"
command -v rsvg-convert >/dev/null || fail "rsvg-convert is needed (apt-get install librsvg2-bin)"
fc-list 2>/dev/null | grep -q "DejaVu Sans Mono" ||
  fail "the font DejaVu Sans Mono is needed (apt-get install fonts-dejavu-core)"

work=$(mktemp -d "${TMPDIR:-/tmp}/vorak-screens-XXXXXX")
socket="vorak-screens-$$"
tm() { tmux -u -L "$socket" -f /dev/null "$@"; }
cleanup() {
  tm kill-server 2>/dev/null || true
  rm -f "${TMUX_TMPDIR:-/tmp}/tmux-$(id -u)/$socket"
  rm -rf "$work"
}
trap cleanup EXIT

mkdir "$work/host"
cp "$here"/examples/* "$work/host/"

# The pane runs vorak through a wrapper that notes its status and then sleeps without a
# word, so the pane keeps vorak's last screen (no shell prompt, no "Pane is dead" line).
cat > "$work/run-in-pane.sh" <<EOF
#!/bin/sh
unset COMSPEC NO87
cd '$work/host' || exit 1
'$vorak'
echo \$? > '$work/status'
exec sleep 600
EOF
chmod +x "$work/run-in-pane.sh"

# The status line is switched off before the session exists, so the pane is 80 x 25 from
# the program's first look at the terminal.
env -u COMSPEC -u NO87 LANG=C.UTF-8 LC_ALL=C.UTF-8 \
  tmux -u -L "$socket" -f /dev/null start-server \; set -g status off \; \
  set -g default-terminal screen \; \
  new-session -d -s shots -x 80 -y 25 "$work/run-in-pane.sh"

capture() { tm capture-pane -t shots -e -p -N > "$1"; }
# The cursor's cell as the renderer's option, or nothing while the program hides it.
cursor() { tm display-message -t shots -p '#{?cursor_flag,--cursor=#{cursor_x}#,#{cursor_y},}'; }

# Waits up to 5 seconds, a tenth at a time, for COMMAND to succeed.
await() {
  local i
  for i in $(seq 50); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  return 1
}

# The notice is complete once its last overlay, the backup name on row 14, stands there.
notice_up() { tm capture-pane -t shots -p | sed -n 14p | grep -q "als PI8ABC\.BAK"; }
await notice_up || { tm capture-pane -t shots -p >&2; fail "the notice screen did not come up"; }
capture "$work/notice.ans"
notice_cursor=$(cursor)

# Any key ends the 8-second pause.
tm send-keys -t shots Space

finished() { [ -s "$work/status" ]; }
await finished || { tm capture-pane -t shots -p >&2; fail "vorak did not end"; }
status=$(cat "$work/status")
[ "$status" = 0 ] || fail "vorak ended with status $status"
capture "$work/end.ans"
end_cursor=$(cursor)
grep -q "^.*\*PE1ABC" "$work/end.ans" || fail "the end screen holds no kept line"

mkdir -p "$out"
python3 "$here/scripts/render_capture.py" $notice_cursor "$work/notice.ans" "$work/notice.svg"
python3 "$here/scripts/render_capture.py" $end_cursor "$work/end.ans" "$work/end-of-run.svg"
rsvg-convert -o "$out/notice.png" "$work/notice.svg"
rsvg-convert -o "$out/end-of-run.png" "$work/end-of-run.svg"
echo "make-screenshots: wrote docs/notice.png and docs/end-of-run.png"
