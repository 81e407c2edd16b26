#!/usr/bin/env bash
# The crash checker (scripts/crash-check.sh) on the stand-ins of tests/tools/crash_model.cpp:
# it must pass the sound ways of backing up and rewriting the list, and catch each
# unsound one for the reason that makes it unsound.
#
#   crash_check_models_test.sh METHOD SOURCE_DIR CRASH_MODEL
#
# One ctest test a METHOD; both scenarios (no backup yet, an older backup) each time.
set -u

method=$1
source=$2
model=$3

# METHOD, then what the checker must say: "pass", or a line of its output that the
# failure must show.
expected=
while read -r name outcome; do
  [ "$name" = "$method" ] && expected=$outcome
done <<'TABLE'
atomic               pass
marked               pass
atomic-no-file-sync  found:      the old list is whole under neither name: it is lost
atomic-no-dir-sync   found:      the old list is whole under neither name: it is lost
in-place             found:      the old list is whole under neither name: it is lost
in-place-synced      found:      status 0, but the job is not complete: PI8ABC.ULS holds 0 bytes, PI8ABC.BAK holds 0 bytes
TABLE
[ -n "$expected" ] || { echo "FAIL: no row for $method" >&2; exit 1; }

output=$(bash "$source/scripts/crash-check.sh" "$model" "$method" 2>&1)
status=$?
echo "$output"
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

grep -q '^crash-check: the crash model$' <<<"$output" || fail "the crash model is not printed"
grep -q 'fsync of a directory: the changes of its names' <<<"$output" || fail "the crash model's text is missing"
for scenario in first-run old-backup; do
  grep -q "^crash-check: $scenario: [0-9]* of [0-9]* distinct states failed$" <<<"$output" ||
    fail "no count of the states for $scenario"
done
if [ "$expected" = pass ]; then
  [ "$status" = 0 ] || fail "$method is sound, but the checker ended with $status"
  grep -q '^crash-check: every state passed$' <<<"$output" || fail "$method: not every state passed"
else
  [ "$status" = 1 ] || fail "$method is unsound, but the checker ended with $status"
  for scenario in first-run old-backup; do
    grep -q "^crash-check: $scenario: 0 of" <<<"$output" && fail "$method: nothing caught in $scenario"
  done
  grep -qF -- "$expected" <<<"$output" || fail "$method: no failed state says: $expected"
fi
[ "$failures" = 0 ] && echo "crash_check_models_test $method: passed"
exit $((failures > 0))
