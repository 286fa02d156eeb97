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
import collections
import fcntl
import hashlib
import os
import pty
import re
import resource
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from decimal import ROUND_HALF_UP, Decimal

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
        self.dir = tempfile.mkdtemp(prefix="seqbench-e2e-", dir=base)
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

    def start_program(self, stdout=subprocess.PIPE, env=None, pass_fds=()):
        """The program started in the directory, for a test that acts while it runs."""
        proc = subprocess.Popen(
            [*RUNNER, PROGRAM], cwd=self.dir, stdin=subprocess.DEVNULL, stdout=stdout,
            stderr=subprocess.PIPE, preexec_fn=self.limited(None), env=env,
            pass_fds=pass_fds, text=True)
        self.addCleanup(self.stop, proc)
        return proc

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
        # A start under a slow emulator takes one to two minutes on a busy machine.
        proc = self.run_program(args=args, env=self.env, timeout=DEADLINE * (3 if SLOW else 1),
                                preexec_fn=preexec_fn, program=program)
        return (proc.returncode, proc.stdout.replace("\r\n", "\n"),
                proc.stderr.replace("\r\n", "\n"))

    def test_each_command_line_does_what_it_says_and_touches_nothing_else(self):
        status, usage, err = self.run_args(["--help"])
        self.assertEqual((status, err), (0, ""))
        self.assertRegex(usage, r"\AUsage: seqbench \[OPTION\]\.\.\. \[(DIRECTORY|FOLDER)\]\n")
        self.assertIn("--version", usage)
        helped = (0, usage, "")
        cannot = r"\Aseqbench: cannot measure '{}': [^\n]+\n\Z"
        # Rows marked True are kept under a slow emulator: those whose
        # output comes from the platform's own layer (wide arguments, "/?",
        # the system's reason for a directory it cannot enter).
        cases = [
            (["-h"], helped, False),
            (["--version"], (0, re.compile(r"\Aseqbench \d+\.\d+\.\d+\n\Z"), ""), False),
            (["/?"], helped if WINDOWS else (1, "", re.compile(cannot.format("/\\?"))), True),
            (["--bogus"], (2, "", "seqbench: unrecognized option '--bogus'\n" + usage), True),
            (["-x", self.target], (2, "", "seqbench: unrecognized option '-x'\n" + usage), False),
            (["plain-file", "--", "-dir"], (2, "", "seqbench: extra operand '-dir'\n" + usage),
             False),
            (["missing"], (1, "", re.compile(cannot.format("missing"))), True),
            (["plain-file"], (1, "", re.compile(cannot.format("plain-file"))), False),
            # After "--" even "--help" names a directory.
            (["--", "--help"], (1, "", re.compile(cannot.format("--help"))), False),
            # A wrong value is refused before anything is measured.
            (["--max-size", "5", self.target],
             (2, "", "seqbench: invalid --max-size '5': a number of MB, 6.25 or more\n" + usage),
             False),
            (["--max-size=10MB"],
             (2, "", "seqbench: invalid --max-size '10MB': a number of MB, 6.25 or more\n" +
              usage), True),
            (["--max-size", "-100"],
             (2, "", "seqbench: invalid --max-size '-100': a number of MB, 6.25 or more\n" +
              usage), False),
            (["--json", "-"],
             (2, "", "seqbench: invalid --json '-': a file name (standard output holds the "
                     "lines)\n" + usage), False),
            (["--no-cache", "--json"], (2, "", "seqbench: missing value for '--json'\n" + usage),
             False),
        ]
        if not WINDOWS:
            cases.append((["locked"], (1, "", "seqbench: cannot measure 'locked': "
                                              "Permission denied\n"), True))
        before = tree_of(self.dir)
        for args, expected, platform_row in cases:
            if SLOW and not platform_row:
                continue
            with self.subTest(args=args):
                for seen, wanted in zip(self.run_args(args, *self.unprivileged(args)), expected):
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
        proc = self.run_program(env=env, prefix=[strace, "-qq", "-s", "0", "-o", log, "-e",
                                         "trace=open,openat,creat,read,write,close,fsync,"
                                         "fdatasync,sync_file_range,fadvise64,readahead,flock"])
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
                                        "fadvise64", "readahead"))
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
        # stop at the end, not take a read of nothing for a chunk.
        needs_hooks(self)
        for length in (0, CHUNK, CHUNK + CHUNK // 2):
            with self.subTest(length=length):
                env = with_close_hooks(SEQBENCH_SHORTEN_AT_READ="1",
                                       SEQBENCH_SHORTEN_TO=str(length))
                proc = self.run_program(env=env, timeout=DEADLINE)
                self.assert_failed_with(proc, "unexpected end of file reading 'deleteme'",
                                        pass_lines=1)
                self.assertEqual(os.path.getsize(self.scratch), 0)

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


class TwoRuns(InScratchDirectory):
    """A second run started while a first one is held at a chosen point."""

    ROOM = WHOLE_RUN_BYTES
    REFUSED = "refusing to use 'deleteme': another run is using it"

    def start_held_at_a_close(self, close):
        """The first run, held inside its `close`-th close of the scratch file
        (after the real close) until release() is called; returns (proc, release)."""
        told_r, told_w = os.pipe()
        wait_r, wait_w = os.pipe()
        env = with_close_hooks(SEQBENCH_HOLD_CLOSE=str(close),
                               SEQBENCH_HOLD_FDS=f"{told_w},{wait_r}")
        proc = self.start_program(env=env, pass_fds=(told_w, wait_r))
        os.close(told_w)
        os.close(wait_r)
        self.addCleanup(os.close, told_r)
        self.addCleanup(os.close, wait_w)
        self.wait_until(proc, lambda: select.select([told_r], [], [], 0.1)[0],
                        f"close {close} to be held")
        self.assertEqual(os.read(told_r, 1), b"h")

        def release():
            os.write(wait_w, b"g")
            out, err = proc.communicate(timeout=900)
            return proc.returncode, out, err
        return proc, release

    def start_held_at_its_first_line(self):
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
        proc = self.start_program(stdout=write_end)
        os.close(write_end)
        self.addCleanup(os.close, read_end)
        # Its first write pass is done once the file is whole; then it prints.
        self.wait_until(proc, lambda: self.scratch_size() == 100 * CHUNK,
                        "the first write pass", pass_lines=0)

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


class OnATerminal(InScratchDirectory):
    """The program with standard output and standard error on a
    pseudo-terminal, as a person at a terminal runs it."""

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

    def start_on_terminal(self, args=(), hold_write=None):
        """Starts the program; with `hold_write`, its write number
        `hold_write` of the scratch file is held until release() is called.
        Returns (proc, master, release)."""
        env = None
        pass_fds = ()
        told_r = wait_w = None
        if hold_write is not None:
            needs_hooks(self)
            told_r, told_w = os.pipe()
            wait_r, wait_w = os.pipe()
            env = with_close_hooks(SEQBENCH_HOLD_WRITE=str(hold_write),
                                   SEQBENCH_HOLD_FDS=f"{told_w},{wait_r}")
            pass_fds = (told_w, wait_r)
        master, terminal = pty.openpty()
        proc = subprocess.Popen([*RUNNER, PROGRAM, *args], cwd=self.dir,
                                stdin=subprocess.DEVNULL, stdout=terminal, stderr=terminal,
                                preexec_fn=self.limited(None), env=env, pass_fds=pass_fds)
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
                        select.select([told_r], [], [], 0.1)[0], f"write {hold_write} to be held")
        self.assertEqual(os.read(told_r, 1), b"h")
        return proc, master, lambda: os.write(wait_w, b"g")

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

    def read_until(self, proc, master, pattern, waiting_for, deadline=DEADLINE):
        """Reads the terminal until `pattern` (compiled) matches what came; returns the match."""
        end = time.monotonic() + deadline
        while True:
            match = pattern.search(self.output.decode(errors="replace"))
            if match:
                return match
            self.assert_running(proc, waiting_for)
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

    def test_stall_is_told_and_the_line_erased_before_each_pass_line(self):
        # The 50th write of the first pass is held: the status line goes on
        # being redrawn from its own thread, and says that nothing moves.
        proc, master, release = self.start_on_terminal(["--max-size", "100"], hold_write=50)
        moving = self.read_until(proc, master, self.MOVING, "a status line with a rate")
        self.assertTrue(moving.group(1).startswith("6.3 MB write: 49% at "), moving.group(1))
        stalled = self.read_until(
            proc, master, re.compile(r"\r6\.3 MB write: 49%, no progress for 0:(\d\d)"),
            "the stall to be told")
        seconds = int(stalled.group(1))
        self.assertGreaterEqual(seconds, 5, stalled.group(0))
        # Redrawn while held: a later second shows too.
        self.read_until(proc, master, re.compile(rf"no progress for 0:{seconds + 1:02d}"),
                        "the stall's next second")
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
        self.assert_failed_with(finished, "error writing 'deleteme': No space left on device",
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
