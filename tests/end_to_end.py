#!/usr/bin/env python3
"""End-to-end and fault tests of the built seqbench program.

Usage: end_to_end.py --program PATH [--runner=WORD ...]
                     [--close-hooks-library PATH] [--windows-helper PATH.exe]
                     [unittest arguments]

Each test runs the program in a fresh directory and checks its output, exit
status and the scratch file. The directory is on /dev/shm where that has the
room the test needs (a whole run: 3.4 GB), else in the temporary directory,
or in SEQBENCH_TEST_DIR when that is set (room.py). Every run is held to a
file-size limit just above the largest pass, so that a faulty build cannot
fill the machine. Each --runner gives one word of a command that runs the
program, such as an emulator and its arguments.
"""
import argparse
import atexit
import calendar
import codecs
import collections
import concurrent.futures
import fcntl
import hashlib
import json
import os
import pwd
import pty
import re
import resource
import select
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time
import unittest
from decimal import ROUND_HALF_UP, Decimal

import room as room_module
from room import SMALL_BYTES, WHOLE_RUN_BYTES, roomy_directory

PROGRAM = None
RUNNER = []
# The runner is qemu-user: each system call of the program reaches the host
# as one call of qemu's, and the target's loader can preload a library.
QEMU = False
# A Windows build, run under Wine.
WINDOWS = False
# A library for LD_PRELOAD that fails or holds a close() of the scratch file,
# cuts the file at a read or gives its name to another file at an open
# (close_hooks.cpp), as copied to a path LD_PRELOAD can take.
CLOSE_HOOKS = None
# A Windows program that deletes or renames a file (windows_helper.cpp).
WINDOWS_HELPER = None
# A directory of copies that any user can reach and whose path has no space.
STAGING = None
OPENING = ["testing local directory", "writing in 64 kB chunks"]
# What --max-size takes, as its message says.
MAX_SIZE_FORMS = ("a plain number of MB from 6.25 to 1048576, MB or GB after it if you like: "
                  "800, 100MB, 2GB")
CHANGED = ("'deleteme' changed under this run: another run, perhaps on another computer, "
           "is using it")
SCHEDULE = [100 * 2**k for k in range(10)]
PASS_LINE = re.compile(
    r"^(\d+\.\d) MB (write|read) in (\d+\.\d{3}) s = (\d+\.\d|inf) MB/s$")
MIB = 1024 * 1024
CHUNK = 65536
# Just above the largest pass: a build that wrote more would be faulty.
FILE_SIZE_LIMIT = SCHEDULE[-1] * CHUNK + CHUNK
# How long a test waits for the program to reach a point it waits for.
DEADLINE = 120
# Each start of the program costs a minute or more (32-bit Wine under
# qemu-user): a table of cases keeps its rows marked as the platform's own.
SLOW = False


def rounded(value, places):
    """Half away from zero on the exact binary value, as the program rounds."""
    if value == float("inf"):
        return "inf"
    return str(Decimal(value).quantize(Decimal(1).scaleb(-places), ROUND_HALF_UP))


def limit_file_size(limit=FILE_SIZE_LIMIT):
    """For preexec_fn: files of the child end at `limit`, with an error, not a signal."""
    resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)


def needs_whole_run(test):
    """Marks a test whose directory needs room for a whole run."""
    test.room = WHOLE_RUN_BYTES
    return test


def with_close_hooks(**variables):
    """The environment of a run with CLOSE_HOOKS preloaded and `variables` set."""
    env = dict(os.environ, ASAN_OPTIONS="verify_asan_link_order=0", **variables)
    if QEMU:
        # For the target's loader only, to which qemu-user hands what
        # QEMU_SET_ENV sets: the host's loader would try it on qemu itself.
        env["QEMU_SET_ENV"] = f"LD_PRELOAD={CLOSE_HOOKS}"
    else:
        env["LD_PRELOAD"] = CLOSE_HOOKS
    return env


def sha256_of(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


# The ELF machine of a Linux program: the number and names of its system
# calls are that architecture's, whatever the host's (a 32-bit x86 program
# on an x86-64 kernel calls write as 4 and posix_fadvise as fadvise64_64).
ELF_MACHINES = {62: "x86_64", 3: "i386", 183: "aarch64", 40: "arm", 243: "riscv64"}
WRITE_CALL = {"x86_64": 1, "i386": 4, "aarch64": 64, "arm": 4, "riscv64": 64}
FADVISE_CALLS = ("fadvise64", "fadvise64_64", "arm_fadvise64_64")


def waits_in_a_pipe_write(pid):
    """Whether a thread of process `pid` waits in writing to a full pipe (its
    wait channel, as Linux names it: pipe_write, anon_pipe_write). Under an
    emulator or Wine the process is still the one started: each runner execs."""
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return False
    for task in tasks:
        try:
            with open(f"/proc/{pid}/task/{task}/wchan") as f:
                if "pipe_write" in f.read():
                    return True
        except OSError:
            pass
    return False


def program_machine():
    """The architecture PROGRAM is built for, by its ELF header; None for another kind."""
    with open(PROGRAM, "rb") as f:
        header = f.read(20)
    if header[:4] != b"\x7fELF":
        return None
    return ELF_MACHINES.get(int.from_bytes(header[18:20], "little" if header[5] == 1 else "big"))


class InScratchDirectory(unittest.TestCase):
    """Runs each test in a fresh directory, removed afterwards."""

    # The room a test of the class needs in its directory.
    ROOM = SMALL_BYTES

    def setUp(self):
        room = getattr(getattr(self, self._testMethodName), "room", self.ROOM)
        try:
            base = roomy_directory(room)
        except RuntimeError as error:
            self.fail(str(error))
        # The room is held for this process; the next test of it takes its own.
        self.addCleanup(room_module.release)
        self.dir = tempfile.mkdtemp(prefix="seqbench-e2e-", dir=base)
        room_module.record_directory(self.dir)
        print(f"scratch directory: {self.dir}", file=sys.stderr)
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.scratch = os.path.join(self.dir, "deleteme")

    def path(self, name):
        return os.path.join(self.dir, name)

    @staticmethod
    def limited(preexec_fn):
        """The file-size limit of every run, then the test's own preexec_fn."""
        def preexec():
            limit_file_size()
            if preexec_fn:
                preexec_fn()
        return preexec

    def run_program(self, args=(), stdout=subprocess.PIPE, preexec_fn=None,
                    prefix=(), env=None, timeout=900, program=None):
        return subprocess.run(
            [*prefix, *RUNNER, program or PROGRAM, *args], cwd=self.dir,
            stdin=subprocess.DEVNULL, stdout=stdout, stderr=subprocess.PIPE,
            preexec_fn=self.limited(preexec_fn), env=env, timeout=timeout, text=True,
            check=False)

    def start_program(self, stdout=subprocess.PIPE, env=None, pass_fds=(), args=()):
        """The program started in the directory, for a test that acts while it runs."""
        proc = subprocess.Popen(
            [*RUNNER, PROGRAM, *args], cwd=self.dir, stdin=subprocess.DEVNULL, stdout=stdout,
            stderr=subprocess.PIPE, preexec_fn=self.limited(None), env=env,
            pass_fds=pass_fds, text=True)
        self.addCleanup(self.stop, proc)
        return proc

    def hold_program(self, hook, number, args=(), **variables):
        """The program with the hooks library's `variables`, held at the
        `number`-th call that `hook` counts (SEQBENCH_HOLD_CLOSE,
        SEQBENCH_HOLD_READ, SEQBENCH_HOLD_SLEEP, ...) until the function
        returned is called; returns (proc, let_go)."""
        told_r, told_w = os.pipe()
        wait_r, wait_w = os.pipe()
        env = with_close_hooks(**{hook: str(number)}, SEQBENCH_HOLD_FDS=f"{told_w},{wait_r}",
                               **variables)
        proc = self.start_program(env=env, pass_fds=(told_w, wait_r), args=args)
        os.close(told_w)
        os.close(wait_r)
        self.addCleanup(os.close, told_r)
        self.addCleanup(os.close, wait_w)
        self.wait_until(proc, lambda: select.select([told_r], [], [], 0.1)[0],
                        f"call {number} of {hook} to be held")
        self.assertEqual(os.read(told_r, 1), b"h")
        return proc, lambda: os.write(wait_w, b"g")

    @staticmethod
    def stop(proc):
        if proc.poll() is None:
            proc.kill()
        proc.wait()
        for stream in (proc.stdout, proc.stderr):
            if stream:
                stream.close()

    def assert_running(self, proc, waiting_for):
        """Fails at once, with what the program said, if it has ended."""
        if proc.poll() is not None:
            stderr = proc.stderr.read() if proc.stderr else ""
            self.fail(f"the program ended with status {proc.returncode} while the test "
                      f"waited for {waiting_for}; standard error: {stderr!r}")

    def scratch_size(self):
        """The scratch file's length, 0 while it does not exist."""
        try:
            return os.path.getsize(self.scratch)
        except FileNotFoundError:
            return 0

    def assert_not_ahead(self, size, lines_before, lines_after, waiting_for):
        """Fails at once if the scratch file's `size` shows the program past the
        passes whose lines it has printed: a line kept in a buffer while the
        run goes on would otherwise be waited for until the deadline.

        The size was taken after `lines_before` pass lines had been seen and
        before `lines_after` had: the program was then in one of the passes
        from the first line missing at the one to the other. A write pass
        grows the file up to its chunks; a read pass leaves it whole.
        """
        if lines_after >= 2 * len(SCHEDULE):
            return  # every pass printed: the emptying comes next
        most = SCHEDULE[lines_after // 2] * CHUNK
        reading = lines_before == lines_after and lines_after % 2 == 1
        if size > most or (reading and size != most):
            self.fail(f"the scratch file holds {size} bytes while the program has printed "
                      f"{lines_after} pass lines (the pass after them "
                      f"{'reads' if reading else 'writes at most'} {most}): it has gone on "
                      f"without its lines reaching the test, which waited for {waiting_for}")

    def wait_until(self, proc, done, waiting_for, deadline=DEADLINE, pass_lines=None):
        """Polls done() until it holds, failing if the program ends or after `deadline` s.
        With `pass_lines`, the pass lines the program has printed by then, it
        also fails at once if the scratch file shows the program past them."""
        end = time.monotonic() + deadline
        while not done():
            self.assert_running(proc, waiting_for)
            if pass_lines is not None:
                self.assert_not_ahead(self.scratch_size(), pass_lines, pass_lines, waiting_for)
            self.assertLess(time.monotonic(), end, f"{deadline} s without {waiting_for}")
            time.sleep(0.01)

    def wait_for_lines(self, proc, fd, count, deadline=DEADLINE):
        """Reads from descriptor `fd` (a pipe or a file the program writes)
        until it has `count` whole lines, and returns all it read as text.
        Fails after `deadline` seconds, as soon as the program has ended
        without them, or as soon as its scratch file shows it gone past a
        line that has not come."""
        data = b""
        end = time.monotonic() + deadline
        NEWLINE = b"\n"

        def pass_lines():
            # The opening lines come first: every line after them is a pass's.
            return max(0, data.count(NEWLINE) - len(OPENING))

        def read_what_is_there():
            nonlocal data
            # A regular file is always ready, and reads nothing at its end.
            while select.select([fd], [], [], 0)[0]:
                more = os.read(fd, 65536)
                if not more:
                    break
                data += more

        while True:
            read_what_is_there()
            if data.count(NEWLINE) >= count:
                return data.decode()
            waiting_for = f"line {data.count(NEWLINE) + 1} (seen: {data!r})"
            before = pass_lines()
            # The size first, then what was printed: a line printed before
            # the size was taken is there to read.
            size = self.scratch_size()
            read_what_is_there()
            self.assert_not_ahead(size, before, pass_lines(), waiting_for)
            if data.count(NEWLINE) >= count:
                return data.decode()
            self.assert_running(proc, waiting_for)
            self.assertLess(time.monotonic(), end, f"{deadline} s without {waiting_for}")
            time.sleep(0.01)

    def lines(self, proc):
        self.assertNotIn("\r", proc.stdout.replace("\r\n", "\n"))
        return proc.stdout.replace("\r\n", "\n").splitlines()

    def assert_failed_with(self, proc, message, pass_lines=0):
        """message: the exact text, or a compiled pattern for the whole text.

        Standard error must hold that one line and nothing else: a reason
        with a line end of its own would show as a second one.
        """
        self.assertEqual(proc.returncode, 1, f"standard error: {proc.stderr!r}")
        stderr = proc.stderr.replace("\r\n", "\n")
        self.assertNotIn("\r", stderr)
        self.assertTrue(stderr.endswith("\n"), repr(stderr))
        text = stderr[:-1]
        self.assertNotIn("\n", text, "more than one line on standard error")
        if isinstance(message, re.Pattern):
            self.assertRegex(text, re.compile(f"^seqbench: (?:{message.pattern})\\Z"))
        else:
            self.assertEqual(text, f"seqbench: {message}")
        self.assertEqual(proc.returncode, 1)
        if proc.stdout is None:
            return  # standard output went elsewhere
        lines = self.lines(proc)
        self.assertEqual(lines[:2], OPENING)
        self.assertEqual(len(lines), 2 + pass_lines)

    def assert_whole_run(self, proc):
        """Status 0, nothing on standard error, and the 22 lines of the schedule."""
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(proc.stderr, "")
        lines = self.lines(proc)
        self.assertEqual(len(lines), 22)
        self.assertEqual(lines[:2], OPENING)
        for i, line in enumerate(lines[2:]):
            with self.subTest(line=line):
                chunks = SCHEDULE[i // 2]
                match = PASS_LINE.match(line)
                self.assertIsNotNone(match)
                size, direction, seconds, rate = match.groups()
                self.assertEqual(direction, "write" if i % 2 == 0 else "read")
                self.assertEqual(size, rounded(chunks / 16, 1))
                ticks = round(float(seconds) * 1000)
                expected_rate = chunks / 16 / (ticks / 1000.0) if ticks else float("inf")
                self.assertEqual(rate, rounded(expected_rate, 1))
        self.assertEqual(lines[2].split()[0], "6.3")
        self.assertEqual(lines[-1].split()[0], "3200.0")


class FullRun(InScratchDirectory):
    ROOM = WHOLE_RUN_BYTES

    def test_whole_schedule_then_an_empty_scratch_file(self):
        # An existing, larger scratch file is simply truncated.
        with open(self.scratch, "wb") as f:
            f.write(b"x" * 123457)
        proc = self.run_program()
        self.assert_whole_run(proc)
        self.assertTrue(os.path.isfile(self.scratch))
        self.assertEqual(os.path.getsize(self.scratch), 0)


def tree_of(top):
    """Every entry under `top`: its path, type, size and modification time."""
    entries = []
    for root, dirs, files in os.walk(top):
        for name in sorted(dirs + files):
            info = os.lstat(os.path.join(root, name))
            entries.append((os.path.relpath(os.path.join(root, name), top), info.st_mode,
                            info.st_size, info.st_mtime_ns))
    return sorted(entries)


class CommandLine(InScratchDirectory):
    """What each command line does: its output, status, and the files it leaves."""

    def setUp(self):
        super().setUp()
        # A name with a leading dash, a space and a letter beyond ASCII.
        self.target = self.path("-dir \u00fc")
        os.mkdir(self.target)
        os.mkdir(self.path("locked"))
        os.chmod(self.path("locked"), 0)
        self.addCleanup(os.chmod, self.path("locked"), 0o700)
        with open(self.path("plain-file"), "wb") as f:
            f.write(b"data")
        # Wine turns the arguments into UTF-16 by the locale's character set.
        self.env = dict(os.environ, LC_ALL="C.UTF-8")

    def run_args(self, args, preexec_fn=None, program=None):
        # A start under a slow emulator takes a minute of a processor's time,
        # and several on a busy machine.
        proc = self.run_program(args=args, env=self.env, timeout=DEADLINE * (8 if SLOW else 1),
                                preexec_fn=preexec_fn, program=program)
        return (proc.returncode, proc.stdout.replace("\r\n", "\n"),
                proc.stderr.replace("\r\n", "\n"))

    def test_each_command_line_does_what_it_says_and_touches_nothing_else(self):
        cannot = r"\Aseqbench: cannot measure '{}': [^\n]+\n\Z"

        def rows(usage):
            """(arguments, (status, standard output, standard error), whether
            the row is kept under a slow emulator). Rows marked True are
            those whose output comes from the platform's own layer (wide
            arguments, "/?", the system's reason for a directory it cannot
            enter)."""
            helped = (0, usage, "")
            cases = [
                (["-h"], helped, False),
                (["--version"], (0, re.compile(r"\Aseqbench \d+\.\d+\.\d+\n\Z"), ""), False),
                (["/?"], helped if WINDOWS else (1, "", re.compile(cannot.format("/\\?"))), True),
                (["--bogus"], (2, "", "seqbench: unrecognized option '--bogus'\n" + usage), True),
                (["-x", self.target], (2, "", "seqbench: unrecognized option '-x'\n" + usage),
                 False),
                (["plain-file", "--", "-dir"],
                 (2, "", "seqbench: extra operand '-dir'\n" + usage), False),
                (["missing"], (1, "", re.compile(cannot.format("missing"))), True),
                (["plain-file"], (1, "", re.compile(cannot.format("plain-file"))), False),
                # After "--" even "--help" names a directory.
                (["--", "--help"], (1, "", re.compile(cannot.format("--help"))), False),
                # A wrong value is refused before anything is measured.
                (["--max-size", "5", self.target],
                 (2, "", f"seqbench: invalid --max-size '5': {MAX_SIZE_FORMS}\n" + usage), False),
                (["--max-size=10TB"],
                 (2, "", f"seqbench: invalid --max-size '10TB': {MAX_SIZE_FORMS}\n" + usage),
                 True),
                (["--max-size", "-100"],
                 (2, "", f"seqbench: invalid --max-size '-100': {MAX_SIZE_FORMS}\n" + usage),
                 False),
                (["--max-size", "1e3"],
                 (2, "", f"seqbench: invalid --max-size '1e3': {MAX_SIZE_FORMS}\n" + usage),
                 False),
                # Beyond the largest, 1,048,576 MB.
                (["--max-size", "1025GB"],
                 (2, "", f"seqbench: invalid --max-size '1025GB': {MAX_SIZE_FORMS}\n" + usage),
                 False),
                (["--json", "-"],
                 (2, "", "seqbench: invalid --json '-': a file name (standard output holds the "
                         "lines)\n" + usage), False),
                (["--no-cache", "--json"],
                 (2, "", "seqbench: missing value for '--json'\n" + usage), False),
            ]
            if not WINDOWS:
                cases.append((["locked"], (1, "", "seqbench: cannot measure 'locked': "
                                                  "Permission denied\n"), True))
            return cases

        # Under a slow emulator the rows kept start side by side, each start
        # a minute or more of a processor's time: as many at once as half
        # the processors, the rest being the other tests'. Their results
        # are there before the rows are read; the tree is as it was before
        # any of them started.
        before = tree_of(self.dir)
        started = {}
        if SLOW:
            pool = concurrent.futures.ThreadPoolExecutor(
                max_workers=max(1, len(os.sched_getaffinity(0)) // 2))
            self.addCleanup(pool.shutdown)
            kept = [args for args, _, platform_row in rows("") if platform_row]
            for args in [["--help"], *kept]:
                started[tuple(args)] = pool.submit(self.run_args, args, *self.unprivileged(args))

        def run_args(args, preexec_fn=None, program=None):
            if tuple(args) in started:
                return started[tuple(args)].result()
            return self.run_args(args, preexec_fn, program)

        status, usage, err = run_args(["--help"])
        self.assertEqual((status, err), (0, ""))
        self.assertRegex(usage, r"\AUsage: seqbench \[OPTION\]\.\.\. \[(DIRECTORY|FOLDER)\]\n")
        self.assertIn("--version", usage)
        cases = rows(usage)
        for args, expected, platform_row in cases:
            if SLOW and not platform_row:
                continue
            with self.subTest(args=args):
                for seen, wanted in zip(run_args(args, *self.unprivileged(args)), expected):
                    if isinstance(wanted, re.Pattern):
                        self.assertRegex(seen, wanted)
                    else:
                        self.assertEqual(seen, wanted)
                self.assertEqual(tree_of(self.dir), before, "a file was touched")
        if not WINDOWS:
            with self.subTest("--help on a full disk"), open("/dev/full", "w") as full:
                proc = self.run_program(args=["--help"], stdout=full, timeout=DEADLINE)
                self.assertEqual((proc.returncode, proc.stderr),
                                 (1, "seqbench: write error: No space left on device\n"))

    def unprivileged(self, args):
        """(preexec_fn, program) for a run that a mode must stop: root enters
        a directory whatever its mode, so as root it is made as nobody, with
        a copy of the program that nobody can reach."""
        if args != ["locked"] or os.geteuid() != 0:
            return None, None
        os.chmod(self.dir, 0o711)

        def as_nobody():
            os.setgid(65534)
            os.setuid(65534)

        return as_nobody, staged(PROGRAM)

    @needs_whole_run
    def test_a_directory_named_on_the_command_line_is_measured_there(self):
        before = tree_of(self.dir)
        proc = self.run_program(args=["--", os.path.basename(self.target)], env=self.env)
        self.assert_whole_run(proc)
        # The scratch file in the directory named, and nowhere else.
        self.assertEqual(os.path.getsize(os.path.join(self.target, "deleteme")), 0)
        after = [entry for entry in tree_of(self.dir)
                 if entry[0] not in (os.path.basename(self.target),
                                     os.path.join(os.path.basename(self.target), "deleteme"))]
        self.assertEqual(after, [e for e in before if e[0] != os.path.basename(self.target)])


class SystemCalls(InScratchDirectory):
    ROOM = WHOLE_RUN_BYTES
    CALL = re.compile(r"^(\w+)\((.*)\)\s+= (-?\d+)")

    def test_one_call_per_chunk_on_an_ordinary_cached_file(self):
        strace = shutil.which("strace")
        if not strace or (RUNNER and not QEMU):
            self.skipTest("needs strace and a native program or one under qemu-user")
        log = self.path("strace.log")
        # LeakSanitizer cannot work under ptrace; a sanitizer build runs without it.
        env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
        # The names of the program's own architecture too, which strace
        # knows under the host's for a 32-bit program.
        fadvise = ",".join(FADVISE_CALLS[:2])
        proc = self.run_program(env=env, prefix=[strace, "-qq", "-s", "0", "-o", log, "-e",
                                         "trace=open,openat,creat,read,write,close,fsync,"
                                         f"fdatasync,sync_file_range,{fadvise},readahead,flock"])
        self.assertEqual(proc.returncode, 0, proc.stderr)
        opens = []  # (flags, [(call, size, result), ...]) per open of the scratch file
        current = {}
        last_close = None  # the index in `opens` of the last descriptor closed
        with open(log) as f:
            for line in f:
                match = self.CALL.match(line)
                if not match:
                    continue
                call, args, result = match.group(1), match.group(2), int(match.group(3))
                self.assertNotIn(call, ("fsync", "fdatasync", "sync_file_range",
                                        "readahead", *FADVISE_CALLS))
                if call in ("open", "openat") and '"deleteme"' in args:
                    self.assertGreaterEqual(result, 0, line)
                    current[result] = (len(opens), [])
                    opens.append((args, current[result][1]))
                    continue
                if call in ("open", "openat", "creat"):
                    continue
                fd = int(args.split(",")[0])
                if fd in current:
                    if call == "close":
                        last_close = current.pop(fd)[0]
                    elif call == "flock":
                        current[fd][1].append((call, args.split(",", 1)[1].strip(), result))
                    else:
                        size = int(args.rsplit(",", 1)[1])
                        current[fd][1].append((call, size, result))
        # One open per pass, the final emptying, and the run's lock just
        # after the first: a descriptor that moves no data, takes the lock
        # and is closed last, after the emptying.
        self.assertEqual(len(opens), 2 * len(SCHEDULE) + 2)
        lock_flags, lock_calls = opens.pop(1)
        # Read-only: no second writer of the file while the passes close it.
        self.assertIn("O_RDONLY", lock_flags)
        self.assertNotIn("O_CREAT", lock_flags)
        self.assertIn("O_NOFOLLOW", lock_flags)
        self.assertEqual(lock_calls, [("flock", "LOCK_EX|LOCK_NB", 0)])
        self.assertEqual(last_close, 1, "the lock was let go before the end")
        for i, (flags, calls) in enumerate(opens):
            with self.subTest(open=i, flags=flags):
                for unwanted in ("O_DIRECT", "O_SYNC", "O_DSYNC", "O_TRUNC"):
                    self.assertNotIn(unwanted, flags)
                self.assertIn("O_NOFOLLOW", flags)
                if i == len(opens) - 1:
                    self.assertEqual(calls, [])  # the final emptying moves nothing
                    continue
                call = "write" if i % 2 == 0 else "read"
                # A summary, not the list: a diff of 51,200 entries takes minutes.
                self.assertEqual(dict(collections.Counter(calls)),
                                 {(call, 65536, 65536): SCHEDULE[i // 2]})


class Faults(InScratchDirectory):
    def assert_untouched(self, name, content):
        with open(self.path(name), "rb") as f:
            now = f.read()
        # A summary: the file may have become megabytes long.
        self.assertTrue(now == content, f"{name} changed: {len(now)} bytes now, "
                                        f"starting {now[:24]!r}, not {content!r}")

    def test_directory_is_refused(self):
        os.mkdir(self.scratch)
        proc = self.run_program()
        self.assert_failed_with(proc, "refusing to use 'deleteme': not a regular file")
        self.assertEqual(os.listdir(self.scratch), [])

    def test_fifo_is_refused_without_blocking_or_opening_it(self):
        os.mkfifo(self.scratch)
        proc = self.run_program(timeout=120)
        self.assert_failed_with(proc, "refusing to use 'deleteme': not a regular file")
        # With a reader: had the program opened the FIFO, the reader would
        # have met the end of its input (poll reports a hang-up once a
        # writer has come and gone).
        if WINDOWS:
            return  # Wine shows a FIFO's attributes as a plain file's: only the open tells
        reader = os.open(self.scratch, os.O_RDONLY | os.O_NONBLOCK)
        self.addCleanup(os.close, reader)
        proc = self.run_program(timeout=120)
        self.assert_failed_with(proc, "refusing to use 'deleteme': not a regular file")
        poller = select.poll()
        poller.register(reader, select.POLLIN | select.POLLHUP)
        self.assertEqual(poller.poll(0), [], "the program opened the FIFO")

    def test_links_to_another_file_are_refused_and_it_survives(self):
        cases = [
            ("symbolic link", lambda: os.symlink("victim", self.scratch),
             "refusing to use 'deleteme': it is a symbolic link"),
            ("hard link", lambda: os.link(self.path("victim"), self.scratch),
             "refusing to use 'deleteme': it has other hard links"),
        ]
        if WINDOWS:
            # Wine shows a Unix symbolic link to a file as the file itself,
            # and cannot make a Windows one: the link to a directory below
            # is the one Wine shows as a reparse point.
            del cases[0]
        for name, make_link, message in cases:
            with self.subTest(name):
                with open(self.path("victim"), "wb") as f:
                    f.write(b"precious data")
                make_link()
                self.assert_failed_with(self.run_program(), message)
                self.assert_untouched("victim", b"precious data")
                os.remove(self.scratch)

    def test_symbolic_link_to_a_directory_is_refused(self):
        os.mkdir(self.path("elsewhere"))
        os.symlink("elsewhere", self.scratch)
        proc = self.run_program()
        self.assert_failed_with(proc, "refusing to use 'deleteme': it is a symbolic link")
        self.assertEqual(os.listdir(self.path("elsewhere")), [])

    def test_dangling_symbolic_link_creates_nothing(self):
        if WINDOWS:
            self.skipTest("Wine follows a dangling Unix symbolic link")
        os.symlink("elsewhere", self.scratch)
        proc = self.run_program()
        self.assert_failed_with(proc, "refusing to use 'deleteme': it is a symbolic link")
        self.assertFalse(os.path.lexists(self.path("elsewhere")))

    def test_file_size_limit_stops_the_run_and_gives_the_space_back(self):
        # (limit, pass lines printed before the failure): room for the first
        # pass but not the second; and a limit inside the last chunk of the
        # first pass, where a short write taken for a whole chunk would let
        # the pass through and fail only in the read.
        cases = [(10 * MIB, 2), (100 * 65536 - 1000, 0)]
        # Wine turns EFBIG into a Windows code of its choosing.
        reason = re.compile(r"error writing 'deleteme': \S.*") if WINDOWS else \
            "error writing 'deleteme': File too large"
        for limit, pass_lines in cases:
            with self.subTest(limit=limit):
                proc = self.run_program(preexec_fn=lambda: limit_file_size(limit))
                self.assert_failed_with(proc, reason, pass_lines=pass_lines)
                lines = self.lines(proc)
                if pass_lines:
                    self.assertTrue(lines[2].startswith("6.3 MB write in "))
                    self.assertTrue(lines[3].startswith("6.3 MB read in "))
                self.assertEqual(os.path.getsize(self.scratch), 0)

    @needs_whole_run
    def test_failed_close_stops_the_run(self):
        # The close closes the file and then reports EIO, as NFS reports a
        # write-back error there. (close, pass lines before it): the very
        # first write pass, whose file had never been written before; the
        # second write pass; the final emptying of a complete run, which
        # makes it a failed run.
        needs_hooks(self)
        for close, pass_lines in [(1, 0), (3, 2), (2 * len(SCHEDULE) + 1, 2 * len(SCHEDULE))]:
            with self.subTest(close=close):
                proc = self.run_program(env=with_close_hooks(SEQBENCH_FAIL_CLOSE=str(close)))
                self.assert_failed_with(proc, "error closing 'deleteme': Input/output error",
                                        pass_lines=pass_lines)
                self.assertEqual(os.path.getsize(self.scratch), 0)

    def test_file_cut_short_under_a_read_pass_stops_the_run(self):
        # The read pass found the file whole at its open; it is cut before
        # the pass's first request (length: where the end then is): at once,
        # at a chunk's end, in the middle of the second chunk. The pass must
        # stop at the end, not take a read of nothing for a chunk, and say
        # that someone changed the file, which it leaves to them.
        # With the cut hidden, every look at the file's attributes shows it
        # whole, as a share's client that caches them does: the end of the
        # file alone tells, and the file is still not emptied (a cut to
        # nothing would look the same emptied, and is left out).
        needs_hooks(self)
        cases = [(length, False) for length in (0, CHUNK, CHUNK + CHUNK // 2)]
        cases += [(length, True) for length in (CHUNK, CHUNK + CHUNK // 2)]
        for length, hidden in cases:
            with self.subTest(length=length, hidden=hidden):
                env = with_close_hooks(SEQBENCH_SHORTEN_AT_READ="1",
                                       SEQBENCH_SHORTEN_TO=str(length),
                                       **({"SEQBENCH_HIDE_SHORTEN": "1"} if hidden else {}))
                proc = self.run_program(env=env, timeout=DEADLINE)
                self.assert_failed_with(proc, CHANGED, pass_lines=1)
                self.assertEqual(os.path.getsize(self.scratch), length)
                os.remove(self.scratch)

    def test_name_given_to_another_file_before_the_lock_is_refused(self):
        # Between the first pass's open and the open that takes the run's
        # lock, the name is given to another file, as a second run or any
        # program may do: the lock would then be on a file the pass does
        # not use. The run is refused, and neither file changes.
        needs_hooks(self)
        with open(self.scratch, "wb") as f:
            f.write(b"the file the pass opened")
        with open(self.path("other"), "wb") as f:
            f.write(b"the file the name went to")
        env = with_close_hooks(SEQBENCH_SWAP_AT_OPEN="2", SEQBENCH_SWAP_NAMES="first,other")
        proc = self.run_program(env=env, timeout=DEADLINE)
        self.assertEqual(sorted(os.listdir(self.dir)), ["deleteme", "first"])
        self.assert_untouched("first", b"the file the pass opened")
        self.assert_untouched("deleteme", b"the file the name went to")
        self.assert_failed_with(proc, "refusing to use 'deleteme': another run is using it")

    def test_messages_name_the_file_by_the_directory_given(self):
        # The scratch file, a directory in each case, is refused by its
        # path: joined with the platform's separator, a byte that is not
        # UTF-8 shown as \xFF, a long path shortened in the middle with its
        # closing quote and reason kept. (what, directory, the name shown)
        separator = "\\" if WINDOWS else "/"
        # A message to a pipe is in the code page under Windows: a letter
        # beyond ASCII there is the console tests' matter.
        plain = "-dir with spaces" if WINDOWS else "-dir \u00fc"
        cases = [("a name with a space, a leading dash and (on POSIX) a letter beyond ASCII",
                  plain, f"'{plain}{separator}deleteme'")]
        if not WINDOWS:
            parts = [f"{i:02d}" + "x" * 198 for i in range(15)]
            shown = os.path.join(*parts, "deleteme")
            cases += [
                ("a byte that is not UTF-8", b"bad\xff", "'bad\\xFF/deleteme'"),
                ("a path of 3,000 characters", os.path.join(*parts),
                 "'" + shown[:125] + "..." + shown[-126:] + "'"),
            ]
        for what, directory, name in cases:
            with self.subTest(what):
                target = os.path.join(os.fsencode(self.dir), os.fsencode(directory))
                os.makedirs(os.path.join(target, b"deleteme"))
                proc = self.run_program(args=["--", directory],
                                        env=dict(os.environ, LC_ALL="C.UTF-8"))
                self.assert_failed_with(proc, f"refusing to use {name}: not a regular file")

    def test_lost_report_ends_the_run_before_the_file_is_touched(self):
        if not os.path.exists("/dev/full"):
            self.skipTest("needs /dev/full")
        with open("/dev/full", "w") as full:
            proc = self.run_program(stdout=full)
        self.assert_failed_with(proc, "write error: No space left on device")
        self.assertFalse(os.path.lexists(self.scratch))

    def test_closed_pipe_ends_the_run_and_gives_the_space_back(self):
        # As `seqbench | head -1`: the reader goes after the first line.
        proc = self.start_program()
        seen = self.wait_for_lines(proc, proc.stdout.fileno(), 1)
        self.assertEqual(seen.replace("\r\n", "\n").splitlines()[0], OPENING[0])
        proc.stdout.close()
        stderr = proc.stderr.read()
        finished = subprocess.CompletedProcess(proc.args, proc.wait(timeout=900), None, stderr)
        # Wine words the reason its own way.
        reason = re.compile(r"write error: .+") if WINDOWS else "write error: Broken pipe"
        self.assert_failed_with(finished, reason)
        self.assertEqual(os.path.getsize(self.scratch), 0)

    def test_interrupted_run_keeps_its_lines_in_a_file(self):
        if WINDOWS:
            self.skipTest("an interrupt reaches a program under Wine in its own way")
        out = self.path("run.txt")
        with open(out, "w") as f:
            proc = self.start_program(stdout=f)
        with open(out, "rb") as f:
            # The opening lines and the first two passes, then Ctrl-C.
            text = self.wait_for_lines(proc, f.fileno(), 6)
            proc.send_signal(signal.SIGINT)
            self.assertEqual(proc.wait(timeout=120), -signal.SIGINT)
            text += f.read().decode()
        lines = text.splitlines(keepends=True)
        self.assertGreaterEqual(len(lines), 6)
        self.assertEqual(lines[:2], [line + "\n" for line in OPENING])
        for line in lines[2:]:
            self.assertRegex(line, PASS_LINE.pattern[:-1] + "\n$")
        self.assertTrue(os.path.lexists(self.scratch))

    def test_emptying_that_fails_is_told(self):
        # umask 277 makes the first write pass create a file of mode 0400: the
        # second cannot open it, nor can the emptying after the failure. Root
        # would be let in: as root the run is made as nobody, with a copy of
        # the program that nobody can reach (the build tree may be in a
        # directory only its owner may enter).
        if WINDOWS:
            self.skipTest("file modes of POSIX only")
        os.chmod(self.dir, 0o777)

        def unprivileged():
            if os.geteuid() == 0:
                os.setgid(65534)
                os.setuid(65534)
            os.umask(0o277)

        proc = self.run_program(preexec_fn=unprivileged, program=staged(PROGRAM))
        denied = "cannot open 'deleteme' for writing: Permission denied"
        self.assertEqual(proc.stderr, f"seqbench: {denied}\n"
                                      f"seqbench: 'deleteme' left as it is: {denied}\n")
        self.assertEqual(proc.returncode, 1)
        self.assertEqual(len(self.lines(proc)), 4)
        self.assertEqual(os.path.getsize(self.scratch), 100 * 65536)

    def test_file_of_another_user_is_refused_untouched(self):
        # As a sticky /tmp or a group's share lets two users write one folder:
        # root's file of mode 666, met by a run as nobody (from a copy of the
        # program that nobody can reach). Under Wine, whose prefix is the
        # test's user's, the run stays root's and the file is nobody's.
        if os.geteuid() != 0:
            self.skipTest("needs root, to make files of two users")
        os.chmod(self.dir, 0o777)
        with open(self.scratch, "wb") as f:
            f.write(b"root's bytes")
        os.chmod(self.scratch, 0o666)
        os.utime(self.scratch, ns=(1_000_000_000, 1_000_000_000))
        if WINDOWS:
            os.chown(self.scratch, 65534, 65534)
        before = os.stat(self.scratch)

        def as_nobody():
            os.setgid(65534)
            os.setuid(65534)

        proc = self.run_program(preexec_fn=None if WINDOWS else as_nobody,
                                program=None if WINDOWS else staged(PROGRAM))
        self.assert_failed_with(proc, "refusing to use 'deleteme': it belongs to another user")
        self.assert_untouched("deleteme", b"root's bytes")
        after = os.stat(self.scratch)
        self.assertEqual((after.st_size, after.st_mtime_ns, after.st_uid),
                         (before.st_size, before.st_mtime_ns, before.st_uid))


    def windows_helper(self, *args):
        """The lines windows_helper.exe prints, run in the test's directory;
        fails if it does not succeed."""
        done = subprocess.run([*RUNNER, WINDOWS_HELPER, *args], cwd=self.dir,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=DEADLINE, check=False)
        self.assertEqual(done.returncode, 0, f"windows_helper {args}: {done.stdout!r}, "
                                             f"standard error {done.stderr!r}")
        return done.stdout.replace("\r\n", "\n").splitlines()

    def test_owner_as_windows_tells_it_decides_whether_the_file_is_taken(self):
        # The file's owner set from inside Windows (windows_helper, through
        # SetNamedSecurityInfo) or by its Unix owner, which Wine turns into
        # one: a file of SYSTEM or of another user is refused untouched; one
        # of the token's default owner (an elevated administrator's, owned by
        # the Administrators group) is taken. Each owner is read back
        # through the same calls first. Wine keeps an owner set through the
        # security calls on the handle that set it alone, and shows every
        # file with the owner its Unix owner maps to (the token's user for
        # the server's own, S-1-5-7 for any other): a row the system cannot
        # make is told and skipped.
        if not WINDOWS_HELPER:
            self.skipTest("Windows only, with windows_helper.exe")
        with open(self.scratch, "wb") as f:
            f.write(b"x")
        _, user, default_owner = self.windows_helper("owner", "deleteme")
        print(f"token: user {user}, default owner {default_owner}", file=sys.stderr)
        # (what, the owner given through windows_helper or a Unix owner's uid, taken)
        cases = [("SYSTEM's", "S-1-5-18", False), ("the token's default owner's", "default", True),
                 ("another Unix user's", 65534, False)]
        for what, owner, taken in cases:
            with self.subTest(what):
                os.remove(self.scratch)
                content = f"{what} bytes".encode()
                with open(self.scratch, "wb") as f:
                    f.write(content)
                if isinstance(owner, int):
                    os.chown(self.scratch, owner, owner)
                else:
                    self.assertEqual(self.windows_helper("owner", "deleteme", owner), ["ok"])
                seen = self.windows_helper("owner", "deleteme")[0]
                print(f"{what} file: owner {seen}", file=sys.stderr)
                wanted = {"default": default_owner}.get(owner, owner)
                if isinstance(owner, int):
                    self.assertNotIn(seen, (user, default_owner), "no other owner to test with")
                elif seen != wanted:
                    self.skipTest(f"the owner set to {wanted} reads back as {seen}: this system "
                                  f"does not keep an owner set so")
                if taken:
                    proc = self.run_program(args=["--max-size", "6.25"])
                    self.assertEqual((proc.returncode, proc.stderr), (0, ""))
                    self.assertEqual(os.path.getsize(self.scratch), 0)
                else:
                    proc = self.run_program()
                    self.assert_failed_with(proc, "refusing to use 'deleteme': it belongs to "
                                                  "another user")
                    self.assert_untouched("deleteme", content)


class TwoRuns(InScratchDirectory):
    """A second run started while a first one is held at a chosen point."""

    ROOM = WHOLE_RUN_BYTES
    REFUSED = "refusing to use 'deleteme': another run is using it"

    def start_held_at_a_close(self, close, args=(), **variables):
        """The first run, held inside its `close`-th close of the scratch file
        (after the real close) until release() is called; returns (proc, release)."""
        return self.start_held("SEQBENCH_HOLD_CLOSE", close, args, **variables)

    def start_held(self, hook, number, args=(), **variables):
        """The first run, held as hold_program holds it until release() is
        called, which lets it finish; returns (proc, release), release
        giving (status, standard output, standard error)."""
        proc, let_go = self.hold_program(hook, number, args, **variables)

        def release():
            let_go()
            out, err = proc.communicate(timeout=900)
            return proc.returncode, out, err
        return proc, release

    def start_held_at_its_first_line(self, env=None):
        """The first run, held in printing its first pass line: its standard
        output is a pipe with room for the opening lines and no more, until
        release() reads it; returns (proc, release)."""
        read_end, write_end = os.pipe()
        fcntl.fcntl(write_end, getattr(fcntl, "F_SETPIPE_SZ", 1031), 4096)
        capacity = fcntl.fcntl(write_end, getattr(fcntl, "F_GETPIPE_SZ", 1032))
        opening = sum(len(line) + (2 if WINDOWS else 1) for line in OPENING)
        # Room for the opening lines and a few bytes, less than any pass line.
        filler = capacity - opening - 8
        self.assertEqual(os.write(write_end, b"\0" * filler), filler)
        proc = self.start_program(stdout=write_end, env=env)
        os.close(write_end)
        self.addCleanup(os.close, read_end)
        # Its first write pass is done once the file is whole; its close and
        # the check of the file come next, and only then its line: it is
        # held once it waits in writing that line to the full pipe.
        self.wait_until(proc, lambda: self.scratch_size() == 100 * CHUNK,
                        "the first write pass", pass_lines=0)
        self.wait_until(proc, lambda: waits_in_a_pipe_write(proc.pid),
                        "the program to wait in printing its first pass line", pass_lines=0)

        def release():
            out = bytearray()
            end = time.monotonic() + 900
            while True:
                self.assertLess(time.monotonic(), end, "the first run never ended")
                if select.select([read_end], [], [], 1)[0]:
                    data = os.read(read_end, 65536)
                    if not data:
                        break
                    out += data
            err = proc.stderr.read()
            proc.wait(timeout=900)
            self.assertEqual(bytes(out[:filler]), b"\0" * filler)
            return proc.returncode, out[filler:].decode(), err
        return proc, release

    def test_second_run_is_refused_wherever_the_first_is(self):
        # (where the first run is held, how to hold it there, the file's size then)
        cases = [("printing its first line, between two passes",
                  self.start_held_at_its_first_line, 100 * CHUNK)]
        if CLOSE_HOOKS and (QEMU or not RUNNER):
            cases += [
                ("in the close of its first write pass",
                 lambda: self.start_held_at_a_close(1), 100 * CHUNK),
                ("in the close of its first read pass",
                 lambda: self.start_held_at_a_close(2), 100 * CHUNK),
                ("in its final emptying",
                 lambda: self.start_held_at_a_close(2 * len(SCHEDULE) + 1), 0),
            ]
        for where, start_held, size in cases:
            with self.subTest(where):
                first, release = start_held()
                self.assertEqual(os.path.getsize(self.scratch), size)
                before = sha256_of(self.scratch)
                second = self.run_program()
                # Still held where it was: a first run gone on would have
                # changed the file too.
                self.assertEqual(self.scratch_size(), size,
                                 "the first run went on while it was to be held")
                self.assert_failed_with(second, self.REFUSED)
                self.assertEqual(sha256_of(self.scratch), before,
                                 "the refused run changed the file")
                self.assert_running(first, "the second run's end")
                self.assert_finishes_whole(release, "the first run did not finish")

    def assert_finishes_whole(self, release, message):
        """Lets a held run go on: it must end with status 0 and its 22 lines,
        and leave the file empty."""
        status, out, err = release()
        self.assertEqual((status, err), (0, ""), message)
        lines = out.replace("\r\n", "\n").splitlines()
        self.assertEqual(lines[:2], OPENING)
        self.assertEqual(len(lines), 22)
        self.assertEqual(os.path.getsize(self.scratch), 0)

    def rewrite(self, content, mtime_ns):
        """Writes the scratch file anew in place, as another run would, with a
        time of its own: a change that no clock's grain can hide."""
        with open(self.scratch, "r+b") as f:
            f.truncate(0)
            f.write(content)
        os.utime(self.scratch, ns=(mtime_ns, mtime_ns))

    def assert_stopped_as_changed(self, release, pass_lines):
        """Lets a held run go on: it must stop with the message after
        `pass_lines` pass lines, and leave the file to the other run."""
        status, out, err = release()
        lines = out.replace("\r\n", "\n").splitlines()
        self.assertEqual((status, err.replace("\r\n", "\n")), (1, f"seqbench: {CHANGED}\n"))
        self.assertEqual(lines[:2], OPENING)
        self.assertEqual(len(lines), 2 + pass_lines, lines)

    def test_file_changed_by_a_run_that_no_lock_stops_ends_this_one(self):
        # As on a share that carries no locks between its clients (flock
        # fails): another run rewrites the file while this one is held, and
        # this one stops with the message at its next look, prints no line
        # for the pass the change fell in, and leaves the file as the other
        # made it. (where the first run is held, the rewrite, its pass lines)
        cases = [("between its first write and read, by hand",
                  lambda: self.start_held_at_its_first_line(
                      env=with_close_hooks(SEQBENCH_NO_FLOCK="1") if CLOSE_HOOKS else None),
                  b"r" * (100 * CHUNK), 1)]
        if CLOSE_HOOKS and (QEMU or not RUNNER):
            no_flock = {"SEQBENCH_NO_FLOCK": "1"}
            # Without the lock, each open of a pass closes a descriptor of
            # its own for the lock it could not take: the pass's close is
            # the second of its two.
            cases += [
                ("in the close of its first write pass",
                 lambda: self.start_held_at_a_close(2, **no_flock), b"x" * 1000, 0),
                # The same size and new bytes: only the time tells.
                ("in the close of its first read pass",
                 lambda: self.start_held_at_a_close(4, **no_flock), b"y" * (100 * CHUNK), 1),
                # In the open of the second write pass, before it empties the file.
                ("in the open of its second write pass",
                 lambda: self.start_held_at_a_close(5, **no_flock), b"w" * (100 * CHUNK), 2),
            ]
        for where, start_held, content, pass_lines in cases:
            with self.subTest(where):
                first, release = start_held()
                self.rewrite(content, 1_000_000_000)
                self.assert_running(first, "the rewrite")
                self.assert_stopped_as_changed(release, pass_lines)
                with open(self.scratch, "rb") as f:
                    self.assertTrue(f.read() == content, "the file was not left as rewritten")
                os.remove(self.scratch)

    def test_second_run_that_no_lock_stops_takes_the_file_and_the_first_stops(self):
        # Both runs without locks: the second, started while the first is
        # between passes, cannot tell that the file is in use (it does not
        # change during its look), takes it and finishes; the first then
        # finds the file changed and leaves it to the second.
        needs_hooks(self)
        no_flock = with_close_hooks(SEQBENCH_NO_FLOCK="1")
        first, release = self.start_held_at_its_first_line(env=no_flock)
        second = self.run_program(args=["--max-size", "6.25"], env=no_flock, timeout=DEADLINE)
        self.assertEqual((second.returncode, second.stderr), (0, ""))
        self.assertEqual(len(self.lines(second)), 4)
        self.assertEqual(os.path.getsize(self.scratch), 0)
        self.assert_running(first, "the second run's end")
        self.assert_stopped_as_changed(release, 1)
        self.assertEqual(os.path.getsize(self.scratch), 0)

    def test_file_being_written_is_refused_at_the_first_look(self):
        # A run's first pass that finds data in the file looks again a
        # second later; the test acts at the start of that second.
        # (what, the file at the start, what the test does then, refused)
        needs_hooks(self)
        left = bytes(range(256)) * 400
        cases = [
            ("it grows", left, lambda: self.append(b"more"), True),
            ("it is rewritten in place", left,
             lambda: self.rewrite(b"z" * len(left), 1_000_000_000), True),
            ("it is replaced by another file", left, lambda: self.replace_file(left), True),
            ("it stays as a killed run left it", left, lambda: None, False),
        ]
        for what, content, act, refused in cases:
            with self.subTest(what):
                with open(self.scratch, "wb") as f:
                    f.write(content)
                first, release = self.start_held("SEQBENCH_HOLD_SLEEP", 1,
                                                 args=["--max-size", "6.25"],
                                                 SEQBENCH_NO_FLOCK="1")
                act()
                made = sha256_of(self.scratch)
                if refused:
                    self.assert_stopped_as_changed(release, 0)
                    self.assertEqual(sha256_of(self.scratch), made, "the refused run changed it")
                else:
                    status, out, err = release()
                    self.assertEqual((status, err), (0, ""))
                    self.assertEqual(len(out.splitlines()), 4)
                    self.assertEqual(os.path.getsize(self.scratch), 0)
                os.remove(self.scratch)

    def test_empty_file_is_taken_without_a_look(self):
        # Nothing to lose in an empty or absent file: no second look, no wait.
        needs_hooks(self)
        told_r, told_w = os.pipe()
        wait_r, wait_w = os.pipe()
        self.addCleanup(os.close, told_r)
        self.addCleanup(os.close, wait_w)
        os.write(wait_w, b"gg")  # a held sleep would go on at once
        env = with_close_hooks(SEQBENCH_HOLD_SLEEP="1", SEQBENCH_HOLD_FDS=f"{told_w},{wait_r}")
        for what, make in [("absent", lambda: None),
                           ("empty", lambda: open(self.scratch, "wb").close())]:
            with self.subTest(what):
                make()
                proc = subprocess.run(
                    [*RUNNER, PROGRAM, "--max-size", "6.25"], cwd=self.dir,
                    stdin=subprocess.DEVNULL, capture_output=True, text=True, env=env,
                    pass_fds=(told_w, wait_r), preexec_fn=limit_file_size, timeout=DEADLINE,
                    check=False)
                self.assertEqual((proc.returncode, proc.stderr), (0, ""))
                self.assertEqual(select.select([told_r], [], [], 0)[0], [], "the run waited")
                os.remove(self.scratch)
        os.close(told_w)
        os.close(wait_r)

    def assert_still_holds(self, fd, content):
        """The file open on `fd` holds `content`; closes it."""
        try:
            self.assertTrue(os.pread(fd, len(content) + 1, 0) == content,
                            "the file the name left was changed")
        finally:
            os.close(fd)

    def append(self, data):
        with open(self.scratch, "ab") as f:
            f.write(data)

    def replace_file(self, content):
        """Gives the name to a new file of the same bytes and time, keeping
        the old one open: it must not be emptied either."""
        old = os.open(self.scratch, os.O_RDONLY)
        self.addCleanup(self.assert_still_holds, old, content)
        info = os.stat(self.scratch)
        with open(self.path("new"), "wb") as f:
            f.write(content)
        os.utime(self.path("new"), ns=(info.st_atime_ns, info.st_mtime_ns))
        os.replace(self.path("new"), self.scratch)

    def test_file_is_neither_deleted_nor_renamed_under_a_run(self):
        # Between passes only the run's lock has the file open, on a handle
        # that does not share deletion: Windows keeps the name to the file.
        # The calls are made from inside Windows: one from the Unix side
        # would pass by Wine's share modes.
        if not WINDOWS_HELPER:
            self.skipTest("Windows only, with windows_helper.exe")
        first, release = self.start_held_at_its_first_line()
        before = sha256_of(self.scratch)
        for call in (["delete", "deleteme"], ["rename", "deleteme", "renamed"]):
            with self.subTest(call[0]):
                done = subprocess.run([*RUNNER, WINDOWS_HELPER, *call], cwd=self.dir,
                                      stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                      timeout=DEADLINE, check=False)
                # ERROR_SHARING_VIOLATION
                self.assertEqual(done.stdout.strip(), "32",
                                 f"{call}: {done.stdout!r}, standard error {done.stderr!r}")
        self.assertEqual(sorted(os.listdir(self.dir)), ["deleteme"])
        self.assertEqual(sha256_of(self.scratch), before, "the file changed under the run")
        self.assert_running(first, "the calls' end")
        self.assert_finishes_whole(release, "the run did not finish")


NO_CACHE_LINE = "cache: flushed after each write, dropped before each read"


class NoCache(InScratchDirectory):
    """--no-cache: every write ends on the medium, every read starts from it."""

    # Four passes, up to 50 MiB: enough for every kind of pass, small enough
    # for a file system made for the test.
    ARGS = ["--no-cache", "--max-size", "50"]
    PASSES = SCHEDULE[:4]

    def medium(self):
        """A directory on a small ext4 file system of the test's own, on a
        loop device: a real medium whose cache the kernel can drop."""
        if os.geteuid() != 0 or not shutil.which("mkfs.ext4") or not shutil.which("mount"):
            self.skipTest("mounting a loop device needs root, mkfs.ext4 and mount")
        image, mount_point = self.path("ext4.img"), self.path("medium")
        os.mkdir(mount_point)
        with open(image, "wb") as f:
            f.truncate(128 * MIB)
        subprocess.run(["mkfs.ext4", "-q", "-F", image], check=True, timeout=60,
                       stdout=subprocess.DEVNULL)
        mounted = subprocess.run(["mount", "-o", "loop", image, mount_point],
                                 capture_output=True, text=True, timeout=60)
        if mounted.returncode != 0:
            self.skipTest(f"cannot mount a loop device here: {mounted.stderr.strip()}")
        self.addCleanup(subprocess.run, ["umount", mount_point], check=True, timeout=60)
        return mount_point

    def on_memory_file_system(self):
        """Whether the test's directory is on tmpfs, which keeps files in memory alone."""
        return subprocess.run(["stat", "-f", "-c", "%T", self.dir], capture_output=True,
                              text=True, timeout=60).stdout.strip() == "tmpfs"

    def assert_no_cache_run(self, proc, stderr=""):
        self.assertEqual((proc.returncode, proc.stderr), (0, stderr))
        lines = self.lines(proc)
        self.assertEqual(lines[:3], OPENING + [NO_CACHE_LINE])
        self.assertEqual([PASS_LINE.match(line).group(1, 2) for line in lines[3:]],
                         [(rounded(n / 16, 1), d) for n in self.PASSES for d in ("write", "read")])

    def test_run_says_its_kind_and_moves_every_chunk(self):
        # Wherever the program runs, Windows under Wine among them: the flush
        # and the unbuffered (or dropped) read succeed, and the file is
        # emptied at the end. A file system that keeps files in memory alone
        # gets its note.
        proc = self.run_program(args=self.ARGS)
        stderr = ""
        if not WINDOWS and self.on_memory_file_system():
            stderr = ("seqbench: the read figures are memory's: 'deleteme' is on tmpfs, which "
                      "keeps files in memory alone\n")
        self.assert_no_cache_run(proc, stderr)
        self.assertEqual(os.path.getsize(self.scratch), 0)

    def test_reads_on_tmpfs_are_told_to_come_from_memory(self):
        if WINDOWS:
            self.skipTest("Windows has no query of cached pages: its read is unbuffered")
        if not os.path.isdir("/dev/shm") or subprocess.run(
                ["stat", "-f", "-c", "%T", "/dev/shm"], capture_output=True,
                text=True).stdout.strip() != "tmpfs":
            self.skipTest("needs /dev/shm on tmpfs")
        where = tempfile.mkdtemp(prefix="seqbench-e2e-tmpfs-", dir="/dev/shm")
        self.addCleanup(shutil.rmtree, where, ignore_errors=True)
        proc = self.run_program(args=[*self.ARGS, where])
        # Told once, whatever the number of read passes, naming the file by
        # the directory given.
        self.assert_no_cache_run(proc, f"seqbench: the read figures are memory's: "
                                       f"'{where}/deleteme' is on tmpfs, which keeps files in "
                                       f"memory alone\n")

    def test_no_read_begins_with_the_file_in_memory(self):
        needs_hooks(self)
        medium = self.medium()
        log = self.path("residency.log")
        proc = self.run_program(args=[*self.ARGS, medium],
                                env=with_close_hooks(SEQBENCH_RESIDENCY_LOG=log))
        self.assert_no_cache_run(proc)
        with open(log) as f:
            seen = [tuple(map(int, line.split())) for line in f]
        pages = [n * CHUNK // os.sysconf("SC_PAGE_SIZE") for n in self.PASSES]
        # The drop cannot reach pages that wait in another processor's batch
        # of pages for the kernel's lists (seen: 16 of 6,400 pages, on a
        # machine with a load of 110): a few may stay, never as much as the
        # tenth from which the program tells the reads to be memory's.
        self.assertEqual([total for _, total in seen], pages)
        for resident, total in seen:
            self.assertLessEqual(resident, total // 10, seen)
        # Without the option the same reads find the whole file in memory:
        # the check can see what it looks for.
        os.remove(log)
        proc = self.run_program(args=["--max-size", "50", medium],
                                env=with_close_hooks(SEQBENCH_RESIDENCY_LOG=log))
        self.assertEqual(proc.returncode, 0, proc.stderr)
        with open(log) as f:
            seen = [tuple(map(int, line.split())) for line in f]
        self.assertEqual(seen, [(total, total) for total in pages])

    def test_reads_are_told_to_be_memory_s_past_a_tenth_of_the_file_left_there(self):
        # The hooks library makes the program's mincore find a share of the
        # file in memory after the drop, as a file system that ignores the
        # drop for part of a file would leave it: up to a tenth the reads
        # are the medium's, above it the run says they are memory's.
        needs_hooks(self)
        medium = self.medium()
        told = ("seqbench: the read figures are memory's: '{}/deleteme' stayed in memory "
                "after its pages were dropped ({} % of it)\n")
        # (per cent found in memory, what standard error says)
        cases = [(5, ""), (10, ""), (20, told.format(medium, 20)), (50, told.format(medium, 50))]
        for share, stderr in cases:
            with self.subTest(share=share):
                proc = self.run_program(args=[*self.ARGS, medium],
                                        env=with_close_hooks(SEQBENCH_RESIDENT_SHARE=str(share)))
                self.assert_no_cache_run(proc, stderr)

    def test_flush_ends_each_write_and_the_drop_comes_before_each_read(self):
        strace = shutil.which("strace")
        if not strace or (RUNNER and not QEMU):
            self.skipTest("needs strace and a native program or one under qemu-user")
        medium = self.medium()
        log = self.path("strace.log")
        env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
        # Every system call of the program: a window must hold nothing new.
        proc = self.run_program(args=[*self.ARGS, medium], env=env,
                                prefix=[strace, "-qq", "-s", "0", "-o", log])
        self.assert_no_cache_run(proc)
        call_of = re.compile(r"^(\w+)\((.*)\)\s+= (-?\w+)")
        with open(log) as f:
            calls = [m.groups() for m in map(call_of.match, f) if m]
        # Each pass's file: from its open to its close, every call on it and
        # every other call made meanwhile.
        passes = []
        current = None
        for name, args, result in calls:
            if current is None:
                # A pass's open; the lock's comes while the first pass's is open.
                if name in ("open", "openat") and '"deleteme"' in args:
                    current = (result, [])
                continue
            fd = current[0]
            if name == "close" and args == fd:
                passes.append(current[1])
                current = None
                if len(passes) == 2 * len(self.PASSES):
                    break
                continue
            first = args.split(",")[0]
            if name in FADVISE_CALLS:
                name = "fadvise64"  # by whatever name the architecture has it
            if first == fd:
                current[1].append(name)
            elif not QEMU or name == "mincore":
                # qemu-user makes calls of its own (memory, threads) at
                # moments of its choosing: there only the program's own count.
                current[1].append(f"other {name}")
        self.assertEqual(len(passes), 2 * len(self.PASSES))
        for i, steps in enumerate(passes):
            chunks = self.PASSES[i // 2]
            with self.subTest(pass_=i):
                # Runs of one call as "call*N", so that a failure shows a line.
                summary = []
                for step in steps:
                    if summary and summary[-1][0] == step:
                        summary[-1][1] += 1
                    else:
                        summary.append([step, 1])
                shown = [f"{step}*{count}" if count > 1 else step for step, count in summary]
                if i % 2 == 0:
                    # The checks and the lock of the open (the first pass
                    # alone takes the lock), then the requests, the flush.
                    self.assertEqual(shown[-2:], [f"write*{chunks}", "fdatasync"], shown)
                    self.assertNotIn("other", " ".join(shown[-2:]))
                else:
                    window = shown.index(f"read*{chunks}")
                    self.assertEqual(shown[window:], [f"read*{chunks}"], shown)
                    before = shown[:window]
                    self.assertIn("fadvise64", before, shown)
                    self.assertIn("other mincore", before, shown)
                    self.assertLess(before.index("fadvise64"), before.index("other mincore"))

    def test_each_write_pass_flushes_once_under_wine(self):
        # Under Wine each FlushFileBuffers is one fsync in the program's own
        # process: its server opens the file and hands the process a
        # descriptor of it, so that process is told from Wine's others as the
        # one whose calls name the file. A --no-cache run flushes once per
        # write pass; a default run never.
        strace = shutil.which("strace")
        if not WINDOWS or SLOW or not strace:
            self.skipTest("the Windows program under Wine, with strace")
        log = self.path("strace.log")
        for args, flushes in [(self.ARGS, len(self.PASSES)), (["--max-size", "50"], 0)]:
            with self.subTest(args=args):
                proc = self.run_program(args=args, prefix=[
                    strace, "-f", "-qq", "-s", "4096", "-o", log, "-e",
                    "trace=%file,fsync,fdatasync,sync_file_range,clone,clone3,fork,vfork"])
                if flushes:
                    self.assert_no_cache_run(proc)
                else:
                    self.assertEqual((proc.returncode, proc.stderr), (0, ""))
                calls = traced_calls(log)
                program = {process for process, _, args in calls if '/deleteme"' in args}
                self.assertEqual(len(program), 1,
                                 f"processes whose calls name the scratch file: {program}")
                seen = [name for process, name, _ in calls
                        if process in program and name in ("fsync", "fdatasync",
                                                           "sync_file_range")]
                self.assertEqual(seen, ["fsync"] * flushes)

    def test_failed_flush_stops_the_run_and_gives_the_space_back(self):
        needs_hooks(self)
        # The first write pass's flush; the third's, after four pass lines.
        # On tmpfs the reads before the failure are told to be memory's.
        note = ("seqbench: the read figures are memory's: 'deleteme' is on tmpfs, which keeps "
                "files in memory alone\n" if self.on_memory_file_system() else "")
        for flush, pass_lines in [(1, 0), (3, 4)]:
            with self.subTest(flush=flush):
                proc = self.run_program(args=self.ARGS,
                                        env=with_close_hooks(SEQBENCH_FAIL_FLUSH=str(flush)))
                self.assertEqual(proc.returncode, 1, proc.stderr)
                self.assertEqual(proc.stderr, (note if pass_lines else "") +
                                 "seqbench: error flushing 'deleteme': Input/output error\n")
                lines = self.lines(proc)
                self.assertEqual(lines[:3], OPENING + [NO_CACHE_LINE])
                self.assertEqual(len(lines), 3 + pass_lines)
                self.assertEqual(os.path.getsize(self.scratch), 0)



def traced_calls(log):
    """The calls in `log`, written by `strace -f`, as (process, call, arguments),
    each call whole where strace cut it in two. A thread's calls count as its
    process's: the thread is known by the clone that made it."""
    line_of = re.compile(r"^(\d+)\s+(.*)$")
    call_of = re.compile(r"^(\w+)\((.*)\)\s+= (-?\w+)")
    started = {}  # the first half of a call cut in two, by thread
    process_of = {}
    calls = []
    with open(log) as f:
        for line in f:
            match = line_of.match(line.rstrip("\n"))
            if not match:
                continue
            thread, text = int(match.group(1)), match.group(2)
            if text.endswith("<unfinished ...>"):
                started[thread] = text[:-len("<unfinished ...>")].rstrip()
                continue
            resumed = re.match(r"^<\.\.\. \w+ resumed>(.*)$", text)
            if resumed:
                text = started.pop(thread, "") + resumed.group(1)
            call = call_of.match(text)
            if not call:
                continue
            name, args, result = call.groups()
            if name in ("clone", "clone3") and "CLONE_THREAD" in args and result.isdigit():
                process_of[int(result)] = process_of.get(thread, thread)
            calls.append((thread, name, args))
    return [(process_of.get(thread, thread), name, args) for thread, name, args in calls]


def replace_each_byte(error):
    """For bytes.decode: each byte of an invalid sequence is one U+FFFD, as the
    program writes strings into its record."""
    return "\ufffd" * (error.end - error.start), error.end


codecs.register_error("seqbench-each-byte", replace_each_byte)


def findmnt(directory):
    """(type, source) of the file system that holds `directory`, as findmnt says."""
    out = subprocess.run(["findmnt", "-n", "-o", "FSTYPE,SOURCE", "-T", directory],
                         capture_output=True, text=True, check=True, timeout=60).stdout
    # A mount point mounted over again is listed once for each mount, the
    # one on top, which the directory is on, last.
    fs_type, source = out.strip().splitlines()[-1].split(None, 1)
    return fs_type, source.strip()


def df_bytes(directory):
    """(size, available) of the file system that holds `directory`, as df -B1 says."""
    out = subprocess.run(["df", "-B1", "--output=size,avail", "--", directory],
                         capture_output=True, text=True, check=True, timeout=60).stdout
    size, avail = out.splitlines()[1].split()
    return int(size), int(avail)


class JsonRecord(InScratchDirectory):
    """The record of a run that --json writes beside the lines."""

    TOP = {"format": str, "format_version": int, "program": str, "program_version": str,
           "started_utc": str, "directory": str, "no_cache": bool,
           "max_size_mb": (float, type(None)), "machine": dict, "file_system": dict,
           "passes": list, "complete": bool, "stopped_by": (str, type(None)),
           "failure": (str, type(None)), "signal": (str, type(None))}
    MACHINE = {"os": (str, type(None)), "os_version": (str, type(None)),
               "architecture": (str, type(None)), "memory_bytes": (int, type(None))}
    FILE_SYSTEM = {"type": (str, type(None)), "source": (str, type(None)),
                   "size_bytes": (int, type(None)), "free_bytes": (int, type(None))}
    PASS = {"direction": str, "chunks": int, "bytes": int, "elapsed_ms": int, "seconds": float,
            "rate_mb_s": (float, type(None)), "fits_in_memory": (bool, type(None))}

    def load(self, path):
        """The document in `path`, which must be UTF-8 and JSON with no NaN or Infinity."""
        with open(path, "rb") as f:
            data = f.read()
        return self.parse(data)

    def parse(self, data):
        def refuse(name):
            self.fail(f"{name} in the record")
        try:
            return json.loads(data.decode("utf-8"), parse_constant=refuse)
        except ValueError as error:
            self.fail(f"not a JSON document ({error}): {data[:200]!r}")

    def assert_fields(self, obj, fields, where):
        """Exactly these fields, each of its type (bool is no int here)."""
        self.assertEqual(sorted(obj), sorted(fields), where)
        for name, types in fields.items():
            value = obj[name]
            types = types if isinstance(types, tuple) else (types,)
            self.assertTrue(isinstance(value, types) and
                            (bool in types or not isinstance(value, bool)),
                            f"{where}.{name} = {value!r}, not {types}")

    def assert_schema(self, doc):
        self.assert_fields(doc, self.TOP, "record")
        self.assertEqual((doc["format"], doc["format_version"], doc["program"]),
                         ("seqbench-run", 1, "seqbench"))
        self.assertRegex(doc["program_version"], r"^\d+\.\d+\.\d+$")
        self.assertRegex(doc["started_utc"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        self.assert_fields(doc["machine"], self.MACHINE, "machine")
        self.assert_fields(doc["file_system"], self.FILE_SYSTEM, "file_system")
        memory = doc["machine"]["memory_bytes"]
        for i, p in enumerate(doc["passes"]):
            self.assert_fields(p, self.PASS, f"passes[{i}]")
            self.assertEqual(p["direction"], "write" if i % 2 == 0 else "read")
            self.assertEqual(p["chunks"], SCHEDULE[i // 2])
            self.assertEqual(p["bytes"], p["chunks"] * CHUNK)
            self.assertEqual(p["seconds"], p["elapsed_ms"] / 1000)
            self.assertEqual(p["fits_in_memory"],
                             None if memory is None else p["bytes"] <= memory)
        # A signal is named exactly when one stopped the run.
        self.assertEqual(doc["signal"] is not None, doc["stopped_by"] == "signal", doc["signal"])
        if doc["complete"]:
            self.assertIn(doc["stopped_by"], ("size_limit", "time_limit", "max_size",
                                              "free_space"))
            self.assertIsNone(doc["failure"])

    def assert_same_as_lines(self, doc, lines):
        """Every pass line's figures, by the program's rounding, from the record."""
        pass_lines = lines[2:]
        self.assertEqual(len(doc["passes"]), len(pass_lines))
        for p, line in zip(doc["passes"], pass_lines):
            with self.subTest(line=line):
                match = PASS_LINE.match(line)
                self.assertIsNotNone(match)
                rate = "inf" if p["rate_mb_s"] is None else rounded(p["rate_mb_s"], 1)
                self.assertEqual(match.groups(), (rounded(p["bytes"] / MIB, 1), p["direction"],
                                                  rounded(p["seconds"], 3), rate))
                if p["rate_mb_s"] is not None:
                    self.assertEqual(p["rate_mb_s"], p["bytes"] / MIB / p["seconds"])
                else:
                    self.assertEqual(p["elapsed_ms"], 0)

    def assert_machine(self, doc):
        machine = doc["machine"]
        if WINDOWS:
            self.assertEqual(machine["os"], "Windows")
            self.assertRegex(machine["os_version"], r"^\d+\.\d+\.\d+$")
            self.assertIn(machine["architecture"], ("AMD64", "x86", "ARM64", "ARM"))
            self.assertGreater(machine["memory_bytes"], 0)
            return
        self.assertEqual((machine["os"], machine["os_version"]),
                         (os.uname().sysname, os.uname().release))
        if not RUNNER:
            self.assertEqual(machine["architecture"], os.uname().machine)
        with open("/proc/meminfo") as f:
            total = next(int(line.split()[1]) * 1024 for line in f
                         if line.startswith("MemTotal:"))
        # Whole pages against whole kB of the same figure.
        self.assertLess(abs(machine["memory_bytes"] - total), os.sysconf("SC_PAGE_SIZE"),
                        f"memory_bytes {machine['memory_bytes']}, MemTotal {total}")

    @needs_whole_run
    def test_record_of_a_whole_run_has_every_figure_of_its_lines(self):
        # A relative FILE, in the directory the run starts in.
        before = df_bytes(self.dir) if not WINDOWS else None
        others = room_module.held_by_others(self.dir)
        started = time.time()
        proc = self.run_program(args=["--json", "run.json"])
        ended = time.time()
        after = df_bytes(self.dir) if not WINDOWS else None
        others = max(others, room_module.held_by_others(self.dir))
        self.assert_whole_run(proc)
        doc = self.load(self.path("run.json"))
        self.assert_schema(doc)
        self.assert_same_as_lines(doc, self.lines(proc))
        self.assertEqual((doc["complete"], doc["stopped_by"], doc["failure"]),
                         (True, "size_limit", None))
        self.assertEqual((doc["no_cache"], doc["max_size_mb"]), (False, None))
        when = calendar.timegm(time.strptime(doc["started_utc"], "%Y-%m-%dT%H:%M:%SZ"))
        self.assertTrue(int(started) <= when <= ended, (started, doc["started_utc"], ended))
        self.assert_machine(doc)
        fs = doc["file_system"]
        if WINDOWS:
            # GetVolumeInformationW and GetDiskFreeSpaceExW under Wine.
            self.assertTrue(fs["type"], fs)
            self.assertTrue(doc["directory"].endswith(os.path.basename(self.dir)), doc)
            self.assertGreater(fs["free_bytes"], 0)
            self.assertGreaterEqual(fs["size_bytes"], fs["free_bytes"])
            return
        self.assertEqual(doc["directory"], os.path.realpath(self.dir))
        self.assertEqual((fs["type"], fs["source"]), findmnt(self.dir))
        self.assertEqual(fs["size_bytes"], before[0])
        # The run began with what df saw around it, give or take what other
        # programs on a shared machine wrote meanwhile (1 % of the volume;
        # the room that the tests running beside this one held at either
        # look, and a whole run's file of one that began and ended between
        # them); this run's own file is given back before the second look.
        # The volume of the test's own, below, is exact.
        slack = before[0] // 100 + others + WHOLE_RUN_BYTES
        self.assertTrue(min(before[1], after[1]) - slack <= fs["free_bytes"] <=
                        max(before[1], after[1]) + slack,
                        f"free_bytes {fs['free_bytes']}, df before {before[1]}, after {after[1]}")
        self.assertEqual(sorted(os.listdir(self.dir)), ["deleteme", "run.json"])

    def mount_under_test(self, kind):
        """A file system of `kind` ("tmpfs", "ext4") mounted on a new folder of
        the test's own, unmounted at the end; skips the case where it cannot."""
        if os.geteuid() != 0:
            self.skipTest("mounting needs root")
        point = self.path(f"{kind} mount")
        os.mkdir(point)
        if kind == "tmpfs":
            command = ["mount", "-t", "tmpfs", "-o", "size=32m", "tmpfs", point]
        else:
            image = self.path("ext4.img")
            with open(image, "wb") as f:
                f.truncate(48 * MIB)
            subprocess.run(["mkfs.ext4", "-q", "-F", image], check=True, timeout=120,
                           capture_output=True)
            command = ["mount", "-o", "loop", image, point]
        done = subprocess.run(command, capture_output=True, text=True, timeout=120, check=False)
        if done.returncode != 0:
            self.skipTest(f"{' '.join(command[:3])} failed here: {done.stderr.strip()}")
        self.addCleanup(subprocess.run, ["umount", point], check=False, timeout=120)
        return point

    def test_file_system_is_the_one_findmnt_and_df_name(self):
        if WINDOWS or not shutil.which("findmnt"):
            self.skipTest("findmnt and df of Linux")
        for kind in ("tmpfs", "ext4"):
            with self.subTest(kind):
                try:
                    point = self.mount_under_test(kind)
                except unittest.SkipTest as skip:
                    print(f"{kind}: skipped: {skip}", file=sys.stderr)
                    continue
                record = self.path(f"{kind}.json")
                proc = self.run_program(args=["--json", os.path.basename(record),
                                              "--max-size", "6.25", "--", point])
                self.assertEqual((proc.returncode, proc.stderr), (0, ""))
                doc = self.load(record)
                self.assert_schema(doc)
                fs = doc["file_system"]
                self.assertEqual((fs["type"], fs["source"]), findmnt(point))
                if kind == "tmpfs":
                    stat_type = subprocess.run(["stat", "-f", "-c", "%T", point],
                                               capture_output=True, text=True, check=True,
                                               timeout=60).stdout.strip()
                    self.assertEqual(fs["type"], stat_type)
                # A file system of the test's own: only the run wrote to it,
                # and gave its 6.25 MiB back before df looked.
                size, avail = df_bytes(point)
                self.assertEqual(fs["size_bytes"], size)
                self.assertLessEqual(abs(fs["free_bytes"] - avail), MIB,
                                     f"free_bytes {fs['free_bytes']}, df {avail}")
                self.assertEqual(doc["directory"], os.path.realpath(point))
                self.assertEqual(doc["max_size_mb"], 6.25)
                self.assertEqual(doc["stopped_by"], "max_size")

    def test_interrupted_run_leaves_a_record_of_its_passes(self):
        # Held inside the close of its third write pass, after four pass
        # lines, and stopped there with SIGINT, as Ctrl-C would. The close
        # returns first, as one held in the kernel does; the pass then has
        # no line and the run stops.
        needs_hooks(self)
        if WINDOWS:
            self.skipTest("an interrupt reaches a program under Wine in its own way")
        told_r, told_w = os.pipe()
        wait_r, wait_w = os.pipe()
        self.addCleanup(os.close, told_r)
        self.addCleanup(os.close, wait_w)
        env = with_close_hooks(SEQBENCH_HOLD_CLOSE="5", SEQBENCH_HOLD_FDS=f"{told_w},{wait_r}")
        proc = self.start_program(env=env, pass_fds=(told_w, wait_r), args=["--json", "run.json"])
        os.close(told_w)
        os.close(wait_r)
        text = self.wait_for_lines(proc, proc.stdout.fileno(), 2 + 4)
        self.wait_until(proc, lambda: select.select([told_r], [], [], 0.1)[0],
                        "the close of the third write pass to be held")
        proc.send_signal(signal.SIGINT)
        os.write(wait_w, b"g")
        self.assertEqual(proc.wait(timeout=120), -signal.SIGINT)
        text += proc.stdout.read()
        doc = self.load(self.path("run.json"))
        self.assert_schema(doc)
        self.assert_same_as_lines(doc, text.splitlines())
        self.assertEqual(len(doc["passes"]), 4)
        self.assertEqual((doc["complete"], doc["stopped_by"], doc["failure"], doc["signal"]),
                         (False, "signal", None, "SIGINT"))
        # Replaced whole each time: no temporary file is left beside it.
        self.assertEqual(sorted(os.listdir(self.dir)), ["deleteme", "run.json"])

    def test_record_holds_a_pass_before_its_line_is_out(self):
        # Standard output is a pipe with room for the opening lines only:
        # the program stops in the write of its first pass line, and the
        # record must hold that pass by then.
        if RUNNER or WINDOWS or program_machine() not in WRITE_CALL:
            self.skipTest("reads a native Linux program's system call in /proc")
        write_call = WRITE_CALL[program_machine()]
        read_end, write_end = os.pipe()
        self.addCleanup(os.close, read_end)
        fcntl.fcntl(write_end, getattr(fcntl, "F_SETPIPE_SZ", 1031), 4096)
        capacity = fcntl.fcntl(write_end, getattr(fcntl, "F_GETPIPE_SZ", 1032))
        opening = sum(len(line) + 1 for line in OPENING)
        # Room for the opening lines and a few bytes, less than any pass line.
        self.assertEqual(os.write(write_end, b"\0" * (capacity - opening - 8)),
                         capacity - opening - 8)
        proc = self.start_program(stdout=write_end, args=["--json", "run.json"])
        os.close(write_end)
        record = self.path("run.json")

        def writing_its_line():
            """Whether the program waits in a write to standard output."""
            try:
                with open(f"/proc/{proc.pid}/syscall") as f:
                    call = f.read().split()
            except OSError:
                return False
            return len(call) > 2 and call[0] == str(write_call) and int(call[1], 16) == 1

        self.wait_until(proc, writing_its_line, "the program to wait in printing its first line")
        self.assertEqual(len(self.load(record)["passes"]), 1)

    def test_failed_run_records_its_failure(self):
        # (what fails, environment, file-size limit, pass lines before the failure, message)
        cases = [("a file-size limit in the second write pass", None, 10 * MIB, 2,
                  re.compile(r"error writing 'deleteme': \S.*") if WINDOWS else
                  "error writing 'deleteme': File too large")]
        if CLOSE_HOOKS and (QEMU or not RUNNER):
            cases.append(("the close of the second write pass",
                          with_close_hooks(SEQBENCH_FAIL_CLOSE="3"), FILE_SIZE_LIMIT, 2,
                          "error closing 'deleteme': Input/output error"))
        for what, env, limit, pass_lines, message in cases:
            with self.subTest(what):
                proc = self.run_program(args=["--json", "run.json"], env=env,
                                        preexec_fn=lambda: limit_file_size(limit))
                self.assert_failed_with(proc, message, pass_lines=pass_lines)
                doc = self.load(self.path("run.json"))
                self.assert_schema(doc)
                self.assert_same_as_lines(doc, self.lines(proc))
                self.assertEqual((doc["complete"], doc["stopped_by"]), (False, None))
                # The message as standard error shows it, without "seqbench: ".
                self.assertEqual(doc["failure"], proc.stderr.rstrip("\r\n")[len("seqbench: "):])
                self.assertEqual(os.path.getsize(self.scratch), 0)

    def test_directory_of_any_name_stays_valid_json(self):
        if WINDOWS:
            self.skipTest("names of any bytes are POSIX's")
        # A line end, a quote, a backslash, bytes that are no UTF-8, a letter
        # beyond ASCII and a control character.
        name = b'odd\n"\\\xff\xfe\xc3\xbc\x01 \xe2\x82'
        target = os.path.join(os.fsencode(self.dir), name)
        os.mkdir(target)
        proc = self.run_program(args=["--json", "run.json", "--max-size", "6.25", "--", target])
        self.assertEqual((proc.returncode, proc.stderr), (0, ""))
        doc = self.load(self.path("run.json"))
        self.assert_schema(doc)
        expected = os.path.join(os.fsencode(os.path.realpath(self.dir)), name)
        self.assertEqual(doc["directory"], expected.decode("utf-8", "seqbench-each-byte"))
        # Relative to where the run started, not to the directory measured.
        self.assertEqual(os.listdir(target), [b"deleteme"])

    def test_record_file_that_cannot_be_written_stops_the_run_before_it_starts(self):
        if WINDOWS:
            self.skipTest("file modes of POSIX only")
        usage = self.run_program(args=["--help"]).stdout
        os.mkdir(self.path("read-only"), 0o500)
        os.mkdir(self.path("a folder"))
        os.mkdir(self.path("measured"))
        with open(self.path("kept.json"), "w") as f:
            f.write("the old record")
        os.chmod(self.path("kept.json"), 0o444)
        with open(self.path("measured/deleteme"), "wb") as f:
            f.write(b"scratch")
        os.link(self.path("measured/deleteme"), self.path("alias"))
        cannot = "seqbench: cannot write '{}': {}\n"
        scratch = "seqbench: invalid --json '{}': the run's scratch file\n" + usage
        # (arguments, status, standard error)
        cases = [
            (["--json", "read-only/run.json"], 1,
             cannot.format("read-only/run.json", "Permission denied")),
            (["--json", "kept.json"], 1, cannot.format("kept.json", "Permission denied")),
            (["--json", "a folder"], 1, cannot.format("a folder", "Is a directory")),
            (["--json", "missing/run.json"], 1,
             cannot.format("missing/run.json", "No such file or directory")),
            # The scratch file itself: by its name, or by another name of the same file.
            (["--json", "deleteme"], 2, scratch.format("deleteme")),
            (["--json", "measured/deleteme", "measured"], 2, scratch.format("measured/deleteme")),
            (["--json", "alias", "measured"], 2, scratch.format("alias")),
        ]
        os.chmod(self.dir, 0o777)

        def as_nobody():
            # Root may write anywhere: the modes hold for nobody.
            if os.geteuid() == 0:
                os.setgid(65534)
                os.setuid(65534)

        before = tree_of(self.dir)
        for args, status, stderr in cases:
            with self.subTest(args=args):
                proc = self.run_program(args=args, preexec_fn=as_nobody, program=staged(PROGRAM))
                self.assertEqual((proc.returncode, proc.stdout, proc.stderr), (status, "", stderr))
                self.assertEqual(tree_of(self.dir), before, "a file was touched")

    def test_record_is_replaced_whole_at_each_save(self):
        # Each save of a run of four passes (before the first pass, after
        # each, at the end: six) is held in turn by the preload library
        # before its text is written. A reader that opens the record then
        # finds the previous save's document whole, and still reads it after
        # the save, which has given the name to a new file.
        needs_hooks(self)
        for save in range(2, 7):
            with self.subTest(save=save):
                proc, release = self.start_held_at_save(save)
                try:
                    self.assert_save_replaces_the_record(proc, release, save)
                finally:
                    # A failed case leaves no run behind for the next one.
                    self.stop(proc)

    def start_held_at_save(self, save):
        """A run of four passes, held before the text of its save number
        `save`; returns the program and what lets it go on."""
        # One write() of the record's file for each save: its text is a few
        # hundred bytes.
        return self.hold_program("SEQBENCH_HOLD_WRITE", save,
                                 ["--json", "run.json", "--max-size", "12.5"],
                                 SEQBENCH_HOLD_WRITE_TO="run.json")

    def assert_save_replaces_the_record(self, proc, release, save):
        record = self.path("run.json")
        with open(record, "rb") as reader:
            held = os.fstat(reader.fileno()).st_ino
            previous = self.parse(reader.read())
            self.assertEqual((len(previous["passes"]), previous["complete"]), (save - 2, False))
            release()
            _, err = proc.communicate(timeout=DEADLINE)
            self.assertEqual((proc.returncode, err), (0, ""))
            reader.seek(0)
            self.assertEqual(self.parse(reader.read()), previous,
                             "the document under a reader changed: written in place")
            # While the reader has it open, no new file can take its inode.
            self.assertNotEqual(os.stat(record).st_ino, held,
                                "the record's file is still the one the held save found")
        doc = self.load(record)
        self.assertEqual((len(doc["passes"]), doc["complete"]), (4, True))
        self.assertEqual(sorted(os.listdir(self.dir)), ["deleteme", "run.json"])

    def test_record_is_written_in_place_where_it_may_not_be_replaced(self):
        if WINDOWS:
            self.skipTest("links, FIFOs and device files of POSIX")
        args = ["--max-size", "6.25"]
        # Longer than any record: a record written over it without
        # truncating would leave its tail behind.
        old = "x" * 100000
        with open(self.path("target.json"), "w") as f:
            f.write(old)
        os.symlink("target.json", self.path("link.json"))
        with open(self.path("one.json"), "w") as f:
            f.write(old)
        os.link(self.path("one.json"), self.path("two.json"))
        # (name, what must hold of it after the run)
        cases = [("link.json", lambda: self.assertEqual(os.readlink(self.path("link.json")),
                                                        "target.json"), "target.json"),
                 ("two.json", lambda: self.assertEqual(os.stat(self.path("one.json")).st_ino,
                                                       os.stat(self.path("two.json")).st_ino),
                  "one.json")]
        for name, still, written in cases:
            with self.subTest(name):
                inode = os.stat(self.path(written)).st_ino
                proc = self.run_program(args=["--json", name, *args])
                self.assertEqual((proc.returncode, proc.stderr), (0, ""))
                still()
                self.assertEqual(os.stat(self.path(written)).st_ino, inode)
                doc = self.load(self.path(written))
                self.assertEqual((len(doc["passes"]), doc["complete"]), (2, True))
        with self.subTest("FIFO"):
            # Its reader is open all along: the run holds the FIFO open from
            # its start and writes one document into it, at the end.
            fifo = self.path("record.fifo")
            os.mkfifo(fifo)
            reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
            self.addCleanup(os.close, reader)
            proc = self.run_program(args=["--json", "record.fifo", *args], timeout=DEADLINE)
            self.assertEqual((proc.returncode, proc.stderr), (0, ""))
            data = b""
            while select.select([reader], [], [], 0)[0]:
                more = os.read(reader, 65536)
                if not more:
                    break
                data += more
            decoder = json.JSONDecoder()
            text, docs = data.decode(), []
            while text.strip() and len(docs) < 10:
                doc, end = decoder.raw_decode(text.lstrip())
                docs.append(doc)
                text = text.lstrip()[end:]
            self.assertEqual([(len(d["passes"]), d["complete"]) for d in docs], [(2, True)])
            self.assertTrue(stat.S_ISFIFO(os.lstat(fifo).st_mode))
        with self.subTest("device"):
            if os.geteuid() != 0 or os.statvfs(self.dir).f_flag & os.ST_NODEV:
                self.skipTest("a device file needs root and a file system that allows devices")
            device = self.path("null")
            os.mknod(device, 0o666 | stat.S_IFCHR, os.makedev(1, 3))
            proc = self.run_program(args=["--json", "null", *args])
            self.assertEqual((proc.returncode, proc.stderr), (0, ""))
            info = os.lstat(device)
            self.assertTrue(stat.S_ISCHR(info.st_mode))
            self.assertEqual(info.st_rdev, os.makedev(1, 3))
        self.assertFalse([n for n in os.listdir(self.dir) if n.endswith(".tmp")])


    def test_fifo_and_other_users_files_in_a_shared_folder_are_handled_safely(self):
        # A folder of mode 1777, as /tmp is, shared with another user: root
        # and nobody each meet the other's symbolic link and file, and a FIFO
        # without and with a reader. Nothing of the other's may change, the
        # run must never wait on a FIFO, and a reader gets one document.
        if WINDOWS or os.geteuid() != 0:
            self.skipTest("needs root, to make files of two users, and POSIX FIFOs")
        os.chmod(self.dir, 0o755)
        shared = self.path("shared")
        os.mkdir(shared)
        os.chmod(shared, 0o1777)
        measured = self.path("measured")
        os.mkdir(measured)
        os.chmod(measured, 0o1777)
        for runner in ("root", "nobody"):
            me, other = (0, 65534) if runner == "root" else (65534, 0)
            with self.subTest(runner=runner):
                for name in os.listdir(shared):
                    os.remove(os.path.join(shared, name))
                victim = self.path(f"victim-of-{runner}")
                with open(victim, "w") as f:
                    f.write("precious " * 100)
                os.chown(victim, me, me)
                os.chmod(victim, 0o644)
                link = os.path.join(shared, "link.json")
                os.symlink(victim, link)
                os.lchown(link, other, other)
                theirs = os.path.join(shared, "theirs.json")
                with open(theirs, "w") as f:
                    f.write("their record")
                os.chown(theirs, other, other)
                os.chmod(theirs, 0o666)
                mine = os.path.join(shared, "mine.json")
                os.symlink(os.path.join(shared, "target.json"), mine)
                os.lchown(mine, me, me)
                with open(os.path.join(shared, "target.json"), "w") as f:
                    f.write("x" * 5000)
                os.chown(os.path.join(shared, "target.json"), me, me)
                fifo = os.path.join(shared, "record.fifo")
                os.mkfifo(fifo, 0o666)
                os.chown(fifo, me, me)
                before = {name: (os.lstat(path), sha256_of(path))
                          for name, path in (("victim", victim), ("theirs", theirs))}
                refused = "seqbench: refusing to write '{}': {}\n"
                # (the target, exit status, standard error)
                cases = [
                    (link, 1, refused.format(
                        link, "it is another user's symbolic link, in a folder others may write")),
                    (theirs, 1, refused.format(
                        theirs, "it belongs to another user, in a folder others may write")),
                    (fifo, 1, f"seqbench: cannot write '{fifo}': a FIFO with no reader\n"),
                ]
                for target, status, stderr in cases:
                    with self.subTest(target=os.path.basename(target)):
                        proc = self.run_as(runner, ["--json", target, "--max-size", "6.25",
                                                    measured])
                        self.assertEqual((proc.returncode, proc.stdout, proc.stderr),
                                         (status, "", stderr))
                        self.assertEqual(os.listdir(measured), [], "the run went on")
                for name, path in (("victim", victim), ("theirs", theirs)):
                    info, digest = before[name]
                    now = os.lstat(path)
                    self.assertEqual((now.st_ino, now.st_uid, now.st_mode, sha256_of(path)),
                                     (info.st_ino, info.st_uid, info.st_mode, digest),
                                     f"{name} was touched")
                with self.subTest("this user's own link"):
                    proc = self.run_as(runner, ["--json", mine, "--max-size", "6.25", measured])
                    self.assertEqual((proc.returncode, proc.stderr), (0, ""))
                    self.assertEqual(os.readlink(mine), os.path.join(shared, "target.json"))
                    doc = self.load(os.path.join(shared, "target.json"))
                    self.assertEqual((len(doc["passes"]), doc["complete"]), (2, True))
                with self.subTest("a FIFO with a reader"):
                    reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
                    try:
                        proc = self.run_as(runner, ["--json", fifo, "--max-size", "6.25",
                                                    measured])
                        self.assertEqual((proc.returncode, proc.stderr), (0, ""))
                        data = b""
                        for _ in range(100):
                            if not select.select([reader], [], [], 0)[0]:
                                break
                            more = os.read(reader, 65536)
                            if not more:
                                break
                            data += more
                    finally:
                        os.close(reader)
                    doc = self.parse(data)
                    self.assertEqual((len(doc["passes"]), doc["complete"]), (2, True))
                self.assertEqual(os.path.getsize(os.path.join(measured, "deleteme")), 0)
                os.remove(os.path.join(measured, "deleteme"))

    def run_as(self, user, args):
        """A run of the program as root, or as nobody from a copy nobody can reach."""
        def as_nobody():
            os.setgid(65534)
            os.setuid(65534)
        if user == "root":
            return self.run_program(args=args, timeout=DEADLINE)
        return self.run_program(args=args, preexec_fn=as_nobody, program=staged(PROGRAM),
                                timeout=DEADLINE)


class Sshfs(InScratchDirectory):
    """Runs on sshfs mounts of one folder, served by an sshd of the test's
    own on 127.0.0.1: a share that carries no locks between its clients,
    each mount standing for a computer of its own."""

    def setUp(self):
        super().setUp()
        sbin = os.pathsep.join([os.environ.get("PATH", ""), "/usr/sbin", "/sbin"])
        tools = {name: shutil.which(name, path=sbin)
                 for name in ("sshd", "ssh-keygen", "sshfs", "fusermount")}
        if WINDOWS or RUNNER or not all(tools.values()) or not os.path.exists("/dev/fuse"):
            self.skipTest("needs a native program, sshd, ssh-keygen, sshfs, fusermount "
                          "and /dev/fuse")
        if os.geteuid() == 0:
            # sshd started as root wants its privilege separation directory,
            # which the service would make.
            os.makedirs("/run/sshd", mode=0o755, exist_ok=True)
        self.tools = tools
        keys = self.path("keys")
        os.mkdir(keys, 0o700)
        for key in ("host", "client"):
            subprocess.run([tools["ssh-keygen"], "-q", "-t", "ed25519", "-N", "", "-f",
                            os.path.join(keys, key)], check=True, timeout=DEADLINE)
        shutil.copy(os.path.join(keys, "client.pub"), os.path.join(keys, "authorized_keys"))
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            self.port = probe.getsockname()[1]
        config = os.path.join(keys, "sshd_config")
        with open(config, "w") as f:
            f.write(f"Port {self.port}\nListenAddress 127.0.0.1\n"
                    f"HostKey {os.path.join(keys, 'host')}\n"
                    f"AuthorizedKeysFile {os.path.join(keys, 'authorized_keys')}\n"
                    f"PidFile {os.path.join(keys, 'sshd.pid')}\n"
                    "PermitRootLogin prohibit-password\nPasswordAuthentication no\n"
                    "KbdInteractiveAuthentication no\nUsePAM no\nStrictModes no\n"
                    "Subsystem sftp internal-sftp\n")
        sshd = subprocess.Popen([tools["sshd"], "-D", "-e", "-f", config],
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, text=True)
        self.addCleanup(self.stop, sshd)
        end = time.monotonic() + DEADLINE
        while True:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                break
            except OSError:
                if sshd.poll() is not None:
                    self.skipTest(f"sshd would not start: {sshd.stderr.read()!r}")
                self.assertLess(time.monotonic(), end, "sshd did not listen")
                time.sleep(0.05)
        self.share = self.path("share")
        os.mkdir(self.share)

    def mount(self, name, *options):
        """An sshfs mount of the share at `name`, with `options`; unmounted at the end."""
        point = self.path(name)
        os.mkdir(point)
        user = pwd.getpwuid(os.geteuid()).pw_name
        keys = self.path("keys")
        done = subprocess.run(
            [self.tools["sshfs"], "-o", f"port={self.port}", "-o",
             f"IdentityFile={os.path.join(keys, 'client')}", "-o", "StrictHostKeyChecking=no",
             "-o", "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR",
             *[word for option in options for word in ("-o", option)],
             f"{user}@127.0.0.1:{self.share}", point],
            stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=DEADLINE,
            check=False)
        if done.returncode != 0:
            self.skipTest(f"sshfs cannot mount here: {done.stderr.strip()!r}")
        self.addCleanup(subprocess.run, [self.tools["fusermount"], "-u", point],
                        capture_output=True, timeout=DEADLINE, check=False)
        return point

    def test_run_on_a_mount_with_cached_attributes_raises_no_false_alarm(self):
        # sshfs's own caches, as mounted by default: every look of the run
        # goes through them, and finds the file as the run left it.
        point = self.mount("cached")
        proc = self.run_program(args=["--max-size", "100", point], timeout=DEADLINE)
        self.assertEqual((proc.returncode, proc.stderr), (0, ""))
        self.assertEqual(len(self.lines(proc)), 2 + 2 * 5)
        self.assertEqual(os.path.getsize(os.path.join(self.share, "deleteme")), 0)

    def test_run_on_another_mount_between_passes_stops_this_one(self):
        # Each mount grants its own lock, so a second run on the other mount
        # is not refused: it takes the file while the first is held after
        # its first read, and finishes. Without cached attributes the first
        # then finds the file changed, and stops.
        needs_hooks(self)
        uncached = ("dir_cache=no", "attr_timeout=0", "entry_timeout=0")
        first_mount, second_mount = self.mount("one", *uncached), self.mount("two", *uncached)
        told_r, told_w = os.pipe()
        wait_r, wait_w = os.pipe()
        self.addCleanup(os.close, told_r)
        self.addCleanup(os.close, wait_w)
        # On a share the first open looks at the file twice, each time
        # through a descriptor of its own: the read pass's close is the fourth.
        env = with_close_hooks(SEQBENCH_HOLD_CLOSE="4", SEQBENCH_HOLD_FDS=f"{told_w},{wait_r}")
        first = self.start_program(env=env, pass_fds=(told_w, wait_r),
                                   args=["--max-size", "12.5", first_mount])
        os.close(told_w)
        os.close(wait_r)
        self.wait_until(first, lambda: select.select([told_r], [], [], 0.1)[0],
                        "the close of the first read pass")
        second = self.run_program(args=["--max-size", "12.5", second_mount], timeout=DEADLINE)
        self.assertEqual((second.returncode, second.stderr), (0, ""))
        self.assertEqual(len(self.lines(second)), 2 + 4)
        os.write(wait_w, b"g")
        out, err = first.communicate(timeout=DEADLINE)
        changed = CHANGED.replace("'deleteme'", f"'{first_mount}/deleteme'")
        self.assertEqual((first.returncode, err), (1, f"seqbench: {changed}\n"))
        self.assertEqual(len(out.splitlines()), 2 + 1)


    def changed(self, point):
        return CHANGED.replace("'deleteme'", f"'{point}/deleteme'")

    def assert_rewrite_by_another_computer_stops_the_run(self, hook, number, max_size,
                                                         pass_lines):
        """A run on one mount with sshfs's default caches, held at call
        `number` of `hook`; another computer writes the file anew, shorter,
        through the other mount. Let go, the run must stop as changed after
        one of `pass_lines` pass lines, and leave the other's bytes."""
        needs_hooks(self)
        one, two = self.mount("one"), self.mount("two")
        first, release = self.hold_program(hook, number, ["--max-size", max_size, one])
        theirs = b"another computer's run" * 40
        with open(os.path.join(two, "deleteme"), "r+b") as f:
            f.truncate(0)
            f.write(theirs)
        release()
        out, err = first.communicate(timeout=DEADLINE)
        self.assertEqual((first.returncode, err), (1, f"seqbench: {self.changed(one)}\n"))
        self.assertIn(len(out.splitlines()) - 2, pass_lines)
        with open(os.path.join(self.share, "deleteme"), "rb") as f:
            self.assertTrue(f.read() == theirs, "the other computer's file was changed")

    def test_read_cut_by_another_computer_stops_the_run_and_leaves_the_file(self):
        # A run on a mount with sshfs's default caches is held in its read
        # pass, after its first request; another computer cuts the file and
        # writes it anew, through the other mount. The attributes this
        # mount shows still say the file is whole: the end of the file must
        # tell, and the other's bytes must stay.
        self.assert_rewrite_by_another_computer_stops_the_run("SEQBENCH_HOLD_READ", 2, "6.25",
                                                              (1,))

    def test_write_pass_on_a_cached_mount_leaves_a_file_another_computer_rewrote(self):
        # A run on a mount with sshfs's default caches is held after its
        # first read pass; another computer writes the file anew, shorter,
        # through the other mount. The run's next write pass would empty the
        # file: the attributes it sees may still be those it left, and only a
        # fresh look at the file's end may let it go on. It stops, before or
        # at that pass, and the other's bytes stay.
        # The first open's two looks, the write pass's close, the read pass's.
        self.assert_rewrite_by_another_computer_stops_the_run("SEQBENCH_HOLD_CLOSE", 4, "12.5",
                                                              (1, 2))

    def test_newcomer_on_a_cached_mount_sees_another_computer_at_work(self):
        # A file left on the share, met by a run on a mount with sshfs's
        # default caches, which keep a file's attributes by name for 20 s;
        # while the run's second look waits, another computer (the server's
        # side of the share) makes the file grow, or rewrites its end
        # keeping its size and time, or leaves it as a killed run would.
        # (what, what the other does, refused)
        # Each case in a folder of its own, which the mount has not seen: a
        # change made by the last case would still be in its cache.
        needs_hooks(self)
        mount = self.mount("cached")
        left = bytes(range(256)) * 1000
        scratch = point = None

        def rewrite_end():
            info = os.stat(scratch)
            with open(scratch, "r+b") as f:
                f.seek(-100, os.SEEK_END)
                f.write(b"z" * 100)
            os.utime(scratch, ns=(info.st_atime_ns, info.st_mtime_ns))

        def grow():
            with open(scratch, "ab") as f:
                f.write(b"more")

        cases = [("it grows", grow, True),
                 ("its end is rewritten, its size and time kept", rewrite_end, True),
                 ("it stays as a killed run left it", lambda: None, False)]
        for number, (what, act, refused) in enumerate(cases):
            with self.subTest(what):
                folder = f"case{number}"
                os.mkdir(os.path.join(self.share, folder))
                scratch = os.path.join(self.share, folder, "deleteme")
                point = os.path.join(mount, folder)
                with open(scratch, "wb") as f:
                    f.write(left)
                # Seen by the mount as it is now, as a listing would.
                self.assertEqual(os.path.getsize(os.path.join(point, "deleteme")), len(left))
                proc, release = self.hold_program("SEQBENCH_HOLD_SLEEP", 1,
                                                ["--max-size", "6.25", point])
                act()
                made = sha256_of(scratch)
                release()
                out, err = proc.communicate(timeout=DEADLINE)
                if refused:
                    self.assertEqual((proc.returncode, err), (1, f"seqbench: {self.changed(point)}\n"))
                    self.assertEqual(len(out.splitlines()), 2)
                    self.assertEqual(sha256_of(scratch), made, "the refused run changed it")
                else:
                    self.assertEqual((proc.returncode, err), (0, ""))
                    self.assertEqual(len(out.splitlines()), 4)
                    self.assertEqual(os.path.getsize(scratch), 0)


def final_screen(raw):
    """The rows a terminal shows after `raw` (what the program wrote to it),
    each without its trailing blanks: a carriage return goes to the row's
    start, a line feed to the next row, ESC [K erases to the row's end, any
    other character overwrites the one under the cursor."""
    rows = [[]]
    row = column = 0
    for token in re.findall(r"\x1b\[[0-9;?]*[A-Za-z]|\x1b|.|\n", raw, re.DOTALL):
        if token == "\r":
            column = 0
        elif token == "\n":
            row += 1
            if row == len(rows):
                rows.append([])
        elif token == "\x1b[K":
            del rows[row][column:]
        elif token.startswith("\x1b"):
            raise AssertionError(f"a sequence the status line has no use for: {token!r}")
        else:
            line = rows[row]
            line.extend(" " * (column - len(line)))
            if column < len(line):
                line[column] = token
            else:
                line.append(token)
            column += 1
    return ["".join(line).rstrip() for line in rows]


class TerminalRun(InScratchDirectory):
    """The program with standard output and standard error on a
    pseudo-terminal, as a person at a terminal runs it: what the tests on
    a terminal share."""

    # A status line: "6.3 MB write: 49% at 12.5 MB/s, 0:01 left, ...".
    MOVING = re.compile(r"\r(\d+\.\d MB (?:write|read): \d+% at \d+\.\d MB/s, \d+:\d\d left)")
    # At most what a test lets a run write on its terminal.
    MOST_OUTPUT = 4 * 1024 * 1024
    # Runs up to the 100 MiB pass.
    ROOM = 128 * MIB

    def setUp(self):
        super().setUp()
        if WINDOWS:
            # Wine draws its console on a terminal in sequences of its own:
            # windows_console.py looks at the console there.
            self.skipTest("a POSIX terminal")

    def start_on_terminal(self, args=(), hold_write=None, hook="SEQBENCH_HOLD_WRITE",
                          session=False):
        """Starts the program; with `hold_write`, its call number
        `hold_write` that `hook` counts (by default writes of the scratch
        file) is held until release() is called. With `session`, in a
        process group of its own, which a signal to the group reaches
        whole, as Ctrl-C at a terminal does. Returns (proc, master, release)."""
        env = None
        pass_fds = ()
        told_r = wait_w = None
        if hold_write is not None:
            needs_hooks(self)
            told_r, told_w = os.pipe()
            wait_r, wait_w = os.pipe()
            env = with_close_hooks(**{hook: str(hold_write)},
                                   SEQBENCH_HOLD_FDS=f"{told_w},{wait_r}")
            pass_fds = (told_w, wait_r)
        master, terminal = pty.openpty()
        proc = subprocess.Popen([*RUNNER, PROGRAM, *args], cwd=self.dir,
                                stdin=subprocess.DEVNULL, stdout=terminal, stderr=terminal,
                                preexec_fn=self.limited(None), env=env, pass_fds=pass_fds,
                                start_new_session=session)
        os.close(terminal)
        self.addCleanup(self.stop, proc)
        self.addCleanup(os.close, master)
        self.output = b""
        if hold_write is None:
            return proc, master, None
        os.close(told_w)
        os.close(wait_r)
        self.addCleanup(os.close, told_r)
        self.addCleanup(os.close, wait_w)
        self.wait_until(proc, lambda: self.read_terminal(master, 0) is not None and
                        select.select([told_r], [], [], 0.1)[0],
                        f"call {hold_write} of {hook} to be held")
        self.assertEqual(os.read(told_r, 1), b"h")
        # Where the library says it holds a call again, for a test that holds more than one.
        self.told = told_r

        def release():
            # A program that has ended meanwhile (its stop needed no second
            # call) has closed the pipe's other end: there is nothing to let go.
            try:
                os.write(wait_w, b"g")
            except BrokenPipeError:
                pass
        return proc, master, release

    def read_terminal(self, master, wait=0.1):
        """Adds to self.output what the terminal has; None once every writer
        has gone. Fails if the program writes more than MOST_OUTPUT."""
        if select.select([master], [], [], wait)[0]:
            try:
                data = os.read(master, 65536)
            except OSError:  # EIO: the program and its threads are gone
                return None
            if not data:
                return None
            self.output += data
            self.assertLess(len(self.output), self.MOST_OUTPUT, "the terminal is flooded")
        return self.output

    def status_watcher(self, proc):
        """The process that draws the status line of the pass under way: the
        program's one child (a fork of the program, or of qemu-user's)."""
        children = children_of(proc.pid)
        self.assertEqual(len(children), 1,
                         f"the program's child processes, where one draws the status line: "
                         f"{children}")
        return children[0]

    def read_until(self, proc, master, pattern, waiting_for, deadline=DEADLINE, watcher=None):
        """Reads the terminal until `pattern` (compiled) matches what came; returns the match.
        Fails at once if the program ends, or if `watcher`, the process that
        draws the status line, has ended: no line can come after that."""
        end = time.monotonic() + deadline
        while True:
            match = pattern.search(self.output.decode(errors="replace"))
            if match:
                return match
            self.assert_running(proc, waiting_for)
            if watcher is not None and not process_running(watcher):
                self.fail(f"the status line's watcher (process {watcher}) ended while the test "
                          f"waited for {waiting_for}; the terminal shows "
                          f"{final_screen(self.output.decode(errors='replace'))[-3:]!r}")
            self.assertLess(time.monotonic(), end,
                            f"{deadline} s without {waiting_for}; the terminal shows "
                            f"{final_screen(self.output.decode(errors='replace'))[-3:]!r}")
            self.read_terminal(master)

    def finish(self, proc, master):
        """Waits for the end of the run and of its output; returns (status, text)."""
        end = time.monotonic() + 900
        while self.read_terminal(master) is not None:
            self.assertLess(time.monotonic(), end, "the run did not end")
        return proc.wait(timeout=DEADLINE), self.output.decode()

    def assert_screen_is_the_pass_lines(self, text, passes):
        """The screen at the end holds the opening lines and `passes` pass lines, nothing else."""
        screen = final_screen(text)
        while screen and screen[-1] == "":
            screen.pop()
        self.assertEqual(screen[:2], OPENING)
        bad = [line for line in screen[2:] if not PASS_LINE.match(line)]
        self.assertEqual(bad, [], "rows that are not pass lines")
        self.assertEqual(len(screen), 2 + passes, screen)


class OnATerminal(TerminalRun):
    """The status line on a terminal."""

    def test_stall_is_told_and_the_line_erased_before_each_pass_line(self):
        # The 50th write of the first pass is held: the status line goes on
        # being redrawn from its own thread, and says that nothing moves.
        proc, master, release = self.start_on_terminal(["--max-size", "100"], hold_write=50)
        # The pass is held: the process that draws its line stays until it ends.
        watcher = self.status_watcher(proc)
        self.read_until(proc, master, self.MOVING, "a status line with a rate", watcher=watcher)
        stalled = self.read_until(
            proc, master, re.compile(r"\r6\.3 MB write: 49%, no progress for 0:(\d\d)"),
            "the stall to be told", watcher=watcher)
        # The line drawn last before the stall was told is the held moment's,
        # with its rate; lines drawn before the write was held (a busy
        # machine, an emulator) show less of the pass.
        text = self.output.decode(errors="replace")
        moving = list(self.MOVING.finditer(text, 0, stalled.start()))[-1]
        self.assertTrue(moving.group(1).startswith("6.3 MB write: 49% at "), moving.group(1))
        seconds = int(stalled.group(1))
        self.assertGreaterEqual(seconds, 5, stalled.group(0))
        # Redrawn while held: a later second shows too.
        self.read_until(proc, master, re.compile(rf"no progress for 0:{seconds + 1:02d}"),
                        "the stall's next second", watcher=watcher)
        self.assertFalse(os.path.getsize(self.scratch) > 49 * CHUNK, "the write was not held")
        release()
        status, text = self.finish(proc, master)
        self.assertEqual(status, 0, text)
        self.assert_screen_is_the_pass_lines(text, 10)
        # Each pass line starts a row the status line has been erased from.
        for line in text.split("\n")[2:-1]:
            self.assertNotIn("\r", line.rstrip("\r").rsplit("\033[K", 1)[-1], repr(line))
        self.assertEqual(os.path.getsize(self.scratch), 0)

    def test_no_progress_option_draws_nothing(self):
        # Held for a second and a half: a status line would have been drawn
        # six times meanwhile.
        proc, master, release = self.start_on_terminal(["--no-progress", "--max-size", "100"],
                                                       hold_write=50)
        end = time.monotonic() + 1.5
        while time.monotonic() < end:
            self.read_terminal(master)
        release()
        status, text = self.finish(proc, master)
        self.assertEqual(status, 0, text)
        self.assertNotIn("\033", text)
        self.assertNotIn("\r", text.replace("\r\n", "\n"))
        self.assert_screen_is_the_pass_lines(text, 10)

    def test_line_erased_before_the_last_pass_line_and_nothing_after(self):
        # Unheld, on a medium as fast as the test's: whatever was drawn, the
        # screen ends with the pass lines, and nothing follows the last one.
        proc, master, _ = self.start_on_terminal(["--max-size", "100"])
        status, text = self.finish(proc, master)
        self.assertEqual(status, 0, text)
        self.assert_screen_is_the_pass_lines(text, 10)
        self.assertTrue(text.endswith(" MB/s\r\n"), repr(text[-80:]))


class CleanStop(TerminalRun):
    """A stop signal (Ctrl-C's SIGINT, SIGTERM, a closed terminal's SIGHUP)
    during a write, a read or a flush: the run ends at its next chunk and
    cleans up."""

    # A status line of the 12.5 MB pass, whatever it says after the share.
    STATUS = re.compile(r"\r12\.5 MB (?:write|read): \d+%")

    def setUp(self):
        super().setUp()
        needs_hooks(self)

    def test_each_signal_during_a_write_a_read_and_a_flush_stops_the_run_cleanly(self):
        # (where, the call held there, its numbers, options, pass lines before)
        # The second pass, of 200 chunks: its 50th write, its 50th read, the
        # flush that ends its write in a --no-cache run. The request after
        # the held one is held too: a pass that went on after the signal
        # would make it.
        places = [("write", "SEQBENCH_HOLD_WRITE", "150,151", [], 2),
                  ("read", "SEQBENCH_HOLD_READ", "150,151", [], 3),
                  ("flush", "SEQBENCH_HOLD_FLUSH", "2", ["--no-cache"], 2)]
        for where, hook, number, options, passes in places:
            for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
                with self.subTest(where=where, signal=sig.name):
                    self.stop_held_run(where, hook, number, options, passes, sig)

    def stop_held_run(self, where, hook, number, options, passes, sig):
        if os.path.exists(self.scratch):
            os.remove(self.scratch)
        record = self.path("run.json")
        proc, master, release = self.start_on_terminal(
            ["--json", record, "--max-size", "25", *options], hold_write=number, hook=hook,
            session=True)
        # The line is on the screen while the call is held.
        self.read_until(proc, master, self.STATUS, "the status line of the held pass",
                        watcher=self.status_watcher(proc))
        # To the program and its watcher alike, as a terminal's Ctrl-C goes.
        os.killpg(proc.pid, sig)
        # Let go of the held call, and of the next one, should it come.
        release()
        release()
        status, text = self.finish(proc, master)
        self.assertEqual(status, -sig, text)
        self.assertEqual(os.read(self.told, 16), b"",
                         "the pass made its next request after the signal")
        # The pass under way has no line; the status line is gone; the note is last.
        screen = final_screen(text)
        while screen and screen[-1] == "":
            screen.pop()
        direction = "read" if where == "read" else "write"
        note = (f"seqbench: stopped by {sig.name} during the 12.5 MB {direction}: "
                "'deleteme' emptied")
        self.assertEqual(screen[-1], note)
        opening = OPENING + (["cache: flushed after each write, dropped before each read"]
                             if options else [])
        self.assertEqual(screen[:len(opening)], opening)
        # (On tmpfs a --no-cache run says once that its reads are memory's.)
        pass_rows = [row for row in screen[len(opening):-1]
                     if not row.startswith("seqbench: the read figures are memory's")]
        self.assertEqual([row.split(" in ")[0] for row in pass_rows],
                         ["6.3 MB write", "6.3 MB read", "12.5 MB write"][:passes])
        self.assertTrue(all(PASS_LINE.match(row) for row in pass_rows), pass_rows)
        self.assertEqual(os.path.getsize(self.scratch), 0)
        with self.assertRaises(ProcessLookupError, msg="a process of the run outlived it"):
            os.killpg(proc.pid, 0)
        with open(record) as f:
            doc = json.load(f)
        self.assertEqual((len(doc["passes"]), doc["complete"], doc["stopped_by"],
                          doc["signal"], doc["failure"]),
                         (passes, False, "signal", sig.name, None))

    def test_second_signal_during_the_clean_up_ends_the_run_at_once(self):
        # The first Ctrl-C comes while the save after the second pass is
        # held: the third pass does not begin, the file is emptied, the note
        # told, and the record's last save is held in its turn. A second
        # Ctrl-C there ends the program while that save is still held.
        told_r, told_w = os.pipe()
        wait_r, wait_w = os.pipe()
        self.addCleanup(os.close, told_r)
        self.addCleanup(os.close, wait_w)
        # One write() of the record's file for each save; the first comes
        # before the opening lines, then one after each pass, then the last.
        env = with_close_hooks(SEQBENCH_HOLD_WRITE="3,4", SEQBENCH_HOLD_WRITE_TO="run.json",
                               SEQBENCH_HOLD_FDS=f"{told_w},{wait_r}")
        proc = self.start_program(env=env, pass_fds=(told_w, wait_r),
                                  args=["--json", "run.json", "--max-size", "25"])
        os.close(told_w)
        os.close(wait_r)

        def held(what):
            self.wait_until(proc, lambda: select.select([told_r], [], [], 0.1)[0], what)
            self.assertEqual(os.read(told_r, 1), b"h")
        held("the save after the second pass to be held")
        proc.send_signal(signal.SIGINT)
        os.write(wait_w, b"g")
        held("the last save to be held")
        self.assertEqual(os.path.getsize(self.scratch), 0)
        proc.send_signal(signal.SIGINT)
        # Never let go: only the second signal can end it.
        self.assertEqual(proc.wait(timeout=DEADLINE), -signal.SIGINT)
        self.assertEqual(proc.stderr.read(), "seqbench: stopped by SIGINT before the 12.5 MB "
                                             "write: 'deleteme' emptied\n")
        self.assertEqual(len(self.lines(subprocess.CompletedProcess(
            proc.args, 0, proc.stdout.read(), ""))), 2 + 2)
        # The record as the save after the second pass left it.
        with open(self.path("run.json")) as f:
            doc = json.load(f)
        self.assertEqual((len(doc["passes"]), doc["complete"], doc["stopped_by"]),
                         (2, False, None))


class FreeSpace(InScratchDirectory):
    """A file system smaller than the schedule: a tmpfs of 90 MiB."""

    ROOM_MIB = 90

    def setUp(self):
        super().setUp()
        if WINDOWS:
            self.skipTest("free space of a POSIX mount")
        if os.geteuid() != 0:
            self.skipTest("mounting a small tmpfs needs root")
        # A name with a space and a letter beyond ASCII, as a person's
        # stick's label may have.
        self.mount = self.path("stick \u00fc")
        os.mkdir(self.mount)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={self.ROOM_MIB}m", "tmpfs",
                                  self.mount], capture_output=True, text=True, check=False)
        if mounted.returncode != 0:
            self.skipTest(f"cannot mount a tmpfs: {mounted.stderr.strip()}")
        self.addCleanup(subprocess.run, ["umount", "--lazy", self.mount], check=False)
        self.scratch = os.path.join(self.mount, "deleteme")

    def test_run_stops_before_the_first_pass_that_does_not_fit(self):
        # 90 MiB: the 50 MiB pass fits, the 100 MiB one does not. The note
        # names the directory as given, or the current one's whole path.
        room = "94.3"  # 90 MiB: 94,371,840 bytes
        for args, cwd, named in [([os.path.basename(self.mount)], self.dir,
                                  os.path.basename(self.mount)),
                                 ([], self.mount, self.mount)]:
            with self.subTest(args=args):
                proc = subprocess.run([*RUNNER, PROGRAM, *args], cwd=cwd,
                                      stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                      preexec_fn=self.limited(None), timeout=DEADLINE,
                                      check=False)
                self.assertEqual(proc.stderr, f"seqbench: stopped before the 100.0 MB pass: "
                                              f"{room} MB free in '{named}'\n")
                self.assertEqual(proc.returncode, 0)
                self.assertEqual(self.lines(proc)[:2], OPENING)
                self.assertEqual([line.split(" in ")[0] for line in self.lines(proc)[2:]],
                                 [f"{size} MB {way}" for size in ("6.3", "12.5", "25.0", "50.0")
                                  for way in ("write", "read")])
                self.assertEqual(os.path.getsize(self.scratch), 0)

    def test_room_taken_during_a_pass_fails_the_write(self):
        # The first write of the 50 MiB pass is held, with room for it; then
        # another program takes 60 MiB. The pass meets the full disk as
        # before: no line for it, the reason, status 1, the file emptied.
        needs_hooks(self)
        told_r, told_w = os.pipe()
        wait_r, wait_w = os.pipe()
        first_of_pass = 100 + 200 + 400 + 1
        env = with_close_hooks(SEQBENCH_HOLD_WRITE=str(first_of_pass),
                               SEQBENCH_HOLD_FDS=f"{told_w},{wait_r}")
        proc = subprocess.Popen([*RUNNER, PROGRAM, self.mount], cwd=self.dir,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, preexec_fn=self.limited(None), env=env,
                                pass_fds=(told_w, wait_r), text=True)
        self.addCleanup(self.stop, proc)
        os.close(told_w)
        os.close(wait_r)
        self.addCleanup(os.close, told_r)
        self.addCleanup(os.close, wait_w)
        self.wait_until(proc, lambda: select.select([told_r], [], [], 0.1)[0],
                        f"write {first_of_pass} to be held")
        with open(os.path.join(self.mount, "filler"), "wb") as f:
            f.write(b"\xa5" * (60 * MIB))
        os.write(wait_w, b"g")
        out, err = proc.communicate(timeout=DEADLINE)
        finished = subprocess.CompletedProcess(proc.args, proc.returncode, out, err)
        self.assert_failed_with(finished, f"error writing '{self.mount}/deleteme': "
                                          "No space left on device",
                                pass_lines=6)
        self.assertEqual(os.path.getsize(self.scratch), 0)


class MaxSize(InScratchDirectory):
    ROOM = 128 * MIB

    def test_largest_size_asked_for_ends_the_run_after_its_pass(self):
        proc = self.run_program(args=["--max-size", "100"], timeout=DEADLINE)
        self.assertEqual((proc.returncode, proc.stderr), (0, ""))
        lines = self.lines(proc)
        self.assertEqual(lines[:2], OPENING)
        self.assertEqual([line.split(" in ")[0] for line in lines[2:]],
                         [f"{size} MB {way}" for size in ("6.3", "12.5", "25.0", "50.0", "100.0")
                          for way in ("write", "read")])
        self.assertTrue(all(PASS_LINE.match(line) for line in lines[2:]), lines)
        self.assertEqual(os.path.getsize(self.scratch), 0)


def children_of(pid):
    """The processes whose parent is `pid`, as /proc shows them."""
    children = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                # After the command's name in parentheses: the state, the parent.
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue  # gone meanwhile
        if int(fields[1]) == pid:
            children.append(int(name))
    return children


def process_running(pid):
    """Whether process `pid` exists and has not ended (a zombie has)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return False
    return state not in ("Z", "X")


def needs_hooks(test):
    """Skips a test that preloads CLOSE_HOOKS where it cannot."""
    if not CLOSE_HOOKS or (RUNNER and not QEMU):
        test.skipTest("needs the hooks library and a native program or one under qemu-user")


def staged(path):
    """A copy of `path` in STAGING, reachable by any user and with no space in its path."""
    global STAGING
    if STAGING is None:
        STAGING = tempfile.mkdtemp(prefix="seqbench-e2e-staging-")
        os.chmod(STAGING, 0o755)
        atexit.register(shutil.rmtree, STAGING, ignore_errors=True)
    copy = os.path.join(STAGING, os.path.basename(path))
    if not os.path.exists(copy):
        shutil.copy2(path, copy)
        os.chmod(copy, 0o755)
    return copy


def main():
    global PROGRAM, RUNNER, QEMU, WINDOWS, CLOSE_HOOKS, SLOW, WINDOWS_HELPER
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--program", required=True)
    parser.add_argument("--runner", action="append", default=[])
    parser.add_argument("--close-hooks-library", default="")
    parser.add_argument("--slow-emulator", action="store_true")
    parser.add_argument("--windows-helper", default="")
    args, rest = parser.parse_known_args()
    PROGRAM = os.path.abspath(args.program)
    WINDOWS = PROGRAM.lower().endswith(".exe")
    RUNNER = args.runner
    SLOW = args.slow_emulator
    WINDOWS_HELPER = os.path.abspath(args.windows_helper) if args.windows_helper else None
    QEMU = bool(RUNNER) and os.path.basename(RUNNER[0]).startswith("qemu-")
    if args.close_hooks_library:
        # LD_PRELOAD splits its list at spaces and colons, with no escape;
        # QEMU_SET_ENV splits at commas.
        CLOSE_HOOKS = staged(args.close_hooks_library)
        if any(c in CLOSE_HOOKS for c in " :,"):
            sys.exit(f"end_to_end.py: the temporary directory's path has a space, colon "
                     f"or comma, which LD_PRELOAD cannot take: {CLOSE_HOOKS}")
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
