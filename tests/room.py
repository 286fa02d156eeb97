#!/usr/bin/env python3
"""Where the tests put their scratch directories: a place with room enough.

usage: room.py BYTES   prints the directory, or says in one line on standard
                       error what room is missing where, and exits 1.

A whole run of seqbench leaves a file of 3,355,443,200 bytes. /dev/shm is
the fastest place for it, but a container may give it only 64 MB: each
candidate is taken only if it has the room. SEQBENCH_TEST_DIR, when set, is
the one place to use.
"""
import os
import sys
import tempfile

# The largest pass's file, and a little room beside it.
WHOLE_RUN_BYTES = 51200 * 65536 + 64 * 1024 * 1024
SMALL_BYTES = 64 * 1024 * 1024


def candidates():
    chosen = os.environ.get("SEQBENCH_TEST_DIR")
    if chosen:
        return [chosen]
    return [d for d in ("/dev/shm", tempfile.gettempdir()) if os.path.isdir(d)]


def free_bytes(directory):
    st = os.statvfs(directory)
    return st.f_bavail * st.f_frsize


def roomy_directory(need):
    """The first candidate with `need` bytes free; raises RuntimeError naming the room needed."""
    places = candidates()
    for directory in places:
        if os.path.isdir(directory) and free_bytes(directory) >= need:
            return directory
    seen = ", ".join(f"{d} ({free_bytes(d) / 1e9:.2f} GB free)" if os.path.isdir(d)
                     else f"{d} (no such directory)" for d in places)
    raise RuntimeError(f"needs {need / 1e9:.2f} GB free in one directory, and none has it: "
                       f"{seen}; set SEQBENCH_TEST_DIR to a directory that has it")


def main():
    if len(sys.argv) != 2:
        print("usage: room.py BYTES", file=sys.stderr)
        return 2
    try:
        print(roomy_directory(int(sys.argv[1])))
    except RuntimeError as error:
        print(f"seqbench tests: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
