"""A case-insensitive view of a directory, as a FUSE mount: what a share from a system
that sees names without case, or a card's file system, gives a program.

    /usr/bin/python3 ci_passthrough.py BACKING MOUNTPOINT

Every name is looked up in BACKING in any letter case: the entry of that spelling where
there is one, else the one whose name equals it when both are upper-cased, else (for a
new file) the name as given. So every spelling of a name reaches the same file, and a
listing shows each entry's own spelling. A rename onto a name that exists in another case
replaces it and gives it the new spelling, as such systems do.

It gives FUSE no inode numbers of its own (no use_ino): FUSE numbers what it is asked
for by name, so each spelling of a name is a node, and so an inode, of its own, and a
node the kernel forgets comes back under a new number. Locks (flock, fcntl) are left to
the kernel, which keeps them per inode. Extended attributes are not held (ENOTSUP), and
times keep their nanoseconds. It runs in the foreground, in one thread, until it is
unmounted (fusermount -u MOUNTPOINT).
"""

import errno
import os
import sys

import fusepy


def folded(name):
    """The name with the ASCII letters upper-cased, as the comparison sees it."""
    return name.upper() if name.isascii() else name


class CaseInsensitive(fusepy.Operations):
    use_ns = True
    # Left to the kernel: it keeps record locks and flocks per inode itself.
    lock = None

    def __init__(self, backing):
        self.backing = os.path.realpath(backing)

    # ---- Names ---------------------------------------------------------------------

    def _entry(self, directory, name):
        """The spelling on disk of `name` in the backing `directory`, or None."""
        if os.path.lexists(os.path.join(directory, name)):
            return name
        try:
            entries = os.listdir(directory)
        except OSError:
            return None
        wanted = folded(name)
        matches = sorted(entry for entry in entries if folded(entry) == wanted)
        return matches[0] if matches else None

    def _real(self, path):
        """The backing path for `path`: each component in the spelling it has there, and
        a component that exists in no spelling as given."""
        real = self.backing
        for name in [part for part in path.split("/") if part]:
            found = self._entry(real, name)
            real = os.path.join(real, found if found is not None else name)
        return real

    def _parent_and_name(self, path):
        """The backing directory of `path` and its last component as given."""
        head, _, name = path.rstrip("/").rpartition("/")
        return self._real(head), name

    # ---- Looking ---------------------------------------------------------------------

    def getattr(self, path, fh=None):
        info = os.fstat(fh) if fh is not None else os.lstat(self._real(path))
        attrs = {key: getattr(info, key)
                 for key in ("st_mode", "st_nlink", "st_uid", "st_gid", "st_size", "st_blocks")}
        attrs["st_atime"] = info.st_atime_ns
        attrs["st_mtime"] = info.st_mtime_ns
        attrs["st_ctime"] = info.st_ctime_ns
        return attrs

    def access(self, path, amode):
        if not os.access(self._real(path), amode):
            raise fusepy.FuseOSError(errno.EACCES)
        return 0

    def readdir(self, path, fh):
        return [".", ".."] + os.listdir(self._real(path))

    def readlink(self, path):
        return os.readlink(self._real(path))

    def statfs(self, path):
        info = os.statvfs(self._real(path))
        return {key: getattr(info, key) for key in (
            "f_bavail", "f_bfree", "f_blocks", "f_bsize", "f_favail", "f_ffree", "f_files",
            "f_flag", "f_frsize", "f_namemax")}

    # ---- Files -------------------------------------------------------------------------

    def open(self, path, flags):
        return os.open(self._real(path), flags)

    def create(self, path, mode, fi=None):
        directory, name = self._parent_and_name(path)
        existing = self._entry(directory, name)
        return os.open(os.path.join(directory, existing or name), os.O_WRONLY | os.O_CREAT, mode)

    def read(self, path, size, offset, fh):
        return os.pread(fh, size, offset)

    def write(self, path, data, offset, fh):
        return os.pwrite(fh, data, offset)

    def truncate(self, path, length, fh=None):
        if fh is not None:
            os.ftruncate(fh, length)
        else:
            os.truncate(self._real(path), length)

    def flush(self, path, fh):
        return 0

    def fsync(self, path, datasync, fh):
        if datasync:
            os.fdatasync(fh)
        else:
            os.fsync(fh)

    def release(self, path, fh):
        os.close(fh)

    # ---- Entries -----------------------------------------------------------------------

    def unlink(self, path):
        os.unlink(self._real(path))

    def mkdir(self, path, mode):
        os.mkdir(self._real(path), mode)

    def rmdir(self, path):
        os.rmdir(self._real(path))

    def rename(self, old, new):
        source = self._real(old)
        directory, name = self._parent_and_name(new)
        existing = self._entry(directory, name)
        target = os.path.join(directory, name)
        if existing is not None and existing != name:
            replaced = os.path.join(directory, existing)
            if os.path.samefile(source, replaced):
                # Only the spelling changes.
                os.rename(source, target)
                return
            os.rename(source, replaced)
            os.rename(replaced, target)
            return
        os.rename(source, target)

    def link(self, target, source):
        os.link(self._real(source), self._real(target))

    def symlink(self, target, source):
        os.symlink(source, self._real(target))

    def chmod(self, path, mode):
        os.chmod(self._real(path), mode)

    def chown(self, path, uid, gid):
        os.chown(self._real(path), uid, gid, follow_symlinks=False)

    def utimens(self, path, times=None):
        if times is None:
            os.utime(self._real(path))
        else:
            os.utime(self._real(path), ns=times)


def main():
    if len(sys.argv) != 3:
        sys.stderr.write("usage: ci_passthrough.py BACKING MOUNTPOINT\n")
        return 2
    fusepy.FUSE(CaseInsensitive(sys.argv[1]), sys.argv[2], foreground=True, nothreads=True,
                fsname="ci_passthrough")
    return 0


if __name__ == "__main__":
    sys.exit(main())
