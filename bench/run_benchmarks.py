#!/usr/bin/env python3
"""VORAK's benchmarks: the filter against its I/O floor and grep, the screen against
grep in a real 80 x 25 terminal, peak memory, and a profile of the filter loop.

Run by `make bench` (see bench/README.md for the method). It reports figures and
never fails on one: a goal that is missed is shown as missed in the table.

    bench/run_benchmarks.py --build build-bench [--rounds 5] [--only filter,screen,...]
"""

import argparse
import json
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
SIZES = {"2MB": 2_000_000, "200MB": 200_000_000}
SEED = 20240801
CONFIG = b"AX25 MYCALL BENCH\r\nHOMEBBS BENCH\r\n"
LIST = "BENCH.ULS"
BACKUP = "BENCH.BAK"
# The notice's pause before VORAK's filter: 146 ticks of the PC timer.
NOTICE_PAUSE_S = 8

SECTIONS = ("memory", "filter", "screen", "bytes", "profile", "copy", "job")
# The whole job done by sed, for the job's comparison: the kept lines and the last line
# once more, the old list kept as the backup.
SED_JOB = ["sed", "-i.bak", "-n", "-e", "/^\\*/p", "-e", "$p", LIST]


def log(text):
    print(text, file=sys.stderr, flush=True)


def run(args, **kwargs):
    return subprocess.run(args, check=True, **kwargs)


def clean_environment():
    """VORAK's environment for every run: its own interpreter, no NO87, the C locale."""
    env = {k: v for k, v in os.environ.items() if k not in ("COMSPEC", "NO87")}
    env["LC_ALL"] = "C"
    return env


def parse_result(text):
    fields = {}
    for pair in text.split():
        name, _, value = pair.partition("=")
        fields[name] = int(value)
    return fields


def median(values):
    return statistics.median(values) if values else None


def ms(nanos):
    return None if nanos is None else nanos / 1e6


class Bench:
    def __init__(self, args):
        self.build = Path(args.build).resolve()
        self.data = Path(args.data).resolve()
        self.rounds = args.rounds
        self.sizes = [s for s in SIZES if s in args.sizes.split(",")]
        self.only = set(args.only.split(",")) if args.only else set(SECTIONS)
        self.tools = self.build / "bench"
        self.vorak = self.build / "vorak"
        self.vorak_cmd = self.build / "vorak-cmd"
        self.runner = self.tools / "vorak-bench-run"
        self.floor = self.tools / "vorak-bench-floor"
        self.env = clean_environment()
        self.results = {}
        self.notes = []
        self.data.mkdir(parents=True, exist_ok=True)

    # ---- inputs ---------------------------------------------------------------------

    def list_path(self, size):
        return self.data / f"list-{size}.txt"

    def run_dir(self, size):
        return self.data / f"run-{size}"

    def make_inputs(self):
        self.kept = {}
        self.last_line = {}
        for size in self.sizes:
            path = self.list_path(size)
            stamp = path.with_suffix(".stamp")
            want = f"{SIZES[size]} {SEED}\n"
            if not path.exists() or not stamp.exists() or stamp.read_text() != want:
                run([str(self.tools / "vorak-bench-lists"), str(SIZES[size]), str(path), str(SEED)],
                    stdout=sys.stderr)
                stamp.write_text(want)
            content = path.read_bytes()
            self.kept[size] = content.count(b"\n*") + (1 if content.startswith(b"*") else 0)
            self.last_line[size] = content[content.rfind(b"\n", 0, len(content) - 1) + 1:]
            del content
            directory = self.run_dir(size)
            directory.mkdir(exist_ok=True)
            (directory / "REVODER.CFG").write_bytes(CONFIG)

    def fresh_list(self, size):
        """The list file as it was before any run (VORAK rewrites it)."""
        directory = self.run_dir(size)
        shutil.copyfile(self.list_path(size), directory / LIST)
        # A mark of a rewrite left by a run cut off would make the next run put the list
        # back first, or refuse.
        (directory / f".{LIST}.vorak-rewrite").unlink(missing_ok=True)
        # The backup stays (the interpreter's copy writes over it in place), so that the
        # runner can watch it before the run begins.
        (directory / BACKUP).touch()

    def fresh_input(self, name, size):
        """The input of the floor or grep, made as VORAK's is: a fresh copy of the list, and
        then the interpreter's copy of that, which is what the program reads. A file just
        written reads more slowly here than one that has only been read (~4 % on 200 MB),
        so reading the generated list instead would favour the floor and grep."""
        directory = self.data / f"input-{name}-{size}"
        directory.mkdir(exist_ok=True)
        shutil.copyfile(self.list_path(size), directory / LIST)
        run([str(self.vorak_cmd), "/C", f"copy {LIST} {BACKUP}"], cwd=directory,
            stdout=subprocess.DEVNULL)
        return directory / BACKUP

    # ---- one measured run --------------------------------------------------------------

    def measure(self, program, watch=(), detach=True, stdout=None, directory=None, extra=(),
                stderr=None):
        with tempfile.NamedTemporaryFile(dir=self.data, prefix="result-", delete=False) as f:
            result = Path(f.name)
        args = [str(self.runner), "--result", str(result)]
        if detach:
            args.append("--detach")
        if stdout is not None:
            args += ["--stdout", str(stdout)]
        if directory is not None:
            args += ["--dir", str(directory)]
        for path in watch:
            args += ["--watch", str(path)]
        args += list(extra)
        args += ["--"] + [str(a) for a in program]
        run(args, env=self.env, timeout=600, stderr=stderr)
        fields = parse_result(result.read_text())
        result.unlink()
        return fields

    def vorak_works(self):
        """Whether the program runs at all yet: in an empty directory it must end at once
        with 53 (no REVODER.CFG), not abort."""
        with tempfile.TemporaryDirectory(dir=self.data) as empty:
            r = self.measure([self.vorak], directory=empty, stdout="/dev/null",
                             stderr=subprocess.DEVNULL)
        return r["exited"] == 1 and r["status"] == 53, r

    def interleaved(self, label, size, runners, figure):
        """Runs each of `runners` (name: function giving one result) once a round, in an
        order that rotates from round to round, and gives the results by name."""
        names = list(runners)
        samples = {name: [] for name in names}
        for round_number in range(self.rounds):
            shift = round_number % len(names)
            for name in names[shift:] + names[:shift]:
                r = runners[name]()
                samples[name].append(r)
                log(f"{label} {size} round {round_number + 1} {name}: "
                    f"{ms(r[figure]):.1f} ms, peak {r['peak_kib']} KiB")
        return samples

    # ---- memory baseline ---------------------------------------------------------------

    def bench_memory_baseline(self):
        rows = {}
        for linking in ("dynamic", "static-runtime", "static"):
            peaks = [self.measure([self.tools / f"vorak-bench-min-{linking}"])["peak_kib"]
                     for _ in range(3)]
            rows[linking] = median(peaks)
        self.results["min_rss"] = rows
        if self.vorak_ok:
            peaks = []
            size = self.sizes[-1]
            for _ in range(3):
                directory = self.run_dir(size)
                self.fresh_list(size)
                r = self.measure([self.vorak_cmd, "/C", f"copy {LIST} {BACKUP}"], directory=directory,
                                 stdout="/dev/null")
                peaks.append(r["peak_kib"])
            self.results["vorak_cmd_peak"] = (size, median(peaks))

    # ---- the filter with no terminal -----------------------------------------------------

    def run_filter_program(self, name, size):
        directory = self.run_dir(size)
        out = self.data / f"out-{name}-{size}.txt"
        if name == "vorak":
            self.fresh_list(size)
            os.sync()
            # The phase after the notice's pause: the first opens after 2 s without any.
            # Only the list is watched: the copy puts a new file in the backup's name, which
            # a watch set on that name before the run would not see opened. The filter opens
            # the list right after the backup.
            r = self.measure([self.vorak], watch=[directory / LIST],
                             directory=directory, stdout="/dev/null",
                             extra=["--after-idle", "2"])
            if not (r["exited"] == 1 and r["status"] == 0):
                raise RuntimeError(f"vorak on {size} ended with {r}")
        else:
            # Every program writes over an old file as big as the list, as VORAK writes over
            # the old list: shortening it costs the file system ~90 ms for 200 MB.
            source = self.fresh_input(name, size)
            shutil.copyfile(self.list_path(size), out)
            os.sync()
            # VORAK's filter begins after the notice's pause, with the machine quiet for 8 s;
            # the floor and grep begin after the same quiet spell (see run_measured.cpp).
            quiet = ["--quiet-before", str(NOTICE_PAUSE_S)]
            if name == "floor":
                r = self.measure([self.floor, source, out], watch=[source, out], extra=quiet)
            else:
                # The shell shortens the old output before grep starts, so grep's clock
                # starts at its open of the input and leaves the shortening out (the
                # report shows what it costs).
                r = self.measure(["sh", "-c", f"exec grep -a '^\\*' '{source}' > '{out}'"],
                                 watch=[source], extra=quiet)
        # The clock starts at the first of the opens that the work needs (for VORAK the
        # open of the backup, right after the pause) and stops when the process has been
        # reaped.
        if r["phase_ready"] == 0:
            raise RuntimeError(f"{name} on {size}: the opens of input and output were not seen")
        r["filter_ns"] = r["end"] - r["phase_begin"]
        r["whole_ns"] = r["end"] - r["start"]
        return r

    def shortening_cost(self, size):
        """What opening an old file as big as the list with O_TRUNC costs (median, ns)."""
        scratch = self.data / f"shorten-{size}.txt"
        costs = []
        for _ in range(3):
            shutil.copyfile(self.list_path(size), scratch)
            os.sync()
            began = time.monotonic_ns()
            os.close(os.open(scratch, os.O_WRONLY | os.O_TRUNC))
            costs.append(time.monotonic_ns() - began)
        scratch.unlink()
        return median(costs)

    def check_vorak_output(self, size):
        """VORAK's list must be the floor's kept lines plus the last line once more."""
        floor_out = self.data / f"out-floor-{size}.txt"
        got = (self.run_dir(size) / LIST).read_bytes()
        want = floor_out.read_bytes() + self.last_line[size]
        if got != want:
            self.notes.append(f"VORAK's list file on {size} differs from the expected kept lines"
                              f" ({len(got)} bytes, expected {len(want)}).")

    def bench_filter(self):
        programs = ["vorak", "floor", "grep"] if self.vorak_ok else ["floor", "grep"]
        table = {}
        for size in self.sizes:
            samples = self.interleaved(
                "filter", size, {p: (lambda p=p: self.run_filter_program(p, size)) for p in programs},
                "filter_ns")
            if self.vorak_ok:
                self.check_vorak_output(size)
            table[size] = samples
            self.results.setdefault("shortening", {})[size] = self.shortening_cost(size)
        self.results["filter"] = table

    # ---- the screen: a real 80 x 25 pane -------------------------------------------------

    def tmux(self, *args, capture=False):
        cmd = ["tmux", "-L", self.socket, "-f", str(self.tmux_conf)] + list(args)
        if capture:
            return subprocess.run(cmd, check=True, capture_output=True, text=True,
                                  errors="replace").stdout
        return subprocess.run(cmd, check=True, env=self.env)

    def start_tmux(self):
        self.socket = f"vorak-bench-{os.getpid()}"
        self.tmux_conf = self.data / "tmux.conf"
        self.tmux_conf.write_text("set -g status off\nset -g remain-on-exit on\n"
                                  "set -g escape-time 0\n")
        self.tmux("new-session", "-d", "-x", "80", "-y", "25", "-s", "bench", "sleep 86400")
        size = self.tmux("display", "-p", "-t", "bench", "#{pane_width}x#{pane_height}",
                         capture=True).strip()
        if size != "80x25":
            raise RuntimeError(f"the pane is {size}, not 80x25")

    def stop_tmux(self):
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], stderr=subprocess.DEVNULL)

    def pane_run(self, command, directory, ready=None, notice=False, pipe_to=None, timeout=300,
                 poll=0.01):
        """Starts `command` in the pane and, once it waits for the key (the ready file, or
        the notice on screen), sends one key; gives the result and the key's time."""
        result = self.data / "pane-result"
        for path in (result, ready):
            if path is not None and path.exists():
                path.unlink()
        runner = [str(self.runner), "--result", str(result)]
        if ready is not None:
            runner += ["--ready", str(ready), "--wait-key"]
        line = "exec env -u COMSPEC -u NO87 LC_ALL=C " + " ".join(
            shlex_quote(a) for a in runner + ["--"] + command)
        self.tmux("respawn-pane", "-k", "-t", "bench", "-c", str(directory), line)
        self.tmux("clear-history", "-t", "bench")
        deadline = time.monotonic() + 60
        while True:
            if time.monotonic() > deadline:
                raise RuntimeError("the pane never got ready: " +
                                   self.tmux("capture-pane", "-p", "-t", "bench", capture=True))
            if ready is not None and ready.exists():
                break
            if notice:
                screen = self.tmux("capture-pane", "-p", "-t", "bench", capture=True)
                if "VORAK IK" in screen and BACKUP in screen:
                    break
            time.sleep(poll)
        ready_seen = time.monotonic_ns()
        # Let the pause take its count of queued keys before the key comes.
        time.sleep(0.1)
        if pipe_to is not None:
            pipe_to.write_bytes(b"")
            self.tmux("pipe-pane", "-t", "bench", f"exec cat >> {shlex_quote(str(pipe_to))}")
            time.sleep(0.1)
        os.sync()
        key_sent = time.monotonic_ns()
        self.tmux("send-keys", "-t", "bench", "x")
        deadline = time.monotonic() + timeout
        while not result.exists():
            if time.monotonic() > deadline:
                raise RuntimeError("the pane run did not end")
            time.sleep(0.005)
        r = parse_result(result.read_text())
        r["key_sent"] = key_sent
        r["from_key_ns"] = r["end"] - key_sent
        r["ready_seen"] = ready_seen
        if pipe_to is not None:
            # The pipe closes when the pane's program has gone; wait until the file stops
            # growing.
            subprocess.run(["tmux", "-L", self.socket, "pipe-pane", "-t", "bench"],
                           stderr=subprocess.DEVNULL)
            last = -1
            while pipe_to.stat().st_size != last:
                last = pipe_to.stat().st_size
                time.sleep(0.3)
        return r

    def vorak_pane(self, size, pipe_to=None, poll=0.01):
        self.fresh_list(size)
        r = self.pane_run([str(self.vorak)], self.run_dir(size), notice=True, pipe_to=pipe_to,
                          poll=poll)
        if not (r["exited"] == 1 and r["status"] == 0):
            raise RuntimeError(f"vorak in the pane on {size} ended with {r}")
        return r

    def grep_pane(self, size, pipe_to=None):
        r = self.pane_run(["grep", "-a", "^\\*", str(self.list_path(size))], self.data,
                          ready=self.data / "pane-ready", pipe_to=pipe_to)
        r["key_latency_ns"] = r["key"] - r["key_sent"]
        return r

    def bench_screen(self):
        table = {}
        self.start_tmux()
        try:
            for size in self.sizes:
                table[size] = self.interleaved(
                    "screen", size, {"vorak": lambda: self.vorak_pane(size),
                                     "grep": lambda: self.grep_pane(size)}, "from_key_ns")
        finally:
            self.stop_tmux()
        self.results["screen"] = table

    def bench_bytes(self):
        table = {}
        self.start_tmux()
        try:
            for size in self.sizes:
                row = {}
                for name in ("vorak", "grep"):
                    capture = self.data / f"terminal-{name}-{size}.bytes"
                    if name == "vorak":
                        self.vorak_pane(size, pipe_to=capture)
                    else:
                        self.grep_pane(size, pipe_to=capture)
                    row[name] = capture.stat().st_size
                    log(f"bytes {size} {name}: {row[name]} bytes")
                table[size] = row
        finally:
            self.stop_tmux()
        self.results["bytes"] = table

    # ---- the profile of the filter loop --------------------------------------------------

    def bench_profile(self):
        size = self.sizes[-1]
        directory = self.run_dir(size)
        profile = {"size": size}
        if perf_works() and self.vorak_ok:
            fifo = self.data / "perf-control"
            if fifo.exists():
                fifo.unlink()
            os.mkfifo(fifo)
            perf_data = self.data / "perf-vorak.data"
            self.fresh_list(size)
            os.sync()
            # Sampling starts disabled; the runner enables it once the list is open after the
            # pause (the backup is opened just before it).
            run(["perf", "record", "-q", "-e", "cpu-clock", "-F", "20000", "-g", "-D", "-1",
                 "--control", f"fifo:{fifo}", "-o", str(perf_data), "--",
                 str(self.runner), "--detach", "--dir", str(directory), "--stdout", "/dev/null",
                 "--watch", str(directory / LIST),
                 "--perf-control", str(fifo), "--after-idle", "2", "--result",
                 str(self.data / "perf-result"), "--", str(self.vorak)],
                env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600)
            fifo.unlink()
            profile["vorak"] = perf_rows(perf_data, "vorak")
            profile["vorak_truncate"] = perf_inclusive(perf_data, "vorak", "do_truncate")
        if perf_works():
            perf_data = self.data / "perf-floor.data"
            shutil.copyfile(self.list_path(size), self.data / f"out-floor-{size}.txt")
            os.sync()
            run(["perf", "record", "-q", "-e", "cpu-clock", "-F", "20000", "-g", "-o", str(perf_data),
                 "--", str(self.floor), self.list_path(size), self.data / f"out-floor-{size}.txt"],
                env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600)
            profile["floor"] = perf_rows(perf_data, "vorak-bench-flo")
            profile["floor_truncate"] = perf_inclusive(perf_data, "vorak-bench-flo", "do_truncate")
        if self.vorak_ok and shutil.which("valgrind") and shutil.which("callgrind_annotate"):
            small = self.sizes[0]
            self.fresh_list(small)
            out = self.data / "callgrind.out"
            run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}",
                 "--toggle-collect=vorak::runStarFilter()", str(self.vorak)],
                cwd=self.run_dir(small), env=self.env, stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True,
                timeout=600)
            profile["callgrind"] = subprocess.run(
                ["callgrind_annotate", "--inclusive=no", str(out)], capture_output=True,
                text=True).stdout
            profile["callgrind_size"] = small
            # The loop's instructions per line of the list: a figure that does not depend
            # on what a system call costs on the machine.
            totals = re.search(r"^\s*([\d,]+)\s+\(100\.0%\)\s+PROGRAM TOTALS",
                               profile["callgrind"], re.M)
            instructions = int(totals.group(1).replace(",", "")) if totals else 0
            if instructions == 0:
                raise RuntimeError("callgrind counted nothing in vorak::runStarFilter()")
            profile["callgrind_instructions"] = instructions
            profile["callgrind_lines"] = self.list_path(small).read_bytes().count(b"\r\n")
        self.results["profile"] = profile

    # ---- the interpreter's copy against cp -----------------------------------------------

    def copy_dir(self, size):
        """A directory with a copy of the list that has been read, for the copies."""
        directory = self.data / f"copy-{size}"
        directory.mkdir(exist_ok=True)
        if not (directory / LIST).exists():
            shutil.copyfile(self.list_path(size), directory / LIST)
        return directory

    def run_copy(self, program, size, existing):
        directory = self.copy_dir(size)
        target = directory / "TARGET.BAK"
        if existing:
            shutil.copyfile(self.list_path(size), target)
        elif target.exists():
            target.unlink()
        (directory / LIST).read_bytes()
        os.sync()
        if program == "vorak-cmd":
            command = [self.vorak_cmd, "/C", f"copy {LIST} TARGET.BAK"]
        else:
            command = ["cp", LIST, "TARGET.BAK"]
        r = self.measure(command, directory=directory, stdout="/dev/null")
        if not (r["exited"] == 1 and r["status"] == 0):
            raise RuntimeError(f"{program} copy on {size} ended with {r}")
        if os.path.getsize(target) != os.path.getsize(self.list_path(size)):
            raise RuntimeError(f"{program} copy on {size} made {os.path.getsize(target)} bytes")
        r["copy_ns"] = r["end"] - r["start"]
        return r

    def bench_copy(self):
        """vorak-cmd's COPY of the list onto a new and onto an existing target, against cp
        doing the same, whole processes from their start to their reaping."""
        table = {}
        for size in self.sizes:
            table[size] = self.interleaved(
                "copy", size,
                {f"{program} {target}": (lambda p=program, t=target: self.run_copy(p, size, t == "existing"))
                 for target in ("new", "existing") for program in ("vorak-cmd", "cp")},
                "copy_ns")
        self.results["copy"] = table

    # ---- the whole job against sed -----------------------------------------------------

    def vorak_job(self, size):
        # The screen is looked at without a pause between captures.
        r = self.vorak_pane(size, poll=0)
        r["to_notice_ns"] = r["ready_seen"] - r["start"]
        r["job_ns"] = r["to_notice_ns"] + r["from_key_ns"]
        return r

    def sed_job(self, size):
        directory = self.data / f"sed-{size}"
        directory.mkdir(exist_ok=True)
        shutil.copyfile(self.list_path(size), directory / LIST)
        (directory / f"{LIST}.bak").write_bytes(b"")
        os.sync()
        r = self.measure(SED_JOB, directory=directory, stdout="/dev/null")
        if not (r["exited"] == 1 and r["status"] == 0):
            raise RuntimeError(f"sed on {size} ended with {r}")
        r["job_ns"] = r["end"] - r["start"]
        return r

    def bench_job(self):
        """The whole job in the pane without the pause: from VORAK's start to the notice on
        the screen, plus from the key to its end; against sed doing the same job into a
        real file."""
        table = {}
        self.start_tmux()
        try:
            for size in self.sizes:
                table[size] = self.interleaved(
                    "job", size, {"vorak": lambda: self.vorak_job(size), "sed": lambda: self.sed_job(size)},
                    "job_ns")
                sed_out = (self.data / f"sed-{size}" / LIST).read_bytes()
                if (self.run_dir(size) / LIST).read_bytes() != sed_out:
                    self.notes.append(f"VORAK's list file on {size} differs from sed's.")
        finally:
            self.stop_tmux()
        self.results["job"] = table

    # ---- the whole of it -------------------------------------------------------------------

    def main(self):
        self.make_inputs()
        self.vorak_ok, check = self.vorak_works()
        if not self.vorak_ok:
            self.notes.append(f"VORAK does not run yet (in an empty directory: {check}); "
                              "only the floor, grep and the baselines were measured.")
        if "memory" in self.only:
            self.bench_memory_baseline()
        if "filter" in self.only:
            self.bench_filter()
        if not shutil.which("tmux"):
            self.only -= {"screen", "bytes"}
            self.notes.append("tmux is not installed: no screen figures.")
        if self.vorak_ok and "screen" in self.only:
            self.bench_screen()
        if self.vorak_ok and "bytes" in self.only:
            self.bench_bytes()
        if "profile" in self.only:
            self.bench_profile()
        if self.vorak_ok and "copy" in self.only:
            self.bench_copy()
        if self.vorak_ok and "job" in self.only:
            self.bench_job()
        with open(self.data / "samples.json", "w") as f:
            json.dump({k: v for k, v in self.results.items() if k != "profile"}, f, indent=1)
        report = Report(self).text()
        (self.data / "results.md").write_text(report)
        print(report)


def shlex_quote(text):
    import shlex
    return shlex.quote(text)


SYSCALL_WRAPPERS = {"read", "write", "__GI___libc_read", "__GI___libc_write", "__libc_read",
                    "__libc_write", "__read", "__write", "__read_nocancel", "__write_nocancel",
                    "__GI___read_nocancel", "__GI___write_nocancel"}


def perf_rows(perf_data, comm):
    """The self samples by object and symbol: (percent, object, symbol)."""
    args = ["perf", "report", "-i", str(perf_data), "--stdio", "--sort", "dso,sym", "--comm", comm,
            "--no-children", "-g", "none", "--percent-limit", "0"]
    out = subprocess.run(args, capture_output=True, text=True).stdout
    rows = []
    for line in out.splitlines():
        m = re.match(r"^\s*([\d.]+)%\s+(\S+)\s+\[(.)\]\s+(.*)$", line)
        if m:
            rows.append((float(m.group(1)), m.group(2), m.group(4).strip()))
    return rows


def perf_inclusive(perf_data, comm, symbol):
    """The share of samples with `symbol` on the stack (its children included), in %."""
    args = ["perf", "report", "-i", str(perf_data), "--stdio", "--children", "--sort", "sym",
            "--comm", comm, "-g", "none", "--percent-limit", "0"]
    out = subprocess.run(args, capture_output=True, text=True).stdout
    for line in out.splitlines():
        m = re.match(r"^\s*([\d.]+)%\s+([\d.]+)%\s+\[.\]\s+(\S+)", line)
        if m and m.group(3) == symbol:
            return float(m.group(1))
    return 0.0


def syscall_share(rows):
    """The share of samples in the system calls: in the kernel, or in the C library's
    read and write wrappers (where a sample lands on the instruction that enters the
    kernel); the rest is the program's own work."""
    total = sum(r[0] for r in rows) or 1.0
    kernel = sum(r[0] for r in rows if r[1] == "[kernel.kallsyms]")
    wrappers = sum(r[0] for r in rows if r[1] != "[kernel.kallsyms]" and r[2] in SYSCALL_WRAPPERS)
    return kernel / total, wrappers / total


def perf_works():
    if not shutil.which("perf"):
        return False
    probe = subprocess.run(["perf", "stat", "-e", "cpu-clock", "true"], capture_output=True,
                           text=True)
    return probe.returncode == 0 and "not supported" not in probe.stderr


def machine():
    model = ""
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    return {"nproc": os.cpu_count(), "cpu": model, "kernel": platform.release(),
            "tmux": subprocess.run(["tmux", "-V"], capture_output=True, text=True).stdout.strip(),
            "grep": subprocess.run(["grep", "-V"], capture_output=True,
                                   text=True).stdout.splitlines()[0]}


class Report:
    def __init__(self, bench):
        self.b = bench
        self.r = bench.results
        self.lines = []

    def add(self, text=""):
        self.lines.append(text)

    def goal(self, ok):
        return "met" if ok else "**missed**"

    def text(self):
        m = machine()
        self.add(f"Machine: {m['nproc']} CPUs, {m['cpu']}, Linux {m['kernel']}; {m['tmux']}; "
                 f"{m['grep']}. Rounds: {self.b.rounds}, medians, interleaved. "
                 f"{time.strftime('%Y-%m-%d')}.")
        self.add()
        if "filter" in self.r:
            self.filter_table()
        if "callgrind_instructions" in self.r.get("profile", {}):
            self.instructions_table()
        if "screen" in self.r:
            self.screen_table()
        if "bytes" in self.r:
            self.bytes_table()
        if "copy" in self.r:
            self.copy_table()
        if "job" in self.r:
            self.job_table()
        self.memory_table()
        if "profile" in self.r:
            self.profile_text()
        for note in self.b.notes:
            self.add(f"Note: {note}")
        return "\n".join(self.lines) + "\n"

    def filter_table(self):
        self.add("Filter with no terminal (from the first open of input or output to the end of the process; ms):")
        self.add()
        self.add("| list | VORAK | floor | grep > file | VORAK / floor | VORAK / grep | goal |")
        self.add("|---|---:|---:|---:|---:|---:|---|")
        for size, samples in self.r["filter"].items():
            med = {p: median([s["filter_ns"] for s in v]) for p, v in samples.items()}
            v, f, g = med.get("vorak"), med["floor"], med["grep"]
            vf = v / f if v else None
            goal = ""
            if size == "200MB" and vf is not None:
                goal = f"<= 1.1 x floor: {self.goal(vf <= 1.1)}"
            self.add(f"| {size} | {fmt_ms(v)} | {fmt_ms(f)} | {fmt_ms(g)} | {fmt_ratio(vf)} | "
                     f"{fmt_ratio(v / g if v else None)} | {goal} |")
        self.add()
        for size, cost in self.r.get("shortening", {}).items():
            self.add(f"Opening the old {size} file with O_TRUNC costs {fmt_ms(cost)} ms: in the "
                     f"VORAK and floor columns, not in grep's (its shell does it first).")
        self.add()
        self.add("CPU time of the floor and grep in the same runs (user + system; ms; VORAK's "
                 "whole process also holds the copy before the pause, see the profile):")
        self.add()
        self.add("| list | program | user | system | system share |")
        self.add("|---|---|---:|---:|---:|")
        for size, samples in self.r["filter"].items():
            for name, runs in samples.items():
                if name == "vorak":
                    continue
                u = median([s["user_us"] for s in runs]) / 1e3
                s_ = median([s["system_us"] for s in runs]) / 1e3
                self.add(f"| {size} | {name} | {u:.1f} | {s_:.1f} | {100 * s_ / (u + s_):.0f} % |")
        self.add()

    def instructions_table(self):
        p = self.r["profile"]
        instructions, lines = p["callgrind_instructions"], p["callgrind_lines"]
        per_line = instructions / lines
        self.add("The filter loop's own work, whatever a system call costs (callgrind, user "
                 "space only, inside vorak::runStarFilter()):")
        self.add()
        self.add("| list | instructions | lines | per line |")
        self.add("|---|---:|---:|---:|")
        self.add(f"| {p['callgrind_size']} | {instructions:,} | {lines:,} | {per_line:.0f} |")
        self.add()

    def screen_table(self):
        self.add("Whole run in an 80 x 25 tmux pane (from the key to the end of the process; ms):")
        self.add()
        self.add("| list | VORAK | grep into the pane | VORAK / grep | goal | VORAK filter, no terminal |")
        self.add("|---|---:|---:|---:|---|---:|")
        for size, samples in self.r["screen"].items():
            v = median([s["from_key_ns"] for s in samples["vorak"]])
            g = median([s["from_key_ns"] for s in samples["grep"]])
            limit = 0.4 if size == "2MB" else 0.3
            nt = None
            if "filter" in self.r and "vorak" in self.r["filter"].get(size, {}):
                nt = median([s["filter_ns"] for s in self.r["filter"][size]["vorak"]])
            self.add(f"| {size} | {fmt_ms(v)} | {fmt_ms(g)} | {fmt_ratio(v / g)} | "
                     f"<= {limit} x grep: {self.goal(v / g <= limit)} | {fmt_ms(nt)} |")
        latency = [s["key_latency_ns"] for samples in self.r["screen"].values()
                   for s in samples["grep"]]
        self.add()
        self.add(f"Key latency (tmux send-keys to the byte's arrival, median): "
                 f"{ms(median(latency)):.1f} ms, in both columns alike.")
        self.add()

    def bytes_table(self):
        self.add("Bytes sent to the terminal from the key on (tmux pipe-pane):")
        self.add()
        self.add("| list | kept lines | VORAK bytes | per kept line | grep bytes | per kept line |")
        self.add("|---|---:|---:|---:|---:|---:|")
        for size, row in self.r["bytes"].items():
            kept = self.b.kept[size]
            self.add(f"| {size} | {kept} | {row['vorak']} | {row['vorak'] / kept:.2f} | "
                     f"{row['grep']} | {row['grep'] / kept:.2f} |")
        self.add()

    def copy_table(self):
        self.add("vorak-cmd's COPY against cp (the whole process, from its start to its reaping; ms; "
                 "peak KiB):")
        self.add()
        self.add("| list | target | vorak-cmd | cp | vorak-cmd / cp | goal | vorak-cmd peak | cp peak |")
        self.add("|---|---|---:|---:|---:|---|---:|---:|")
        for size, samples in self.r["copy"].items():
            for target in ("new", "existing"):
                v = median([s["copy_ns"] for s in samples[f"vorak-cmd {target}"]])
                c = median([s["copy_ns"] for s in samples[f"cp {target}"]])
                vp = median([s["peak_kib"] for s in samples[f"vorak-cmd {target}"]])
                cp = median([s["peak_kib"] for s in samples[f"cp {target}"]])
                goal = ""
                if size == "200MB":
                    goal = f"<= 1.10 x cp, peak < 4096 KiB: {self.goal(v / c <= 1.10 and vp < 4096)}"
                self.add(f"| {size} | {target} | {fmt_ms(v)} | {fmt_ms(c)} | {fmt_ratio(v / c)} | "
                         f"{goal} | {vp:.0f} | {cp:.0f} |")
        self.add()

    def job_table(self):
        self.add("The whole job, the pause left out: VORAK in the pane from its start to the notice "
                 "on screen plus from the key to its end, against `" + " ".join(SED_JOB) +
                 "` (LC_ALL=C, no terminal); ms:")
        self.add()
        self.add("| list | VORAK to the notice | VORAK from the key | VORAK job | sed | VORAK / sed | goal |")
        self.add("|---|---:|---:|---:|---:|---:|---|")
        for size, samples in self.r["job"].items():
            pre = median([s["to_notice_ns"] for s in samples["vorak"]])
            post = median([s["from_key_ns"] for s in samples["vorak"]])
            job = median([s["job_ns"] for s in samples["vorak"]])
            sed = median([s["job_ns"] for s in samples["sed"]])
            goal = f"<= 1.20 x sed: {self.goal(job / sed <= 1.20)}" if size == "200MB" else ""
            self.add(f"| {size} | {fmt_ms(pre)} | {fmt_ms(post)} | {fmt_ms(job)} | {fmt_ms(sed)} | "
                     f"{fmt_ratio(job / sed)} | {goal} |")
        self.add()

    def memory_table(self):
        rows = []
        if "min_rss" in self.r:
            for linking, peak in self.r["min_rss"].items():
                rows.append((f"minimal C++ program, {linking} linking", "-", peak))
        if "vorak_cmd_peak" in self.r:
            size, peak = self.r["vorak_cmd_peak"]
            rows.append(("vorak-cmd copy", size, peak))
        for section, label in (("filter", "no terminal"), ("screen", "in the pane")):
            for size, samples in self.r.get(section, {}).items():
                for name, runs in samples.items():
                    rows.append((f"{name}, {label}", size, median([s["peak_kib"] for s in runs])))
                    if name == "vorak":
                        rows.append((f"whole run with the interpreter (wait4), {label}", size,
                                     median([s["rusage_maxrss_kib"] for s in runs])))
        if not rows:
            return
        self.add("Peak resident size (VmHWM at the exit of the program itself; KiB):")
        self.add()
        self.add("| program | list | peak KiB |")
        self.add("|---|---|---:|")
        for name, size, peak in rows:
            self.add(f"| {name} | {size} | {peak:.0f} |")
        self.add()
        for section, label in (("filter", "no terminal"), ("screen", "in the pane")):
            table = self.r.get(section, {})
            if "2MB" in table and "200MB" in table and "vorak" in table["2MB"]:
                small = median([s["peak_kib"] for s in table["2MB"]["vorak"]])
                large = median([s["peak_kib"] for s in table["200MB"]["vorak"]])
                growth = large / small - 1
                ok = growth <= 0.10 and large < 4096
                self.add(f"VORAK {label}: 200 MB peak {large:.0f} KiB vs 2 MB {small:.0f} KiB "
                         f"({100 * growth:+.1f} %); goal within 10 % and under 4096 KiB: "
                         f"{self.goal(ok)}.")
        self.add()

    def profile_text(self):
        p = self.r["profile"]
        for name in ("vorak", "floor"):
            if name not in p:
                continue
            rows = p[name]
            kernel, wrappers = syscall_share(rows)
            truncate = p.get(f"{name}_truncate", 0.0) / 100
            what = "VORAK's filter (from both files open to the end)" if name == "vorak" else \
                "the floor (whole process)"
            self.add(f"Profile of {what} on {p['size']} (perf, cpu-clock samples): "
                     f"{100 * (kernel + wrappers):.0f} % in the system calls "
                     f"({100 * kernel:.0f} % in the kernel, {100 * wrappers:.0f} % in the C "
                     f"library's read/write wrappers; of the whole, {100 * truncate:.0f} % "
                     f"shortening the old output file), {100 * (1 - kernel - wrappers):.0f} % "
                     f"in the program's own work. Without the shortening: "
                     f"{100 * (kernel + wrappers - truncate) / (1 - truncate):.0f} % system "
                     f"calls, {100 * (1 - kernel - wrappers) / (1 - truncate):.0f} % own work. "
                     f"Top symbols (self):")
            self.add()
            self.add("```")
            for pct, dso, sym in rows[:20]:
                self.add(f"{pct:6.2f} %  {dso:24} {sym}")
            self.add("```")
            self.add()
        if "callgrind" in p:
            self.add(f"Instructions inside runStarFilter, user space only (callgrind, "
                     f"{p['callgrind_size']} list, self cost per function):")
            self.add()
            self.add("```")
            keep = []
            for line in p["callgrind"].splitlines():
                if re.match(r"^\s*[\d,]+ ", line):
                    keep.append(line.rstrip())
            self.lines.extend(keep[:20])
            self.add("```")
            self.add()


def fmt_ms(nanos):
    return "-" if nanos is None else f"{nanos / 1e6:.1f}"


def fmt_ratio(value):
    return "-" if value is None else f"{value:.3f}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=str(ROOT / "build-bench"))
    parser.add_argument("--data", default=str(ROOT / "bench" / "data"))
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--sizes", default="2MB,200MB")
    parser.add_argument("--only", default="", help="comma-separated: " + ",".join(SECTIONS))
    Bench(parser.parse_args()).main()


if __name__ == "__main__":
    main()
