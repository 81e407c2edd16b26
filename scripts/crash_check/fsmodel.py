"""The file-system model of the crash checker: a tree of inodes, the calls of a record
that change it, and the way to and from a real directory.

A file is an inode with bytes and a modification time; a directory is an inode with
names, each naming an inode. The record's calls name inodes, not paths, so that a file
keeps its identity through renames. Modes, owners, links outside the tree and the
other times are not modelled.
"""

import os
import stat
from dataclasses import dataclass, field


@dataclass
class Inode:
    """One file or directory of the tree."""

    ino: int
    kind: str  # "file" or "dir"
    data: bytearray = field(default_factory=bytearray)
    entries: dict = field(default_factory=dict)  # name (bytes) -> ino, for a directory
    mtime_ns: int = 0

    def copy(self):
        return Inode(self.ino, self.kind, bytearray(self.data), dict(self.entries), self.mtime_ns)


class Tree:
    """The inodes of one directory tree; inode ROOT is its top directory."""

    ROOT = 1

    def __init__(self):
        self.inodes = {Tree.ROOT: Inode(Tree.ROOT, "dir")}

    def copy(self):
        tree = Tree()
        tree.inodes = {ino: inode.copy() for ino, inode in self.inodes.items()}
        return tree

    def ensure(self, ino, kind):
        """The inode `ino`, made empty where the tree has not met it yet."""
        if ino not in self.inodes:
            self.inodes[ino] = Inode(ino, kind)
        return self.inodes[ino]

    def lookup(self, components):
        """The inode that the path `components` (a list of names) leads to, or None."""
        ino = Tree.ROOT
        for name in components:
            inode = self.inodes.get(ino)
            if inode is None or inode.kind != "dir" or name not in inode.entries:
                return None
            ino = inode.entries[name]
        return ino

    def view(self):
        """What the tree holds as a reader sees it: {relative path: bytes, or None for a
        directory}, over every name reachable from the top."""
        seen = {}

        def walk(ino, prefix):
            for name, child in sorted(self.inodes[ino].entries.items()):
                path = prefix + name
                inode = self.inodes[child]
                if inode.kind == "dir":
                    seen[path] = None
                    walk(child, path + b"/")
                else:
                    seen[path] = bytes(inode.data)

        walk(Tree.ROOT, b"")
        return seen


def view_key(view):
    """A hashable form of a view, equal for equal views."""
    return tuple(sorted(view.items()))


# ---- The calls of a record -------------------------------------------------------------
#
# Every call names the streams it belongs to: ("data", ino) for what it does to a file's
# bytes and size, ("names", ino) for what it does to a directory's names. A sync names
# the streams it makes durable.


@dataclass
class Call:
    """Where a call of the record came from: the process and the system call."""

    where: str = ""  # e.g. "pid 123 write(PI8ABC.ULS, 512 bytes at 0)"
    time_ns: int = 0  # when it was made (the modification time it gives)


@dataclass
class Write(Call):
    ino: int = 0
    offset: int = 0
    data: bytes = b""

    def streams(self):
        return (("data", self.ino),)


@dataclass
class Truncate(Call):
    ino: int = 0
    size: int = 0

    def streams(self):
        return (("data", self.ino),)


@dataclass
class Create(Call):
    """A new inode under a new name (O_CREAT, O_EXCL, mkdir)."""

    dir: int = 0
    name: bytes = b""
    ino: int = 0
    kind: str = "file"

    def streams(self):
        return (("names", self.dir),)


@dataclass
class Link(Call):
    """Another name for an inode (link, linkat, an O_TMPFILE file given its name)."""

    dir: int = 0
    name: bytes = b""
    ino: int = 0

    def streams(self):
        return (("names", self.dir),)


@dataclass
class Unlink(Call):
    dir: int = 0
    name: bytes = b""
    ino: int = 0

    def streams(self):
        return (("names", self.dir),)


@dataclass
class Rename(Call):
    """A name moved, over `replaced` (an inode) where the target name existed."""

    src_dir: int = 0
    src_name: bytes = b""
    dst_dir: int = 0
    dst_name: bytes = b""
    ino: int = 0
    replaced: int = 0  # 0: the target name was free

    def streams(self):
        streams = [("names", self.src_dir)]
        if self.dst_dir != self.src_dir:
            streams.append(("names", self.dst_dir))
        return tuple(streams)


@dataclass
class Exchange(Call):
    """Two names swapped in one step (renameat2 with RENAME_EXCHANGE)."""

    a_dir: int = 0
    a_name: bytes = b""
    a_ino: int = 0
    b_dir: int = 0
    b_name: bytes = b""
    b_ino: int = 0

    def streams(self):
        streams = [("names", self.a_dir)]
        if self.b_dir != self.a_dir:
            streams.append(("names", self.b_dir))
        return tuple(streams)


@dataclass
class Sync(Call):
    """fsync or fdatasync of one inode: of its bytes and size for a file, of its names
    for a directory."""

    ino: int = 0
    kind: str = "file"

    def streams(self):
        return (("data" if self.kind == "file" else "names", self.ino),)


@dataclass
class SyncAll(Call):
    """sync or syncfs: everything issued before it is durable."""

    def streams(self):
        return ()


def is_barrier(call):
    return isinstance(call, (Sync, SyncAll))


def apply(tree, call, zero_below=None):
    """Does `call` to `tree`. A call that no longer fits (its name holds another inode,
    because an earlier call was left out of this state) changes nothing. For a write,
    `zero_below` is where its bytes start to read as zeros (None: never)."""
    if isinstance(call, Write):
        inode = tree.ensure(call.ino, "file")
        data = call.data
        if zero_below is not None and call.offset + len(data) > zero_below:
            keep = max(0, zero_below - call.offset)
            data = data[:keep] + bytes(len(data) - keep)
        end = call.offset + len(data)
        if len(inode.data) < call.offset:
            inode.data.extend(bytes(call.offset - len(inode.data)))
        inode.data[call.offset:end] = data
        inode.mtime_ns = call.time_ns
    elif isinstance(call, Truncate):
        inode = tree.ensure(call.ino, "file")
        if call.size < len(inode.data):
            del inode.data[call.size:]
        else:
            inode.data.extend(bytes(call.size - len(inode.data)))
        inode.mtime_ns = call.time_ns
    elif isinstance(call, Create):
        inode = tree.ensure(call.ino, call.kind)
        if not inode.mtime_ns:
            inode.mtime_ns = call.time_ns
        tree.ensure(call.dir, "dir").entries[call.name] = call.ino
    elif isinstance(call, Link):
        tree.ensure(call.ino, "file")
        tree.ensure(call.dir, "dir").entries[call.name] = call.ino
    elif isinstance(call, Unlink):
        entries = tree.ensure(call.dir, "dir").entries
        if entries.get(call.name) == call.ino:
            del entries[call.name]
    elif isinstance(call, Rename):
        src = tree.ensure(call.src_dir, "dir").entries
        if src.get(call.src_name) != call.ino:
            return
        del src[call.src_name]
        tree.ensure(call.dst_dir, "dir").entries[call.dst_name] = call.ino
    elif isinstance(call, Exchange):
        a = tree.ensure(call.a_dir, "dir").entries
        b = tree.ensure(call.b_dir, "dir").entries
        if a.get(call.a_name) != call.a_ino or b.get(call.b_name) != call.b_ino:
            return
        a[call.a_name], b[call.b_name] = call.b_ino, call.a_ino


# ---- Real directories ------------------------------------------------------------------


class UnmodelledFile(Exception):
    """The directory holds something the model has no room for (a link, a device)."""


def snapshot(path):
    """The tree that the directory `path` holds now. The inode numbers are the model's
    own: 2, 3, ... in the order of the names; two names of one file are two inodes."""
    tree = Tree()
    next_ino = [Tree.ROOT + 1]

    def walk(directory, ino):
        with os.scandir(directory) as it:
            entries = sorted(it, key=lambda e: e.name)
        for entry in entries:
            info = entry.stat(follow_symlinks=False)
            name = os.fsencode(entry.name)
            child = next_ino[0]
            next_ino[0] += 1
            if stat.S_ISDIR(info.st_mode):
                tree.inodes[child] = Inode(child, "dir", mtime_ns=info.st_mtime_ns)
                walk(entry.path, child)
            elif stat.S_ISREG(info.st_mode):
                with open(entry.path, "rb") as f:
                    data = bytearray(f.read())
                tree.inodes[child] = Inode(child, "file", data, mtime_ns=info.st_mtime_ns)
            else:
                raise UnmodelledFile(f"{entry.path}: neither a regular file nor a directory")
            tree.inodes[ino].entries[name] = child

    walk(path, Tree.ROOT)
    return tree


def materialize(tree, path):
    """Writes what `tree` holds into the empty directory `path`, with each file's
    modification time. An inode reached by two names is written twice."""

    def walk(ino, directory):
        for name, child in sorted(tree.inodes[ino].entries.items()):
            target = os.path.join(directory, os.fsdecode(name))
            inode = tree.inodes[child]
            if inode.kind == "dir":
                os.mkdir(target)
                walk(child, target)
            else:
                with open(target, "wb") as f:
                    f.write(inode.data)
                if inode.mtime_ns:
                    os.utime(target, ns=(inode.mtime_ns, inode.mtime_ns))

    walk(Tree.ROOT, path)
