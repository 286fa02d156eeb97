#!/usr/bin/env python3
"""The Windows program's messages and console window, under Wine.

Usage: windows_console.py --program PATH.exe [--runner ARG]...
                          [--windows-helper PATH.exe] [unittest arguments]

--runner, once per argument, names the command that runs a Windows program
(scripts/cross/wine-run.sh 64). Wine makes a pseudo-terminal the console of
the program started on it, so a terminal here stands for a console window:
with nothing else attached, for the window a double click opens; under cmd,
for a console a shell shares. The messages are those of a German system:
Wine translates the system's message texts into the language of LC_ALL.

Every run is held to a file-size limit just above the largest pass, so that
a faulty build cannot fill the machine.

Exit status 77 when every test was skipped (no root to mount a small tmpfs).
"""
import argparse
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

import room as room_module
from room import SMALL_BYTES, WHOLE_RUN_BYTES, roomy_directory

PROGRAM = None
RUNNER = []
# A Windows program that can run another with standard output and standard
# error on two screen buffers of one console (windows_helper.cpp).
WINDOWS_HELPER = None
GERMAN = "de_DE.UTF-8"
PROMPT = "Press Enter to close this window."
# The report lines as the program writes them on Windows, byte for byte.
OPENING = b"testing local directory\r\nwriting in 64 kB chunks\r\n"
PASS_LINE = rb"\d+\.\d MB (?:write|read) in \d+\.\d{3} s = (?:\d+\.\d|inf) MB/s\r\n"
# Every wait for the program is bounded: a hang fails the test, not ctest.
DEADLINE = 120
# Just above the largest pass, 51,200 chunks of 64 KiB: a build that wrote
# more would be faulty.
FILE_SIZE_LIMIT = 51200 * 65536 + 65536


def limit_file_size():
    """For preexec_fn: files of the child end at FILE_SIZE_LIMIT, with an error, not a signal."""
    resource.setrlimit(resource.RLIMIT_FSIZE, (FILE_SIZE_LIMIT, FILE_SIZE_LIMIT))
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)


def windows_path(path):
    """The path as Wine's drive Z: (the Unix root) shows it."""
    return "Z:" + path.replace("/", "\\")


def screen_text(raw):
    """What a terminal shows of Wine's console output, without its escapes.

    Wine draws a space as "erase, then move one to the right" (ESC [K ESC [1C).
    """
    text = raw.decode("utf-8", errors="replace")
    text = re.sub(r"\x1b\[(\d*)C", lambda m: " " * int(m.group(1) or 1), text)
    text = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", text)
    return text.replace("\r", "")


def needs_whole_run(test):
    """Marks a test whose directory needs room for a whole run."""
    test.room = WHOLE_RUN_BYTES
    return test


class InScratchDirectory(unittest.TestCase):
    def setUp(self):
        # On /dev/shm where it has the room, held for this test (room.py).
        room = getattr(getattr(self, self._testMethodName), "room", SMALL_BYTES)
        try:
            base = roomy_directory(room)
        except RuntimeError as error:
            self.fail(str(error))
        self.addCleanup(room_module.release)
        self.dir = tempfile.mkdtemp(prefix="seqbench-console-", dir=base)
        room_module.record_directory(self.dir)
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.scratch = os.path.join(self.dir, "deleteme")

    def german(self):
        """The environment of a German system; Wine needs the locale installed."""
        listed = subprocess.run(["locale", "-a"], capture_output=True, text=True,
                                check=True).stdout.split()
        self.assertIn("de_DE.utf8", listed,
                      "no de_DE.UTF-8 locale: scripts/cross/install.sh wine64 makes it")
        return dict(os.environ, LC_ALL=GERMAN, LANG=GERMAN)

    def fill_up(self):
        """Makes the directory a 4 MiB file system whose first write pass
        finds it full. The pass is not refused for want of room: the scratch
        file there is a sparse one of 1 GiB, which holds no data but counts,
        by its length, as room the pass gets back when it empties it."""
        if os.geteuid() != 0:
            self.skipTest("mounting a small tmpfs needs root")
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4m", "tmpfs", self.dir],
                                 capture_output=True, text=True, check=False)
        if mounted.returncode != 0:
            self.skipTest(f"cannot mount a tmpfs: {mounted.stderr.strip()}")
        self.addCleanup(subprocess.run, ["umount", "--lazy", self.dir], check=False)
        with open(self.scratch, "wb") as f:
            f.truncate(1 << 30)

    def refuse_scratch_file(self):
        """A directory named deleteme: the run ends at once with a message."""
        os.mkdir(self.scratch)


class Terminal:
    """The program on a pseudo-terminal, some of its streams elsewhere."""

    def __init__(self, test, argv, env=None, cwd=None, **streams):
        self.test = test
        self.master, terminal = pty.openpty()
        io = {name: streams.get(name, terminal) for name in ("stdin", "stdout", "stderr")}
        self.proc = subprocess.Popen(argv, cwd=cwd or test.dir, env=env,
                                     preexec_fn=limit_file_size, **io)
        os.close(terminal)
        self.raw = b""
        test.addCleanup(self.close)

    def read_until(self, wanted):
        """Reads the terminal until `wanted` shows, failing after DEADLINE seconds."""
        end = time.monotonic() + DEADLINE
        while wanted not in screen_text(self.raw):
            self.test.assertLess(time.monotonic(), end,
                                 f"no {wanted!r} on the terminal: {screen_text(self.raw)!r}")
            if not self.read_some():
                self.test.fail(f"the terminal closed before {wanted!r}: "
                               f"{screen_text(self.raw)!r}")

    def read_some(self, wait=0.2):
        """Adds what the terminal has to raw; False once it is closed."""
        ready, _, _ = select.select([self.master], [], [], wait)
        if ready:
            try:
                data = os.read(self.master, 4096)
            except OSError:  # EIO: every writer has gone
                return False
            if not data:
                return False
            self.raw += data
        return True

    def exit_status(self, unwanted=None):
        """Waits for the program's end, reading what it still writes.

        Fails as soon as `unwanted` shows, rather than waiting for a program
        that asks for input to time out.
        """
        end = time.monotonic() + DEADLINE
        while self.proc.poll() is None:
            self.test.assertLess(time.monotonic(), end,
                                 f"still running: {screen_text(self.raw)!r}")
            if unwanted is not None:
                self.test.assertNotIn(unwanted, screen_text(self.raw))
            if not self.read_some():
                break
        status = self.proc.wait(timeout=DEADLINE)
        while self.read_some(wait=0):
            pass  # drains the rest without waiting: the writers are gone or idle
        return status

    def text(self):
        return screen_text(self.raw)

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        os.close(self.master)


class RedirectedError(InScratchDirectory):
    def test_german_disk_full_in_the_oem_code_page(self):
        # With every stream redirected the program has no console, and a
        # German system's OEM code page is 850: "ä" is 0x84 there (0xE4 in
        # the ANSI code page, which cmd would show as "õ").
        env = self.german()
        self.fill_up()
        proc = subprocess.run([*RUNNER, PROGRAM], cwd=self.dir, env=env,
                              stdin=subprocess.DEVNULL, capture_output=True,
                              preexec_fn=limit_file_size, timeout=DEADLINE, check=False)
        self.assertEqual(proc.stderr, b"seqbench: error writing 'deleteme': Datentr\x84ger voll\r\n")
        self.assertEqual(proc.returncode, 1)
        self.assertEqual(proc.stdout, OPENING)
        self.assertEqual(os.path.getsize(self.scratch), 0)


class OnTheConsole(InScratchDirectory):
    def test_alone_on_its_console_it_waits_for_enter(self):
        # As after a double click: the console is the program's alone.
        self.refuse_scratch_file()
        terminal = Terminal(self, [*RUNNER, PROGRAM])
        terminal.read_until(PROMPT)
        message = "seqbench: refusing to use 'deleteme': not a regular file\n"
        self.assertIn(message + PROMPT, terminal.text())
        # Past its prompt the program has nothing left but the wait: one
        # that did not wait would have ended within these seconds.
        with self.assertRaises(subprocess.TimeoutExpired):
            terminal.proc.wait(timeout=3)
        os.write(terminal.master, b"\r")
        self.assertEqual(terminal.exit_status(), 1)

    @needs_whole_run
    def test_folder_dropped_on_it_is_measured_and_the_window_waits(self):
        # Explorer starts the program on a console of its own, with the
        # dropped folder's path as its one argument, in some other folder.
        folder = os.path.join(self.dir, "dropped folder")
        os.mkdir(folder)
        elsewhere = tempfile.mkdtemp(prefix="seqbench-elsewhere-", dir=self.dir)
        terminal = Terminal(self, [*RUNNER, PROGRAM, windows_path(folder)], cwd=elsewhere)
        terminal.read_until(PROMPT)
        lines = terminal.text().split("\n")
        self.assertEqual(lines[:2], ["testing local directory", "writing in 64 kB chunks"])
        self.assertEqual(len([line for line in lines if " MB/s" in line]), 20, terminal.text())
        self.assertEqual(lines[-1], PROMPT)
        self.assertEqual(os.path.getsize(os.path.join(folder, "deleteme")), 0)
        self.assertEqual(os.listdir(elsewhere), [])
        with self.assertRaises(subprocess.TimeoutExpired):
            terminal.proc.wait(timeout=3)
        os.write(terminal.master, b"\r")
        self.assertEqual(terminal.exit_status(), 0)

    def test_prompt_goes_to_standard_error_not_to_standard_output(self):
        # On a terminal both streams look alike: here they are two screen
        # buffers of one console that the program has to itself, and the
        # helper reads back what each holds once the prompt shows.
        if not WINDOWS_HELPER:
            self.skipTest("needs windows_helper.exe")
        self.refuse_scratch_file()
        terminal, out, err = self.screens_of_own_console()
        self.assertNotIn("Press Enter", out, "the prompt is on standard output")
        self.assertEqual(out, OPENING.decode().replace("\r\n", "\n"))
        self.assertEqual(err, "seqbench: refusing to use 'deleteme': not a regular file\n"
                              + PROMPT + "\n")
        # Alone on its console, it waits for Enter.
        self.assertIsNone(terminal.proc.poll(), "the program did not wait for Enter")
        os.write(terminal.master, b"\r")
        self.assertEqual(terminal.exit_status(), 1)

    def test_started_from_cmd_it_ends_without_waiting(self):
        self.refuse_scratch_file()
        program = self.copy_of_program()
        terminal = Terminal(self, [*RUNNER, "cmd", "/c", windows_path(program)])
        self.assertEqual(terminal.exit_status(unwanted=PROMPT), 1)
        self.assertIn("seqbench: refusing to use 'deleteme': not a regular file\n",
                      terminal.text())
        self.assertNotIn(PROMPT, terminal.text())

    def test_any_stream_redirected_it_ends_without_waiting(self):
        self.refuse_scratch_file()
        out = os.path.join(self.dir, "out.txt")
        for stream in ("stdin", "stdout", "stderr"):
            with self.subTest(redirected=stream), open(out, "w+b") as elsewhere:
                terminal = Terminal(self, [*RUNNER, PROGRAM], **{stream: elsewhere})
                self.assertEqual(terminal.exit_status(unwanted=PROMPT), 1)
                elsewhere.seek(0)
                on_file = elsewhere.read()
                self.assertNotIn(b"Press Enter", on_file + terminal.raw)
                if stream == "stdout":
                    self.assertEqual(on_file, OPENING)
                if stream == "stderr":
                    self.assertEqual(on_file, b"seqbench: refusing to use 'deleteme': "
                                              b"not a regular file\r\n")

    def test_german_message_shows_every_letter_on_the_console(self):
        # Code page 737 (Greek) has no "ä": only text handed to the console
        # as wide characters shows it. The console is cmd's too, so the
        # program ends without waiting.
        env = self.german()
        self.fill_up()
        program = self.copy_of_program()
        terminal = Terminal(self, [*RUNNER, "cmd", "/c", f"chcp 737 >nul & {windows_path(program)}"],
                            env=env)
        self.assertEqual(terminal.exit_status(unwanted=PROMPT), 1)
        self.assertIn("seqbench: error writing 'deleteme': Datentr\u00e4ger voll\n", terminal.text())
        self.assertNotIn(PROMPT, terminal.text())
        self.assertEqual(os.path.getsize(self.scratch), 0)

    @needs_whole_run
    def test_status_line_is_drawn_on_the_console_during_long_passes(self):
        # A whole run from cmd: its largest passes take a second or more
        # under Wine, while the line is redrawn four times a second.
        program = self.copy_of_program()
        terminal = Terminal(self, [*RUNNER, "cmd", "/c", windows_path(program)])
        self.assertEqual(terminal.exit_status(unwanted=PROMPT), 0)
        self.assertRegex(terminal.text(), r"3200\.0 MB (?:write|read): \d+%")
        self.assertEqual(os.path.getsize(self.scratch), 0)

    @needs_whole_run
    def test_status_line_is_erased_and_leaves_the_lines_alone(self):
        # Standard output and standard error on two screen buffers of the
        # program's own console: at the end the one holds the lines, the
        # other the prompt alone, every status line drawn on it erased.
        if not WINDOWS_HELPER:
            self.skipTest("needs windows_helper.exe")
        terminal, out, err = self.screens_of_own_console()
        self.assertEqual(err, PROMPT + "\n")
        # The helper writes each row with a plain line feed.
        pass_line = PASS_LINE.decode().replace(r"\r\n", r"\n")
        self.assertRegex(out, re.compile(re.escape(OPENING.decode().replace("\r\n", "\n")) +
                                         f"(?:{pass_line}){{20}}\\Z"))
        os.write(terminal.master, b"\r")
        self.assertEqual(terminal.exit_status(), 0)

    @needs_whole_run
    def test_status_line_never_goes_to_a_redirected_error(self):
        err_path = os.path.join(self.dir, "errors.txt")
        with open(err_path, "w+b") as err:
            terminal = Terminal(self, [*RUNNER, PROGRAM], stderr=err)
            self.assertEqual(terminal.exit_status(unwanted=PROMPT), 0)
            err.seek(0)
            self.assertEqual(err.read(), b"")
        self.assertNotRegex(terminal.text(), r"MB (?:write|read): ")
        self.assertEqual(len(re.findall(r" MB/s\n", terminal.text())), 20, terminal.text())

    def screens_of_own_console(self):
        """Runs a copy of the program on a console of its own, its standard
        output and standard error on two screen buffers, and waits until the
        helper has written what each holds: (terminal, out, err)."""
        program = self.copy_of_program()
        terminal = Terminal(self, [*RUNNER, WINDOWS_HELPER, "console", "out.txt", "err.txt",
                                   windows_path(program)])
        out_file = os.path.join(self.dir, "out.txt")
        err_file = os.path.join(self.dir, "err.txt")
        end = time.monotonic() + DEADLINE
        while not (os.path.exists(out_file) and os.path.exists(err_file)):
            self.assertLess(time.monotonic(), end, "the helper wrote no screens' text")
            self.assertIsNone(terminal.proc.poll(),
                              f"the helper ended before writing the screens' text: "
                              f"{terminal.text()!r}")
            terminal.read_some(wait=0.1)
        with open(out_file, encoding="utf-8") as f:
            out = f.read()
        with open(err_file, encoding="utf-8") as f:
            err = f.read()
        return terminal, out, err

    def copy_of_program(self):
        """The program in a directory of its own whose name cmd takes unquoted."""
        home = tempfile.mkdtemp(prefix="seqbench-exe-", dir="/tmp")
        self.addCleanup(shutil.rmtree, home, ignore_errors=True)
        return shutil.copy(PROGRAM, home)


def main():
    global PROGRAM, RUNNER, WINDOWS_HELPER
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--program", required=True)
    parser.add_argument("--runner", action="append", default=[])
    parser.add_argument("--windows-helper", default="")
    args, rest = parser.parse_known_args()
    PROGRAM = os.path.abspath(args.program)
    RUNNER = args.runner
    WINDOWS_HELPER = os.path.abspath(args.windows_helper) if args.windows_helper else None
    result = unittest.main(argv=[sys.argv[0], *rest], verbosity=2, exit=False).result
    if not result.wasSuccessful():
        sys.exit(1)
    sys.exit(77 if result.skipped and len(result.skipped) == result.testsRun else 0)


if __name__ == "__main__":
    main()
