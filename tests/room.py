#!/usr/bin/env python3
"""Where the tests put their scratch directories: a place with room enough.

usage: room.py BYTES [PID]   prints the directory, or says in one line on
                             standard error what room is missing where, and
                             exits 1. The room stays held for process PID
                             (the caller's shell: pass "$$") until it ends.

A whole run of seqbench leaves a file of 3,355,443,200 bytes. /dev/shm is
the fastest place for it, but a container may give it only 64 MB: each
candidate is taken only if it has the room. SEQBENCH_TEST_DIR, when set, is
the one place to use.

Tests run side by side, in one suite and in legs beside it, and each sees
the same free space before any has written: the room a test takes is
written in a ledger (one per user, in the temporary directory, under a
lock), and a place counts as having room only for what is free there less
what the other live holders may still write (their room less what their
files already take). A holder is a process; its room goes back when it
ends or calls release(). On a file system in memory (tmpfs) what is
written also comes out of the machine's memory, so there the room is also
at most MemAvailable less 4 GiB kept for the rest of the machine. Where
the room would be there but for what others hold, a test waits for them
(up to ten minutes, saying so once).
"""
import fcntl
import os
import sys
import tempfile
import time

# The largest pass's file, and a little room beside it.
WHOLE_RUN_BYTES = 51200 * 65536 + 64 * 1024 * 1024
# A test of a few passes: runs up to 100 MiB, a loop image of 128 MiB.
SMALL_BYTES = 256 * 1024 * 1024
# Memory left to the machine (builds, emulators) beside test files in memory.
MEMORY_KEPT = 4 * 1024 ** 3


def candidates():
    chosen = os.environ.get("SEQBENCH_TEST_DIR")
    if chosen:
        return [chosen]
    return [d for d in ("/dev/shm", tempfile.gettempdir()) if os.path.isdir(d)]


def free_bytes(directory):
    st = os.statvfs(directory)
    return st.f_bavail * st.f_frsize


def in_memory(directory):
    """Whether `directory` is on tmpfs, whose files take the machine's memory."""
    try:
        with open("/proc/self/mounts") as f:
            mounts = [line.split() for line in f]
    except OSError:
        return False
    real = os.path.realpath(directory)
    best = ("", "")
    for fields in mounts:
        point = fields[1].replace("\\040", " ")
        if (real == point or real.startswith(point.rstrip("/") + "/")) and len(point) >= len(best[0]):
            best = (point, fields[2])
    return best[1] in ("tmpfs", "ramfs")


def memory_available():
    try:
        with open("/proc/meminfo") as f:
            for line in f:
                if line.startswith("MemAvailable:"):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    return None


def ledger_path():
    return os.path.join(tempfile.gettempdir(), f"seqbench-room-{os.getuid()}")


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    return True


def used_bytes(directory):
    """What the files under `directory` take on its own file system: mounts
    inside it (a test's loop image, tmpfs, sshfs) are not followed."""
    try:
        device = os.lstat(directory).st_dev
    except OSError:
        return 0
    total = 0
    for root, dirs, files in os.walk(directory, onerror=lambda error: None):
        for name in files:
            try:
                info = os.lstat(os.path.join(root, name))
            except OSError:
                continue
            if info.st_dev == device:
                total += info.st_blocks * 512
        kept = []
        for name in dirs:
            try:
                if os.lstat(os.path.join(root, name)).st_dev == device:
                    kept.append(name)
            except OSError:
                pass
        dirs[:] = kept
    return total


class Holder:
    """One line of the ledger: process `pid` took `size` bytes in `place`, for
    its files under `directory` ("-" until it is known)."""

    def __init__(self, pid, size, place, directory="-"):
        self.pid, self.size, self.place, self.directory = pid, size, place, directory

    def line(self):
        return f"{self.pid} {self.size} {self.directory} {self.place}\n"

    def pending(self):
        """What it may still write: its room less what its files already take,
        which the free space already shows."""
        written = used_bytes(self.directory) if self.directory != "-" else 0
        return max(0, self.size - written)


def read_ledger(f):
    """The live holders."""
    f.seek(0)
    holders = []
    for line in f.read().splitlines():
        fields = line.split(" ", 3)
        if len(fields) == 4 and alive(int(fields[0])):
            holders.append(Holder(int(fields[0]), int(fields[1]), fields[3], fields[2]))
    return holders


def with_ledger(change):
    """Calls change(holders) under the ledger's lock; writes back the holders
    it returns first, and returns its second value."""
    fd = os.open(ledger_path(), os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW, 0o600)
    with os.fdopen(fd, "r+") as f:
        fcntl.flock(f, fcntl.LOCK_EX)
        holders, result = change(read_ledger(f))
        f.seek(0)
        f.truncate()
        f.write("".join(holder.line() for holder in holders))
        f.flush()
        return result


def same_file_system(a, b):
    try:
        return os.stat(a).st_dev == os.stat(b).st_dev
    except OSError:
        return False


def held_by_others(directory, pid=None):
    """The room the other live holders took in `directory`'s file system: at
    most what they may write there, or give back, while they live."""
    pid = os.getpid() if pid is None else pid
    return with_ledger(lambda holders: (holders, sum(
        h.size for h in holders if h.pid != pid and same_file_system(h.place, directory))))


# How long a test waits for room that other tests hold, and how often it looks.
WAIT_SECONDS = 600
LOOK_EVERY = 0.5


def roomy_directory(need, pid=None):
    """The first candidate with `need` bytes free beside what others may still
    write there; the room is then held for process `pid` (this one by
    default). Where room would be there but for what others hold, it waits
    for them, up to WAIT_SECONDS. Raises RuntimeError naming the room needed."""
    pid = os.getpid() if pid is None else pid
    places = [d for d in candidates() if os.path.isdir(d)]
    end = time.monotonic() + WAIT_SECONDS
    told = False
    while True:
        seen = []

        def choose(holders):
            others = [h for h in holders if h.pid != pid]
            could_wait = False
            for place in places:
                pending = sum(h.pending() for h in others if same_file_system(h.place, place))
                room = free_bytes(place)
                if in_memory(place):
                    memory = memory_available()
                    if memory is not None:
                        room = min(room, memory - MEMORY_KEPT)
                if room - pending >= need:
                    return others + [Holder(pid, need, place)], place
                could_wait = could_wait or room >= need
                seen.append(f"{place} ({free_bytes(place) / 1e9:.2f} GB free, "
                            f"{pending / 1e9:.2f} GB of it to be written by other tests)")
            return holders, could_wait

        chosen = with_ledger(choose)
        if isinstance(chosen, str):
            return chosen
        if not chosen or time.monotonic() > end:
            raise RuntimeError(f"needs {need / 1e9:.2f} GB free in one directory, and none has "
                               f"it: {', '.join(seen)}; set SEQBENCH_TEST_DIR to a directory "
                               f"that has it")
        if not told:
            print(f"room.py: waiting for {need / 1e9:.2f} GB that other tests hold: "
                  f"{', '.join(seen)}", file=sys.stderr)
            told = True
        time.sleep(LOOK_EVERY)


def record_directory(directory, pid=None):
    """Tells the ledger where the holder's files are, so that what they take
    is not counted twice (as written, and as room still to be written)."""
    pid = os.getpid() if pid is None else pid

    def change(holders):
        for holder in holders:
            if holder.pid == pid:
                holder.directory = directory
        return holders, None
    with_ledger(change)


def release(pid=None):
    """Gives back the room held for process `pid` (this one by default)."""
    pid = os.getpid() if pid is None else pid
    with_ledger(lambda holders: ([h for h in holders if h.pid != pid], None))


def main():
    if len(sys.argv) not in (2, 3):
        print("usage: room.py BYTES [PID]", file=sys.stderr)
        return 2
    try:
        pid = int(sys.argv[2]) if len(sys.argv) == 3 else os.getppid()
        print(roomy_directory(int(sys.argv[1]), pid))
    except RuntimeError as error:
        print(f"seqbench tests: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
