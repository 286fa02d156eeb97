#!/usr/bin/env python3
"""Tests of tools/plot.  Run: python3 tools/test_plot.py"""

import math
import os
import re
import subprocess
import sys
import tempfile
import types
import unittest
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "plot")
DATA = os.path.join(HERE, "testdata")
SVG = "{http://www.w3.org/2000/svg}"


def load_plot():
    """The script as a module (its name has no .py, so no plain import)."""
    module = types.ModuleType("plot")
    module.__file__ = SCRIPT
    with open(SCRIPT, encoding="utf-8") as f:
        exec(compile(f.read(), SCRIPT, "exec"), module.__dict__)
    return module


plot = load_plot()


def fixture(name):
    with open(os.path.join(DATA, name), "rb") as f:
        return plot.decode(f.read())


FULL = fixture("full.txt")
OPEN = "testing local directory\nwriting in 64 kB chunks\n"
W1 = "6.3 MB write in 0.004 s = 1562.5 MB/s"
R1 = "6.3 MB read in 0.002 s = 3125.0 MB/s"
W2 = "12.5 MB write in 0.009 s = 1388.9 MB/s"


def figures(run):
    return [(p.size, p.direction, p.seconds, p.rate) for p in run.passes]


def points(root):
    """{series: [(size, rate, x, y)]} from the point marks of an SVG."""
    out = {}
    for g in root.iter(SVG + "g"):
        if g.get("class") != "point":
            continue
        x, y = map(float, re.fullmatch(r"translate\((\S+) (\S+)\)",
                                       g.get("transform")).groups())
        out.setdefault(g.get("data-series"), []).append(
            (float(g.get("data-size")), float(g.get("data-rate")), x, y))
    return out


def texts(root):
    return ["".join(t.itertext()) for t in root.iter(SVG + "text")]


class ParseTest(unittest.TestCase):

    def test_valid_outputs(self):
        # text, writes, reads, 0 ms passes
        cases = [
            ("full.txt", FULL, 10, 10, 0),
            ("windows.txt", fixture("windows.txt"), 10, 10, 0),
            ("cut-short.txt", fixture("cut-short.txt"), 7, 6, 0),
            ("zero-ms.txt", fixture("zero-ms.txt"), 10, 10, 1),
            ("no final newline", FULL.rstrip("\n"), 10, 10, 0),
            ("trailing blank lines", FULL + "\n\r\n", 10, 10, 0),
            ("cut after one line", OPEN + W1 + "\n", 1, 0, 0),
            ("utf-8 mark", plot.decode(b"\xef\xbb\xbf" + FULL.encode()),
             10, 10, 0),
            ("utf-16 (PowerShell)", plot.decode(
                "\ufeff".encode("utf-16-le") +
                FULL.replace("\n", "\r\n").encode("utf-16-le")), 10, 10, 0),
        ]
        for name, text, writes, reads, infinite in cases:
            with self.subTest(name):
                run = plot.parse_run(text, name)
                self.assertEqual(len(run.series("write")), writes)
                self.assertEqual(len(run.series("read")), reads)
                self.assertEqual(sum(p.rate is None for p in run.passes),
                                 infinite)
                # Every line form gives the same figures as full.txt.
                full = figures(plot.parse_run(FULL, "full"))
                if not infinite:
                    self.assertEqual(figures(run), full[:len(run.passes)])

    def test_figures(self):
        run = plot.parse_run(FULL, "full.txt")
        first, last = run.passes[0], run.passes[-1]
        self.assertEqual((first.size, first.direction, first.seconds,
                          first.rate), (6.25, "write", 0.004, 1562.5))
        self.assertEqual((last.size, last.direction, last.rate),
                         (3200.0, "read", 3364.9))
        self.assertEqual([p.line for p in run.passes], list(range(3, 23)))
        zero = plot.parse_run(fixture("zero-ms.txt"), "z").passes[1]
        self.assertEqual((zero.size, zero.direction, zero.seconds, zero.rate),
                         (6.25, "read", 0.0, None))

    def test_seqbench_messages_are_kept(self):
        # With 2>&1 the error line may land anywhere (stdout is buffered).
        msg = "seqbench: error writing 'deleteme': No space left on device"
        for text in (OPEN + W1 + "\n" + msg + "\n", msg + "\n" + OPEN + W1):
            with self.subTest(text=text):
                run = plot.parse_run(text, "usb.txt")
                self.assertEqual(run.messages, [msg])
                self.assertEqual(len(run.passes), 1)
                self.assertIn(msg, plot.notes_for([run]))

    def test_rejected(self):
        extra = "3200.0 MB read in 0.951 s = 3364.9 MB/s\n"
        # text, line named in the message (None: the whole file), words
        cases = [
            ("", None, "empty file, not seqbench output"),
            ("\n\r\n", None, "only blank lines"),
            ("hello\n", 1, "expected 'testing local directory', "
             "found 'hello'"),
            ("testing local directory\n", None,
             "ends after line 1, expected 'writing in 64 kB chunks'"),
            ("testing local directory\nwriting in 4 kB chunks\n", 2,
             "expected 'writing in 64 kB chunks'"),
            (OPEN, None, "no pass lines, nothing to plot"),
            (OPEN + "hello\n", 3, "not a seqbench pass line: 'hello'"),
            (OPEN + W1 + "\n\n" + R1 + "\n", 4, "not a seqbench pass line"),
            (OPEN + W1 + " \n", 3, "not a seqbench pass line"),
            (OPEN + "6.25 MB write in 0.004 s = 1562.5 MB/s", 3,
             "not a seqbench pass line"),
            (OPEN + "6.3 MB write in 0.4 s = 15.6 MB/s", 3,
             "not a seqbench pass line"),
            (OPEN + "6.3 MB write in 0.00\u0664 s = 1562.5 MB/s", 3,
             "not a seqbench pass line"),
            (OPEN + "6.3 MB write in 0.004 s = -1562.5 MB/s", 3,
             "not a seqbench pass line"),
            (OPEN + W2 + "\n", 3, "expected the 6.3 MB write pass"),
            (OPEN + R1 + "\n", 3, "expected the 6.3 MB write pass"),
            (OPEN + W1 + "\n" + W1 + "\n", 4, "expected the 6.3 MB read pass"),
            (OPEN + W1 + "\n" + R1 + "\n" + R1 + "\n", 5,
             "expected the 12.5 MB write pass"),
            (FULL + extra, 23, "more than 20 pass lines"),
            (FULL + FULL, 23, "not a seqbench pass line"),
            (OPEN + "6.3 MB write in 0.000 s = 1562.5 MB/s", 3,
             "rate does not fit the time"),
            (OPEN + "6.3 MB write in 0.004 s = inf MB/s", 3,
             "rate does not fit the time"),
            (OPEN + "x" * 200, 3, "'" + "x" * 60 + "'..."),
        ]
        for text, line, words in cases:
            with self.subTest(text=text[:80]):
                with self.assertRaises(plot.InputError) as caught:
                    plot.parse_run(text, "run.txt")
                where = "run.txt" if line is None else "run.txt:%d" % line
                self.assertEqual(caught.exception.line, line)
                self.assertTrue(str(caught.exception).startswith(where + ": "))
                self.assertIn(words, str(caught.exception))


class ScaleTest(unittest.TestCase):

    def test_x_is_log2(self):
        scale = plot.make_scale([plot.parse_run(FULL, "f")])
        xs = [scale.x(s) for s in plot.SIZES]
        steps = [b - a for a, b in zip(xs, xs[1:])]
        self.assertGreater(steps[0], 20)
        for step in steps:
            self.assertAlmostEqual(step, steps[0])
        self.assertAlmostEqual(scale.x(100 * math.sqrt(2)),
                               (scale.x(100) + scale.x(200)) / 2)
        self.assertTrue(scale.left < xs[0] and xs[-1] < scale.right)

    def test_y_is_linear_from_zero(self):
        for text in (FULL, OPEN + "6.3 MB write in 0.300 s = 20.8 MB/s"):
            run = plot.parse_run(text, "r")
            scale = plot.make_scale([run])
            top = max(p.rate for p in run.passes)
            self.assertEqual(scale.y(0), scale.bottom)
            self.assertGreaterEqual(scale.ymax, top)
            self.assertGreaterEqual(scale.y(top), scale.top)
            self.assertLess(scale.y(top), scale.y(top / 2))
            self.assertAlmostEqual(scale.y(top / 2),
                                   (scale.y(top) + scale.y(0)) / 2)

    def test_y_ticks(self):
        tops = [0.0, 0.1, 0.9, 1, 3.2, 7.5, 10, 99.9, 1562.5, 4166.7, 5000,
                12345.6, 99999.9]
        for top in tops:
            with self.subTest(top=top):
                ticks = plot.y_ticks(top)
                step = ticks[1] - ticks[0]
                self.assertEqual(ticks[0], 0)
                self.assertGreaterEqual(ticks[-1], top)
                self.assertLess(ticks[-2], top if top else 1)
                self.assertLessEqual(len(ticks), 9)
                for a, b in zip(ticks, ticks[1:]):
                    self.assertAlmostEqual(b - a, step)
                mantissa = step / 10 ** math.floor(math.log10(step) + 1e-9)
                self.assertIn(round(mantissa, 6), (1, 2, 5))
        self.assertEqual(plot.y_ticks(4166.7), [0, 1000, 2000, 3000, 4000,
                                                5000])
        self.assertEqual([plot.format_number(v) for v in plot.y_ticks(1)],
                         ["0", "0.2", "0.4", "0.6", "0.8", "1"])


class SvgTest(unittest.TestCase):

    def render(self, named_texts, title="t"):
        runs = [plot.parse_run(text, name) for name, text in named_texts]
        text = plot.render_svg(runs, title)
        return runs, ET.fromstring(text.encode("utf-8"))

    def test_points_are_where_the_figures_say(self):
        runs, root = self.render([("disk.txt", FULL),
                                  ("usb.txt", fixture("cut-short.txt")),
                                  ("zero.txt", fixture("zero-ms.txt"))])
        scale = plot.make_scale(runs)
        found = points(root)
        want = {"disk.txt write": 10, "disk.txt read": 10,
                "usb.txt write": 7, "usb.txt read": 6,
                "zero.txt write": 10, "zero.txt read": 9}
        self.assertEqual({k: len(v) for k, v in found.items()}, want)
        for series, marks in found.items():
            for size, rate, x, y in marks:
                self.assertAlmostEqual(x, scale.x(size), places=1)
                self.assertAlmostEqual(y, scale.y(rate), places=1)
        disk = found["disk.txt read"]
        self.assertEqual((disk[0][0], disk[0][1]), (6.25, 3125.0))
        self.assertEqual((disk[-1][0], disk[-1][1]), (3200.0, 3364.9))
        # Reading is faster than writing here: its points are higher up.
        for w, r in zip(found["disk.txt write"], disk):
            self.assertLess(r[3], w[3])
        self.assertNotIn(6.25, [m[0] for m in found["zero.txt read"]])
        legend = texts(root)
        for series in want:
            self.assertIn(series, legend)
        self.assertTrue(any("1 pass of 0 ms (infinite rate) not shown"
                            in t for t in legend))
        self.assertTrue(any("usb.txt: run cut short after the 400.0 MB write "
                            "(13 of 20 pass lines)" in t
                            for t in legend))
        self.assertEqual(len({g.find(SVG + "circle").get("fill")
                              if g.find(SVG + "circle") is not None
                              else g.find(SVG + "rect").get("fill")
                              for g in root.iter(SVG + "g")
                              if g.get("class") == "point"}), 6)

    def test_line_breaks_at_a_missing_point(self):
        lines = FULL.split("\n")
        lines[11] = "100.0 MB read in 0.000 s = inf MB/s"   # 5th read pass
        _, root = self.render([("r", "\n".join(lines))])
        paths = {p.get("data-series"): p.get("d")
                 for p in root.iter(SVG + "path")
                 if p.get("class") == "line"}
        self.assertEqual(paths["r write"].count("M"), 1)
        self.assertEqual(paths["r read"].count("M"), 2)
        self.assertEqual(len(points(root)["r read"]), 9)

    def test_names_are_escaped(self):
        name = 'a&b <"c">\x01\udcff.txt'
        runs, root = self.render([(name, FULL)], title="seqbench: " + name)
        self.assertEqual(len(points(root)), 2)
        self.assertTrue(any(t.startswith('a&b <"c">') for t in texts(root)))

    def test_no_finite_rate(self):
        _, root = self.render(
            [("r", OPEN + "6.3 MB write in 0.000 s = inf MB/s\n")])
        self.assertEqual(points(root), {})
        self.assertTrue(any("not shown" in t for t in texts(root)))


class CommandTest(unittest.TestCase):

    def run_plot(self, *args, stdin=b""):
        return subprocess.run([sys.executable, SCRIPT] + list(args),
                              input=stdin, capture_output=True, cwd=HERE)

    def test_writes_a_chart(self):
        full = os.path.join("testdata", "full.txt")
        cut = os.path.join("testdata", "cut-short.txt")
        # arguments, standard input, points per series, words in the title
        cases = [
            ([full], b"", {"full.txt write": 10, "full.txt read": 10},
             "testdata/full.txt"),
            ([os.path.join("testdata", "windows.txt")], b"",
             {"windows.txt write": 10, "windows.txt read": 10}, "windows"),
            ([], FULL.encode(), {"standard input write": 10,
                                 "standard input read": 10}, "standard input"),
            ([full, cut], b"", {"full.txt write": 10, "full.txt read": 10,
                                "cut-short.txt write": 7,
                                "cut-short.txt read": 6}, "cut-short.txt"),
            ([full, full], b"", {"testdata/full.txt write": 10,
                                 "testdata/full.txt read": 10,
                                 "testdata/full.txt (2) write": 10,
                                 "testdata/full.txt (2) read": 10}, "full"),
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
                        self.assertIn(title, root.find(SVG + "title").text)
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
                         "testdata/full.txt"], capture_output=True, cwd=HERE,
                        preexec_fn=preexec)
                    self.assertEqual(done.returncode, 1)
                    self.assertIn(message, done.stderr.decode())
                    self.assertEqual(os.listdir(tmp), ["chart.svg"])
                    with open(out, "rb") as f:
                        self.assertEqual(f.read(), b"old chart\n")

if __name__ == "__main__":
    unittest.main()
