#!/usr/bin/env bash
# The crash checker (scripts/crash-check.sh) on the stand-ins of tests/tools/crash_model.cpp:
# it must pass the sound ways of backing up and rewriting the list, and catch each
# unsound one for the reason that makes it unsound.
#
#   crash_check_models_test.sh CASE SOURCE_DIR CRASH_MODEL
#
# One ctest test a CASE; both scenarios (no backup yet, an older backup) each time.
set -u

case=$1
source=$2
model=$3

# CASE, the method, the checker's options ("-" for none), and what the checker must say:
# "pass", or a line of its output that the failure must show.
method= options= expected=
while read -r name row_method row_options outcome; do
  [ "$name" = "$case" ] && method=$row_method options=$row_options expected=$outcome
done <<'TABLE'
atomic                             atomic                    -             pass
marked                             marked                    -             pass
marked.next-runs                   marked                    --next-runs=3 pass
put-back-unsynced                  marked-unsynced-put-back  -             pass
put-back-unsynced.next-runs        marked-unsynced-put-back  --next-runs=3 found:      status 0, but the job is not complete: PI8ABC.ULS holds 0 bytes, PI8ABC.BAK holds 0 bytes
atomic-no-file-sync                atomic-no-file-sync       -             found:      the old list is whole under neither name: it is lost
atomic-no-dir-sync                 atomic-no-dir-sync        -             found:      the old list is whole under neither name: it is lost
in-place                           in-place                  -             found:      the old list is whole under neither name: it is lost
in-place-synced                    in-place-synced           -             found:      status 0, but the job is not complete: PI8ABC.ULS holds 0 bytes, PI8ABC.BAK holds 0 bytes
TABLE
[ -n "$expected" ] || { echo "FAIL: no row for $case" >&2; exit 1; }
[ "$options" = - ] && options=

# shellcheck disable=SC2086 # the options are words
output=$(bash "$source/scripts/crash-check.sh" $options "$model" "$method" 2>&1)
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
case $options in
  *--next-runs*)
    grep -q '^a power loss during the next run, on [1-9][0-9]* of' <<<"$output" ||
      fail "$case: no next run was checked" ;;
esac
if [ "$expected" = pass ]; then
  [ "$status" = 0 ] || fail "$case is sound, but the checker ended with $status"
  grep -q '^crash-check: every state passed$' <<<"$output" || fail "$case: not every state passed"
else
  [ "$status" = 1 ] || fail "$case is unsound, but the checker ended with $status"
  for scenario in first-run old-backup; do
    grep -q "^crash-check: $scenario: 0 of" <<<"$output" && fail "$case: nothing caught in $scenario"
  done
  grep -qF -- "$expected" <<<"$output" || fail "$case: no failed state says: $expected"
fi
[ "$failures" = 0 ] && echo "crash_check_models_test $case: passed"
exit $((failures > 0))
