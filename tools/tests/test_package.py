"""Tests of the package whole: each module imports only the ones below it,
and tools/make_zipapp.py makes of it one file that runs as tools/plot does,
the same bytes from any checkout."""

import ast
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from fixtures import DATA, SCRIPT, TOOLS, limit_output

PACKAGE = os.path.join(TOOLS, "seqbench_plot")
MAKE = os.path.join(TOOLS, "make_zipapp.py")

# The floors of the package: a module imports only from lower floors.
FLOORS = {"errors": 0, "model": 0, "output": 0,
          "read": 1, "scale": 1, "notes": 1, "csv_table": 1,
          "svg": 2,
          "cli": 3}


def imported(path):
    """The modules of the package that the module at path imports."""
    with open(path, encoding="utf-8") as f:
        tree = ast.parse(f.read(), path)
    out = set()
    for node in ast.walk(tree):
        if isinstance(node, ast.ImportFrom):
            if node.level == 1:
                out.add(node.module)
            elif (node.module or "").startswith("seqbench_plot."):
                out.add(node.module.split(".", 1)[1])
        elif isinstance(node, ast.Import):
            out.update(a.name.split(".", 1)[1] for a in node.names
                       if a.name.startswith("seqbench_plot."))
    return out


def make(package, target, interpreter="/usr/bin/env python3"):
    done = subprocess.run([sys.executable, MAKE, package, target,
                           interpreter], capture_output=True, timeout=60)
    if done.returncode != 0:
        raise AssertionError(done.stderr.decode())
    with open(target, "rb") as f:
        return f.read()


class FloorsTest(unittest.TestCase):

    def test_imports_go_downwards(self):
        modules = sorted(n[:-3] for n in os.listdir(PACKAGE)
                         if n.endswith(".py") and not n.startswith("__"))
        self.assertEqual(modules, sorted(FLOORS))
        for module in modules:
            for other in imported(os.path.join(PACKAGE, module + ".py")):
                with self.subTest(module=module, imports=other):
                    self.assertLess(FLOORS[other], FLOORS[module])


class ZipappTest(unittest.TestCase):

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="plot zipapp ")
        self.addCleanup(shutil.rmtree, self.tmp)

    def test_same_bytes_from_any_checkout(self):
        # A checkout made earlier has other file times; one that has run
        # the tool has __pycache__; another umask gives other modes.
        first = make(PACKAGE, os.path.join(self.tmp, "first"))
        other = os.path.join(self.tmp, "other", "seqbench_plot")
        shutil.copytree(PACKAGE, other,
                        ignore=shutil.ignore_patterns("__pycache__"))
        os.mkdir(os.path.join(other, "__pycache__"))
        with open(os.path.join(other, "__pycache__", "cli.pyc"), "wb") as f:
            f.write(b"\0" * 16)
        for name in os.listdir(other):
            path = os.path.join(other, name)
            os.utime(path, (10 ** 9, 10 ** 9))
            if name.endswith(".py"):
                os.chmod(path, 0o600)
        self.assertEqual(make(other, os.path.join(self.tmp, "second")), first)

    def test_one_file_draws_as_tools_plot(self):
        # interpreter line, first line of the file
        cases = [("/usr/bin/env python3", b"#!/usr/bin/env python3\n"),
                 ("/usr/bin/python3", b"#!/usr/bin/python3\n")]
        run = os.path.join(DATA, "full.txt")
        want = subprocess.run([sys.executable, SCRIPT, run],
                              capture_output=True, preexec_fn=limit_output,
                              timeout=60).stdout
        for interpreter, line in cases:
            with self.subTest(interpreter):
                program = os.path.join(self.tmp, "seqbench-plot")
                data = make(PACKAGE, program, interpreter)
                self.assertTrue(data.startswith(line))
                # Started by this Python, wherever the file's line points.
                done = subprocess.run([sys.executable, program, run],
                                      capture_output=True, cwd=self.tmp,
                                      preexec_fn=limit_output, timeout=60)
                self.assertEqual((done.returncode, done.stderr), (0, b""))
                self.assertEqual(done.stdout, want)
                done = subprocess.run([sys.executable, program, "no-such"],
                                      capture_output=True, cwd=self.tmp,
                                      preexec_fn=limit_output, timeout=60)
                self.assertEqual(done.stderr, b"seqbench-plot: no-such: No "
                                 b"such file or directory\n")


if __name__ == "__main__":
    unittest.main()
