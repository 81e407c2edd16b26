#!/usr/bin/env python3
"""Compares the filter of two or more builds (bench/README.md, "Comparing two builds").

Each build directory must hold bench/vorak-bench-filter and bench/vorak-bench-run. The
filter of every build runs on the same generated list in a directory on tmpfs, the
builds taking turns in a rotating order, RUNS times each. A run's figure is the time
from the filter's first open of a file to its reaping (vorak-bench-run). The old list
of the same size is put back before every run, as a real run finds it.

A build named twice is measured twice, as two builds: the difference between the two
is the noise of the machine at the time.

    bench/compare_builds.py --runs 61 NAME=BUILD_DIR NAME=BUILD_DIR ...
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile


def parse_result(line):
    return dict(pair.split("=", 1) for pair in line.split())


def run_once(build, directory):
    shutil.copyfile(os.path.join(directory, "list.uls"), os.path.join(directory, "BENCH.ULS"))
    runner = os.path.join(build, "bench", "vorak-bench-run")
    program = os.path.join(build, "bench", "vorak-bench-filter")
    out = subprocess.run(
        [runner, "--dir", directory, "--detach", "--stdout", "/dev/null",
         "--watch", os.path.join(directory, "BENCH.BAK"),
         "--watch", os.path.join(directory, "BENCH.ULS"), "--after-idle", "0",
         "--", program, "BENCH.BAK", "BENCH.ULS"],
        check=True, capture_output=True, text=True).stdout
    result = parse_result(out.strip().splitlines()[-1])
    if result.get("exited") != "1" or result.get("status") != "0":
        sys.exit(f"{program}: the run failed: {out}")
    return (int(result["end"]) - int(result["phase_begin"])) / 1e6


def fastest_quarter_mean(samples):
    ordered = sorted(samples)
    return statistics.fmean(ordered[:max(1, len(ordered) // 4)])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=61)
    parser.add_argument("--size", type=int, default=20_000_000, help="bytes of the list")
    parser.add_argument("--tmpfs", default="/dev/shm")
    parser.add_argument("builds", nargs="+", help="NAME=BUILD_DIR")
    args = parser.parse_args()
    builds = [b.split("=", 1) for b in args.builds]

    directory = tempfile.mkdtemp(prefix="vorak-compare-", dir=args.tmpfs)
    try:
        lists = os.path.join(builds[0][1], "bench", "vorak-bench-lists")
        subprocess.run([lists, str(args.size), os.path.join(directory, "list.uls")],
                       check=True, capture_output=True)
        # The backup the filter reads: a copy of the list, as the interpreter leaves it.
        shutil.copyfile(os.path.join(directory, "list.uls"), os.path.join(directory, "BENCH.BAK"))
        samples = {name: [] for name, _ in builds}
        for name, build in builds:  # one run each first, not counted
            run_once(build, directory)
        for round_number in range(args.runs):
            shift = round_number % len(builds)
            for name, build in builds[shift:] + builds[:shift]:
                samples[name].append(run_once(build, directory))
        base_name = builds[0][0]
        base = fastest_quarter_mean(samples[base_name])
        print(f"{args.runs} interleaved runs each, list of {args.size} bytes on {args.tmpfs}; ms")
        print(f"| build | mean of fastest quarter | median | against {base_name} |")
        print("|---|---:|---:|---:|")
        for name, _ in builds:
            quarter = fastest_quarter_mean(samples[name])
            print(f"| {name} | {quarter:.2f} | {statistics.median(samples[name]):.2f} "
                  f"| {quarter / base:.3f} |")
    finally:
        shutil.rmtree(directory)


if __name__ == "__main__":
    main()
