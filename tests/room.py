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
what the other live holders took. A holder is a process; its room goes
back when it ends or calls release(). On a file system in memory (tmpfs)
what is taken also comes out of the machine's memory, so there the room is
also at most MemAvailable less what others hold and 4 GiB kept for the
rest of the machine.
"""
import fcntl
import os
import sys
import tempfile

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


def read_ledger(f):
    """The live holders' entries: (pid, bytes, directory)."""
    f.seek(0)
    entries = []
    for line in f.read().splitlines():
        pid, size, directory = line.split(" ", 2)
        if alive(int(pid)):
            entries.append((int(pid), int(size), directory))
    return entries


def write_ledger(f, entries):
    f.seek(0)
    f.truncate()
    f.write("".join(f"{pid} {size} {directory}\n" for pid, size, directory in entries))
    f.flush()


def with_ledger(change):
    """Calls change(entries) under the ledger's lock; writes back what it returns
    as the new entries, and returns its second value."""
    fd = os.open(ledger_path(), os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW, 0o600)
    with os.fdopen(fd, "r+") as f:
        fcntl.flock(f, fcntl.LOCK_EX)
        entries, result = change(read_ledger(f))
        write_ledger(f, entries)
        return result


def held_by_others(directory, pid=None):
    """What the other live holders took in `directory`'s file system."""
    pid = os.getpid() if pid is None else pid
    device = os.stat(directory).st_dev
    try:
        with open(ledger_path()) as f:
            fcntl.flock(f, fcntl.LOCK_SH)
            entries = read_ledger(f)
    except FileNotFoundError:
        return 0
    total = 0
    for holder, size, where in entries:
        try:
            if holder != pid and os.stat(where).st_dev == device:
                total += size
        except OSError:
            pass
    return total


def roomy_directory(need, pid=None):
    """The first candidate with `need` bytes free beside what others hold; the
    room is then held for process `pid` (this one by default). Raises
    RuntimeError naming the room needed."""
    pid = os.getpid() if pid is None else pid
    places = candidates()
    seen = []

    def choose(entries):
        held = [e for e in entries if e[0] != pid]
        for directory in places:
            if not os.path.isdir(directory):
                seen.append(f"{directory} (no such directory)")
                continue
            device = os.stat(directory).st_dev
            others = 0
            for _, size, where in held:
                try:
                    if os.stat(where).st_dev == device:
                        others += size
                except OSError:
                    pass
            room = free_bytes(directory) - others
            if in_memory(directory):
                memory = memory_available()
                if memory is not None:
                    room = min(room, memory - others - MEMORY_KEPT)
            if room >= need:
                return held + [(pid, need, directory)], directory
            seen.append(f"{directory} ({free_bytes(directory) / 1e9:.2f} GB free, "
                        f"{others / 1e9:.2f} GB of it held by other tests)")
        return entries, None

    chosen = with_ledger(choose)
    if chosen is None:
        raise RuntimeError(f"needs {need / 1e9:.2f} GB free in one directory, and none has it: "
                           f"{', '.join(seen)}; set SEQBENCH_TEST_DIR to a directory that has it")
    return chosen


def release(pid=None):
    """Gives back the room held for process `pid` (this one by default)."""
    pid = os.getpid() if pid is None else pid
    with_ledger(lambda entries: ([e for e in entries if e[0] != pid], None))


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
