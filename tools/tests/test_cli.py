"""Tests of the chart tool's command line: what it draws from which files,
its messages and exit statuses, the names of runs, and any input drawn
or refused."""

import csv
import io
import json
import os
import re
import tempfile
import unittest
import xml.etree.ElementTree as ET

from fixtures import (DATA, FULL, OPEN, SVG, TOOLS, W1, fixture, json_run,
                      points, run_tool)
from seqbench_plot.cli import labels_for, main, run_names
from seqbench_plot.csv_table import CSV_COLUMNS
from seqbench_plot.model import TOLERANCE_PERCENT
from seqbench_plot.read import NO_CACHE_LINE, parse_any
from seqbench_plot.scale import LOG_SPAN
from seqbench_plot.svg import COLOURS


class CommandTest(unittest.TestCase):

    def run_plot(self, *args, stdin=b""):
        return run_tool(args, stdin=stdin)

    def test_writes_a_chart(self):
        full = os.path.join("testdata", "full.txt")
        cut = os.path.join("testdata", "cut-short.txt")
        zero = os.path.join("testdata", "zero-ms.txt")
        # arguments, standard input, points per series, the title: the
        # files' names, not their paths
        cases = [
            ([full], b"", {"full.txt write": 10, "full.txt read": 10},
             "seqbench: full.txt"),
            ([os.path.join("testdata", "windows.txt")], b"",
             {"windows.txt write": 10, "windows.txt read": 10},
             "seqbench: windows.txt"),
            ([], FULL.encode(), {"standard input write": 10,
                                 "standard input read": 10},
             "seqbench: standard input"),
            ([full, cut], b"", {"full.txt write": 10, "full.txt read": 10,
                                "cut-short.txt write": 7,
                                "cut-short.txt read": 6},
             "seqbench: full.txt, cut-short.txt"),
            ([full, full], b"", {"full.txt write": 10,
                                 "full.txt read": 10,
                                 "full.txt (2) write": 10,
                                 "full.txt (2) read": 10},
             "seqbench: full.txt, full.txt (2)"),
            (["--repeats", full, cut, zero], b"",
             {"full.txt \u2026 zero-ms.txt (3 runs) write": 10,
              "full.txt \u2026 zero-ms.txt (3 runs) read": 10},
             "seqbench: full.txt \u2026 zero-ms.txt (3 runs)"),
            ([zero, "--repeats", full, "-", "--repeats", cut,
              os.path.join("testdata", "cut-line.txt")], FULL.encode(),
             {"zero-ms.txt write": 10, "zero-ms.txt read": 10,
              "full.txt, standard input (2 runs) write": 10,
              "full.txt, standard input (2 runs) read": 10,
              "cut-short.txt, cut-line.txt (2 runs) write": 7,
              "cut-short.txt, cut-line.txt (2 runs) read": 6},
             "seqbench: zero-ms.txt; full.txt, standard input (2 runs); "
             "cut-short.txt, cut-line.txt (2 runs)"),
        ]
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "chart.svg")
            for args, stdin, want, title in cases:
                for to_file in (True, False):
                    with self.subTest(args=args, to_file=to_file):
                        opts = ["-o", out] if to_file else []
                        done = self.run_plot(*opts, *args, stdin=stdin)
                        self.assertEqual(done.returncode, 0, done.stderr)
                        self.assertEqual(done.stderr, b"")
                        if to_file:
                            self.assertEqual(done.stdout, b"")
                            with open(out, "rb") as f:
                                svg = f.read()
                        else:
                            svg = done.stdout
                        root = ET.fromstring(svg)
                        self.assertEqual({k: len(v) for k, v in
                                          points(root).items()}, want)
                        self.assertEqual(root.find(SVG + "title").text,
                                         title)
                        shown = [t for t in root.iter(SVG + "text")
                                 if t.get("class") == "title"]
                        self.assertEqual([t.text for t in shown], [title])
            self.assertEqual(os.listdir(tmp), ["chart.svg"])

    def test_bad_input_writes_nothing(self):
        # arguments (input files), message on stderr
        cases = [
            (["testdata/garbage.txt"],
             "plot: testdata/garbage.txt:5: not a seqbench pass line: "
             "'hello'\n"),
            (["testdata/empty.txt"],
             "plot: testdata/empty.txt: empty file, not seqbench output\n"),
            (["testdata/full.txt", "testdata/garbage.txt"],
             "plot: testdata/garbage.txt:5: not a seqbench pass line"),
            (["testdata/no-such.txt"],
             "plot: testdata/no-such.txt: No such file or directory\n"),
            (["testdata"], "plot: testdata: Is a directory\n"),
        ]
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "chart.svg")
            for args, message in cases:
                for existing in (None, b"old chart\n"):
                    with self.subTest(args=args, existing=existing):
                        if existing is not None:
                            with open(out, "wb") as f:
                                f.write(existing)
                        done = self.run_plot("-o", out, *args)
                        self.assertEqual(done.returncode, 1)
                        self.assertIn(message, done.stderr.decode())
                        self.assertEqual(done.stdout, b"")
                        if existing is None:
                            self.assertEqual(os.listdir(tmp), [])
                        else:
                            self.assertEqual(os.listdir(tmp), ["chart.svg"])
                            with open(out, "rb") as f:
                                self.assertEqual(f.read(), existing)
                            os.remove(out)
        done = self.run_plot(stdin=b"hello\n")
        self.assertEqual((done.returncode, done.stdout), (1, b""))
        self.assertIn(b"plot: standard input:1: expected", done.stderr)

    def test_usage_errors(self):
        full = os.path.join("testdata", "full.txt")
        # arguments, words of the message (exit status 2, as argparse's)
        cases = [
            (["--repeats", full], "--repeats needs two runs or more"),
            ([full, "--repeats", full, full, "--repeats", full],
             "--repeats needs two runs or more"),
            (["-", "--repeats", full, "-"],
             "standard input named more than once"),
        ]
        for args, words in cases:
            with self.subTest(args=args):
                done = self.run_plot(*args)
                self.assertEqual((done.returncode, done.stdout), (2, b""))
                self.assertIn("plot: error: " + words, done.stderr.decode())

    def test_help_and_man_page_agree(self):
        # --help prints to standard output and exits 0; the man page gives
        # the figures the help gives, and the tool draws by.
        done = self.run_plot("--help")
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        help_text = " ".join(done.stdout.decode().split())
        with open(os.path.join(TOOLS, "..", "man", "seqbench-plot.1"),
                  encoding="utf-8") as f:
            man = " ".join(f.read().replace("\\(+-", "\u00b1").split())
        figures = [
            ("known to \u00b1%d %%" % TOLERANCE_PERCENT, True),
            ("(11 ms or more)", True),
            ("a factor of %d" % LOG_SPAN, True),
            ("%d series" % (2 * len(COLOURS)), True),
            ("up to %d runs or groups" % len(COLOURS), False),
        ]
        for words, in_help in figures:
            with self.subTest(words):
                self.assertIn(words.lower(), man.lower())
                if in_help:
                    self.assertIn(words, help_text)
        self.assertIn("plot [-h] [-o FILE] [--csv] "
                      "[--repeats run.txt [run.txt ...]]",
                      help_text)

    def test_man_page_lists_the_options_of_help(self):
        done = self.run_plot("--help")
        shown = set()
        for line in done.stdout.decode().splitlines():
            m = re.match(r"^  ((?:-[-\w]+(?: \S+)?,? )+)", line + " ")
            if m:
                shown.update(w.rstrip(",") for w in m.group(1).split()
                             if w.startswith("-"))
        with open(os.path.join(TOOLS, "..", "man", "seqbench-plot.1"),
                  encoding="utf-8") as f:
            roff = f.read()
        section = re.search(r"^\.SH OPTIONS\n(.*?)^\.SH ", roff,
                            re.S | re.M).group(1)
        listed = set()
        for tag in re.findall(r"^\.TP\n(.*)$", section, re.M):
            words = re.sub(r"^\.B[RI]? ", "", tag).replace("\\-", "-")
            listed.update(w for w in words.replace('"', " ")
                          .replace(",", " ").split() if w.startswith("-"))
        self.assertEqual(listed, shown)
        self.assertIn("--csv", shown)


class NamesTest(unittest.TestCase):

    def test_series_names(self):
        # paths as given, names on the chart
        cases = [
            (["testdata/full.txt", "/tmp/x/usb.txt"],
             ["full.txt", "usb.txt"]),
            (["/media/disk/run.txt", "/media/usb/run.txt"],
             ["disk/run.txt", "usb/run.txt"]),
            (["a/disk/run.txt", "b/disk/run.txt", "c/usb/run.txt"],
             ["a/disk/run.txt", "b/disk/run.txt", "usb/run.txt"]),
            (["d/full.txt", "d/full.txt", "full.txt"],
             ["d/full.txt", "d/full.txt (2)", "full.txt"]),
            (["full.txt", "full.txt"], ["full.txt", "full.txt (2)"]),
            (["-", "run.txt"], ["standard input", "run.txt"]),
            (["runs/", "x.txt"], ["runs", "x.txt"]),
        ]
        for paths, names in cases:
            with self.subTest(paths=paths):
                self.assertEqual(labels_for(paths), names)


    def test_run_names(self):
        docs = {"a.json": json_run(),
                "b.json": json_run(directory="/home"),
                "c.json": json_run(file_system=None),
                "d.json": json_run(no_cache=True),
                "x/full.txt": FULL, "y/full.txt": FULL,
                "nc.txt": fixture("no-cache.txt")}
        # paths, names
        cases = [
            (["a.json"], ["ext4 /media/stick"]),
            (["a.json", "a.json"], ["ext4 /media/stick",
                                    "ext4 /media/stick (2)"]),
            (["a.json", "b.json", "c.json"],
             ["ext4 /media/stick", "ext4 /home", "c.json"]),
            (["a.json", "d.json"], ["ext4 /media/stick",
                                    "ext4 /media/stick (no cache)"]),
            # Paths told apart among the runs named by path only.
            (["a.json", "x/full.txt"], ["ext4 /media/stick", "full.txt"]),
            (["x/full.txt", "y/full.txt"], ["x/full.txt", "y/full.txt"]),
            (["nc.txt", "a.json"], ["nc.txt (no cache)",
                                    "ext4 /media/stick"]),
        ]
        for paths, names in cases:
            with self.subTest(paths=paths):
                runs = [parse_any(docs[p], p) for p in paths]
                self.assertEqual(run_names(paths, runs), names)


class Timeout(BaseException):
    """A fuzz case that ran past its time (not an OSError, which the tool
    would take for a failed write)."""


def mutations(rng, data):
    """data with one to three random changes: numbers made huge, zero or
    odd, bytes dropped, added or flipped, lines repeated, cut."""
    odd = [b"0", b"0.0", b"0.000", b"9" * 400, b"9" * 400 + b".0",
           b"9" * 5000, b"1e999", b"-1", b"inf", b"NaN", b"null", b"true",
           b'"x"', b"[]", b"{}", b"", b"18446744073709551616", b"1e-400"]
    for _ in range(rng.choice((1, 1, 2, 3))):
        kind = rng.randrange(7)
        if kind <= 1:
            numbers = list(re.finditer(rb"-?\d+(?:\.\d+)?", data))
            if numbers:
                m = rng.choice(numbers)
                new = rng.choice(odd) if kind == 0 else \
                    str(rng.randint(0, 10 ** rng.randint(1, 25))).encode()
                data = data[:m.start()] + new + data[m.end():]
        elif kind == 2 and data:
            i = rng.randrange(len(data))
            data = data[:i] + data[i + rng.randint(1, 40):]
        elif kind == 3:
            i = rng.randrange(len(data) + 1)
            data = data[:i] + bytes(rng.randrange(256) for _ in
                                    range(rng.randint(1, 8))) + data[i:]
        elif kind == 4:
            lines = data.split(b"\n")
            i = rng.randrange(len(lines))
            lines.insert(rng.randrange(len(lines) + 1), lines[i])
            data = b"\n".join(lines)
        elif kind == 5:
            data = data[:rng.randrange(len(data) + 1)]
        else:
            # A field of a JSON run set to an odd value; the text of a
            # JSON run is most often refused once bytes change.
            try:
                doc = json.loads(data)
                record = rng.choice([doc] + doc.get("passes", []))
                record[rng.choice(sorted(record))] = rng.choice(
                    [None, True, 0, -1, 0.0, 10 ** 400, 2 ** 63, 1e308, "x",
                     "\n\x00\"", [], {}, [1] * 30])
                data = json.dumps(doc).encode()
            except (ValueError, AttributeError, TypeError, IndexError):
                pass
    return data


def fuzz_inputs(seed, count):
    """count inputs made from seed: random bytes, mutated real runs (text
    and JSON), and runs with figures at and past the ends."""
    import random
    rng = random.Random(seed)
    names = sorted(os.listdir(DATA))
    real = []
    for n in names:
        with open(os.path.join(DATA, n), "rb") as f:
            real.append(f.read())
    for i in range(count):
        kind = i % 4
        if kind == 0:
            yield bytes(rng.randrange(256) for _ in range(rng.randint(0, 300)))
        elif kind == 3:
            # The 6.3 MB read at the ends of what a run prints, or past.
            millis, rate = rng.choice([
                (0, "inf"), (1, "6250.0"), (125000, "0.0"),
                (2 ** 63 - 1, "0.0"), (2 ** 63, "0.0"), (10 ** 400, "0.0"),
                (4, "9" * 400 + ".0"), (4, "0.0"), (0, "0.0"),
                (rng.randint(2, 10 ** 6), "1562.5")])
            text = OPEN + (NO_CACHE_LINE + "\n" if rng.random() < .3
                           else "") + "%s\n%s MB read in %d.%03d s = %s MB/s\n"
            # Beside a write known to 10 % or not: a log axis or not.
            first = rng.choice([W1, "6.3 MB write in 0.050 s = 125.0 MB/s"])
            yield (text % (first, "6.3", millis // 1000, millis % 1000,
                           rate)).encode()
        else:
            yield mutations(rng, rng.choice(real))


class FuzzTest(unittest.TestCase):

    SEED = 20261217
    CASES = 600
    SECONDS = 5        # per case, far above the few ms one takes

    def test_any_input_is_drawn_or_refused_in_one_line(self):
        import contextlib
        import signal

        def alarm(signum, frame):
            raise Timeout()
        old = signal.signal(signal.SIGALRM, alarm)
        self.addCleanup(signal.signal, signal.SIGALRM, old)
        # What the tool writes here is bounded as in a child (Python
        # ignores SIGXFSZ: a write past the limit fails with EFBIG).
        import resource
        limits = resource.getrlimit(resource.RLIMIT_FSIZE)
        soft = 1 << 24 if limits[1] == resource.RLIM_INFINITY \
            else min(1 << 24, limits[1])
        resource.setrlimit(resource.RLIMIT_FSIZE, (soft, limits[1]))
        self.addCleanup(resource.setrlimit, resource.RLIMIT_FSIZE, limits)
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "run.txt")
            out = os.path.join(tmp, "out")
            counts = {0: 0, 1: 0}
            for i, data in enumerate(fuzz_inputs(self.SEED, self.CASES)):
                with open(path, "wb") as f:
                    f.write(data)
                csv_mode = i % 5 == 4
                args = (["--csv"] if csv_mode else []) + ["-o", out, path]
                err = io.StringIO()
                what = "case %d (seed %d), %d bytes: %r" % (
                    i, self.SEED, len(data), data[:120])
                signal.setitimer(signal.ITIMER_REAL, self.SECONDS)
                try:
                    with contextlib.redirect_stderr(err):
                        status = main(args)
                except Timeout:
                    self.fail("over %d s: %s" % (self.SECONDS, what))
                except BaseException as e:   # a traceback, for a user
                    self.fail("%s: %r" % (what, e))
                finally:
                    signal.setitimer(signal.ITIMER_REAL, 0)
                message = err.getvalue()
                self.assertIn(status, (0, 1), what)
                counts[status] += 1
                if status == 1:
                    self.assertEqual(message.count("\n"), 1,
                                     "%s: %r" % (what, message))
                    self.assertTrue(message.endswith("\n"), what)
                    self.assertFalse(os.path.exists(out), what)
                    continue
                self.assertEqual(message, "", what)
                with open(out, "rb") as f:
                    result = f.read()
                os.remove(out)
                if csv_mode:
                    rows = list(csv.reader(io.StringIO(result.decode(),
                                                       newline="")))
                    self.assertEqual(tuple(rows[0]), CSV_COLUMNS, what)
                else:
                    try:
                        ET.fromstring(result)
                    except ET.ParseError as e:
                        self.fail("%s: SVG not well formed: %s" % (what, e))
            # Both ends reached: the inputs are not all refused.
            self.assertGreater(counts[0], self.CASES // 10, counts)
            self.assertGreater(counts[1], self.CASES // 10, counts)


if __name__ == "__main__":
    unittest.main()
