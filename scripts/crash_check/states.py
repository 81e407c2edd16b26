"""The state generator of the crash checker: for every point of a record, the directory
trees that a power loss there could leave, under the crash model stated at the top of
scripts/crash-check.sh (and printed by every run).
"""

from dataclasses import dataclass

from fsmodel import Sync, SyncAll, Truncate, Tree, Write, apply, is_barrier


@dataclass
class CrashState:
    """One tree a power loss could leave."""

    point: int  # the loss comes after this many calls of the record
    how: str  # what reached the disk, in words
    tree: Tree


def pending_calls(calls, point):
    """{stream: [indices]}: the calls before `point` that come after their stream's last
    sync, in order."""
    last_sync = {}
    sync_all = -1
    for i in range(point):
        call = calls[i]
        if isinstance(call, SyncAll):
            sync_all = i
        elif isinstance(call, Sync):
            last_sync[call.streams()[0]] = i
    pending = {}
    for i in range(point):
        call = calls[i]
        if is_barrier(call):
            continue
        for stream in call.streams():
            if i > max(sync_all, last_sync.get(stream, -1)):
                pending.setdefault(stream, []).append(i)
    return pending


def forms(stream, indices, calls):
    """The ways a stream's pending calls may have reached the disk: (words, the indices
    kept, whether new bytes read as zeros)."""
    m = len(indices)
    found = []
    for j in range(m + 1):
        found.append((f"its first {j} of {m} pending calls", frozenset(indices[:j]), False))
    if m > 1:
        for i in range(m):
            found.append((f"all of its {m} pending calls but #{i + 1} ({calls[indices[i]].where})",
                          frozenset(indices[:i] + indices[i + 1:]), False))
    if stream[0] == "data":
        for j in range(1, m + 1):
            if any(isinstance(calls[x], Write) for x in indices[:j]):
                found.append((f"its first {j} of {m} pending calls, with the bytes they wrote "
                              f"past its synced size as zeros", frozenset(indices[:j]), True))
    return found


def build(initial, calls, point, pending, kept, zeroed):
    """The tree in which the calls before `point` reached the disk that are durable or
    kept: `kept` maps a stream to the pending indices it kept; a stream in `zeroed` has
    the bytes of its pending writes as zeros past its smallest size since its last
    sync."""
    tree = initial.copy()
    pending_sets = {s: set(v) for s, v in pending.items()}
    smallest = {}
    for i in range(point):
        call = calls[i]
        if is_barrier(call):
            continue
        if any(i in pending_sets.get(s, ()) and i not in kept[s] for s in call.streams()):
            continue
        zero_below = None
        stream = call.streams()[0]
        if stream in zeroed and i in pending_sets[stream] and isinstance(call, (Write, Truncate)):
            if call.ino not in smallest:
                smallest[call.ino] = len(tree.ensure(call.ino, "file").data)
            if isinstance(call, Truncate):
                smallest[call.ino] = min(smallest[call.ino], call.size)
            else:
                zero_below = smallest[call.ino]
        apply(tree, call, zero_below)
    return tree


def stream_words(stream, record):
    kind, ino = stream
    if kind == "data":
        return f"the bytes of {record.label(ino)}"
    if ino == Tree.ROOT:
        return "the names in the directory"
    return f"the names in {record.label(ino)}"


def crash_states(record):
    """Every state of the crash model at every point of `record`, in order of the
    points; states may repeat."""
    calls = record.calls
    for point in range(len(calls) + 1):
        where = f"after call {point} ({calls[point - 1].where})" if point else "before the first call"
        pending = pending_calls(calls, point)
        every = {s: frozenset(v) for s, v in pending.items()}
        nothing = {s: frozenset() for s in pending}
        yield CrashState(point, f"power loss {where}: every call reached the disk",
                         build(record.initial, calls, point, pending, every, set()))
        if not pending:
            continue
        yield CrashState(point, f"power loss {where}: only what was synced reached the disk",
                         build(record.initial, calls, point, pending, nothing, set()))
        for stream, indices in sorted(pending.items(), key=lambda item: item[1][0]):
            for words, kept, zeros in forms(stream, indices, calls):
                for others, base in (("every pending call of the rest", every),
                                     ("nothing pending of the rest", nothing)):
                    if not zeros and (kept == base[stream]):
                        continue  # the same as one of the two above
                    selection = dict(base)
                    selection[stream] = kept
                    yield CrashState(
                        point,
                        f"power loss {where}: of {stream_words(stream, record)}, {words}; "
                        f"{others}",
                        build(record.initial, calls, point, pending, selection,
                              {stream} if zeros else set()))


def bound(record):
    """The most states the model makes over the whole record: 2 a point, and for each
    stream with m pending calls at most 2 (3m + 1)."""
    total = 0
    for point in range(len(record.calls) + 1):
        total += 2
        for indices in pending_calls(record.calls, point).values():
            total += 2 * (3 * len(indices) + 1)
    return total


def state_key(tree):
    """Equal for trees that hold the same names, bytes and modification times."""
    items = []

    def walk(ino, prefix):
        for name, child in sorted(tree.inodes[ino].entries.items()):
            inode = tree.inodes[child]
            if inode.kind == "dir":
                items.append((prefix + name, None, 0))
                walk(child, prefix + name + b"/")
            else:
                items.append((prefix + name, bytes(inode.data), inode.mtime_ns))

    walk(Tree.ROOT, b"")
    return tuple(items)

