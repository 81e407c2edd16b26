"""The crash checker (scripts/crash-check.sh): records a whole run of a program that
backs up and rewrites PI8ABC.ULS, makes every directory a power loss during it could
leave (the crash model at the top of scripts/crash-check.sh), runs the program again on
each, and checks that nothing is lost.

    crash-check.sh [--scenario first-run|old-backup|all] [--lines N] [--jobs N]
                   [--keep] [--show N] [--next-runs [N]] [PROGRAM [ARGUMENTS...]]

PROGRAM defaults to build/vorak. Exit status: 0 when every state passes, 1 when one
fails, 2 when the check itself could not be made.
"""

import argparse
import concurrent.futures
import os
import shutil
import sys
import tempfile
from dataclasses import dataclass
from pathlib import Path

from checks import BACKUP, LIST, Texts, check_run, check_state
from checks import CONFIG as CONFIG_FILE
from fsmodel import UnmodelledFile, materialize, snapshot
from record import RecordError, record_run
from runner import KEY_INTERVAL_S, run_in_terminal
from states import bound, crash_states, state_key

HERE = Path(__file__).resolve().parent
SCRIPT = HERE.parent / "crash-check.sh"
CONFIG = b"AX25 MYCALL pe1xyz\r\nHOMEBBS pi8abc\r\n"
SCENARIOS = {
    "first-run": "the first run: no backup yet",
    "old-backup": "a backup from an earlier run in place",
}


class CheckError(Exception):
    """The check could not be made."""


def say(text=""):
    print(text, flush=True)


def crash_model_text():
    """The crash model, as the top of scripts/crash-check.sh states it."""
    lines, inside = [], False
    for line in SCRIPT.read_text().splitlines():
        if line.startswith("# ---- crash model"):
            inside = True
        elif line.startswith("# ---- end of the crash model"):
            break
        elif inside:
            lines.append(line[2:] if line.startswith("# ") else line.lstrip("#"))
    return "\n".join(lines)


def sample_list(lines):
    """A list of `lines` lines in DOS form: two of three kept (they begin with '*'),
    and a last line that is dropped, so the filter's last-line rule shows."""
    text = b""
    for i in range(lines - 1):
        if i % 3 == 2:
            text += b"PA%03d  dropped: heard once\r\n" % i
        else:
            text += b"*PE%03d  kept: station number %03d of the list\r\n" % (i, i)
    return text + b"PD9ZZZ  last heard yesterday\r\n"


def older_backup():
    return b"*PE000  an older list\r\nPD9ZZZ  last heard last week\r\n"


def environment(traced):
    """The programs' environment: a plain one, with the sanitizers' settings carried
    over (LeakSanitizer cannot run under ptrace, so not while recorded)."""
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": os.environ.get("HOME", "/"),
           "TERM": "xterm-256color", "LANG": "C.UTF-8"}
    for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
        if name in os.environ:
            env[name] = os.environ[name]
    if traced:
        env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "detect_leaks=0"]))
    return env


def host_directory(path, list_bytes, backup_bytes):
    os.makedirs(path)
    for name, data in ((CONFIG_FILE, CONFIG), (LIST, list_bytes), (BACKUP, backup_bytes)):
        if data is not None:
            with open(os.path.join(path, os.fsdecode(name)), "wb") as f:
                f.write(data)
    return os.path.realpath(path)


@dataclass
class Checked:
    """One distinct state, the run on it and what was found wrong."""

    number: str  # "12", or "12.3" for state 3 of a power loss in the run on state 12
    ways: list  # how the model reaches it, in words
    state: object
    before: dict
    outcome: object
    after: dict
    problems: list


def distinct_states(record):
    """The distinct states of `record`, each with every way to it; and how many the
    model made."""
    distinct = {}
    made = 0
    for state in crash_states(record):
        made += 1
        key = state_key(state.tree)
        if key in distinct:
            distinct[key][1].append(state.how)
        else:
            distinct[key] = (state, [state.how])
    return list(distinct.values()), made


def run_states(program, states, texts, directory, options, prefix=""):
    """Makes each state in a directory of its own, runs the program on it and checks
    both; the results in order."""

    def run_state(number, state, ways):
        place = os.path.join(directory, number)
        os.makedirs(place)
        materialize(state.tree, place)
        before = snapshot(place).view()
        if before != state.tree.view():
            raise CheckError(f"state {number} could not be made in {place}")
        problems = check_state(before, texts)
        outcome = run_in_terminal(program, place, environment(False))
        after = snapshot(place).view()
        problems += check_run(before, outcome, after, texts)
        if not options.keep:
            shutil.rmtree(place)
        return Checked(number, ways, state, before, outcome, after, problems)

    with concurrent.futures.ThreadPoolExecutor(max_workers=options.jobs) as pool:
        jobs = [pool.submit(run_state, f"{prefix}{n}", state, ways)
                for n, (state, ways) in enumerate(states, 1)]
        return [job.result() for job in jobs]


def check_next_runs(program, results, texts, directory, options):
    """A power loss during the next run on each state that holds a cut list and that
    the next run changed: the failed states of those runs, and how many were run."""
    cut = [r for r in results
           if not r.problems and r.before.get(LIST) not in (texts.old, texts.result) and r.after != r.before]
    found = len(cut)
    if 0 < options.next_runs < found:
        # As many as asked for, spread from the first of them to the last.
        last = found - 1
        picks = sorted({round(i * last / max(1, options.next_runs - 1)) for i in range(options.next_runs)})
        cut = [cut[i] for i in picks]
    say(f"a power loss during the next run, on {len(cut)} of the {found} passed states with a cut "
        "list that the run changed:")
    failures = []
    count = 0
    for parent in cut:
        place = os.path.join(directory, parent.number)
        recorded = os.path.join(place, "record")
        os.makedirs(recorded)
        materialize(parent.state.tree, recorded)
        record = record_run(program, recorded, environment(True), os.path.join(place, "strace.log"))
        states, made = distinct_states(record)
        results = run_states(program, states, texts, os.path.join(place, "states"), options, f"{parent.number}.")
        for result in results:
            result.ways = [f"state {parent.number} ({parent.ways[0]}), then in the next run "
                           f"({len(record.calls)} calls): {way}" for way in result.ways]
        failed = [r for r in results if r.problems]
        say(f"  state {parent.number}: the next run made {len(record.calls)} calls, {made} states, "
            f"{len(states)} distinct, {len(failed)} failed")
        failures += failed
        count += len(states)
    return failures, count


def report(failures, texts, options):
    for shown, failure in enumerate(failures):
        if shown == options.show:
            say(f"... and {len(failures) - shown} more failed states (--show to see more)")
            break
        ways = failure.ways
        say(f"FAIL state {failure.number}: {ways[0]}" +
            (f" (and {len(ways) - 1} more ways to it)" if len(ways) > 1 else ""))
        say(f"    the state:  {texts.describe_tree(failure.before)}")
        say(f"    the run:    {failure.outcome.describe()}")
        say(f"    after it:   {texts.describe_tree(failure.after)}")
        for problem in failure.problems:
            say(f"    found:      {problem}")
    kinds = {}
    for failure in failures:
        for problem in failure.problems:
            kind = problem.split(":", 1)[0]
            kinds[kind] = kinds.get(kind, 0) + 1
    for kind, count in sorted(kinds.items(), key=lambda item: -item[1]):
        say(f"  {count:4d} states: {kind}")


def check_scenario(scenario, program, options, scratch):
    """Records, builds and runs the states of one scenario; the number of failed
    states."""
    say(f"==== {SCENARIOS[scenario]} ({scenario}): {' '.join(program)}")
    old = sample_list(options.lines)
    older = older_backup() if scenario == "old-backup" else None
    recorded = host_directory(os.path.join(scratch, scenario, "record"), old, older)
    record = record_run(program, recorded, environment(True), os.path.join(scratch, scenario, "strace.log"))
    after = snapshot(recorded).view()
    if record.outcome.status != 0 or after.get(BACKUP) != old:
        raise CheckError(f"the run to record did not do the whole job: {record.outcome.describe()}; "
                         f"{BACKUP.decode()} {'holds the old list' if after.get(BACKUP) == old else 'does not hold the old list'}")
    result = after.get(LIST)

    again_dir = host_directory(os.path.join(scratch, scenario, "again"), result, old)
    again = run_in_terminal(program, again_dir, environment(False))
    again_view = snapshot(again_dir).view()
    if again.status != 0 or again_view.get(BACKUP) != result:
        raise CheckError(f"a run on the complete result did not do the whole job: {again.describe()}")
    texts = Texts(old=old, result=result, result_again=again_view.get(LIST), older_backup=older)

    say(f"the list: {len(old)} bytes, the complete result: {len(result)} bytes")
    say(f"the record: {len(record.calls)} calls that change the directory or make it durable")
    for i, call in enumerate(record.calls, 1):
        say(f"  {i:3d}  {call.where}")
    states, made = distinct_states(record)
    say(f"states: {made} made at {len(record.calls) + 1} points (the model allows at most "
        f"{bound(record)}), {len(states)} distinct, each run once")
    results = run_states(program, states, texts, os.path.join(scratch, scenario, "states"), options)
    failures = [r for r in results if r.problems]
    total = len(results)
    if options.next_runs is not None:
        more, count = check_next_runs(program, results, texts, os.path.join(scratch, scenario, "next"), options)
        failures += more
        total += count
    report(failures, texts, options)
    say(f"crash-check: {scenario}: {len(failures)} of {total} distinct states failed")
    return len(failures)


def main(argv):
    parser = argparse.ArgumentParser(prog="crash-check.sh", description=__doc__.split("\n\n")[0])
    parser.add_argument("--scenario", choices=list(SCENARIOS) + ["all"], default="all")
    parser.add_argument("--lines", type=int, default=60, help="lines of the sample list (default 60)")
    parser.add_argument("--jobs", type=int, default=min(4, os.cpu_count() or 1))
    parser.add_argument("--keep", action="store_true", help="keep the scratch directories")
    parser.add_argument("--show", type=int, default=20, help="failed states shown in full (default 20)")
    parser.add_argument("--next-runs", type=int, nargs="?", const=0, default=None, metavar="N",
                        help="also a power loss at every point of the next run (the recovery) on "
                             "each state with a cut list, or on N of them spread over the run")
    parser.add_argument("program", nargs=argparse.REMAINDER,
                        help="the program and its arguments (default: build/vorak)")
    options = parser.parse_args(argv)
    program = options.program or [str(HERE.parent.parent / "build" / "vorak")]
    if program[0] == "--":
        program = program[1:]
    program[0] = os.path.realpath(program[0])
    if not os.access(program[0], os.X_OK):
        say(f"crash-check: {program[0]}: not an executable program")
        return 2
    for tool in ("strace", "setsid"):
        if shutil.which(tool) is None:
            say(f"crash-check: {tool} is needed (packages.txt, the test group)")
            return 2

    say("crash-check: the crash model")
    say(crash_model_text())
    say(f"(each run in a terminal of its own, a key typed every {int(KEY_INTERVAL_S * 1000)} ms)")
    scenarios = list(SCENARIOS) if options.scenario == "all" else [options.scenario]
    scratch = tempfile.mkdtemp(prefix="crash-check-")
    failed = 0
    try:
        for scenario in scenarios:
            failed += check_scenario(scenario, program, options, scratch)
    except (CheckError, RecordError, UnmodelledFile) as error:
        say(f"crash-check: the check could not be made: {error}")
        return 2
    finally:
        if options.keep:
            say(f"crash-check: the scratch directories are kept in {scratch}")
        else:
            shutil.rmtree(scratch, ignore_errors=True)
    say(f"crash-check: {'every state passed' if not failed else f'{failed} failed states'}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
