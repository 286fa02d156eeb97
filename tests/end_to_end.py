#!/usr/bin/env python3
"""End-to-end and fault tests of the built seqbench program.

Usage: end_to_end.py --program PATH [--runner CMD] [unittest arguments]

Each test runs the program in a fresh directory (on /dev/shm where it
exists) and checks its output, exit status and the scratch file. --runner
names a command that runs the program, such as an emulator.
"""
import argparse
import collections
import os
import re
import resource
import select
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from decimal import ROUND_HALF_UP, Decimal

PROGRAM = None
RUNNER = []
# A Windows build, run under Wine.
WINDOWS = False
# A library for LD_PRELOAD whose close() of the scratch file can fail.
FAIL_CLOSE_LIBRARY = None
OPENING = ["testing local directory", "writing in 64 kB chunks"]
SCHEDULE = [100 * 2**k for k in range(10)]
PASS_LINE = re.compile(
    r"^(\d+\.\d) MB (write|read) in (\d+\.\d{3}) s = (\d+\.\d|inf) MB/s$")
MIB = 1024 * 1024


def rounded(value, places):
    """Half away from zero on the exact binary value, as the program rounds."""
    if value == float("inf"):
        return "inf"
    return str(Decimal(value).quantize(Decimal(1).scaleb(-places), ROUND_HALF_UP))


class InScratchDirectory(unittest.TestCase):
    """Runs each test in a fresh directory, removed afterwards."""

    def setUp(self):
        base = "/dev/shm" if os.path.isdir("/dev/shm") else None
        self.dir = tempfile.mkdtemp(prefix="seqbench-e2e-", dir=base)
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.scratch = os.path.join(self.dir, "deleteme")

    def path(self, name):
        return os.path.join(self.dir, name)

    def run_program(self, args=(), stdout=subprocess.PIPE, preexec_fn=None,
                    prefix=(), env=None, timeout=900):
        return subprocess.run(
            [*prefix, *RUNNER, PROGRAM, *args], cwd=self.dir, stdin=subprocess.DEVNULL,
            stdout=stdout, stderr=subprocess.PIPE, preexec_fn=preexec_fn,
            env=env, timeout=timeout, text=True, check=False)

    def start_program(self, stdout=subprocess.PIPE):
        """The program started in the directory, for a test that acts while it runs."""
        proc = subprocess.Popen(
            [*RUNNER, PROGRAM], cwd=self.dir, stdin=subprocess.DEVNULL, stdout=stdout,
            stderr=subprocess.PIPE, text=True)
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

    def wait_for_lines(self, read_line, count, deadline=120):
        """Reads `count` lines with read_line(), failing after `deadline` seconds."""
        lines = []
        end = time.monotonic() + deadline
        while len(lines) < count:
            self.assertLess(time.monotonic(), end, f"only {len(lines)} lines: {lines}")
            line = read_line()
            if line:
                lines.append(line)
            else:
                time.sleep(0.01)
        return lines

    def lines(self, proc):
        self.assertNotIn("\r", proc.stdout.replace("\r\n", "\n"))
        return proc.stdout.replace("\r\n", "\n").splitlines()

    def assert_failed_with(self, proc, message, pass_lines=0):
        """message: the exact text, or a compiled pattern for the whole text.

        Standard error must hold that one line and nothing else: a reason
        with a line end of its own would show as a second one.
        """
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


class FullRun(InScratchDirectory):
    def test_whole_schedule_then_an_empty_scratch_file(self):
        # An existing, larger scratch file is simply truncated; arguments
        # and the environment change nothing.
        with open(self.scratch, "wb") as f:
            f.write(b"x" * 123457)
        proc = self.run_program(args=["--help", "-n", "1"])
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
        self.assertTrue(os.path.isfile(self.scratch))
        self.assertEqual(os.path.getsize(self.scratch), 0)


class SystemCalls(InScratchDirectory):
    CALL = re.compile(r"^(\w+)\((.*)\)\s+= (-?\d+)")

    def test_one_call_per_chunk_on_an_ordinary_cached_file(self):
        strace = shutil.which("strace")
        if not strace or RUNNER:
            self.skipTest("needs strace and a native program")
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
            self.assertEqual(f.read(), content)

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
                def limit_file_size():
                    resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
                    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)

                proc = self.run_program(preexec_fn=limit_file_size)
                self.assert_failed_with(proc, reason, pass_lines=pass_lines)
                lines = self.lines(proc)
                if pass_lines:
                    self.assertTrue(lines[2].startswith("6.3 MB write in "))
                    self.assertTrue(lines[3].startswith("6.3 MB read in "))
                self.assertEqual(os.path.getsize(self.scratch), 0)

    def test_failed_close_stops_the_run(self):
        # The close of the second write pass closes the file and then reports
        # EIO, as NFS reports a write-back error there.
        if not FAIL_CLOSE_LIBRARY or RUNNER:
            self.skipTest("needs the close-failing library and a native program")
        env = dict(os.environ, LD_PRELOAD=FAIL_CLOSE_LIBRARY, SEQBENCH_FAIL_CLOSE="3",
                   ASAN_OPTIONS="verify_asan_link_order=0")
        proc = self.run_program(env=env)
        self.assert_failed_with(proc, "error closing 'deleteme': Input/output error",
                                pass_lines=2)
        self.assertEqual(os.path.getsize(self.scratch), 0)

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
        self.assertEqual(self.wait_for_lines(proc.stdout.readline, 1), [OPENING[0] + "\n"])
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
        with open(out) as f:
            # The opening lines and the first two passes, then Ctrl-C.
            lines = self.wait_for_lines(f.readline, 6)
            proc.send_signal(signal.SIGINT)
            self.assertEqual(proc.wait(timeout=120), -signal.SIGINT)
            lines += f.readlines()
        self.assertEqual(lines[:2], [line + "\n" for line in OPENING])
        for line in lines[2:]:
            self.assertRegex(line, PASS_LINE.pattern[:-1] + "\n$")
        self.assertTrue(os.path.lexists(self.scratch))

    def test_emptying_that_fails_is_told(self):
        # umask 277 makes the first write pass create a file of mode 0400: the
        # second cannot open it, nor can the emptying after the failure.
        if WINDOWS:
            self.skipTest("file modes of POSIX only")
        os.chmod(self.dir, 0o777)

        def unprivileged():
            if os.geteuid() == 0:
                os.setgid(65534)
                os.setuid(65534)
            os.umask(0o277)

        proc = self.run_program(preexec_fn=unprivileged)
        denied = "cannot open 'deleteme' for writing: Permission denied"
        self.assertEqual(proc.stderr, f"seqbench: {denied}\n"
                                      f"seqbench: 'deleteme' left as it is: {denied}\n")
        self.assertEqual(proc.returncode, 1)
        self.assertEqual(len(self.lines(proc)), 4)
        self.assertEqual(os.path.getsize(self.scratch), 100 * 65536)

    def test_second_run_in_the_directory_is_refused(self):
        for trial in range(2):
            with self.subTest(trial=trial):
                first = self.start_program()
                # The first run is at work once its first pass line is out.
                self.wait_for_lines(first.stdout.readline, 3)
                second = self.start_program()
                outcomes = []
                for proc in (second, first):
                    out, err = proc.communicate(timeout=900)
                    outcomes.append((proc.returncode, out.replace("\r\n", "\n"),
                                     err.replace("\r\n", "\n")))
                # Whichever found the other at work was refused, changed
                # nothing and left; the other ran to its end.
                outcomes.sort()
                (done, _, done_err), (refused, _, refused_err) = outcomes
                self.assertEqual((done, done_err), (0, ""))
                self.assertEqual(refused, 1)
                self.assertEqual(refused_err,
                                 "seqbench: refusing to use 'deleteme': another run is using it\n")
                self.assertEqual(os.path.getsize(self.scratch), 0)


def main():
    global PROGRAM, RUNNER, WINDOWS, FAIL_CLOSE_LIBRARY
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--program", required=True)
    parser.add_argument("--runner", default="")
    parser.add_argument("--fail-close-library", default="")
    args, rest = parser.parse_known_args()
    PROGRAM = os.path.abspath(args.program)
    WINDOWS = PROGRAM.lower().endswith(".exe")
    RUNNER = shlex.split(args.runner)
    FAIL_CLOSE_LIBRARY = args.fail_close_library or None
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
