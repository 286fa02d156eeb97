"""Tests of seqbench_plot.output: -o in place or atomically, never over
an input."""

import os
import stat
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

from fixtures import (FULL, SCRIPT, TOOLS, fixture, limit_output, points,
                      run_tool)
from seqbench_plot.output import writes_in_place


class OutputTest(unittest.TestCase):
    """-o: in place or atomically, never over an input."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="plot out \u00e9 ")
        self.addCleanup(subprocess.run, ["rm", "-rf", "--", self.tmp])
        self.run_txt = os.path.join(self.tmp, "run.txt")
        with open(self.run_txt, "w") as f:
            f.write(FULL)

    def path(self, name):
        return os.path.join(self.tmp, name)

    def chart(self, out):
        done = run_tool(["-o", out, self.run_txt])
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        return done

    def test_regular_file_is_replaced_whole(self):
        out = self.path("chart.svg")
        with open(out, "w") as f:
            f.write("old")
        before = os.stat(out).st_ino
        self.chart(out)
        after = os.lstat(out)
        self.assertNotEqual(after.st_ino, before)   # a new file, renamed
        ET.parse(out)
        self.assertEqual(sorted(os.listdir(self.tmp)),
                         ["chart.svg", "run.txt"])

    def test_symbolic_link_stays_a_link(self):
        target, link = self.path("target.svg"), self.path("link.svg")
        with open(target, "w") as f:
            f.write("old " * 10000)
        os.symlink("target.svg", link)
        inode = os.stat(target).st_ino
        self.chart(link)
        self.assertTrue(os.path.islink(link))
        self.assertEqual(os.readlink(link), "target.svg")
        self.assertEqual(os.stat(target).st_ino, inode)
        ET.parse(target)       # emptied first: no old bytes after the end

    def test_dangling_link_is_refused(self):
        link = self.path("link.svg")
        os.symlink("nowhere.svg", link)
        done = run_tool(["-o", link, self.run_txt])
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stderr.decode().count("\n"), 1)
        self.assertIn("No such file or directory", done.stderr.decode())
        self.assertEqual(sorted(os.listdir(self.tmp)),
                         ["link.svg", "run.txt"])

    def test_hard_link_is_written_in_place(self):
        out, other = self.path("chart.svg"), self.path("other name.svg")
        with open(out, "w") as f:
            f.write("old")
        os.link(out, other)
        self.chart(out)
        self.assertEqual(os.stat(out).st_nlink, 2)
        self.assertTrue(os.path.samefile(out, other))
        ET.parse(other)

    def test_fifo_is_written_not_replaced(self):
        fifo = self.path("chart fifo")
        os.mkfifo(fifo)
        # The reader holds the FIFO open before the tool starts, so that
        # neither waits on the other's timing.
        reader = subprocess.Popen(["cat", "--", fifo], stdout=subprocess.PIPE)
        self.addCleanup(reader.wait)
        self.addCleanup(reader.kill)
        done = run_tool(["-o", fifo, self.run_txt])
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        # The tool has ended: a reader of its FIFO has had its EOF by now,
        # a reader of a FIFO replaced by a file never will.
        try:
            data, _ = reader.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            self.fail("nothing came through the FIFO")
        self.assertTrue(stat.S_ISFIFO(os.lstat(fifo).st_mode))
        self.assertEqual(len(points(ET.fromstring(data))), 2)

    def test_device_node_is_not_replaced(self):
        if not hasattr(os, "geteuid") or os.geteuid() != 0:
            self.skipTest("making a device node needs root")
        node = self.path("null")
        os.mknod(node, 0o666 | stat.S_IFCHR, os.makedev(1, 3))
        try:
            with open(node, "wb") as f:
                f.write(b"x")
        except PermissionError:
            self.skipTest("devices are not opened on this file system "
                          "(mounted nodev)")
        self.chart(node)
        st = os.lstat(node)
        self.assertTrue(stat.S_ISCHR(st.st_mode))
        self.assertEqual(st.st_rdev, os.makedev(1, 3))

    def test_an_input_is_never_written_over(self):
        os.link(self.run_txt, self.path("hard.txt"))
        os.symlink("run.txt", self.path("soft.txt"))
        os.mkdir(self.path("sub"))
        json_path = self.path("run.json")
        with open(json_path, "w") as f:
            f.write(fixture("full.json"))
        # arguments, run in the test's folder
        cases = [
            ["-o", "run.txt", "./run.txt"],
            ["-o", "run.txt", "sub/../run.txt"],
            ["-o", "hard.txt", "run.txt"],
            ["-o", "soft.txt", "run.txt"],
            ["-o", "run.txt", "soft.txt"],
            ["-o", "run.json", "run.txt", "--repeats", "run.json",
             "run.txt"],
            ["--csv", "-o", "./run.json", "run.json"],
        ]
        before = {}
        for n in ("run.txt", "run.json"):
            with open(self.path(n), "rb") as f:
                before[n] = f.read()
        for args in cases:
            with self.subTest(args=args):
                done = run_tool(args, cwd=self.tmp)
                self.assertEqual((done.returncode, done.stdout), (2, b""))
                message = done.stderr.decode()
                self.assertEqual(message.count("\n"), 1, message)
                self.assertRegex(message, r"^plot: .*: is the input .*, not "
                                 r"written over\n$")
                for n, data in before.items():
                    with open(self.path(n), "rb") as f:
                        self.assertEqual(f.read(), data)
                self.assertEqual(sorted(os.listdir(self.tmp)),
                                 ["hard.txt", "run.json", "run.txt",
                                  "soft.txt", "sub"])
        with open(self.run_txt, "rb") as f:
            done = subprocess.run([sys.executable, SCRIPT, "-o", "run.txt"],
                                  stdin=f, capture_output=True, cwd=self.tmp,
                                  preexec_fn=limit_output, timeout=60)
        self.assertEqual(done.returncode, 2)
        self.assertIn(b"is the input standard input", done.stderr)

    def test_a_terminal_in_and_out_is_not_refused(self):
        # Standard input and -o the same device: nothing stored to lose.
        with open(os.devnull, "rb") as null:
            done = subprocess.run([sys.executable, SCRIPT, "-o", os.devnull],
                                  stdin=null, capture_output=True,
                                  preexec_fn=limit_output, timeout=60)
        self.assertEqual(done.returncode, 1)   # empty input, not a clash
        self.assertIn(b"empty file", done.stderr)

    def test_in_place_rule(self):
        # lstat mode, links, whether written in place
        cases = [(stat.S_IFREG, 1, False), (stat.S_IFREG, 2, True),
                 (stat.S_IFLNK, 1, True), (stat.S_IFIFO, 1, True),
                 (stat.S_IFCHR, 1, True), (stat.S_IFBLK, 1, True),
                 (stat.S_IFSOCK, 1, True)]
        for mode, links, in_place in cases:
            with self.subTest(mode=stat.filemode(mode), links=links):
                self.assertEqual(writes_in_place(mode | 0o644, links),
                                 in_place)


class FailedWriteTest(unittest.TestCase):

    def test_failed_write_keeps_old_chart(self):
        # A write that fails part way (here: a 4 kB file size limit, as
        # on a full disk) must leave the old chart whole and no scraps.
        def limit():
            import resource
            resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "chart.svg")
            cases = [("/nonexistent/dir/chart.svg", None,
                      "plot: /nonexistent/dir/chart.svg: No such file"),
                     (out, limit, "plot: %s: File too large" % out)]
            for target, preexec, message in cases:
                with self.subTest(target=target):
                    with open(out, "wb") as f:
                        f.write(b"old chart\n")
                    done = subprocess.run(
                        [sys.executable, SCRIPT, "-o", target,
                         "testdata/full.txt"], capture_output=True, cwd=TOOLS,
                        preexec_fn=preexec)
                    self.assertEqual(done.returncode, 1)
                    self.assertIn(message, done.stderr.decode())
                    self.assertEqual(os.listdir(tmp), ["chart.svg"])
                    with open(out, "rb") as f:
                        self.assertEqual(f.read(), b"old chart\n")


if __name__ == "__main__":
    unittest.main()
