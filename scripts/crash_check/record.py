"""The recorder of the crash checker: runs a program and every process it starts under
`strace -f`, and turns what they did to one directory tree into the calls of fsmodel,
with the bytes of every write (and, for copy_file_range and sendfile, the source's
bytes at that moment, from the model of the tree replayed so far).

strace prints every string in hexadecimal (-xx), every descriptor with the path it
names (-y), every flag as a number (-X raw) and the time of every call (-ttt). The
recorder keeps its own table of each process's descriptors (open file descriptions
with their positions, through fork, dup and exec) and checks it against those paths at
every call; at the end the model of the tree must equal the directory as the run left
it. Anything it cannot follow stops the check rather than being guessed at.
"""

import os
import re
from dataclasses import dataclass, field

from fsmodel import (Create, Exchange, Link, Rename, Sync, SyncAll, Truncate, Tree, Unlink, Write,
                     apply, snapshot)
from runner import run_in_terminal

# The system calls followed; a "?" lets strace pass over those this machine lacks.
TRACED = (
    "open openat openat2 creat close close_range dup dup2 dup3 fcntl fcntl64 "
    "read readv pread64 preadv preadv2 write writev pwrite64 pwritev pwritev2 "
    "lseek _llseek ftruncate ftruncate64 truncate truncate64 fallocate "
    "copy_file_range sendfile sendfile64 splice "
    "fsync fdatasync sync syncfs "
    "rename renameat renameat2 link linkat symlink symlinkat unlink unlinkat "
    "mkdir mkdirat rmdir mknod mknodat chdir fchdir "
    "clone clone3 fork vfork execve execveat mmap mmap2 io_uring_setup"
).split()

# Longest string strace prints whole; a write of more stops the record.
STRING_LIMIT = 1 << 22

CLONE_FILES = 0x400
AT_EMPTY_PATH = 0x1000
AT_REMOVEDIR = 0x200
RENAME_EXCHANGE = 0x2
CLOSE_RANGE_CLOEXEC = 0x4
F_DUPFD, F_SETFD, F_SETFL, F_DUPFD_CLOEXEC = 0, 2, 4, 1030
FALLOC_FL_KEEP_SIZE = 0x1
PROT_WRITE, MAP_SHARED = 0x2, 0x1
RWF_DSYNC, RWF_SYNC, RWF_APPEND = 0x2, 0x4, 0x10
DELETED = b" (deleted)"


class RecordError(Exception):
    """The run did something the recorder cannot follow, or its model of the tree went
    wrong."""


def strace_command(log_path):
    """The strace command line that records into `log_path`; the program follows it."""
    return ["strace", "-f", "-qq", "-ttt", "-X", "raw", "-xx", "-y", "-s", str(STRING_LIMIT),
            "-e", "signal=none", "-e", "trace=" + ",".join("?" + name for name in TRACED),
            "-o", log_path, "--"]


# ---- strace's text ---------------------------------------------------------------------

LINE = re.compile(r"^(\d+)\s+(\d+)\.(\d+)\s+(.*)$")
RESUMED = re.compile(r"^<\.\.\. ([\w]+) resumed>(.*)$")
UNFINISHED = " <unfinished ...>"
DESCRIPTOR = re.compile(r"^(-?\d+)<((?:\\x[0-9a-f]{2})*)>$")
HEX = re.compile(r"\\x([0-9a-f]{2})")


def unhex(text):
    """The bytes of strace's \\xNN text."""
    return bytes(int(h, 16) for h in HEX.findall(text))


def split_top(text):
    """The comma-separated items of `text` at its top level (outside quotes, brackets,
    braces and descriptor paths)."""
    items, depth, start, i = [], 0, 0, 0
    while i < len(text):
        c = text[i]
        if c == '"':
            i = text.index('"', i + 1)
        elif c == "<" and i > 0 and text[i - 1].isdigit():
            i = text.index(">", i)
        elif c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
        elif c == "," and depth == 0:
            items.append(text[start:i].strip())
            start = i + 1
        i += 1
    tail = text[start:].strip()
    if tail or items:
        items.append(tail)
    return items


def split_call(text):
    """(name, argument text, return text) of a whole call line, or None."""
    open_paren = text.find("(")
    if open_paren <= 0:
        return None
    depth, i = 0, open_paren
    while i < len(text):
        c = text[i]
        if c == '"':
            i = text.index('"', i + 1)
        elif c == "<" and text[i - 1].isdigit():
            i = text.index(">", i)
        elif c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
            if depth == 0:
                break
        i += 1
    rest = text[i + 1:].strip()
    if not rest.startswith("="):
        return None
    return text[:open_paren], text[open_paren + 1:i], rest[1:].strip()


class Arg:
    """One argument (or the return value) as strace printed it."""

    def __init__(self, text):
        self.text = text

    def number(self):
        text = self.text.split("<", 1)[0].strip()
        if text.startswith("[") or text.startswith("{"):
            text = re.match(r"[\[{]\s*(-?(?:0x[0-9a-f]+|\d+))", text).group(1)
        if text in ("NULL", "?"):
            return None
        if text.startswith("0x"):
            return int(text, 16)
        if len(text) > 1 and text.startswith("0") and text.isdigit():
            return int(text, 8)
        return int(text)

    def path(self):
        """The path strace gave a descriptor (-y), or None."""
        m = DESCRIPTOR.match(self.text)
        return unhex(m.group(2)) if m else None

    def string(self):
        """The bytes of a string argument; a string strace cut short stops the record."""
        m = re.match(r'^"((?:\\x[0-9a-f]{2})*)"(\.\.\.)?$', self.text)
        if not m:
            raise RecordError(f"not a string: {self.text[:80]}")
        if m.group(2):
            raise RecordError(f"a string longer than {STRING_LIMIT} bytes was cut short by strace")
        return unhex(m.group(1))

    def iovec(self):
        """The bytes of an iovec array, one after the other."""
        data = b""
        for part in re.findall(r'iov_base="((?:\\x[0-9a-f]{2})*)"(\.\.\.)?', self.text):
            if part[1]:
                raise RecordError(f"a string longer than {STRING_LIMIT} bytes was cut short by strace")
            data += unhex(part[0])
        return data

    def field(self, name):
        m = re.search(name + r"=(0x[0-9a-f]+|\d+)", self.text)
        return int(m.group(1), 0) if m else 0


# ---- Processes and their descriptors ---------------------------------------------------


@dataclass
class OpenFile:
    """An open file description: the inode it reaches (None outside the tree) and its
    position."""

    ino: object = None
    position: int = 0
    append: bool = False
    synced_writes: bool = False  # O_SYNC or O_DSYNC: every write is durable when done


@dataclass
class Descriptor:
    file: OpenFile
    cloexec: bool = False


@dataclass
class Process:
    descriptors: dict  # fd -> Descriptor; shared between threads (CLONE_FILES)
    cwd: bytes = b"/"


# ---- The record -------------------------------------------------------------------------


@dataclass
class Record:
    """What a run did to the tree: its calls in order, the tree before and after, and
    the names each inode had."""

    initial: Tree
    calls: list
    final: Tree
    names: dict = field(default_factory=dict)  # ino -> [relative names, in order]
    outcome: object = None

    def label(self, ino):
        names = self.names.get(ino)
        if not names:
            return f"file #{ino} (never named)"
        return " -> ".join(os.fsdecode(n) for n in names)


class Recorder:
    """Reads strace's lines and builds the record of the tree at `root`."""

    def __init__(self, root, initial, cwd):
        self.root = os.fsencode(root)
        self.tree = initial.copy()
        self.initial = initial
        self.calls = []
        self.names = {}
        for path, ino in self._paths(initial).items():
            self.names[ino] = [path]
        self.next_ino = max(initial.inodes) + 1
        self.processes = {}
        self.partial = {}  # pid -> the text of a call not finished yet
        self.first_cwd = os.fsencode(cwd)
        self.time_ns = 0
        self.pid = 0

    @staticmethod
    def _paths(tree):
        paths = {}

        def walk(ino, prefix):
            for name, child in tree.inodes[ino].entries.items():
                paths[prefix + name] = child
                if tree.inodes[child].kind == "dir":
                    walk(child, prefix + name + b"/")

        walk(Tree.ROOT, b"")
        return paths

    # ---- Lines ----

    def feed(self, line):
        m = LINE.match(line.rstrip("\n"))
        if not m:
            return
        pid, text = int(m.group(1)), m.group(4)
        self.time_ns = int(m.group(2)) * 1_000_000_000 + int(m.group(3).ljust(9, "0")[:9])
        if text.endswith(UNFINISHED):
            self.partial[pid] = text[: -len(UNFINISHED)]
            return
        resumed = RESUMED.match(text)
        if resumed:
            if pid not in self.partial:
                raise RecordError(f"pid {pid}: a call resumed that never began: {text[:80]}")
            text = self.partial.pop(pid) + resumed.group(2)
        parts = split_call(text)
        if parts is None:
            return
        name, arguments, returned = parts
        handler = getattr(self, "on_" + name, None)
        if handler is None:
            return
        self.pid = pid
        args = [Arg(a) for a in split_top(arguments)]
        ret = Arg(returned.split(" ", 1)[0])
        value = ret.number()
        if value is None or value < 0:
            return  # a call that failed changed nothing
        self.process(pid)
        self.check_descriptors(pid, name, args)
        handler(args, value, ret)

    def finish(self):
        if self.partial:
            pids = ", ".join(str(p) for p in self.partial)
            raise RecordError(f"calls never finished in pid {pids}")

    # ---- Paths ----

    def inside(self, path):
        """The components of `path` below the root, or None where it is outside."""
        path = os.path.normpath(path)
        if path == self.root:
            return []
        if path.startswith(self.root + b"/"):
            return path[len(self.root) + 1:].split(b"/")
        return None

    def resolve(self, base, path):
        """The components of `path` taken from the directory `base`, or None."""
        if not path.startswith(b"/"):
            path = base + b"/" + path
        return self.inside(path)

    def base(self, dirfd):
        """The directory a *at call's path starts from: its descriptor's path."""
        path = dirfd.path()
        if path is None:
            raise RecordError(f"pid {self.pid}: a directory descriptor without its path: {dirfd.text}")
        if dirfd.number() == -100:
            self.processes[self.pid].cwd = path
        return path

    def entry(self, components):
        """(directory inode, name) of a path inside the tree, or None outside it."""
        if components is None or not components:
            return None
        parent = self.tree.lookup(components[:-1])
        if parent is None:
            raise RecordError(f"pid {self.pid}: no directory for {b'/'.join(components)!r} in the model")
        return parent, components[-1]

    # ---- Processes ----

    def process(self, pid):
        """The process `pid`, made from the one that is starting a process where it is
        new."""
        if pid in self.processes:
            return self.processes[pid]
        if not self.processes:
            self.processes[pid] = Process({}, self.first_cwd)
            return self.processes[pid]
        starting = [p for p, text in self.partial.items()
                    if text.split("(", 1)[0] in ("clone", "clone3", "fork", "vfork")]
        if len(starting) != 1:
            raise RecordError(f"cannot tell which process started pid {pid}")
        parent = starting[0]
        text = self.partial[parent]
        flags = Arg(text.split("(", 1)[1]).field("flags")
        self.start_child(parent, pid, flags)
        return self.processes[pid]

    def start_child(self, parent, child, flags):
        source = self.processes[parent]
        if flags & CLONE_FILES:
            descriptors = source.descriptors
        else:
            descriptors = {fd: Descriptor(d.file, d.cloexec) for fd, d in source.descriptors.items()}
        self.processes[child] = Process(descriptors, source.cwd)

    def descriptors(self):
        return self.processes[self.pid].descriptors

    def open_file(self, arg):
        """The open file a descriptor argument names (an outside one where the table has
        never seen it)."""
        fd = arg.number()
        found = self.descriptors().get(fd)
        return found.file if found else OpenFile()

    def check_descriptors(self, pid, name, args):
        """Every descriptor argument must name what the table says it does."""
        for arg in args:
            path = arg.path()
            if path is None or arg.number() == -100:
                continue
            deleted = path.endswith(DELETED)
            components = self.inside(path[: -len(DELETED)] if deleted else path)
            known = self.descriptors().get(arg.number())
            ino = known.file.ino if known else None
            if components is None and ino is None:
                continue
            if components is None or ino is None:
                raise RecordError(f"pid {pid} {name}: descriptor {arg.number()} names {path!r}, "
                                  f"but the record holds it for {self.describe_ino(ino)}")
            if not deleted and self.tree.lookup(components) != ino:
                raise RecordError(f"pid {pid} {name}: descriptor {arg.number()} names {path!r}, "
                                  f"which the model holds for another file")

    def describe_ino(self, ino):
        return "a file outside the tree" if ino is None else f"file #{ino}"

    # ---- The calls of the record ----

    def add(self, call, where):
        call.where = f"pid {self.pid} {where}"
        call.time_ns = self.time_ns
        self.calls.append(call)
        apply(self.tree, call)

    def new_ino(self, kind):
        ino = self.next_ino
        self.next_ino += 1
        self.tree.ensure(ino, kind)
        return ino

    def name(self, ino, components):
        self.names.setdefault(ino, []).append(b"/".join(components))

    def short(self, components):
        return os.fsdecode(b"/".join(components)) if components else "the top directory"

    def write(self, opened, offset, data, how):
        if opened.ino is None or not data:
            return
        if offset is None:
            offset = len(self.tree.inodes[opened.ino].data) if opened.append else opened.position
            opened.position = offset + len(data)
        self.add(Write(ino=opened.ino, offset=offset, data=data),
                 f"{how}({self.label(opened.ino)}, {len(data)} bytes at {offset})")
        if opened.synced_writes:
            self.add(Sync(ino=opened.ino, kind="file"), f"{how} on an O_SYNC file")

    def label(self, ino):
        names = self.names.get(ino)
        return os.fsdecode(names[-1]) if names else f"file #{ino}"

    # Opening and closing.

    def opened(self, flags, fd, ret):
        path = ret.path()
        if path is None:
            raise RecordError(f"pid {self.pid}: an open that gave no path: {ret.text}")
        opened = OpenFile(append=bool(flags & os.O_APPEND),
                          synced_writes=bool(flags & os.O_DSYNC))
        if flags & os.O_TMPFILE == os.O_TMPFILE:
            if self.inside(path.rsplit(b"/", 1)[0]) is not None:
                opened.ino = self.new_ino("file")
        else:
            components = self.inside(path)
            if components is not None:
                ino = self.tree.lookup(components)
                if ino is None:
                    if not flags & os.O_CREAT:
                        raise RecordError(f"pid {self.pid}: {path!r} opened, but the model has no such file")
                    ino = self.new_ino("file")
                    directory, name = self.entry(components)
                    self.name(ino, components)
                    self.add(Create(dir=directory, name=name, ino=ino, kind="file"),
                             f"open({self.short(components)}, O_CREAT): a new file")
                elif (flags & os.O_TRUNC and flags & os.O_ACCMODE != os.O_RDONLY
                      and self.tree.inodes[ino].kind == "file" and self.tree.inodes[ino].data):
                    self.add(Truncate(ino=ino, size=0), f"open({self.short(components)}, O_TRUNC)")
                opened.ino = ino
        self.descriptors()[fd] = Descriptor(opened, bool(flags & os.O_CLOEXEC))

    def on_open(self, args, value, ret):
        self.opened(args[1].number(), value, ret)

    def on_openat(self, args, value, ret):
        self.base(args[0])
        self.opened(args[2].number(), value, ret)

    def on_openat2(self, args, value, ret):
        self.base(args[0])
        self.opened(args[2].field("flags"), value, ret)

    def on_creat(self, args, value, ret):
        self.opened(os.O_CREAT | os.O_WRONLY | os.O_TRUNC, value, ret)

    def on_close(self, args, value, ret):
        self.descriptors().pop(args[0].number(), None)

    def on_close_range(self, args, value, ret):
        first, last, flags = args[0].number(), args[1].number(), args[2].number()
        for fd in [fd for fd in self.descriptors() if first <= fd <= last]:
            if flags & CLOSE_RANGE_CLOEXEC:
                self.descriptors()[fd].cloexec = True
            else:
                del self.descriptors()[fd]

    def duplicate(self, source, target, cloexec):
        if source != target:
            self.descriptors()[target] = Descriptor(self.open_file(Arg(str(source))), cloexec)

    def on_dup(self, args, value, ret):
        self.duplicate(args[0].number(), value, False)

    def on_dup2(self, args, value, ret):
        self.duplicate(args[0].number(), value, False)

    def on_dup3(self, args, value, ret):
        self.duplicate(args[0].number(), value, bool(args[2].number() & os.O_CLOEXEC))

    def on_fcntl(self, args, value, ret):
        fd, command = args[0].number(), args[1].number()
        if command in (F_DUPFD, F_DUPFD_CLOEXEC):
            self.duplicate(fd, value, command == F_DUPFD_CLOEXEC)
        elif command == F_SETFD and fd in self.descriptors():
            self.descriptors()[fd].cloexec = bool(args[2].number() & 1)
        elif command == F_SETFL and fd in self.descriptors():
            self.descriptors()[fd].file.append = bool(args[2].number() & os.O_APPEND)

    on_fcntl64 = on_fcntl

    # Positions.

    def on_read(self, args, value, ret):
        self.open_file(args[0]).position += value

    on_readv = on_read

    def on_preadv2(self, args, value, ret):
        if args[3].number() == -1:
            self.on_read(args, value, ret)

    def on_lseek(self, args, value, ret):
        self.open_file(args[0]).position = value

    def on__llseek(self, args, value, ret):
        # strace joins the two halves of the offset into one argument: the descriptor,
        # the offset, [the new position], whence.
        self.open_file(args[0]).position = args[2].number()

    # Writes, cuts and copies.

    def on_write(self, args, value, ret):
        self.write(self.open_file(args[0]), None, args[1].string()[:value], "write")

    def on_writev(self, args, value, ret):
        self.write(self.open_file(args[0]), None, args[1].iovec()[:value], "writev")

    def on_pwrite64(self, args, value, ret):
        self.write(self.open_file(args[0]), args[3].number(), args[1].string()[:value], "pwrite")

    def on_pwritev(self, args, value, ret):
        self.write(self.open_file(args[0]), args[3].number(), args[1].iovec()[:value], "pwritev")

    def on_pwritev2(self, args, value, ret):
        opened = self.open_file(args[0])
        offset, flags = args[3].number(), args[4].number()
        if offset == -1 or flags & RWF_APPEND:
            offset = None
        self.write(opened, offset, args[1].iovec()[:value], "pwritev2")
        if flags & (RWF_DSYNC | RWF_SYNC) and opened.ino is not None:
            self.add(Sync(ino=opened.ino, kind="file"), "pwritev2 with RWF_DSYNC")

    def truncate(self, ino, size, how):
        if ino is not None:
            self.add(Truncate(ino=ino, size=size), f"{how}({self.label(ino)}, {size})")

    def on_ftruncate(self, args, value, ret):
        self.truncate(self.open_file(args[0]).ino, args[1].number(), "ftruncate")

    on_ftruncate64 = on_ftruncate

    def on_truncate(self, args, value, ret):
        components = self.resolve(self.processes[self.pid].cwd, args[0].string())
        if components is not None:
            self.truncate(self.tree.lookup(components), args[1].number(), "truncate")

    on_truncate64 = on_truncate

    def on_fallocate(self, args, value, ret):
        opened = self.open_file(args[0])
        if opened.ino is None:
            return
        mode, offset, length = args[1].number(), args[2].number(), args[3].number()
        if mode & ~FALLOC_FL_KEEP_SIZE:
            raise RecordError(f"pid {self.pid}: fallocate mode {mode:#x} on a file of the tree is not modelled")
        size = len(self.tree.inodes[opened.ino].data)
        if not mode & FALLOC_FL_KEEP_SIZE and offset + length > size:
            self.truncate(opened.ino, offset + length, "fallocate")

    def copy(self, source, source_offset, target, target_offset, count, how):
        """A copy inside the kernel: the source's bytes as the model holds them now."""
        if target.ino is None:
            return
        if source.ino is None:
            raise RecordError(f"pid {self.pid}: {how} into the tree from a file outside it is not modelled")
        start = source.position if source_offset is None else source_offset
        data = bytes(self.tree.inodes[source.ino].data[start:start + count])
        if len(data) != count:
            raise RecordError(f"pid {self.pid}: {how} moved {count} bytes from offset {start}, "
                              f"past the end of the model's {self.label(source.ino)}")
        if source_offset is None:
            source.position += count
        self.write(target, target_offset, data, how)

    def on_copy_file_range(self, args, value, ret):
        self.copy(self.open_file(args[0]), args[1].number(), self.open_file(args[2]),
                  args[3].number(), value, "copy_file_range")

    def on_sendfile(self, args, value, ret):
        self.copy(self.open_file(args[1]), args[2].number(), self.open_file(args[0]), None,
                  value, "sendfile")

    on_sendfile64 = on_sendfile

    def on_splice(self, args, value, ret):
        if self.open_file(args[0]).ino is not None or self.open_file(args[2]).ino is not None:
            raise RecordError(f"pid {self.pid}: splice on a file of the tree is not modelled")

    # Syncs.

    def on_fsync(self, args, value, ret):
        ino = self.open_file(args[0]).ino
        if ino is not None:
            kind = self.tree.inodes[ino].kind
            self.add(Sync(ino=ino, kind=kind),
                     f"fsync({self.label(ino) if ino != Tree.ROOT else 'the directory'})")

    on_fdatasync = on_fsync

    def on_sync(self, args, value, ret):
        self.add(SyncAll(), "sync()")

    def on_syncfs(self, args, value, ret):
        if self.open_file(args[0]).ino is not None:
            self.add(SyncAll(), "syncfs()")

    # Names.

    def path_at(self, dirfd, path):
        base = self.processes[self.pid].cwd if dirfd is None else self.base(dirfd)
        return self.resolve(base, path.string())

    def rename(self, old, new, flags, how):
        if old is None and new is None:
            return
        if old is None or new is None:
            raise RecordError(f"pid {self.pid}: a rename into or out of the tree is not modelled")
        ino = self.tree.lookup(old)
        there = self.tree.lookup(new)
        if ino is None:
            raise RecordError(f"pid {self.pid}: {how} of {old!r}, which the model does not hold")
        src_dir, src_name = self.entry(old)
        dst_dir, dst_name = self.entry(new)
        if flags & RENAME_EXCHANGE:
            self.name(ino, new)
            self.name(there, old)
            self.add(Exchange(a_dir=src_dir, a_name=src_name, a_ino=ino,
                              b_dir=dst_dir, b_name=dst_name, b_ino=there),
                     f"{how}({self.short(old)} <-> {self.short(new)}, RENAME_EXCHANGE)")
        elif there != ino:
            self.name(ino, new)
            self.add(Rename(src_dir=src_dir, src_name=src_name, dst_dir=dst_dir, dst_name=dst_name,
                            ino=ino, replaced=there or 0),
                     f"{how}({self.short(old)} -> {self.short(new)})")

    def on_rename(self, args, value, ret):
        self.rename(self.path_at(None, args[0]), self.path_at(None, args[1]), 0, "rename")

    def on_renameat(self, args, value, ret):
        self.rename(self.path_at(args[0], args[1]), self.path_at(args[2], args[3]), 0, "renameat")

    def on_renameat2(self, args, value, ret):
        self.rename(self.path_at(args[0], args[1]), self.path_at(args[2], args[3]),
                    args[4].number(), "renameat2")

    def link(self, ino, new, how):
        if new is None:
            return
        if ino is None:
            raise RecordError(f"pid {self.pid}: a link into the tree from outside it is not modelled")
        directory, name = self.entry(new)
        self.name(ino, new)
        self.add(Link(dir=directory, name=name, ino=ino), f"{how}({self.label(ino)} as {self.short(new)})")

    def on_link(self, args, value, ret):
        old = self.path_at(None, args[0])
        self.link(None if old is None else self.tree.lookup(old), self.path_at(None, args[1]), "link")

    def on_linkat(self, args, value, ret):
        new = self.path_at(args[2], args[3])
        source = args[1].string()
        proc_fd = re.match(rb"^/proc/(?:self|\d+)/fd/(\d+)$", source)
        if args[4].number() & AT_EMPTY_PATH and source == b"":
            ino = self.open_file(args[0]).ino
        elif proc_fd:
            ino = self.open_file(Arg(proc_fd.group(1).decode())).ino
        else:
            old = self.path_at(args[0], args[1])
            ino = None if old is None else self.tree.lookup(old)
        self.link(ino, new, "linkat")

    def unlink(self, components, how):
        if components is None:
            return
        ino = self.tree.lookup(components)
        if ino is None:
            raise RecordError(f"pid {self.pid}: {how} of {components!r}, which the model does not hold")
        directory, name = self.entry(components)
        self.add(Unlink(dir=directory, name=name, ino=ino), f"{how}({self.short(components)})")

    def on_unlink(self, args, value, ret):
        self.unlink(self.path_at(None, args[0]), "unlink")

    def on_unlinkat(self, args, value, ret):
        how = "rmdir" if args[2].number() & AT_REMOVEDIR else "unlink"
        self.unlink(self.path_at(args[0], args[1]), how)

    def on_rmdir(self, args, value, ret):
        self.unlink(self.path_at(None, args[0]), "rmdir")

    def mkdir(self, components):
        if components is None:
            return
        directory, name = self.entry(components)
        ino = self.new_ino("dir")
        self.name(ino, components)
        self.add(Create(dir=directory, name=name, ino=ino, kind="dir"), f"mkdir({self.short(components)})")

    def on_mkdir(self, args, value, ret):
        self.mkdir(self.path_at(None, args[0]))

    def on_mkdirat(self, args, value, ret):
        self.mkdir(self.path_at(args[0], args[1]))

    def unmodelled(self, components, what):
        if components is not None:
            raise RecordError(f"pid {self.pid}: {what} in the tree is not modelled")

    def on_symlink(self, args, value, ret):
        self.unmodelled(self.path_at(None, args[1]), "a symbolic link")

    def on_symlinkat(self, args, value, ret):
        self.unmodelled(self.path_at(args[1], args[2]), "a symbolic link")

    def on_mknod(self, args, value, ret):
        self.unmodelled(self.path_at(None, args[0]), "a device or FIFO")

    def on_mknodat(self, args, value, ret):
        self.unmodelled(self.path_at(args[0], args[1]), "a device or FIFO")

    # Processes.

    def on_chdir(self, args, value, ret):
        cwd = self.processes[self.pid].cwd
        path = args[0].string()
        self.processes[self.pid].cwd = os.path.normpath(path if path.startswith(b"/") else cwd + b"/" + path)

    def on_fchdir(self, args, value, ret):
        path = args[0].path()
        if path is not None:
            self.processes[self.pid].cwd = path

    def on_clone(self, args, value, ret):
        if value not in self.processes:
            flags = max((a.field("flags") for a in args), default=0)
            self.start_child(self.pid, value, flags)

    on_clone3 = on_clone

    def on_fork(self, args, value, ret):
        if value not in self.processes:
            self.start_child(self.pid, value, 0)

    on_vfork = on_fork

    def on_execve(self, args, value, ret):
        descriptors = self.descriptors()
        for fd in [fd for fd, d in descriptors.items() if d.cloexec]:
            del descriptors[fd]

    on_execveat = on_execve

    def on_mmap(self, args, value, ret):
        if len(args) < 6:
            return
        prot, flags = args[2].number(), args[3].number()
        if prot & PROT_WRITE and flags & MAP_SHARED and self.open_file(args[4]).ino is not None:
            raise RecordError(f"pid {self.pid}: writes through a shared mapping of a file of the tree are not modelled")

    on_mmap2 = on_mmap

    def on_io_uring_setup(self, args, value, ret):
        raise RecordError(f"pid {self.pid}: io_uring is not modelled")


def differences(expected, found):
    """The paths where two views differ, each with how."""
    lines = []
    for path in sorted(set(expected) | set(found)):
        a, b = expected.get(path, "missing"), found.get(path, "missing")
        if a != b:
            def say(v):
                return v if isinstance(v, str) else ("a directory" if v is None else f"{len(v)} bytes")
            lines.append(f"{os.fsdecode(path)}: the record gives {say(a)}, the directory holds {say(b)}")
    return lines


def record_run(argv, directory, env, log_path, timeout_s=120.0):
    """Runs `argv` in `directory` under strace in a terminal; the record of what it did
    to the tree of `directory`."""
    directory = os.path.realpath(directory)
    initial = snapshot(directory)
    outcome = run_in_terminal(strace_command(log_path) + list(argv), directory, env, timeout_s)
    recorder = Recorder(directory, initial, directory)
    with open(log_path, encoding="ascii", errors="replace") as log:
        for number, line in enumerate(log, 1):
            try:
                recorder.feed(line)
            except (ValueError, IndexError, AttributeError, KeyError) as error:
                raise RecordError(f"{log_path}:{number}: a line the recorder cannot read ({error!r}): "
                                  f"{line[:120]}") from error
    recorder.finish()
    found = snapshot(directory)
    mismatch = differences(recorder.tree.view(), found.view())
    if mismatch:
        raise RecordError("the record does not explain the directory the run left:\n  " + "\n  ".join(mismatch))
    fix_times(recorder, directory)
    return Record(initial=initial, calls=recorder.calls, final=recorder.tree,
                  names=recorder.names, outcome=outcome)


def fix_times(recorder, directory):
    """Gives the last call that set each remaining file's modification time the time the
    file really has, so that a state in which that call is durable shows it exactly."""
    for path, ino in Recorder._paths(recorder.tree).items():
        if recorder.tree.inodes[ino].kind != "file":
            continue
        mtime = os.stat(os.path.join(directory, os.fsdecode(path))).st_mtime_ns
        for call in reversed(recorder.calls):
            if isinstance(call, (Write, Truncate)) and call.ino == ino:
                call.time_ns = mtime
                break
            if isinstance(call, Create) and call.ino == ino:
                call.time_ns = mtime
                break
        recorder.tree.inodes[ino].mtime_ns = mtime
