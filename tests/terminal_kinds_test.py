#!/usr/bin/python3
"""Whole runs of vorak on every kind of terminal its users have.

Each section is one ctest test:

  kinds    ptys of 80 x 25 with TERM xterm-256color, linux, screen, vt100, vt220, dumb and
           none, each in the locales C.UTF-8, C and en_US.ISO-8859-1 (made with localedef
           in a private LOCPATH, so that the test runs as any user)
  sizes    tmux panes of 60 x 20, 80 x 24, 80 x 25 and 132 x 43
  stop     kill -STOP and fg under an interactive bash in a pane, and kill -CONT while
           the job is in the background
  resize   the pane resized during the notice and during the filter
  slow     a pty set to B9600 and read at 9600 baud: the notice's time on the screen and
           the break's delay

Every row checks what the screen shows (pyte on the pty's bytes, or tmux's capture), the
bytes that no terminal of that kind may receive, the terminal's modes after the end and
the list's bytes.

  terminal_kinds_test.py SECTION VORAK_BINARY WORK_DIRECTORY
"""

import fcntl
import os
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time

import pyte

CONFIG = b"AX25 MYCALL xyz\r\nHOMEBBS abcbbs\r\n"
# Code page 437 text as a DOS host writes it: u-umlaut, double and single box drawing,
# and the glyphs whose UTF-8 forms hold bytes of 80h-9Fh (DCS, CSI, IND, NEL).
EIGHT_BIT = b"M\x81ller \xc9\xcd\xcd\xbb \xbf\xa9\xde\xbe\x8e\xdc\xe7\x8f"
CP437_SHOWN = "Müller ╔══╗ ┐⌐▐╛Ä▄τÅ"
LATIN1_SHOWN = "Müller +--+ +??+Ä??Å"
ASCII_SHOWN = "M?ller +--+ +??+????"

failures = []


def check(condition, what):
    """Notes a failed check; the section goes on to the rest."""
    if not condition:
        failures.append(what)
        print("FAILED: " + what, flush=True)
    return condition


def host_files(directory, kept, dropped_every=3, eight_bit=True):
    """REVODER.CFG and a list ABCBBS.ULS of `kept` kept lines; gives the filtered list."""
    lines = []
    result = []
    for number in range(kept):
        line = b"*PE%05d kept line %05d of %05d" % (number, number, kept)
        if eight_bit and number % 2 == 0:
            line += b" " + EIGHT_BIT
        lines.append(line)
        result.append(line)
        if number % dropped_every == dropped_every - 1:
            lines.append(b"PA%05d dropped" % number)
    lines.append(b"PD2MNO the last line")
    result.append(b"PD2MNO the last line")
    with open(os.path.join(directory, "REVODER.CFG"), "wb") as out:
        out.write(CONFIG)
    with open(os.path.join(directory, "ABCBBS.ULS"), "wb") as out:
        out.write(b"".join(line + b"\r\n" for line in lines))
    return b"".join(line + b"\r\n" for line in result)


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


class PtyRun:
    """vorak on a pty of our own: every byte it sends, with the time it was read."""

    def __init__(self, argv, directory, env, rows=25, columns=80, speed=None):
        self.master, self.slave = os.openpty()
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
        if speed is not None:
            attributes = termios.tcgetattr(self.slave)
            attributes[4] = attributes[5] = speed
            termios.tcsetattr(self.slave, termios.TCSANOW, attributes)
        self.modes_before = termios.tcgetattr(self.slave)
        self.chunks = []  # (time, bytes)
        self.start = time.monotonic()
        self.pid = os.fork()
        if self.pid == 0:
            try:
                os.setsid()
                fcntl.ioctl(self.slave, termios.TIOCSCTTY, 0)
                for fd in (0, 1, 2):
                    os.dup2(self.slave, fd)
                os.chdir(directory)
                os.execve(argv[0], argv, env)
            finally:
                os._exit(127)
        self.status = None

    def data(self):
        return b"".join(chunk for _, chunk in self.chunks)

    def pump(self, seconds, limit=None, until=None):
        """Reads for up to `seconds`, at most `limit` bytes a second when given, until
        `until(self)` holds; true when it did."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if until is not None and until(self):
                return True
            if self.status is None:
                pid, status = os.waitpid(self.pid, os.WNOHANG)
                if pid == self.pid:
                    self.status = status
            ready, _, _ = select.select([self.master], [], [], 0.02)
            if ready:
                size = 4096 if limit is None else max(1, int(limit * 0.02))
                try:
                    chunk = os.read(self.master, size)
                except OSError:
                    chunk = b""
                if chunk:
                    self.chunks.append((time.monotonic(), chunk))
                    if limit is not None:
                        time.sleep(len(chunk) / limit)
                elif self.status is not None:
                    return until is not None and until(self)
            elif self.status is not None:
                return until is not None and until(self)
        return until is not None and until(self)

    def send(self, data):
        os.write(self.master, data)

    def wait_end(self, seconds=30, limit=None):
        self.pump(seconds, limit, until=lambda run: run.status is not None)
        # What is still on its way to the reader, until the line is quiet.
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            before = len(self.chunks)
            self.pump(0.4, limit)
            if len(self.chunks) == before:
                break
        return self.status

    def modes_after(self):
        return termios.tcgetattr(self.slave)

    def close(self):
        if self.status is None:
            try:
                os.kill(self.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            os.waitpid(self.pid, 0)
        os.close(self.master)
        os.close(self.slave)


def screen_of(data, rows, columns, utf8):
    """What a terminal shows after `data`, row by row (pyte)."""
    screen = pyte.Screen(columns, rows)
    if utf8:
        stream = pyte.ByteStream(screen)
        stream.feed(data)
    else:
        stream = pyte.Stream(screen)
        stream.feed(data.decode("latin-1"))
    return screen.display


def shown(rows):
    return "\n".join("|" + row.rstrip() for row in rows)


def make_latin1_locale(work):
    """en_US.ISO-8859-1 in a LOCPATH of the test's own; None where it cannot be made."""
    locpath = os.path.join(work, "locales")
    os.makedirs(locpath, exist_ok=True)
    target = os.path.join(locpath, "en_US.ISO-8859-1")
    if not os.path.isdir(target):
        made = subprocess.run(["localedef", "-i", "en_US", "-f", "ISO-8859-1", target],
                              capture_output=True)
        if not os.path.isdir(target):
            print("cannot make en_US.ISO-8859-1: " + made.stderr.decode(errors="replace"))
            return None
    return locpath


def base_environment():
    env = {"PATH": "/usr/bin:/bin", "HOME": os.environ.get("HOME", "/tmp")}
    return env


# ---- kinds -------------------------------------------------------------------------

# What each kind of terminal may never receive, besides the codeset's rules.
KINDS = {
    "xterm-256color": {"colours": 256, "cursor_hiding": True, "addressable": True},
    "linux": {"colours": 8, "cursor_hiding": True, "addressable": True},
    "screen": {"colours": 8, "cursor_hiding": True, "addressable": True},
    "vt100": {"colours": 0, "cursor_hiding": False, "addressable": True},
    "vt220": {"colours": 0, "cursor_hiding": True, "addressable": True},
    "dumb": {"colours": 0, "cursor_hiding": False, "addressable": False},
    None: {"colours": 0, "cursor_hiding": False, "addressable": False},
}


def sgr_parameters(data):
    """Every parameter of every SGR sequence in `data`."""
    parameters = []
    at = 0
    while True:
        at = data.find(b"\x1b[", at)
        if at < 0:
            return parameters
        end = at + 2
        while end < len(data) and (data[end] < 0x40 or data[end] > 0x7E):
            end += 1
        if end < len(data) and data[end:end + 1] == b"m":
            for p in data[at + 2:end].split(b";"):
                parameters.append(int(p) if p.isdigit() else 0)
        at = end


def kinds(vorak, work):
    locpath = make_latin1_locale(work)
    locales = [("C.UTF-8", True), ("C", False)]
    if locpath is not None:
        locales.append(("en_US.ISO-8859-1", False))
    else:
        check(False, "en_US.ISO-8859-1 could not be made with localedef")
    for term, kind in KINDS.items():
        for lang, utf8 in locales:
            name = "TERM=%s LANG=%s" % (term if term is not None else "(unset)", lang)
            directory = tempfile.mkdtemp(dir=work)
            expected = host_files(directory, 6)
            env = base_environment()
            env["LANG"] = lang
            if lang == "en_US.ISO-8859-1":
                env["LOCPATH"] = locpath
            if term is not None:
                env["TERM"] = term
            run = PtyRun([vorak], directory, env)
            try:
                notice = run.pump(20, until=lambda r: b"ABCBBS.BAK" in r.data())
                check(notice, name + ": the notice")
                run.pump(0.3)
                run.send(b"x")
                status = run.wait_end()
                data = run.data()
                check(status is not None and os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0,
                      name + ": status %r" % status)
                check(run.modes_after() == run.modes_before, name + ": the modes after the end")
                check(read_file(os.path.join(directory, "ABCBBS.ULS")) == expected,
                      name + ": the list's bytes")
                if not utf8:
                    check(not any(0x80 <= b <= 0x9F for b in data),
                          name + ": a byte of 80h-9Fh reached an 8-bit terminal")
                if lang == "C":
                    check(not any(b >= 0x80 for b in data), name + ": a byte from 80h up in ASCII")
                screen = screen_of(data, 25, 80, utf8)
                text = "\n".join(screen)
                glyphs = CP437_SHOWN if utf8 else (LATIN1_SHOWN if lang != "C" else ASCII_SHOWN)
                check(glyphs in text, name + ": the glyphs %r in\n%s" % (glyphs, shown(screen)))
                check("*PE00005 kept line 00005 of 00006" in text, name + ": the last kept line shown")
                if not kind["addressable"]:
                    check(b"\x1b" not in data, name + ": an escape sequence reached it")
                    check(all(b >= 0x20 or b in (0x0D, 0x0A) for b in data),
                          name + ": a control byte reached it")
                    # The terminal's own output processing may add a CR before each LF.
                    check(b"\n*PE00005 kept line 00005 of 00006\r" in data.replace(b"\r\r\n", b"\r\n"),
                          name + ": the kept lines as CR LF lines")
                    continue
                parameters = sgr_parameters(data)
                if kind["colours"] == 0:
                    check(not any(30 <= p <= 49 or 90 <= p <= 107 for p in parameters),
                          name + ": colours sent: %r" % sorted(set(parameters)))
                if kind["colours"] == 8:
                    check(not any(90 <= p <= 97 for p in parameters),
                          name + ": SGR 90-97 sent to an eight-colour terminal")
                    check(1 in parameters, name + ": the light foreground as bold")
                if kind["colours"] >= 16:
                    check(93 in parameters and 1 not in parameters, name + ": SGR 93, never bold")
                if not kind["cursor_hiding"]:
                    check(b"\x1b[?25" not in data, name + ": cursor hiding sent")
                check("Hallo" not in text, name + ": the notice cleared by the filter")
            finally:
                run.close()
                shutil.rmtree(directory, ignore_errors=True)


# ---- tmux panes ----------------------------------------------------------------------


class Pane:
    """A tmux server of its own with one pane of `columns` x `rows` running `command`."""

    def __init__(self, work, directory, command, columns, rows, env=None):
        self.socket = "vorak-kinds-%d-%d" % (os.getpid(), int(time.monotonic() * 1000))
        self.config = os.path.join(work, self.socket + ".conf")
        with open(self.config, "w") as out:
            out.write("set -g status off\nset -g remain-on-exit on\nset -g history-limit 0\n"
                      "set -g escape-time 0\nset -g default-terminal tmux-256color\n")
        environment = dict(os.environ)
        environment.update(env or {})
        self.tmux("new-session", "-d", "-x", str(columns), "-y", str(rows), "-s", "vorak", "-c",
                  directory, command, env=environment)

    def tmux(self, *arguments, env=None):
        return subprocess.run(["tmux", "-L", self.socket, "-f", self.config] + list(arguments),
                              capture_output=True, env=env).stdout.decode("utf-8", "replace")

    def screen(self):
        return self.tmux("capture-pane", "-p", "-t", "vorak").split("\n")

    def cursor(self):
        row, column = self.tmux("display", "-p", "-t", "vorak", "#{cursor_y} #{cursor_x}").split()
        return int(row) + 1, int(column) + 1

    def wait_for(self, condition, seconds=20):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            rows = self.screen()
            if condition(rows):
                return True
            time.sleep(0.05)
        return False

    def wait_for_text(self, text, seconds=20):
        return self.wait_for(lambda rows: any(text in row for row in rows), seconds)

    def keys(self, *keys):
        self.tmux("send-keys", "-t", "vorak", *keys)

    def close(self):
        self.tmux("kill-server")


def pane_command(vorak, before=""):
    """A shell line that runs vorak and then prints its status where the shell writes."""
    return "%s stty -g > stty.before; %s; echo rc=$?; stty -g > stty.after; sleep 600" % (
        before, shell_quoted(vorak))


def shell_quoted(text):
    return "'" + text.replace("'", "'\\''") + "'"


def ended(directory):
    return os.path.exists(os.path.join(directory, "stty.after"))


def wait_ended(directory, seconds=40):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if ended(directory):
            return True
        time.sleep(0.05)
    return False


def modes_kept(directory):
    return read_file(os.path.join(directory, "stty.before")) == read_file(
        os.path.join(directory, "stty.after"))


# ---- sizes -------------------------------------------------------------------------


def sizes(vorak, work):
    kept = 40
    for columns, rows in ((60, 20), (80, 24), (80, 25), (132, 43)):
        name = "%d x %d" % (columns, rows)
        directory = tempfile.mkdtemp(dir=work)
        expected = host_files(directory, kept, eight_bit=False)
        # The shell's old text fills the pane first, so that a cleared terminal shows.
        junk = "i=0; while [ $i -lt 60 ]; do echo old-shell-text-$i; i=$((i+1)); done;"
        pane = Pane(work, directory, pane_command(vorak, junk), columns, rows,
                    {"LANG": "C.UTF-8", "TERM": "tmux-256color"})
        try:
            check(pane.wait_for_text("Hallo"), name + ": the notice")
            screen = pane.screen()
            row4 = "      ALS HOME-BBS HEB IK IN DE REVODER.CFG FILE GEVONDEN ABCBBS"
            check(len(screen) > 3 and screen[3].rstrip() == row4[:columns].rstrip(),
                  name + ": the notice's row 4, cut at the terminal's edge:\n" + shown(screen))
            pane.keys("x")
            check(wait_ended(directory), name + ": the end")
            time.sleep(0.2)
            screen = pane.screen()[:rows]
            text = "\n".join(screen)
            check(modes_kept(directory), name + ": the modes after the end")
            check(read_file(os.path.join(directory, "ABCBBS.ULS")) == expected, name + ": the list")
            # The newest kept lines are in view, each on a row of its own, and the shell's
            # text stands on a row of its own below them.
            last = ["*PE%05d kept line %05d of %05d" % (n, n, kept) for n in (kept - 3, kept - 2, kept - 1)]
            positions = [next((i for i, row in enumerate(screen) if row.startswith(line[:columns])), -1)
                         for line in last]
            check(all(p >= 0 for p in positions) and positions == sorted(positions),
                  name + ": the last kept lines in view:\n" + shown(screen))
            rc = [i for i, row in enumerate(screen) if row.startswith("rc=0")]
            check(len(rc) == 1 and rc[0] > positions[-1],
                  name + ": the shell's text on a row of its own below:\n" + shown(screen))
            if rows > 25 or columns > 80:
                check("old-shell-text" not in text, name + ": the larger terminal cleared:\n" + shown(screen))
                check(all(row[80:].strip() == "" for row in screen),
                      name + ": nothing right of column 80:\n" + shown(screen))
        finally:
            pane.close()
            shutil.rmtree(directory, ignore_errors=True)


# ---- stop ---------------------------------------------------------------------------


def runs(entry, real):
    """Whether process `entry` runs the program `real`: as its executable, or under an
    emulator of its processor (qemu-user, which the kernel starts with the program's
    path among its first arguments)."""
    exe = os.path.realpath("/proc/%s/exe" % entry)
    if exe == real:
        return True
    if not os.path.basename(exe).startswith("qemu-"):
        return False
    with open("/proc/%s/cmdline" % entry, "rb") as cmdline:
        arguments = cmdline.read().split(b"\0")[1:3]
    return any(os.path.realpath(os.fsdecode(a)) == real for a in arguments if a)


def vorak_pid(vorak, directory, seconds=10):
    """The process id of the vorak that runs in `directory`."""
    deadline = time.monotonic() + seconds
    real = os.path.realpath(vorak)
    while time.monotonic() < deadline:
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                if (runs(entry, real) and
                        os.path.realpath("/proc/%s/cwd" % entry) == os.path.realpath(directory)):
                    return int(entry)
            except OSError:
                continue
        time.sleep(0.05)
    return 0


def started_and_stopped(vorak, work, directory):
    """vorak under an interactive bash in a pane, stopped during the notice."""
    pane = Pane(work, directory, "env PS1='$ ' bash --norc --noprofile -i", 80, 25,
                {"LANG": "C.UTF-8", "TERM": "tmux-256color"})
    check(pane.wait_for_text("$"), "bash's prompt")
    pane.keys("stty -g > stty.before", "Enter")
    time.sleep(0.2)
    pane.keys(vorak, "Enter")
    check(pane.wait_for_text("Hallo"), "the notice")
    pid = vorak_pid(vorak, directory)
    check(pid != 0, "vorak's process")
    if pid == 0:
        # A signal to process 0 would stop this test's own process group.
        raise RuntimeError("vorak's process was not found")
    os.kill(pid, signal.SIGSTOP)
    check(pane.wait_for_text("Stopped"), "bash reports the job stopped")
    time.sleep(0.3)
    return pane, pid


def stop(vorak, work):
    # Continued in the background: it goes on to its end without drawing or setting the
    # modes under bash.
    directory = tempfile.mkdtemp(dir=work)
    expected = host_files(directory, 10, eight_bit=False)
    pane, pid = started_and_stopped(vorak, work, directory)
    try:
        os.kill(pid, signal.SIGCONT)
        deadline = time.monotonic() + 20
        while os.path.exists("/proc/%d" % pid) and time.monotonic() < deadline:
            time.sleep(0.05)
        screen = pane.screen()
        pane.keys("Enter")
        check(pane.wait_for_text("Done", 5), "the job ends in the background:\n" + shown(pane.screen()))
        check(any("Stopped" in row for row in screen) and not any("kept line" in row for row in screen),
              "nothing drawn out of the foreground:\n" + shown(screen))
        pane.keys("echo rc=$?; stty -g > stty.after", "Enter")
        time.sleep(0.5)
        check(os.path.exists(os.path.join(directory, "stty.after")) and modes_kept(directory),
              "bash's modes left alone by vorak in the background")
        check(read_file(os.path.join(directory, "ABCBBS.ULS")) == expected, "the list, in the background")
    finally:
        pane.close()
        shutil.rmtree(directory, ignore_errors=True)

    # Back in the foreground (fg): its modes again, and the whole screen drawn again.
    directory = tempfile.mkdtemp(dir=work)
    expected = host_files(directory, 10, eight_bit=False)
    pane, pid = started_and_stopped(vorak, work, directory)
    try:
        pane.keys("fg", "Enter")
        check(pane.wait_for(lambda rows: not any("Stopped" in row for row in rows) and
                            "Hallo" in rows[1], 3),
              "the notice drawn again in the foreground:\n" + shown(pane.screen()))
        # Typed keys are not echoed onto the notice, and one ends the pause.
        pane.keys("q")
        check(pane.wait_for_text("*PE00009 kept line 00009 of 00010", 15), "the filter")
        check(not any("q" == row.strip() for row in pane.screen()), "a typed key echoed")
        check(pane.wait_for(lambda rows: any(row.startswith("$") for row in rows), 10),
              "bash's prompt after the end")
        pane.keys("C-u", "echo rc=$?; stty -g > stty.after", "Enter")
        check(pane.wait_for_text("rc=0", 5), "status 0:\n" + shown(pane.screen()))
        time.sleep(0.3)
        check(os.path.exists(os.path.join(directory, "stty.after")) and modes_kept(directory),
              "the modes after the end")
        check(read_file(os.path.join(directory, "ABCBBS.ULS")) == expected, "the list")
    finally:
        pane.close()
        shutil.rmtree(directory, ignore_errors=True)


# ---- resize -------------------------------------------------------------------------

NOTICE_ROWS = {
    2: "           Hallo XYZ    dit is VORAK.EXE voor REVODER",
    4: "      ALS HOME-BBS HEB IK IN DE REVODER.CFG FILE GEVONDEN ABCBBS",
    12: "      Tot aan de volgende opstart kunt U de orginele file terug vinden",
    14: "         als ABCBBS.BAK",
}


def notice_shown(rows, columns=80):
    return all(len(rows) >= row and rows[row - 1].rstrip() == text[:columns].rstrip()
               for row, text in NOTICE_ROWS.items())


def resize(vorak, work):
    # In the notice: the pane made small (its rows lost) and large again; the notice is
    # drawn again at once, and the pause still ends at its time.
    directory = tempfile.mkdtemp(dir=work)
    expected = host_files(directory, 10, eight_bit=False)
    pane = Pane(work, directory, pane_command(vorak), 80, 25,
                {"LANG": "C.UTF-8", "TERM": "tmux-256color"})
    try:
        check(pane.wait_for(notice_shown), "the notice")
        shown_at = time.monotonic()
        pane.tmux("resize-window", "-t", "vorak", "-x", "40", "-y", "8")
        time.sleep(0.5)
        pane.tmux("resize-window", "-t", "vorak", "-x", "80", "-y", "25")
        check(pane.wait_for(notice_shown, 2), "the notice drawn again after the resize:\n" +
              shown(pane.screen()))
        check(wait_ended(directory, 20), "the end")
        lasted = time.monotonic() - shown_at
        check(6.5 < lasted < 14, "the pause still lasts its 8 seconds: %.1f s" % lasted)
        check(read_file(os.path.join(directory, "ABCBBS.ULS")) == expected, "the list")
        check(modes_kept(directory), "the modes after the end")
    finally:
        pane.close()
        shutil.rmtree(directory, ignore_errors=True)

    # In the filter: the run halted (the suspend key) as the filter begins, the pane made
    # smaller, and let go: the newest lines are in view at the new size.
    kept = 3000
    directory = tempfile.mkdtemp(dir=work)
    expected = host_files(directory, kept, eight_bit=False)
    pane = Pane(work, directory, pane_command(vorak), 80, 25,
                {"LANG": "C.UTF-8", "TERM": "tmux-256color"})
    try:
        check(pane.wait_for(notice_shown), "the notice")
        # The key ends the pause and the suspend key halts the run before its next step.
        pane.keys("x", "C-z")
        time.sleep(0.5)
        check(not ended(directory), "halted")
        pane.tmux("resize-window", "-t", "vorak", "-x", "70", "-y", "15")
        time.sleep(0.3)
        pane.keys("y")
        check(wait_ended(directory, 30), "the end")
        time.sleep(0.2)
        screen = pane.screen()[:15]
        last = ["*PE%05d kept line %05d of %05d" % (n, n, kept) for n in range(kept - 13, kept)]
        check([row.rstrip() for row in screen[:13]] == last and screen[13].startswith("rc=0"),
              "the newest kept lines at the new size:\n" + shown(screen))
        check(read_file(os.path.join(directory, "ABCBBS.ULS")) == expected, "the list, after the resize")
        check(modes_kept(directory), "the modes after the end")
    finally:
        pane.close()
        shutil.rmtree(directory, ignore_errors=True)


# ---- slow ---------------------------------------------------------------------------

# A line of 9600 baud carries 960 bytes a second.
SLOW_BYTES = 960


def first_read_after(run, after, text):
    """The time at which `text` had been read, among the bytes read after `after`."""
    seen = b""
    for at, chunk in run.chunks:
        if at < after:
            continue
        seen += chunk
        if text in seen:
            return at
    return None


def slow(vorak, work):
    kept = 2000
    env = base_environment()
    env.update({"LANG": "C.UTF-8", "TERM": "xterm-256color"})

    # The notice stays on the screen its 8 seconds from the moment the line has brought
    # it: nothing else comes until the pause is over.
    directory = tempfile.mkdtemp(dir=work)
    expected = host_files(directory, kept, eight_bit=False)
    run = PtyRun([vorak], directory, env, speed=termios.B9600)
    try:
        check(run.pump(60, SLOW_BYTES, until=lambda r: b"ABCBBS.BAK" in r.data()), "the notice")
        shown_at = run.chunks[-1][0]
        check(run.pump(20, SLOW_BYTES, until=lambda r: r.chunks[-1][0] > shown_at + 0.5),
              "the filter after the pause")
        later = [at for at, _ in run.chunks if at > shown_at + 0.5]
        gap = later[0] - shown_at if later else 0
        check(7.0 < gap < 10.0, "the notice on the screen for %.1f s" % gap)
        # The clear after the pause is the terminal's erase, not a screen of blanks.
        after_pause = b"".join(chunk for at, chunk in run.chunks if at > shown_at + 0.5)
        check(b"\x1b[H\x1b[2J" in after_pause[:200], "the clear as the terminal's erase")
        status = run.wait_end(60, SLOW_BYTES)
        check(status is not None and os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0,
              "status %r" % status)
        check(run.modes_after() == run.modes_before, "the modes after the end")
        check(read_file(os.path.join(directory, "ABCBBS.ULS")) == expected, "the list")
        screen = screen_of(run.data(), 25, 80, True)
        last = "*PE%05d kept line %05d of %05d" % (kept - 1, kept - 1, kept)
        check(screen[22].rstrip() == last, "the newest kept line above the print position:\n" +
              shown(screen))
    finally:
        run.close()
        shutil.rmtree(directory, ignore_errors=True)

    # The break while the notice is still on its way: its text follows within a second or
    # so, not behind repaints queued on the line, and the prompt draws only what changed.
    directory = tempfile.mkdtemp(dir=work)
    host_files(directory, kept, eight_bit=False)
    original = read_file(os.path.join(directory, "ABCBBS.ULS"))
    run = PtyRun([vorak], directory, env, speed=termios.B9600)
    try:
        check(run.pump(60, SLOW_BYTES, until=lambda r: b"Hallo" in r.data()), "the notice begins")
        sent_at = time.monotonic()
        run.send(b"\x03")
        check(run.pump(20, SLOW_BYTES, until=lambda r: b"*Break*" in r.data()), "*Break* shown")
        read_at = first_read_after(run, sent_at, b"*Break*")
        delay = read_at - sent_at if read_at is not None else 99
        print("*Break* shown %.2f s after the break key" % delay)
        check(delay < 1.5, "*Break* shown %.1f s after the break key" % delay)
        check(run.pump(30, SLOW_BYTES, until=lambda r: b"Hit any key to return to system" in r.data()),
              "the prompt")
        data = run.data()
        prompt_bytes = len(data) - data.find(b"*Break*")
        check(prompt_bytes < 600, "the break text and the prompt drew only what changed: %d bytes"
              % prompt_bytes)
        time.sleep(0.5)
        run.send(b"x")
        status = run.wait_end(30, SLOW_BYTES)
        check(status is not None and os.WIFSIGNALED(status) and os.WTERMSIG(status) == signal.SIGINT,
              "ended as interrupted: %r" % status)
        check(run.modes_after() == run.modes_before, "the modes after the break")
        check(read_file(os.path.join(directory, "ABCBBS.ULS")) == original, "the list untouched")
        screen = screen_of(run.data(), 25, 80, True)
        check(any("*Break*" in row for row in screen) and
              any(row.startswith("Hit any key to return to system") for row in screen),
              "the break and the prompt on the screen:\n" + shown(screen))
    finally:
        run.close()
        shutil.rmtree(directory, ignore_errors=True)


# ---- main --------------------------------------------------------------------------

SECTIONS = {"kinds": kinds, "sizes": sizes, "stop": stop, "resize": resize, "slow": slow}


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in SECTIONS:
        print(__doc__)
        return 2
    section, vorak, work = sys.argv[1], sys.argv[2], sys.argv[3]
    os.makedirs(work, exist_ok=True)
    work = tempfile.mkdtemp(dir=work, prefix=section + "-")
    try:
        SECTIONS[section](vorak, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("%s: %d failed" % (section, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
