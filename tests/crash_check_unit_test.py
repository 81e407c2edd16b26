"""The parts of the crash checker (scripts/crash_check/) on their own: the recorder on a
real program under strace that uses every kind of call it follows, the recorder's
refusals, and the crash model's states for small records made by hand.

    python3 -m unittest crash_check_unit_test   (scripts/crash_check on PYTHONPATH)
"""

import os
import shutil
import sys
import tempfile
import textwrap
import unittest

from fsmodel import Create, Exchange, Rename, Sync, SyncAll, Tree, Truncate, Write, snapshot
from record import Recorder, RecordError, record_run
from states import bound, crash_states, pending_calls, state_key

# A program that uses each kind of call the recorder follows on files of its current
# directory, the way other programs do: descriptors shared with a child, O_APPEND,
# writev and pwrite, cuts, in-kernel copies from a position and from an offset, a new
# directory, a rename into it and back, a link, an exchange, O_SYNC and the syncs.
PROGRAM = textwrap.dedent("""
    import ctypes, os
    libc = ctypes.CDLL(None, use_errno=True)
    fd = os.open("a", os.O_WRONLY | os.O_CREAT, 0o644)
    os.write(fd, b"one ")
    child = os.fork()
    if child == 0:
        os.dup2(fd, 7)
        os.write(7, b"two ")
        os._exit(0)
    os.waitpid(child, 0)
    os.write(fd, b"three\\n")
    os.close(fd)
    fd = os.open("a", os.O_WRONLY | os.O_APPEND)
    os.write(fd, b"appended\\n")
    os.close(fd)
    fd = os.open("b", os.O_RDWR | os.O_CREAT | os.O_EXCL, 0o600)
    os.writev(fd, [b"abc", b"def"])
    os.pwrite(fd, b"XY", 1)
    os.ftruncate(fd, 4)
    os.fdatasync(fd)
    source = os.open("a", os.O_RDONLY)
    os.read(source, 4)
    os.copy_file_range(source, fd, 3, None, 10)
    os.copy_file_range(source, fd, 2, 0, 20)
    os.sendfile(fd, source, None, 2)
    os.close(source)
    os.close(fd)
    os.mkdir("d")
    os.rename("b", "d/b")
    os.link("a", "d/a2")
    os.unlink("d/a2")
    os.truncate("a", 3)
    fd = os.open("c", os.O_WRONLY | os.O_CREAT | os.O_SYNC, 0o644)
    os.write(fd, b"synced")
    os.close(fd)
    if libc.renameat2(-100, b"a", -100, b"c", 2) != 0:
        raise OSError(ctypes.get_errno(), "renameat2")
    os.replace("d/b", "b")
    os.rmdir("d")
    os.sync()
""")


def python():
    return "/usr/bin/python3" if os.access("/usr/bin/python3", os.X_OK) else sys.executable


class Scratch(unittest.TestCase):
    def setUp(self):
        self.dir = os.path.realpath(tempfile.mkdtemp(prefix="crash-check-unit-"))

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)


class RecorderTest(Scratch):
    def test_every_kind_of_call_is_followed_to_the_directory_the_run_left(self):
        host = os.path.join(self.dir, "host")
        os.mkdir(host)
        # The end of record_run checks that the model of the tree equals the directory.
        rec = record_run([python(), "-c", PROGRAM], host, {"PATH": "/usr/bin:/bin"},
                         os.path.join(self.dir, "log"))
        self.assertEqual(rec.outcome.status, 0, rec.outcome.stderr)
        writes = [(c.offset, c.data) for c in rec.calls if isinstance(c, Write)]
        # The child's write through its copy of the descriptor moved the shared position.
        self.assertEqual(writes[:4], [(0, b"one "), (4, b"two "), (8, b"three\n"), (14, b"appended\n")])
        # The copies took the source's bytes: from its position (4), from offset 0, and
        # from the position the first copy left (7), the last to the target's position.
        self.assertIn((10, b"two"), writes)
        self.assertIn((20, b"on"), writes)
        self.assertIn((6, b" t"), writes)
        kinds = [type(c).__name__ for c in rec.calls]
        self.assertIn("Exchange", kinds)
        self.assertEqual(kinds[-1], "SyncAll")
        synced = [i for i, c in enumerate(rec.calls) if isinstance(c, Write) and c.data == b"synced"]
        self.assertIsInstance(rec.calls[synced[0] + 1], Sync, "an O_SYNC write is durable once done")
        self.assertEqual(snapshot(host).view(), {b"a": b"synced", b"b": rec.final.view()[b"b"],
                                                 b"c": b"one"})

    def feed(self, lines):
        recorder = Recorder(self.dir, snapshot(self.dir), self.dir)
        for line in lines:
            recorder.feed(line)
        recorder.finish()
        return recorder

    def hexed(self, text):
        return "".join(f"\\x{b:02x}" for b in os.fsencode(text))

    def test_a_descriptor_the_table_does_not_know_stops_the_record(self):
        with open(os.path.join(self.dir, "L"), "wb") as f:
            f.write(b"old")
        line = f'10 1.000001 write(5<{self.hexed(self.dir + "/L")}>, "\\x78", 1) = 1\n'
        with self.assertRaisesRegex(RecordError, "descriptor 5 names"):
            self.feed([line])

    def test_a_write_strace_cut_short_stops_the_record(self):
        opened = (f'10 1.000001 openat(-100<{self.hexed(self.dir)}>, "\\x4c", 0x241, 0644) = '
                  f'3<{self.hexed(self.dir + "/L")}>\n')
        cut = f'10 1.000002 write(3<{self.hexed(self.dir + "/L")}>, "\\x78\\x78"..., 9) = 9\n'
        with self.assertRaisesRegex(RecordError, "cut short"):
            self.feed([opened, cut])

    def test_a_child_met_before_its_parent_returns_from_clone_inherits_its_descriptors(self):
        path = self.hexed(self.dir + "/L")
        lines = [
            f'10 1.000001 openat(-100<{self.hexed(self.dir)}>, "\\x4c", 0x241, 0644) = 3<{path}>\n',
            '10 1.000002 clone3({flags=0x4100, exit_signal=17, stack=0x1, stack_size=0x9000}, 88 <unfinished ...>\n',
            f'11 1.000003 write(3<{path}>, "\\x61\\x62", 2) = 2\n',
            '10 1.000004 <... clone3 resumed>) = 11\n',
            f'10 1.000005 write(3<{path}>, "\\x63", 1) = 1\n',
            f'10 1.000006 write(3<{path}>, "\\x64", 1) = -1 ENOSPC (No space left on device)\n',
        ]
        recorder = self.feed(lines)
        self.assertEqual([(c.offset, c.data) for c in recorder.calls if isinstance(c, Write)],
                         [(0, b"ab"), (2, b"c")])


def tree_with(files):
    tree = Tree()
    for ino, (name, data) in enumerate(sorted(files.items()), Tree.ROOT + 1):
        tree.ensure(ino, "file").data = bytearray(data)
        tree.inodes[Tree.ROOT].entries[name] = ino
    return tree


class Made:
    """A record made by hand."""

    def __init__(self, initial, calls):
        self.initial = initial
        self.calls = calls

    def label(self, ino):
        return f"#{ino}"


def views_at(made, point):
    return {tuple(sorted(s.tree.view().items())) for s in crash_states(made) if s.point == point}


class StatesTest(unittest.TestCase):
    NEW = 9

    def test_an_fsync_of_a_file_makes_its_bytes_durable_not_its_name(self):
        made = Made(Tree(), [Create(dir=Tree.ROOT, name=b"n", ino=self.NEW),
                             Write(ino=self.NEW, offset=0, data=b"abc"),
                             Sync(ino=self.NEW, kind="file")])
        self.assertEqual(views_at(made, 3), {(), ((b"n", b"abc"),)})

    def test_an_fsync_of_the_directory_makes_its_names_durable_not_the_bytes(self):
        made = Made(Tree(), [Create(dir=Tree.ROOT, name=b"n", ino=self.NEW),
                             Write(ino=self.NEW, offset=0, data=b"abc"),
                             Sync(ino=Tree.ROOT, kind="dir")])
        self.assertEqual(views_at(made, 3), {((b"n", b"abc"),), ((b"n", b""),), ((b"n", b"\0\0\0"),)})

    def test_the_names_of_a_directory_may_reach_the_disk_out_of_order(self):
        # Two renames in one directory and no sync: the second without the first.
        initial = tree_with({b"a": b"A", b"b": b"B"})
        made = Made(initial, [Rename(src_dir=Tree.ROOT, src_name=b"a", dst_dir=Tree.ROOT, dst_name=b"a2", ino=2),
                              Rename(src_dir=Tree.ROOT, src_name=b"b", dst_dir=Tree.ROOT, dst_name=b"b2", ino=3)])
        self.assertIn(((b"a", b"A"), (b"b2", b"B")), views_at(made, 2))

    def test_a_grown_file_may_show_its_new_size_with_zeros(self):
        initial = tree_with({b"L": b"old list"})
        made = Made(initial, [Truncate(ino=2, size=0), Write(ino=2, offset=0, data=b"new")])
        self.assertEqual(views_at(made, 2), {((b"L", b"old list"),), ((b"L", b""),), ((b"L", b"new"),),
                                            ((b"L", b"\0\0\0"),), ((b"L", b"new list"),)})

    def test_after_sync_nothing_before_it_is_in_doubt(self):
        made = Made(tree_with({b"L": b"old"}), [Write(ino=2, offset=0, data=b"new"), SyncAll()])
        self.assertEqual(views_at(made, 2), {((b"L", b"new"),)})

    def test_an_exchange_is_one_step(self):
        initial = tree_with({b"a": b"A", b"b": b"B"})
        made = Made(initial, [Exchange(a_dir=Tree.ROOT, a_name=b"a", a_ino=2, b_dir=Tree.ROOT, b_name=b"b", b_ino=3)])
        self.assertEqual(views_at(made, 1), {((b"a", b"A"), (b"b", b"B")), ((b"a", b"B"), (b"b", b"A"))})

    def test_the_states_stay_within_the_stated_bound(self):
        calls = [Truncate(ino=2, size=0)] + [Write(ino=2, offset=i, data=b"x") for i in range(12)]
        calls += [Create(dir=Tree.ROOT, name=b"n%d" % i, ino=20 + i) for i in range(5)]
        made = Made(tree_with({b"L": b"old"}), calls)
        self.assertLessEqual(sum(1 for _ in crash_states(made)), bound(made))
        self.assertEqual(len(pending_calls(calls, len(calls))), 2)

    def test_states_that_differ_only_in_a_time_are_told_apart(self):
        one, two = tree_with({b"L": b"x"}), tree_with({b"L": b"x"})
        two.inodes[2].mtime_ns = 5
        self.assertNotEqual(state_key(one), state_key(two))


if __name__ == "__main__":
    unittest.main()
