#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a bounded time, from the seeds at
# the limits and the kept inputs. Every input that breaks a property (a crash, a leak, a
# hang or an out-of-memory) is copied into fuzz/corpus/<target>/, where the test suite
# replays it with g++ and the sanitizers. The readers' inputs carry the sizes of their reads
# as well as the file (fuzz/properties.h), so that short reads fall where the fuzzer puts them.
#
#   FUZZ_BUILD=DIR FUZZ_SECONDS=N fuzz/run_fuzz.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD:-$root/build-fuzz}
seconds=${FUZZ_SECONDS:-60}
compiler=${FUZZ_CXX:-clang++-14}

VORAK_CALLER=run_fuzz.sh "$root/scripts/packages.sh" fuzz

cmake -S "$root/fuzz" -B "$build" -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$(nproc)"
"$build/make_seeds" "$build/seeds"

status=0
for target in read_line read_item shape_file_name; do
  corpus=$build/corpus/$target
  artifacts=$build/artifacts/$target
  kept=$root/fuzz/corpus/$target
  mkdir -p "$corpus" "$artifacts" "$kept"
  echo "== $target: $seconds s"
  # -len_control=0 tries long inputs at once, and -max_len lies above the read limit
  # (32,766), so the limit itself is fuzzed.
  if ! "$build/${target}_fuzz" -max_total_time="$seconds" -len_control=0 -max_len=70000 \
      -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$artifacts/" "$corpus" "$build/seeds/$target" "$kept"; then
    status=1
  fi
  for found in "$artifacts"/*; do
    [ -e "$found" ] || continue
    cp "$found" "$kept/"
    echo "kept $(basename "$found") in fuzz/corpus/$target/"
  done
done
exit "$status"
