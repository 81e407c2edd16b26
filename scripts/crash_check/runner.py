"""The runner of the crash checker: runs a program as a user at a terminal would, in a
pseudo-terminal of its own, with a key typed every few milliseconds, so that a pause
that waits for a key ends at once and a prompt is answered; standard error is kept
apart.
"""

import fcntl
import os
import select
import signal
import struct
import subprocess
import termios
import time
from dataclasses import dataclass

# How often a key is typed while the program runs.
KEY_INTERVAL_S = 0.02


@dataclass
class Outcome:
    """How a run ended."""

    status: int  # the exit status, or -N for an end by signal N
    stderr: bytes
    timed_out: bool = False

    def describe(self):
        if self.timed_out:
            how = "did not end in time (killed)"
        elif self.status < 0:
            how = f"ended by signal {-self.status}"
        else:
            how = f"status {self.status}"
        if self.stderr:
            return f"{how}, standard error: {self.stderr.decode('utf-8', 'backslashreplace').strip()!r}"
        return f"{how}, nothing on standard error"


def run_in_terminal(argv, cwd, env, timeout_s=60.0):
    """Runs `argv` in `cwd` with the environment `env`, its standard input and output a
    new 80 x 25 pseudo-terminal that is its controlling terminal (util-linux's
    `setsid --ctty`), until it ends; a run that outlasts `timeout_s` is killed."""
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    try:
        process = subprocess.Popen(
            ["setsid", "--ctty", "--wait"] + list(argv),
            cwd=cwd,
            env=env,
            stdin=slave,
            stdout=slave,
            stderr=subprocess.PIPE,
            close_fds=True,
        )
    finally:
        os.close(slave)
    stderr = bytearray()
    deadline = time.monotonic() + timeout_s
    next_key = time.monotonic()
    timed_out = False
    streams = [master, process.stderr.fileno()]
    try:
        while streams:
            ready, _, _ = select.select(streams, [], [], KEY_INTERVAL_S)
            for stream in ready:
                try:
                    chunk = os.read(stream, 65536)
                except OSError:  # the terminal's other side is gone
                    chunk = b""
                if stream != master:
                    stderr += chunk
                if not chunk:
                    streams.remove(stream)
            if process.poll() is not None and master in streams:
                # What the terminal still holds is read until it is empty.
                if not select.select([master], [], [], 0)[0]:
                    streams.remove(master)
                continue
            now = time.monotonic()
            if now >= deadline and not timed_out:
                timed_out = True
                # The program's own session: setsid made it the group's leader.
                os.killpg(process.pid, signal.SIGKILL)
            if now >= next_key and process.poll() is None:
                try:
                    os.write(master, b"x")
                except OSError:
                    pass
                next_key = now + KEY_INTERVAL_S
    finally:
        os.close(master)
        process.stderr.close()
    status = process.wait()
    return Outcome(status=status, stderr=bytes(stderr), timed_out=timed_out)
