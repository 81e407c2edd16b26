#!/usr/bin/env python3
"""Compares the filter of two or more builds (bench/README.md, "Comparing two builds").

Each build directory must hold bench/vorak-bench-filter and bench/vorak-bench-run. The
filter of every build runs on the same generated list in a directory on tmpfs, the
builds taking turns in a rotating order, RUNS times each. A run's figure is the time
from the filter's first open of a file to its reaping (vorak-bench-run). The old list
of the same size is put back before every run, as a real run finds it.

A build named twice is measured twice, as two builds: the difference between the two
is the noise of the machine at the time, and the table ends with the widest such
difference. With --floor the I/O floor (bench/vorak-bench-floor of the first build)
takes its turn among them, run the same way, and each build's time is also given against
it.

    bench/compare_builds.py --runs 61 [--floor] NAME=BUILD_DIR NAME=BUILD_DIR ...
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


def run_once(build, directory, program="vorak-bench-filter"):
    shutil.copyfile(os.path.join(directory, "list.uls"), os.path.join(directory, "BENCH.ULS"))
    runner = os.path.join(build, "bench", "vorak-bench-run")
    program = os.path.join(build, "bench", program)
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
    parser.add_argument("--floor", action="store_true", help="run the I/O floor among them")
    parser.add_argument("builds", nargs="+", help="NAME=BUILD_DIR")
    args = parser.parse_args()
    # Each contender: a name, its build directory and the program it runs there.
    builds = [[name, os.path.abspath(build), "vorak-bench-filter"]
              for name, build in (b.split("=", 1) for b in args.builds)]
    if args.floor:
        builds.append(["floor", builds[0][1], "vorak-bench-floor"])

    directory = tempfile.mkdtemp(prefix="vorak-compare-", dir=args.tmpfs)
    try:
        lists = os.path.join(builds[0][1], "bench", "vorak-bench-lists")
        subprocess.run([lists, str(args.size), os.path.join(directory, "list.uls")],
                       check=True, capture_output=True)
        # The backup the filter reads: a copy of the list, as the interpreter leaves it.
        shutil.copyfile(os.path.join(directory, "list.uls"), os.path.join(directory, "BENCH.BAK"))
        samples = {name: [] for name, _, _ in builds}
        for name, build, program in builds:  # one run each first, not counted
            run_once(build, directory, program)
        for round_number in range(args.runs):
            shift = round_number % len(builds)
            for name, build, program in builds[shift:] + builds[:shift]:
                samples[name].append(run_once(build, directory, program))
        quarter = {name: fastest_quarter_mean(samples[name]) for name in samples}
        base_name = builds[0][0]
        base = quarter[base_name]
        print(f"{args.runs} interleaved runs each, list of {args.size} bytes on {args.tmpfs}; ms")
        floor_head = " against the floor |" if args.floor else ""
        print(f"| build | mean of fastest quarter | median | against {base_name} |{floor_head}")
        print("|---|---:|---:|---:|" + ("---:|" if args.floor else ""))
        for name, _, _ in builds:
            against_floor = f" {quarter[name] / quarter['floor']:.3f} |" if args.floor else ""
            print(f"| {name} | {quarter[name]:.2f} | {statistics.median(samples[name]):.2f} "
                  f"| {quarter[name] / base:.3f} |{against_floor}")
        # The same build given twice: the widest difference between two of its entries.
        spread = 0.0
        for i, (name, build, program) in enumerate(builds):
            for other, other_build, other_program in builds[i + 1:]:
                if (other_build, other_program) == (build, program):
                    spread = max(spread, abs(quarter[other] / quarter[name] - 1))
        if spread:
            print(f"\nWidest spread of a build against itself: {100 * spread:.2f} %")
    finally:
        shutil.rmtree(directory)


if __name__ == "__main__":
    main()
