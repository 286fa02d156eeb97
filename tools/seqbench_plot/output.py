"""Writing -o: a regular file replaced whole through a new file renamed
over it, anything else written in place, and never one of the inputs."""

import os
import stat
import sys
import tempfile


def write_atomically(path, data):
    """Write bytes to path through a temporary file in the same directory,
    so that path is either untouched or complete."""
    directory = os.path.dirname(path) or "."
    fd, tmp = tempfile.mkstemp(prefix=".plot-", suffix=".tmp", dir=directory)
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        umask = os.umask(0)
        os.umask(umask)
        os.chmod(tmp, 0o666 & ~umask)
        os.replace(tmp, path)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise


def writes_in_place(mode, links):
    """Whether -o writes to what its name holds rather than replacing it
    with a new file: anything but a regular file of one link (from lstat:
    a symbolic link, a FIFO, a device, a file with other hard links), so
    that a link stays a link, a device or FIFO is never replaced, and the
    other names of a file see the new chart."""
    return not (stat.S_ISREG(mode) and links == 1)


def write_in_place(path, data):
    """Write bytes to what path names, following a symbolic link, without
    creating anything: a regular file is emptied first."""
    # No O_CREAT: a dangling link is refused, not given a target.
    fd = os.open(path, os.O_WRONLY | getattr(os, "O_BINARY", 0))
    try:
        if stat.S_ISREG(os.fstat(fd).st_mode):
            os.ftruncate(fd, 0)
        view = memoryview(data)
        while view:
            view = view[os.write(fd, view):]
    finally:
        os.close(fd)


def write_output(path, data):
    """Write the chart (bytes) to -o path: in place or atomically, as
    writes_in_place says; to standard output for None or "-"."""
    if path is None or path == "-":
        sys.stdout.buffer.write(data)
        sys.stdout.buffer.flush()
        return
    try:
        st = os.lstat(path)
    except FileNotFoundError:
        st = None
    if st is not None and writes_in_place(st.st_mode, st.st_nlink):
        write_in_place(path, data)
    else:
        write_atomically(path, data)


def same_file(a, b):
    """Whether two stat results are of one file (device and inode)."""
    # Some Windows file systems give no file index: then nothing is equal.
    return a.st_ino != 0 and (a.st_dev, a.st_ino) == (b.st_dev, b.st_ino)


def output_among(output, paths):
    """The first of paths ("-": standard input) that is the regular file -o
    output names (following links), or None.  Only a regular file holds
    what writing would destroy: a terminal that is standard input and
    output both is not refused."""
    if output is None or output == "-":
        return None
    try:
        target = os.stat(output)
    except OSError:
        return None
    if not stat.S_ISREG(target.st_mode):
        return None
    for path in paths:
        try:
            st = os.fstat(sys.stdin.fileno()) if path == "-" \
                else os.stat(path)
        except (OSError, ValueError):
            continue
        if same_file(st, target):
            return path
    return None
