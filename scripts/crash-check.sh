#!/usr/bin/env bash
# Power loss, simulated: records the file-system calls of a whole run of VORAK and its
# command interpreter (or of PROGRAM) on a small list, makes every directory that a
# power loss at any point of that run could leave, runs the program again on each, and
# checks that the list's old bytes are never lost.
#
#   scripts/crash-check.sh [--scenario first-run|old-backup|all] [--lines N]
#                          [--jobs N] [--keep] [--show N] [--next-runs [N]]
#                          [PROGRAM [ARGUMENTS...]]
#
# PROGRAM (default build/vorak) is run in a scratch directory that holds REVODER.CFG
# (HOMEBBS pi8abc) and PI8ABC.ULS, and, in the scenario old-backup, an older
# PI8ABC.BAK. Each run has a pseudo-terminal of its own with a key typed every 20 ms,
# so the notice's pause ends as a user's key ends it. The recorder (strace), the state
# generator and the runner are in scripts/crash_check/. Needs python3, strace and
# util-linux (the test group of packages.txt). Exit status: 0 when every state passes,
# 1 when any fails (each one is shown), 2 when the check could not be made.
#
# ---- crash model ----
# The record: the calls of the run (every process) that change the directory tree or
# make it durable, in the order they were made: writes with their bytes (a
# copy_file_range or sendfile is a write of the source's bytes at that moment),
# truncations (O_TRUNC included), new names (O_CREAT, O_EXCL, mkdir, link), removed
# names, renames (over a name or not), exchanges (renameat2 RENAME_EXCHANGE, one
# step), fsync, fdatasync, sync and syncfs. Each call belongs to a stream: a write or
# truncation to the data of its file (bytes and size), a change of names to the names
# of its directory (a rename between two directories to both).
# What a sync makes durable: no more than POSIX promises.
#   - fsync or fdatasync of a file: its bytes and size as written before it; not its
#     name. A new name (a file made, a rename's target) is durable only after an fsync
#     of the directory that holds it, though ext4 often gives more.
#   - fsync of a directory: the changes of its names made before it; no file's bytes.
#   - sync, and syncfs on a file of the tree: everything before it.
#   - a write on an O_SYNC or O_DSYNC file, or with RWF_DSYNC: itself, once done.
#   - close, rename, sync_file_range and anything else: nothing.
# The files as they were before the run are durable.
# A power loss at point k (k = 0 .. N, after the first k calls of the record) keeps,
# of each stream, every call up to its last sync before k, and some of its calls
# after that sync (its pending calls). The states made at point k:
#   1. every pending call of every stream kept (the tree as the program saw it);
#   2. no pending call kept (only what the syncs made durable);
#   3. for each stream in turn, with every pending call of the other streams kept,
#      and again with none of them kept:
#      - each prefix of its pending calls, in order (none of them included);
#      - all of its pending calls but one, for each one (the others reached the disk
#        out of order);
#      - for a file, each prefix with the bytes its pending writes put past its
#        smallest size since its last sync read as zeros (the size reached the disk,
#        the data did not).
# A call that no longer fits a state (a rename whose source name was dropped) changes
# nothing in it. Files keep the modification time of the last call on them that the
# state kept. At most 2 + 2(3m + 1) states a point for a stream with m pending calls,
# summed over the streams; equal states are run once.
# Not modelled: modes, owners and times other than the modification time; a file with
# two names is two files in a state; a partial write (part of one call's bytes) is not
# made, other than the zeros.
# The checks, in every state:
#   - the list's old bytes are whole under PI8ABC.ULS or PI8ABC.BAK;
#   - the program, run on the state, either ends with status 0 and the complete result
#     (PI8ABC.ULS the result of the old list and PI8ABC.BAK the old list; or, where the
#     state's list already is the result, the job done again on it) and no
#     .PI8ABC.ULS.vorak-rewrite left, or ends with another status, a line on standard
#     error, and the directory exactly as it was.
# With --next-runs, a power loss during the next run too: that run is recorded on each
# passed state whose list is cut and which it changed (on N of them, spread over the
# record, where N is given), its states are made the same way and checked the same.
# ---- end of the crash model ----
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
python=python3
# Debian's own, where there is one: a python3 earlier on PATH may be another.
[ -x /usr/bin/python3 ] && python=/usr/bin/python3
exec "$python" -B "$here/crash_check/main.py" "$@"
