"""The checks of the crash checker: what a crash state and the next run on it must
hold, and words for what a file holds.
"""

import os
from dataclasses import dataclass

CONFIG = b"REVODER.CFG"
LIST = b"PI8ABC.ULS"
BACKUP = b"PI8ABC.BAK"
# The mark of a rewrite under way, beside the list.
MARKER = b"." + LIST + b".vorak-rewrite"


@dataclass
class Texts:
    """The lists the checks know by name."""

    old: bytes  # the list before the recorded run
    result: bytes  # the list after it: the complete result
    result_again: bytes  # the list after a run on the result (a finished job run again)
    older_backup: object = None  # the backup before the recorded run, if there was one

    def describe(self, data):
        """What `data` (a file's bytes, or None for no file) is, in words."""
        if data is None:
            return "no file"
        named = [(self.old, "the old list"), (self.result, "the complete result"),
                 (self.result_again, "the result of a second run"),
                 (self.older_backup, "the older backup")]
        for text, words in named:
            if text is not None and data == text:
                return f"{words} ({len(data)} bytes)"
        if not data:
            return "0 bytes"
        if data.count(0) == len(data):
            return f"{len(data)} zero bytes"
        for text, words in named[:2]:
            if text.startswith(data):
                return f"the first {len(data)} bytes of {words}"
        return f"{len(data)} bytes: " + self.pieces(data)

    def pieces(self, data):
        """`data` told as runs of bytes that stand where they stand in the result or in
        the old list, or are zeros."""
        sources = (("the result's", self.result), ("the old list's", self.old))
        runs = []  # [words, start, end]
        for i, byte in enumerate(data):
            here = [words for words, text in sources if i < len(text) and text[i] == byte]
            if byte == 0:
                here.append("zeros")
            if runs and (runs[-1][0] in here or (not here and runs[-1][0] == "other bytes")):
                runs[-1][2] = i + 1
            else:
                runs.append([here[0] if here else "other bytes", i, i + 1])
        if len(runs) > 6:
            return "a mixture of the result, the old list and other bytes"
        return ", ".join(f"{words} {start}-{end}" if words != "zeros" else f"zeros {start}-{end}"
                         for words, start, end in runs)

    def describe_tree(self, view):
        """Every file of a view (a path -> bytes map) in words."""
        parts = []
        for path in sorted(view):
            if view[path] is None:
                parts.append(f"{os.fsdecode(path)}/: a directory")
            elif path != CONFIG:
                parts.append(f"{os.fsdecode(path)}: {self.describe(view[path])}")
        for path in (LIST, BACKUP):
            if path not in view:
                parts.append(f"{os.fsdecode(path)}: no file")
        return "; ".join(parts)


def check_state(view, texts):
    """What is wrong with a crash state itself: the old list must be whole under the
    list's name or the backup's."""
    if texts.old in (view.get(LIST), view.get(BACKUP)):
        return []
    return ["the old list is whole under neither name: it is lost"]


def check_run(before, outcome, after, texts):
    """What is wrong with the next run on a crash state: `before` and `after` are the
    views of the directory around it."""
    problems = []
    if outcome.timed_out:
        return ["the run did not end"]
    if outcome.status == 0:
        whole_job = after.get(LIST) == texts.result and after.get(BACKUP) == texts.old
        # Where the state's list already is the result, the job was done: the next run
        # is a new job on that list.
        new_job = (before.get(LIST) == texts.result and after.get(LIST) == texts.result_again
                   and after.get(BACKUP) == texts.result)
        if not (whole_job or new_job):
            problems.append("status 0, but the job is not complete: "
                            f"{LIST.decode()} holds {texts.describe(after.get(LIST))}, "
                            f"{BACKUP.decode()} holds {texts.describe(after.get(BACKUP))}")
        if MARKER in after:
            problems.append(f"status 0, but {MARKER.decode()} is left behind")
        return problems
    if not outcome.stderr.strip():
        problems.append(f"{outcome.describe()}: a refusal must say why on standard error")
    if after != before:
        changed = sorted(p.decode(errors="replace") for p in set(before) | set(after)
                         if before.get(p, "missing") != after.get(p, "missing"))
        problems.append(f"{outcome.describe()}, yet it changed the directory ({', '.join(changed)}): "
                        "a run that does not complete must touch nothing")
    return problems
