#!/usr/bin/env python3
"""Tests of tools/plot.  Run: python3 tools/test_plot.py"""

import csv
import io
import json
import math
import os
import re
import stat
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
DOCS = [plot.parse_run(fixture(os.path.join("..", "..", "docs", n)), n)
        for n in ("run-disk.txt", "run-tmpfs.txt")]


def run_text(millis):
    """seqbench output whose passes took these times, in ms, in order."""
    lines = []
    for k, ms in enumerate(millis):
        size = plot.SIZES[k // 2]
        lines.append("%s MB %s in %.3f s = %s MB/s" % (
            plot.SIZE_LABELS[k // 2], plot.DIRECTIONS[k % 2], ms / 1000,
            "%.1f" % (size * 1000 / ms) if ms else "inf"))
    return OPEN + "\n".join(lines) + "\n"


# An ext4 disk: writes from 1,500 MB/s down to 100 MB/s as the cache fills;
# reads from the page cache, the first in 1 to 3 ms.
EXT4 = plot.parse_run(run_text([4, 1, 9, 1, 21, 2, 56, 3, 167, 12, 500, 25,
                                1600, 55, 5333, 120, 13333, 250, 32000,
                                520]), "ext4.txt")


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


def ranges(root):
    """{(series, size): (x, y of the lower cap, y of the upper end, end)}
    from the range bars of an SVG, read from the drawing itself: the upper
    end is that of the upright, or the tip of an arrow head or chevron
    that joins it; end is how the bar ends (see plot.range_bar).  A bar
    wholly above the chart has no upright: (None, None, None, end)."""
    out = {}
    for g in root.iter(SVG + "g"):
        if g.get("class") != "range":
            continue
        key = (g.get("data-series"), float(g.get("data-size")))
        bar = g.find(SVG + "line")                   # the upright
        if bar is None:
            out[key] = (None, None, None, g.get("data-end"))
            continue
        x, y_low = float(bar.get("x1")), float(bar.get("y1"))
        y_high = float(bar.get("y2"))
        arrow = g.find(SVG + "path")
        if arrow is not None:   # "M left base L tip L right base [Z]"
            _, _, base, _, _, tip = arrow.get("d").split()[:6]
            if float(base) == y_high or arrow.get("fill") == "none":
                y_high = float(tip)
        out[key] = (x, y_low, y_high, g.get("data-end"))
    return out


def mark_of(g):
    """The shape element of a point's or legend's mark group."""
    return next(e for e in g if e.tag in (SVG + "circle", SVG + "rect",
                                          SVG + "polygon"))


def hollow(root):
    """{(series, size): whether the point mark is hollow}."""
    return {(g.get("data-series"), float(g.get("data-size"))):
            mark_of(g).get("fill") == "white"
            for g in root.iter(SVG + "g") if g.get("class") == "point"}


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
            ("cut-line.txt", fixture("cut-line.txt"), 4, 4, 0),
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

    def test_last_line_cut_off_is_left_out(self):
        # The start of the pass line due next, newline or not, with only
        # seqbench's messages after it.
        msg = "seqbench: write error: Broken pipe"
        cases = [
            (OPEN + W1 + "\n6", 1),
            (OPEN + W1 + "\n" + R1 + "\n12.5 MB write in 0.009 s = 13", 2),
            (OPEN + W1 + "\n6.3 MB read in ", 1),
            (OPEN + W1 + "\n6.3 MB read in 0.00", 1),
            (OPEN + W1 + "\n6.3 MB read in 0.002 s = 3125.", 1),
            (OPEN + W1 + "\n6.3 MB read in 0.000 s = in", 1),
            (OPEN + W1 + "\n6.3 MB read in 0.002 s = 3125.0 MB/\r\n", 1),
            (OPEN + W1 + "\n6.3 MB read in 0.0\n" + msg + "\n", 1),
        ]
        for text, passes in cases:
            with self.subTest(text=text):
                run = plot.parse_run(text, "run.txt")
                self.assertEqual(len(run.passes), passes)
                cut = text.rstrip("\r\n").split("\n")[2 + passes].rstrip("\r")
                self.assertEqual(run.cut, cut)
                self.assertIn("last line cut off part way, left out: '%s'"
                              % cut, plot.notes_for([run]))
        self.assertIsNone(plot.parse_run(FULL, "f").cut)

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
            # Cut off, but nothing else, not the last line, or not the pass
            # due next.
            (OPEN + "6.3 MB w", None, "no pass lines, nothing to plot"),
            (OPEN + "6.3 MB wr\n" + W1 + "\n", 3, "not a seqbench pass line"),
            (OPEN + "6.3 MB wr\n6.3 MB wr", 3, "not a seqbench pass line"),
            (OPEN + W1 + "\n12.5 MB wr", 4,
             "not a seqbench pass line: '12.5 MB wr'"),
            (OPEN + W1 + "\n6.3 MB read in 0.0 s", 4,
             "not a seqbench pass line"),
            (FULL + "3200.0 MB re", 23, "not a seqbench pass line"),
            # Bytes that are not text, escaped; text that is, as it is.
            (plot.decode(OPEN.encode() + b"caf\xe9 \xff\x00\n"), 3,
             "not a seqbench pass line: 'caf\\xe9 \\xff\\x00'"),
            (plot.decode(b"\xff\xfe" + (OPEN + "6").encode("utf-16-le")
                         + b"\x0a"), 3,
             "not a seqbench pass line: '6\\x0a'"),
            (OPEN + "caf\u00e9 it's\n", 3,
             "not a seqbench pass line: 'caf\u00e9 it\\'s'"),
        ]
        for text, line, words in cases:
            with self.subTest(text=text[:80]):
                with self.assertRaises(plot.InputError) as caught:
                    plot.parse_run(text, "run.txt")
                where = "run.txt" if line is None else "run.txt:%d" % line
                self.assertEqual(caught.exception.line, line)
                self.assertTrue(str(caught.exception).startswith(where + ": "))
                self.assertIn(words, str(caught.exception))


class RangeTest(unittest.TestCase):

    def test_rate_range(self):
        # The time is two truncated millisecond readings apart: t ms is
        # more than t-1 and less than t+1 ms.
        # size (MB), time (ms), lowest rate, highest (None: no bound)
        cases = [
            (6.25, 0, 6250.0, None),
            (6.25, 1, 3125.0, None),
            (6.25, 2, 6250 / 3, 6250.0),
            (3200.0, 2, 3200e3 / 3, 3200e3),
            (3200.0, 500, 3200e3 / 501, 3200e3 / 499),
        ]
        for size, millis, low, high in cases:
            with self.subTest(size=size, millis=millis):
                got_low, got_high = plot.rate_range(size, millis)
                self.assertAlmostEqual(got_low, low)
                if high is None:
                    self.assertIsNone(got_high)
                else:
                    self.assertAlmostEqual(got_high, high)

    def test_passes_have_the_range_of_their_time(self):
        # Seconds as printed, to milliseconds, whatever the float is
        # (1.001 * 1000 is 1000.999...).
        long = OPEN + "".join(
            "%s MB %s in %s s = %s MB/s\n" % line for line in [
                ("6.3", "write", "1.001", "6.2"),
                ("6.3", "read", "2.003", "3.1"),
                ("12.5", "write", "0.029", "431.0"),
                ("12.5", "read", "4.019", "3.1")])
        for text in (FULL, fixture("zero-ms.txt"), long):
            for p in plot.parse_run(text, "r").passes:
                line = text.split("\n")[p.line - 1]
                millis = int(re.search(r" (\d+)\.(\d+) s", line)
                             .expand(r"\1\2"))
                with self.subTest(line=line):
                    self.assertEqual(p.millis, millis)
                    self.assertEqual(p.range,
                                     plot.rate_range(p.size, millis))

    def test_precise(self):
        # Known to 10 %: the range stays within 0.9 .. 1.1 times the rate.
        for millis, want in [(0, False), (1, False), (2, False), (9, False),
                             (10, False), (11, True), (12, True),
                             (500, True)]:
            with self.subTest(millis=millis):
                self.assertEqual(plot.precise(millis), want)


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

    def test_y_axis_is_set_by_known_rates(self):
        # The axis reaches the rates, ranges and drawn spreads of the passes
        # known to 10 % (11 ms or more), with room above them for the arrow
        # heads and the marks of points beyond; a point of a shorter pass
        # above that is drawn on the top edge instead of stretching the
        # axis.  With no known pass, the axis holds every point.
        zero_25 = OPEN + "\n".join([
            W1, R1, W2, "12.5 MB read in 0.003 s = 4166.7 MB/s",
            "25.0 MB write in 0.000 s = inf MB/s"])
        known_11 = plot.parse_run(run_text([11, 11]), "11 ms")
        # sources, whether some point lies above the chart
        cases = [
            ("full.txt: 2 and 3 ms passes", [plot.parse_run(FULL, "r")],
             False),
            ("0 ms alone", [plot.parse_run(
                OPEN + "6.3 MB write in 0.000 s = inf MB/s", "r")], False),
            ("1 ms alone", [plot.parse_run(
                OPEN + "6.3 MB write in 0.001 s = 6250.0 MB/s", "r")], False),
            ("short passes only", [plot.parse_run(zero_25, "r")], False),
            ("zero-ms.txt", [plot.parse_run(fixture("zero-ms.txt"), "r")],
             True),
            ("11 ms: the known bound is highest", [known_11], False),
            ("docs/run-tmpfs.txt", DOCS[1:], False),
            ("docs/run-disk.txt", DOCS[:1], True),
            ("both docs runs", DOCS, True),
            ("docs runs as repeats", [plot.Repeats(DOCS)], False),
            ("ext4 disk beside tmpfs", [EXT4, DOCS[1]], True),
        ]
        for name, sources, beyond in cases:
            with self.subTest(name):
                scale = plot.make_scale(sources)
                marks = plot.all_points(sources)
                known = [p for p in marks if p.known]
                figures = [v for p in known for v in (p.rate,) + p.clock
                           + (p.spread if p.spread_known else ())] or \
                    [v for p in marks for v in (p.rate, p.clock[0])]
                highest = scale.y(max(figures))
                height = scale.bottom - scale.top
                self.assertGreater(highest, scale.top + plot.ARROW + 4,
                                   "a known figure reaches the arrow heads")
                self.assertLess(highest, scale.top + height / 4,
                                "the axis goes on far above what is known")
                self.assertEqual(any(scale.above(p.rate) for p in marks),
                                 beyond)
                for p in marks:
                    self.assertLessEqual(scale.y(p.clock[0]), scale.bottom)
                    self.assertEqual(scale.beyond(p.clock[1]),
                                     p.clock[1] is None
                                     or p.clock[1] > scale.ymax)
        # The docs runs: the reads of 12,500 MB/s (12.5 MB in 1 ms, 25 MB
        # in 2) above the chart, the known 10,457.5 (3200 MB in 306 ms)
        # inside.
        scale = plot.make_scale(DOCS)
        self.assertTrue(scale.above(12500))
        self.assertFalse(scale.above(3200e3 / 305))

    def test_every_series_clear_of_the_bottom(self):
        # Known rates spanning more than plot.LOG_SPAN go on a log axis;
        # the lowest series's known points stand well clear of the bottom
        # and its middle higher still.
        usb = plot.parse_run(run_text([600, 200, 1200, 400, 2400, 800] * 3
                                      + [4800, 1600]), "usb.txt")
        # sources, log axis
        cases = [
            ("full.txt", [plot.parse_run(FULL, "f")], False),
            ("a slow medium", [plot.parse_run(run_text(
                [300 * 2 ** (k // 2) for k in range(20)]), "s")], False),
            ("both docs runs", DOCS, True),
            ("ext4 disk beside tmpfs", [EXT4, DOCS[1]], True),
            ("usb stick beside tmpfs", [usb, DOCS[1]], True),
            ("usb stick repeated beside tmpfs",
             [plot.Repeats([usb, usb]), DOCS[1]], True),
        ]
        for name, sources, log in cases:
            with self.subTest(name):
                scale = plot.make_scale(sources)
                self.assertEqual(scale.log, log)
                height = scale.bottom - scale.top
                for s in sources:
                    for d in plot.DIRECTIONS:
                        known = [scale.bottom - scale.y(p.rate)
                                 for p in s.points(d) if p.known]
                        with self.subTest(series=(s.name, d)):
                            self.assertGreaterEqual(min(known), height / 10)
                            self.assertGreaterEqual(
                                sorted(known)[len(known) // 2], height / 6)
        # On a log axis equal ratios are equal heights.
        scale = plot.make_scale(DOCS)
        self.assertAlmostEqual(scale.y(100) - scale.y(200),
                               scale.y(2000) - scale.y(4000))
        self.assertEqual(plot.log_ticks(450, 23000),
                         [500, 1000, 2000, 5000, 10000, 20000])
        self.assertEqual(plot.log_ticks(3, 23000),
                         [10, 100, 1000, 10000])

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
                "zero.txt write": 10, "zero.txt read": 10}
        self.assertEqual({k: len(v) for k, v in found.items()}, want)
        # Each series a little to the side, so equal points stay apart.
        shifts = dict(zip(want, plot.dodges(len(want))))
        self.assertEqual(len(set(shifts.values())), len(want))
        for dx in shifts.values():
            self.assertLessEqual(abs(dx), plot.DODGE_SPREAD / 2)
        for series, marks in found.items():
            for size, rate, x, y in marks:
                self.assertAlmostEqual(x, scale.x(size) + shifts[series],
                                       places=1)
                # A rate above the chart on its top edge.
                self.assertAlmostEqual(y, scale.top if scale.above(rate)
                                       else scale.y(rate), places=1)
        disk = found["disk.txt read"]
        self.assertEqual((disk[0][0], disk[0][1]), (6.25, 3125.0))
        self.assertEqual((disk[-1][0], disk[-1][1]), (3200.0, 3364.9))
        # Reading is faster than writing here: its points are higher up.
        for w, r in zip(found["disk.txt write"], disk):
            self.assertLess(r[3], w[3])
        # The 0 ms pass is drawn at its lower bound, 6.25 MB / 1 ms.
        self.assertEqual(found["zero.txt read"][0][:2], (6.25, 6250.0))
        legend = texts(root)
        for series in want:
            self.assertIn(series, legend)
        self.assertTrue(any("1 pass of 0 ms (infinite rate) drawn at the "
                            "lower bound, size / 1 ms: zero.txt 6.3 MB read"
                            in t for t in legend))
        self.assertTrue(any("usb.txt: run cut short after the 400.0 MB write "
                            "(13 of 20 pass lines)" in t
                            for t in legend))
        # A colour and a mark for each run.
        looks = {}
        for g in root.iter(SVG + "g"):
            if g.get("class") == "point":
                mark = mark_of(g)
                looks.setdefault(g.get("data-series").split()[0], set()).add(
                    (mark.get("stroke") or mark.get("fill"), mark.tag,
                     mark.get("points")))
        self.assertEqual([len(v) for v in looks.values()], [1, 1, 1])
        self.assertEqual(len(set.union(*looks.values())), 3)

    def test_ranges_are_drawn(self):
        # Each bar from its lower bound up: to a cap at its upper bound; to
        # an arrow head at the top edge when it has none; to a chevron there
        # when the bound is above the chart; to the mark of a point above
        # the chart, on the top edge (no upright when the whole range is
        # above it).
        docs = [("run-disk.txt", fixture(os.path.join("..", "..", "docs",
                                                      "run-disk.txt"))),
                ("run-tmpfs.txt", fixture(os.path.join("..", "..", "docs",
                                                       "run-tmpfs.txt")))]
        ends = set()
        for named in ([("disk.txt", FULL), ("zero.txt",
                                             fixture("zero-ms.txt"))], docs):
            runs, root = self.render(named)
            scale = plot.make_scale(runs)
            bars, marks = ranges(root), hollow(root)
            at = {(series, size): (x, y) for series, found in
                  points(root).items() for size, _, x, y in found}
            for run in runs:
                for p in run.passes:
                    key = ("%s %s" % (run.name, p.direction), p.size)
                    low, high = p.range
                    above = p.shown_rate > scale.ymax
                    end = "mark" if above else "open" if high is None \
                        else "cut" if high > scale.ymax else "cap"
                    ends.add(end)
                    with self.subTest(key=key, millis=p.millis):
                        x, y_low, y_high, got_end = bars[key]
                        self.assertEqual(got_end, end)
                        self.assertEqual(at[key][1] == scale.top, above)
                        self.assertEqual(marks[key],
                                         not plot.precise(p.millis))
                        if low > scale.ymax:
                            self.assertIsNone(x)
                            continue
                        self.assertAlmostEqual(x, at[key][0], places=1)
                        self.assertAlmostEqual(y_low, scale.y(low), places=1)
                        self.assertAlmostEqual(
                            y_high, scale.y(high) if end == "cap"
                            else scale.top, places=1)
        self.assertEqual(ends, {"cap", "open", "cut", "mark"})
        # Spot checks against figures worked out by hand.  Alone, full.txt's
        # axis ends at 5000 (4375 above the highest known bound, 4166.7,
        # that of the 50 MB read of 13 ms), and its 6.25 MB read of 2 ms,
        # so 1 to 3 ms, 2083.3 to 6250 MB/s, runs past the top.
        runs, root = self.render([("disk.txt", FULL)])
        scale = plot.make_scale(runs)
        self.assertEqual(scale.ymax, 5000)
        self.assertFalse(scale.log)
        bar = ranges(root)[("disk.txt read", 6.25)]
        self.assertAlmostEqual(bar[1], scale.y(6250 / 3), places=1)
        self.assertEqual(bar[2:], (scale.top, "cut"))
        # Beside it the 0 ms read of zero-ms.txt, at its lower bound of
        # 6250 MB/s, lies wholly above the chart.
        runs, root = self.render([("disk.txt", FULL),
                                  ("zero.txt", fixture("zero-ms.txt"))])
        self.assertEqual(ranges(root)[("zero.txt read", 6.25)],
                         (None, None, None, "mark"))
        self.assertTrue(any("the pass took t-1 to t+1 ms" in t
                            for t in texts(root)))

    def test_key_names_what_the_chart_holds(self):
        slow = plot.parse_run(run_text([300] * 20), "slow")
        cut = plot.parse_run(run_text([300] * 7), "cut")
        docs = [plot.parse_run(fixture(os.path.join("..", "..", "docs", n)),
                               n) for n in ("run-disk.txt", "run-tmpfs.txt")]
        key = {"range": "range of rates the time allows",
               "open": "range with no upper bound (a pass of 1 ms or less)",
               "cut": "range goes on above the chart",
               "beyond": "rate above the chart, not known to \u00b110 % "
                         "(figures below)",
               "hollow": "rate not known to \u00b110 %",
               "spread": "lowest to highest of the runs"}
        # sources, entries in the key
        cases = [
            ("a slow medium", [slow], ["range"]),
            ("full.txt: 2 and 3 ms passes past the top",
             [plot.parse_run(FULL, "f")], ["range", "cut", "hollow"]),
            ("zero-ms.txt: one of 0 ms above the chart", [plot.parse_run(
                fixture("zero-ms.txt"), "z")],
             ["range", "cut", "beyond", "hollow"]),
            ("docs runs: 1 ms passes inside the chart", docs,
             ["range", "open", "cut", "beyond", "hollow"]),
            ("repeats", [plot.Repeats([slow, slow])], ["range", "spread"]),
            ("repeats, one cut short", [plot.Repeats([slow, cut, slow])],
             ["range", "spread"]),
            # No rate known: the axis holds every point.
            ("repeats of short passes only", [plot.Repeats(
                [plot.parse_run(run_text([2, 1]), "a"),
                 plot.parse_run(run_text([3, 1]), "b")])],
             ["range", "open", "hollow"]),
        ]
        for name, sources, entries in cases:
            with self.subTest(name):
                root = ET.fromstring(plot.render_svg(sources, "t"))
                group = [g for g in root.iter(SVG + "g")
                         if g.get("class") == "key"][0]
                self.assertEqual([t.text for t in group.findall(SVG + "text")],
                                 [key[e] for e in entries])
                glyphs = [g for g in group if g.tag == SVG + "g"]
                self.assertEqual([g.get("data-key") for g in glyphs], entries)
                # Each entry's mark is drawn unlike any other's (drawn at
                # one place, so that only the shapes differ).
                drawn = [plot.key_glyph(e, 0, 0, "#555") for e in entries]
                self.assertEqual(len(set(drawn)), len(drawn))

    def test_line_breaks_at_a_0_ms_pass(self):
        # A 0 ms pass has only a lower bound: no rate for the line to join.
        lines = FULL.split("\n")
        lines[11] = "100.0 MB read in 0.000 s = inf MB/s"   # 5th read pass
        _, root = self.render([("r", "\n".join(lines))])
        paths = {p.get("data-series"): p.get("d")
                 for p in root.iter(SVG + "path")
                 if p.get("class") == "line"}
        self.assertEqual(paths["r write"].count("M"), 1)
        self.assertEqual(paths["r read"].count("M"), 2)
        self.assertIn((100.0, 100000.0),
                      [m[:2] for m in points(root)["r read"]])

    def test_point_above_the_chart(self):
        # A rate not known to 10 % above the axis: its mark on the top
        # edge, hollow, its figures in its tooltip, no line to it.
        runs, root = self.render([(r.name, fixture(os.path.join(
            "..", "..", "docs", r.name))) for r in DOCS])
        scale = plot.make_scale(runs)
        marks = {(g.get("data-series"), float(g.get("data-size"))): g
                 for g in root.iter(SVG + "g") if g.get("class") == "point"}
        above = sorted(k for k, g in marks.items()
                       if g.get("data-beyond") == "1")
        self.assertEqual(above, [("run-disk.txt read", 12.5),
                                 ("run-disk.txt read", 25.0)])
        for key in above:
            self.assertEqual(points(root)[key[0]][plot.SIZES.index(key[1])]
                             [3], scale.top)
            self.assertTrue(hollow(root)[key])
        self.assertEqual(marks[above[0]].find(SVG + "title").text,
                         "run-disk.txt read: 12.5 MB in 0.001 s = 12500.0 "
                         "MB/s, above 6250.0 MB/s; above the chart")
        self.assertEqual(marks[above[1]].find(SVG + "title").text,
                         "run-disk.txt read: 25.0 MB in 0.002 s = 12500.0 "
                         "MB/s, between 8333.3 and 25000.0 MB/s; above the "
                         "chart")
        line = [p.get("d") for p in root.iter(SVG + "path")
                if p.get("class") == "line"
                and p.get("data-series") == "run-disk.txt read"][0]
        ys = [float(v) for v in re.findall(r"[\d.]+ ([\d.]+)", line)]
        self.assertEqual(len(ys), 7)          # 50 MB to 3200 MB
        self.assertGreater(min(ys), scale.top + plot.ARROW)

    def test_names_are_escaped(self):
        name = 'a&b <"c">\x01\udcff.txt'
        runs, root = self.render([(name, FULL)], title="seqbench: " + name)
        self.assertEqual(len(points(root)), 2)
        self.assertTrue(any(t.startswith('a&b <"c">') for t in texts(root)))

    def test_no_finite_rate(self):
        _, root = self.render(
            [("r", OPEN + "6.3 MB write in 0.000 s = inf MB/s\n")])
        self.assertEqual([m[:2] for m in points(root)["r write"]],
                         [(6.25, 6250.0)])
        legend = texts(root)
        self.assertIn("r write", legend)
        self.assertIn("r read (no points)", legend)
        self.assertTrue(any("drawn at the lower bound" in t for t in legend))


def six_runs(count=6):
    """count synthetic runs of media from a slow stick to tmpfs."""
    runs = []
    for i in range(count):
        write_ms = 250 / 2 ** i          # at 6.25 MB; doubling with size
        runs.append(plot.parse_run(run_text(
            [max(1, round(write_ms * 2 ** (k // 2) / (2 if k % 2 else 1)))
             for k in range(20)]), "medium-%d.txt" % (i + 1)))
    return runs


# Machado, Oliveira and Fernandes' simulation of dichromacy (severity 1),
# on linear RGB.
CVD = {
    "protanopia": ((0.152286, 1.052583, -0.204868),
                   (0.114503, 0.786281, 0.099216),
                   (-0.003882, -0.048116, 1.051998)),
    "deuteranopia": ((0.367322, 0.860646, -0.227968),
                     (0.280085, 0.672501, 0.047413),
                     (-0.011820, 0.042940, 0.968881)),
    "tritanopia": ((1.255528, -0.076749, -0.178779),
                   (-0.078411, 0.930809, 0.147602),
                   (0.004733, 0.691367, 0.303900)),
    "normal vision": ((1, 0, 0), (0, 1, 0), (0, 0, 1)),
}


def linear_rgb(colour):
    def lin(c):
        c /= 255
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    return [lin(int(colour[i:i + 2], 16)) for i in (1, 3, 5)]


def lab(rgb):
    """CIE L*a*b* of linear sRGB (D65)."""
    x = (0.4124 * rgb[0] + 0.3576 * rgb[1] + 0.1805 * rgb[2]) / 0.9505
    y = 0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2]
    z = (0.0193 * rgb[0] + 0.1192 * rgb[1] + 0.9505 * rgb[2]) / 1.089

    def f(t):
        return t ** (1 / 3) if t > 0.008856 else 7.787 * t + 16 / 116
    return (116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z)))


class LookTest(unittest.TestCase):

    def looks(self, root):
        """{series: set of (colour, mark, dash)} from the chart's points,
        lines and legend."""
        dash = {p.get("data-series"): (p.get("stroke"),
                                       p.get("stroke-dasharray"))
                for p in root.iter(SVG + "path") if p.get("class") == "line"}
        out = {}
        for g in root.iter(SVG + "g"):
            if g.get("class") == "point":
                mark = mark_of(g)
                series = g.get("data-series")
                colour = mark.get("stroke") or mark.get("fill")
                self.assertEqual(dash[series][0], colour, series)
                out.setdefault(series, set()).add(
                    (colour, mark.tag, mark.get("points"), dash[series][1]))
        return out

    def test_twelve_series_each_have_a_look(self):
        runs = six_runs()
        root = ET.fromstring(plot.render_svg(runs, "t"))
        looks = self.looks(root)
        self.assertEqual(len(looks), 12)
        for series, seen in looks.items():
            self.assertEqual(len(seen), 1, series)
        self.assertEqual(len(set.union(*looks.values())), 12)
        # Apart also without the line, and without colour: each run's
        # mark differs from every other run's, and so does its colour.
        per_run = {s.rsplit(" ", 1)[0]: next(iter(v))[:3]
                   for s, v in looks.items()}
        self.assertEqual(len({look[0] for look in per_run.values()}), 6)
        self.assertEqual(len({look[1:] for look in per_run.values()}), 6)
        # The legend shows the same looks, in the same order.
        legend = [g for g in root.iter(SVG + "g")
                  if g.get("class") == "legend"][0]
        rows = [(line.get("stroke"), line.get("stroke-dasharray"))
                for line in legend.findall(SVG + "line")]
        shown = [mark_of(g) for g in legend.findall(SVG + "g")
                 if g.get("class") != "key"]
        names = [t.text for t in legend.findall(SVG + "text")][:12]
        for (colour, dash), mark, name in zip(rows, shown, names):
            self.assertEqual(looks[name], {(colour, mark.tag,
                                            mark.get("points"), dash)})

    def test_past_twelve_series_a_note_not_a_look_again(self):
        for count, left in [(7, "medium-7.txt"),
                            (9, "medium-7.txt, medium-8.txt, medium-9.txt")]:
            with self.subTest(count=count):
                runs = six_runs(count)
                root = ET.fromstring(plot.render_svg(runs, "t"))
                looks = self.looks(root)
                self.assertEqual(sorted(looks), sorted(
                    "medium-%d.txt %s" % (i, d) for i in range(1, 7)
                    for d in plot.DIRECTIONS))
                self.assertEqual(len(set.union(*looks.values())), 12)
                self.assertIn(
                    "%d more file%s left out: a look of its own for each "
                    "series goes to 12 series (6 runs or groups): %s"
                    % (count - 6, "" if count == 7 else "s", left),
                    texts(root))

    def test_colours_read_on_white_and_apart_in_colour_blindness(self):
        # A contrast of 3:1 against white, as for any graphic that must be
        # seen; every pair 15 or more apart (CIE76) for each kind of
        # dichromacy, simulated.
        def luminance(colour):
            r, g, b = linear_rgb(colour)
            return 0.2126 * r + 0.7152 * g + 0.0722 * b
        for colour in plot.COLOURS:
            with self.subTest(colour=colour):
                self.assertGreaterEqual(1.05 / (luminance(colour) + 0.05), 3)
        for vision, matrix in CVD.items():
            seen = {c: lab([sum(m * v for m, v in zip(row, linear_rgb(c)))
                            for row in matrix]) for c in plot.COLOURS}
            for a in plot.COLOURS:
                for b in plot.COLOURS:
                    if a < b:
                        with self.subTest(vision=vision, pair=(a, b)):
                            self.assertGreaterEqual(
                                math.dist(seen[a], seen[b]), 15)


def text_boxes(root):
    """(text, (x0, y0, x1, y1)) of every text of an SVG, by rough glyph
    widths (those the chart is laid out by) and a line of the font size."""
    out = []

    def walk(node, anchor, size):
        anchor = node.get("text-anchor", anchor)
        size = float(node.get("font-size", size))
        if node.tag == SVG + "text":
            text = "".join(node.itertext())
            per = plot.TITLE_CHAR_WIDTH if node.get("class") == "title" \
                else plot.CHAR_WIDTH * size / 12
            width = per * len(text)
            shift = {"start": 0, "middle": width / 2, "end": width}[anchor]
            if node.get("transform"):      # "translate(x y) rotate(-90)"
                x, y = map(float, re.match(r"translate\((\S+) (\S+)\)",
                                           node.get("transform")).groups())
                out.append((text, (x - 0.8 * size, y - width + shift,
                                   x + 0.2 * size, y + shift)))
            else:
                x, y = float(node.get("x")), float(node.get("y"))
                out.append((text, (x - shift, y - 0.8 * size,
                                   x - shift + width, y + 0.2 * size)))
        for child in node:
            walk(child, anchor, size)
    walk(root, "start", 12)
    return out


def mark_boxes(root):
    """(what, box) of the marks and line samples: every point, beyond the
    chart or not, and the legend's and key's glyphs."""
    out = []
    for g in root.iter(SVG + "g"):
        if g.get("class") == "point":
            x, y = map(float, re.fullmatch(r"translate\((\S+) (\S+)\)",
                                           g.get("transform")).groups())
            out.append((g.get("data-series"), (x - 6, y - 6, x + 6, y + 6)))
        if g.get("class") in ("legend", "key"):
            for line in g.iter(SVG + "line"):
                xs = sorted(float(line.get(k)) for k in ("x1", "x2"))
                ys = sorted(float(line.get(k)) for k in ("y1", "y2"))
                out.append(("legend line", (xs[0], ys[0] - 3,
                                            xs[1], ys[1] + 3)))
    return out


def overlap(a, b):
    return a[0] < b[2] and b[0] < a[2] and a[1] < b[3] and b[1] < a[3]


class LayoutTest(unittest.TestCase):

    def test_labels_clear_of_each_other_marks_and_frame(self):
        usb = [plot.parse_run(run_text([300 * 2 ** (k // 2)
                                        for k in range(2 * n)]),
                              "usb-%d.txt" % n) for n in (10, 7, 10)]
        long = [plot.parse_run(FULL, "a-rather-long-file-name-of-a-run-"
                               "%d.txt" % i) for i in range(6)]
        cases = [
            ("docs runs", DOCS),
            ("ext4 beside tmpfs", [EXT4, DOCS[1]]),
            ("six runs", six_runs()),
            ("nine runs", six_runs(9)),
            ("repeats cut short", [plot.Repeats(usb), DOCS[1]]),
            ("long names", long),
            ("rings and notes of JSON runs", [
                load("full.json"), load("no-cache.json"), DOCS[0],
                load("cut-short.json")]),
        ]
        for name, sources in cases:
            with self.subTest(name):
                root = ET.fromstring(plot.render_svg(
                    sources, plot.title_for(sources)))
                width, height = float(root.get("width")), \
                    float(root.get("height"))
                frame = [r for r in root.iter(SVG + "rect")
                         if r.get("class") == "frame"][0]
                fx, fy = float(frame.get("x")), float(frame.get("y"))
                fw, fh = float(frame.get("width")), float(frame.get("height"))
                # The frame's four sides, each a thin box.
                sides = [(fx - 1, fy - 1, fx + fw + 1, fy + 1),
                         (fx - 1, fy + fh - 1, fx + fw + 1, fy + fh + 1),
                         (fx - 1, fy - 1, fx + 1, fy + fh + 1),
                         (fx + fw - 1, fy - 1, fx + fw + 1, fy + fh + 1)]
                labels = text_boxes(root)
                things = mark_boxes(root)
                # Every mark inside the frame, or on its top edge when
                # above the chart, clear of the sides and the bottom.
                for g in root.iter(SVG + "g"):
                    if g.get("class") == "point":
                        x, y = map(float, re.fullmatch(
                            r"translate\((\S+) (\S+)\)",
                            g.get("transform")).groups())
                        self.assertTrue(fx + 6 < x < fx + fw - 6
                                        and fy <= y < fy + fh - 6,
                                        "%s mark at %s MB on the frame"
                                        % (g.get("data-series"),
                                           g.get("data-size")))
                # Arrow heads and chevrons at one size side by side, not
                # on top of each other, where the series are few enough
                # to have the room.
                heads = []
                for g in root.iter(SVG + "g"):
                    arrow = g.find(SVG + "path")
                    if g.get("class") == "range" and arrow is not None:
                        x = float(g.find(SVG + "line").get("x1"))
                        # A chevron reaches a px further out; a px apart.
                        heads.append((x - plot.CAP - 1.5, fy,
                                      x + plot.CAP + 1.5, fy + plot.ARROW))
                if len(sources) <= 2:
                    for k, a in enumerate(heads):
                        for b in heads[k + 1:]:
                            self.assertFalse(overlap(a, b),
                                             "arrow heads on each other")
                for i, (text, box) in enumerate(labels):
                    self.assertTrue(0 <= box[0] and box[2] <= width
                                    and 0 <= box[1] and box[3] <= height,
                                    "%r off the picture" % text)
                    self.assertFalse(overlap(box, (fx, fy, fx + fw,
                                                   fy + fh)),
                                     "%r inside the plot" % text)
                    for side in sides:
                        self.assertFalse(overlap(box, side),
                                         "%r on the frame" % text)
                    for other, box2 in labels[i + 1:]:
                        self.assertFalse(overlap(box, box2),
                                         "%r over %r" % (text, other))
                    for what, box2 in things:
                        self.assertFalse(overlap(box, box2),
                                         "%r over a mark of %s" % (text,
                                                                   what))

    def test_title_names_files(self):
        runs = six_runs()
        # sources, title
        cases = [
            ([plot.parse_run(FULL, "full.txt")], "seqbench: full.txt"),
            (runs[:3], "seqbench: medium-1.txt, medium-2.txt, "
             "medium-3.txt"),
            ([plot.Repeats(runs[:3]), runs[3]],
             "seqbench: medium-1.txt \u2026 medium-3.txt (3 runs); "
             "medium-4.txt"),
            # Too long to name every file: the first and the last.
            ([plot.parse_run(FULL, "a-rather-long-file-name-%d.txt" % i)
              for i in range(6)],
             "seqbench: a-rather-long-file-name-0.txt \u2026 "
             "a-rather-long-file-name-5.txt (6 files)"),
            ([plot.Repeats(runs), plot.Repeats(runs[:2]),
              plot.Repeats(runs[2:5])] + runs[:3],
             "seqbench: medium-1.txt \u2026 medium-3.txt (14 files)"),
        ]
        for sources, title in cases:
            with self.subTest(title):
                self.assertEqual(plot.title_for(sources), title)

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
                self.assertEqual(plot.labels_for(paths), names)


class RepeatsTest(unittest.TestCase):

    def test_point_of_repeated_passes(self):
        def passes(index, millis):
            size = plot.SIZES[index]
            return [plot.Pass(index, "write", ms / 1000,
                              size * 1000 / ms if ms else None, 3)
                    for ms in millis]
        # size index, times (ms), runs in all; median, lowest, highest,
        # range of the middle run(s), its rate known to 10 %, every run's
        # known (the spread drawn), joined, runs shown
        cases = [
            (4, [110, 100, 120], 3, 100e3 / 110, 100e3 / 120, 1000,
             plot.rate_range(100, 110), True, True, True, None),
            (4, [120, 100], 3, (1000 + 100e3 / 120) / 2, 100e3 / 120, 1000,
             (100e3 / 121, 100e3 / 99), True, True, True, 2),
            # The middle run known, the fastest not: its spread is the
            # clock's as much as the medium's.
            (4, [110, 10, 120], 3, 100e3 / 110, 100e3 / 120, 10000,
             plot.rate_range(100, 110), True, False, True, None),
            (0, [200, 10, 9], 3, 625, 31.25, 6250 / 9,
             plot.rate_range(6.25, 10), False, False, True, None),
            # Middle runs of 5 and 0 ms: the line does not join a bound.
            (0, [5, 0, 0, 20], 4, (1250 + 6250) / 2, 6250 / 20, 6250,
             (6250 / 6, None), False, False, False, None),
        ]
        for index, millis, total, median, low, high, clock, known, \
                spread_known, joined, runs in cases:
            with self.subTest(millis=millis):
                p = plot.repeat_point(passes(index, millis), total, "r")
                self.assertAlmostEqual(p.rate, median)
                self.assertEqual(len(p.spread), 2)
                self.assertAlmostEqual(p.spread[0], low)
                self.assertAlmostEqual(p.spread[1], high)
                self.assertAlmostEqual(p.clock[0], clock[0])
                if clock[1] is None:
                    self.assertIsNone(p.clock[1])
                else:
                    self.assertAlmostEqual(p.clock[1], clock[1])
                self.assertEqual((p.known, p.spread_known, p.joined, p.runs),
                                 (known, spread_known, joined, runs))

    def test_repeats_on_the_chart(self):
        runs = [plot.parse_run(FULL, "full.txt"),
                plot.parse_run(fixture("cut-short.txt"), "cut-short.txt"),
                plot.parse_run(fixture("zero-ms.txt"), "zero-ms.txt")]
        sources = [plot.Repeats(runs)]
        root = ET.fromstring(plot.render_svg(sources, "t"))
        scale = plot.make_scale(sources)
        name = "full.txt \u2026 zero-ms.txt (3 runs)"
        boxes = {}
        for g in root.iter(SVG + "g"):
            if g.get("class") == "spread":
                box = g.find(SVG + "rect")
                boxes[(g.get("data-series"), float(g.get("data-size")))] = (
                    float(box.get("x")) + float(box.get("width")) / 2,
                    float(box.get("y")), float(box.get("height")),
                    float(box.get("width")))
        bars = ranges(root)
        marks = {}
        for g in root.iter(SVG + "g"):
            if g.get("class") == "point":
                marks[(g.get("data-series"), float(g.get("data-size")))] = g
        self.assertEqual(len(marks), 20)
        for (series, size), g in marks.items():
            direction = series.rsplit(" ", 1)[1]
            index = plot.SIZES.index(size)
            behind = [r.series(direction)[index] for r in runs
                      if index < len(r.series(direction))]
            rates = sorted(p.shown_rate for p in behind)
            with self.subTest(series=series, size=size):
                self.assertTrue(series.startswith(name))
                self.assertAlmostEqual(float(g.get("data-rate")),
                                       (rates[0] + rates[-1]) / 2
                                       if len(rates) == 2 else rates[1],
                                       places=3)
                self.assertAlmostEqual(float(g.get("data-min")), rates[0],
                                       places=3)
                self.assertAlmostEqual(float(g.get("data-max")), rates[-1],
                                       places=3)
                self.assertEqual(g.get("data-runs"),
                                 None if len(rates) == 3 else "2")
                self.assertIn("of %d runs" % len(rates),
                              g.find(SVG + "title").text)
                self.assertIn((series, size), bars)
                # The spread: a box behind the point, from the lowest to
                # the highest rate, wider than the range bar's caps, where
                # every run's rate is known to 10 %; elsewhere the clock
                # made the spread, and the bar alone is drawn.
                if not all(plot.precise(p.millis) for p in behind):
                    self.assertNotIn((series, size), boxes)
                    continue
                x, y, height, width = boxes[(series, size)]
                at = points(root)[series]
                self.assertIn((size, x), [(m[0], round(m[2], 2)) for m in at])
                self.assertAlmostEqual(y, scale.y(rates[-1]), places=1)
                self.assertAlmostEqual(y + height, scale.y(rates[0]),
                                       places=1)
                self.assertGreater(width, 2 * plot.CAP + 2)
        # Boxes from 25 MB (writes) and 50 MB (reads) on.
        self.assertEqual(sorted(boxes), sorted(
            [(name + " write", size) for size in plot.SIZES[2:]]
            + [(name + " read", size) for size in plot.SIZES[3:]]))
        # cut-short.txt ends after the 400 MB write: 2 runs from there on,
        # told in the note (a count beside the point would cross lines).
        self.assertFalse([t for t in root.iter(SVG + "text")
                          if t.get("class") == "runs"])
        self.assertIn(name + ": from the 400.0 MB read on, fewer runs are "
                      "behind the points (their tooltips say how many)",
                      texts(root))
        self.assertTrue(any(t.startswith("Repeats: each point is the median")
                            for t in texts(root)))
        self.assertTrue(any("cut-short.txt: run cut short after the 400.0 MB "
                            "write" in t for t in texts(root)))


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
        with open(os.path.join(HERE, "..", "man", "seqbench-plot.1"),
                  encoding="utf-8") as f:
            man = " ".join(f.read().replace("\\(+-", "\u00b1").split())
        figures = [
            ("known to \u00b1%d %%" % plot.TOLERANCE_PERCENT, True),
            ("(11 ms or more)", True),
            ("a factor of %d" % plot.LOG_SPAN, True),
            ("%d series" % (2 * len(plot.COLOURS)), True),
            ("up to %d runs or groups" % len(plot.COLOURS), False),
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
        with open(os.path.join(HERE, "..", "man", "seqbench-plot.1"),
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

def load(name):
    """The Run of a testdata file, text or JSON."""
    return plot.parse_any(fixture(name), name)


def limit_output():
    """In a child: a file-size limit far above any chart or table, so that
    a faulty build cannot fill the disk."""
    import resource
    resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 24, 1 << 24))


def run_tool(args, cwd=HERE, stdin=b""):
    """The chart tool run on args, its output bounded by limit_output."""
    return subprocess.run([sys.executable, SCRIPT] + list(args), input=stdin,
                          capture_output=True, cwd=cwd,
                          preexec_fn=limit_output, timeout=60)


def pass_line(k, millis, rate):
    """Pass line k of a run (0: the 6.3 MB write) with these figures."""
    return "%s MB %s in %d.%03d s = %s MB/s" % (
        plot.SIZE_LABELS[k // 2], plot.DIRECTIONS[k % 2], millis // 1000,
        millis % 1000, rate)


class FiguresTest(unittest.TestCase):

    def test_figures_no_run_prints_are_refused(self):
        # pass line, words of the message; each refused with its line
        cases = [
            (pass_line(0, 4, "9" * 400 + ".0"), "rate does not fit the time"),
            (pass_line(0, 4, "0.0"), "rate does not fit the time"),
            (pass_line(0, 4, "1562.6"), "rate does not fit the time"),
            (pass_line(0, 4, "15625.0"), "rate does not fit the time"),
            (pass_line(0, 0, "0.0"), "rate does not fit the time"),
            ("6.3 MB write in %s.000 s = 0.0 MB/s" % ("9" * 400),
             "time out of range"),
            ("6.3 MB write in %s.000 s = 0.0 MB/s" % ("9" * 5000),
             "time out of range"),
            # One millisecond past a signed 64-bit count.
            (pass_line(0, 2 ** 63, "0.0"), "time out of range"),
        ]
        for line, words in cases:
            with self.subTest(line=line[:70]):
                with self.assertRaises(plot.InputError) as caught:
                    plot.parse_run(OPEN + line + "\n", "run.txt")
                self.assertEqual(caught.exception.line, 3)
                self.assertIn(words, caught.exception.what)

    def test_figures_at_the_ends_are_drawn(self):
        # A rate of 0.0 (125 s or more for 6.25 MB) on a log axis beside
        # fast passes, the longest time a run counts, a 0 ms pass: each
        # drawn inside the chart, the 0.0 at the size over its time.
        longest = 2 ** 63 - 1
        cases = [
            ("0.0 MB/s", pass_line(0, 125000, "0.0"), 6.25 / 125),
            ("0.0 MB/s, longest time", pass_line(0, longest, "0.0"),
             6.25 * 1000 / longest),
            ("0 ms", pass_line(0, 0, "inf"), 6250.0),
        ]
        for name, line, rate in cases:
            with self.subTest(name):
                run = plot.parse_run(OPEN + line + "\n" + R1 + "\n"
                                     + pass_line(2, 9, "1388.9") + "\n", "r")
                root = ET.fromstring(plot.render_svg([run], "t"))
                first = points(root)["r write"][0]
                self.assertAlmostEqual(first[1] / rate, 1, places=5)
                scale = plot.make_scale([run])
                self.assertTrue(scale.top <= first[3] <= scale.bottom)


class CacheLineTest(unittest.TestCase):

    def test_no_cache_runs_are_told_apart(self):
        line = plot.NO_CACHE_LINE
        self.assertEqual(line, "cache: flushed after each write, dropped "
                         "before each read")
        # text, whether a --no-cache run
        cases = [
            (FULL, False),
            (fixture("no-cache.txt"), True),
            (OPEN + line + "\r\n" + W1 + "\r\n", True),
            ("seqbench: x\n" + OPEN + line + "\n" + W1 + "\n", True),
        ]
        for text, no_cache in cases:
            with self.subTest(text=text[:90]):
                self.assertEqual(plot.parse_run(text, "r").no_cache, no_cache)
        runs = [load("full.txt"), load("no-cache.txt")]
        for r, name in zip(runs, plot.run_names(["full.txt", "no-cache.txt"],
                                                runs)):
            r.name = name
        self.assertEqual([r.name for r in runs],
                         ["full.txt", "no-cache.txt (no cache)"])
        root = ET.fromstring(plot.render_svg(runs, plot.title_for(runs)))
        self.assertEqual(root.find(SVG + "title").text,
                         "seqbench: full.txt, no-cache.txt (no cache)")
        self.assertIn("no-cache.txt (no cache) write", texts(root))

    def test_cache_line_out_of_place_is_refused(self):
        line = plot.NO_CACHE_LINE
        cases = [
            (OPEN + W1 + "\n" + line + "\n" + R1 + "\n", 4),
            (OPEN + line + "\n" + line + "\n" + W1 + "\n", 4),
            ("testing local directory\n" + line + "\n", 2),
            (OPEN + line + " \n" + W1 + "\n", 3),
        ]
        for text, number in cases:
            with self.subTest(text=text[:90]):
                with self.assertRaises(plot.InputError) as caught:
                    plot.parse_run(text, "r")
                self.assertEqual(caught.exception.line, number)


def json_run(**changes):
    """full.json as a dict, with changes: key -> value at the top, or
    "passes.K.key" -> value in pass K."""
    doc = json.loads(fixture("full.json"))
    for key, value in changes.items():
        if key.startswith("passes."):
            _, k, field = key.split(".")
            doc["passes"][int(k)][field] = value
        else:
            doc[key] = value
    return json.dumps(doc)


def drawn(root):
    """{(series, size): (rate, x, y)} of an SVG's points, rounded."""
    return {(series, size): (rate, round(x, 2), round(y, 2))
            for series, marks in points(root).items()
            for size, rate, x, y in marks}


class JsonTest(unittest.TestCase):

    def test_json_and_text_of_a_run_give_the_same_points(self):
        for text_name, json_name in (("full.txt", "full.json"),
                                     ("no-cache.txt", "no-cache.json"),
                                     ("cut-short.txt", "cut-short.json")):
            with self.subTest(json_name):
                text, record = load(text_name), load(json_name)
                self.assertEqual(figures(text), figures(record))
                self.assertEqual(text.no_cache, record.no_cache)
                record.name = text.name
                self.assertEqual(
                    drawn(ET.fromstring(plot.render_svg([text], "t"))),
                    drawn(ET.fromstring(plot.render_svg([record], "t"))))

    def test_json_and_text_of_a_tie_give_the_same_point(self):
        # 6.25 MB in 200 ms is 31.25 MB/s, which seqbench prints as 31.3.
        text = plot.parse_run(OPEN + pass_line(0, 200, "31.3") + "\n", "r")
        doc = json.loads(json_run(**{"passes.0.elapsed_ms": 200,
                                     "passes.0.seconds": 0.2,
                                     "passes.0.rate_mb_s": 31.25}))
        doc["passes"] = doc["passes"][:1]
        record = plot.parse_any(json.dumps(doc), "r")
        record.name = text.name
        self.assertEqual(
            drawn(ET.fromstring(plot.render_svg([text], "t"))),
            drawn(ET.fromstring(plot.render_svg([record], "t"))))

    def test_rate_is_rounded_as_seqbench_prints_it(self):
        # Halves away from zero, as the text shows them; a float's %.1f
        # would give 31.2 and 0.2 for the first two.
        cases = [(31.25, 31.3), (0.25, 0.3), (1388.8888888888889, 1388.9),
                 # Stored just below the half: the double's own rounding.
                 (3124.95, 3124.9), (0.15, 0.1), (0.04, 0.0)]
        for rate, shown in cases:
            with self.subTest(rate=rate):
                self.assertEqual(plot.round_rate(rate), shown)

    def test_fields_read(self):
        run = load("full.json")
        self.assertEqual(run.base_name, "ext4 /media/stick")
        self.assertEqual((run.info["memory_bytes"], run.info["fs_source"],
                          run.info["free_bytes"], run.info["started_utc"]),
                         (2147483648, "/dev/vda", 85899345920,
                          "2026-12-17T14:05:00Z"))
        self.assertEqual([p.fits for p in run.passes],
                         [True] * 18 + [False] * 2)
        cut = load("cut-short.json")       # nulls and an unknown field
        self.assertIsNone(cut.base_name)
        self.assertEqual(cut.messages, ["seqbench: error writing "
                                        "'/media/stick/deleteme': No space "
                                        "left on device"])
        self.assertEqual(len(cut.passes), 13)
        self.assertIn("cut-short.json: the record says the run is not "
                      "complete", plot.notes_for([cut, run])
                      + ["cut-short.json: the record says the run is not "
                         "complete"])
        later = json.loads(json_run(stopped_by="time_limit"))
        later["machine"]["new_field"] = [1]
        later["passes"][0]["new_field"] = {"a": None}
        run = plot.parse_any(json.dumps(later), "r.json")
        self.assertIn("stopped after a read of 300 s or more",
                      plot.notes_for([run]))
        run = plot.parse_any(json_run(stopped_by="max_size",
                                      max_size_mb=100), "r.json")
        self.assertIn("stopped at the size limit of --max-size (100 MB)",
                      plot.notes_for([run]))

    def test_rejected(self):
        huge = "9" * 5000
        # document, words of the message
        cases = [
            (json_run(format="seqbench-bench"), 'its "format" is not'),
            (json_run(format=None), 'its "format" is not'),
            ('{"a": [1, 2]}', 'its "format" is not'),
            (" \r\n{}", 'its "format" is not'),
            (json_run(format_version=2), "format_version 2 is newer than "
             "this tool reads (1)"),
            (json_run(format_version="1"), "format_version is not"),
            (json_run(format_version=10 ** 300), "is newer than"),
            ('{"format": "seqbench-run",\n "format_version": 1,,}',
             "not valid JSON"),
            ("{" * 100000, "not"),
            (json_run().replace('"elapsed_ms": 4,',
                                '"elapsed_ms": %s,' % huge), "not a JSON run"),
            (json_run().replace("1562.5", "NaN"), "not a JSON run"),
            (json_run().replace("1562.5", "1e999"), "rate_mb_s"),
            (json_run(passes=[]), "no passes"),
            (json_run(passes={}), "passes is not a list"),
            (json_run(passes=[1]), "passes[0]: not an object"),
            (json_run(**{"passes.0.direction": "read"}),
             "passes[0]: expected the 6.3 MB write pass"),
            (json_run(**{"passes.1.chunks": 200}),
             "passes[1]: expected the 6.3 MB read pass"),
            (json_run(**{"passes.0.bytes": 6553601}), "passes[0]: bytes"),
            (json_run(**{"passes.0.elapsed_ms": -1}), "elapsed_ms out of"),
            (json_run(**{"passes.0.elapsed_ms": 2 ** 63}), "elapsed_ms out"),
            (json_run(**{"passes.0.elapsed_ms": 4.5}), "elapsed_ms out"),
            (json_run(**{"passes.0.elapsed_ms": True}), "elapsed_ms out"),
            (json_run(**{"passes.0.seconds": 0.005}), "seconds"),
            (json_run(**{"passes.0.rate_mb_s": 1562.6}), "does not fit"),
            (json_run(**{"passes.0.rate_mb_s": None}), "does not fit"),
            (json_run(**{"passes.0.rate_mb_s": "fast"}), "not a number"),
            (json_run(**{"passes.0.rate_mb_s": 10 ** 400}), "rate_mb_s"),
            (json_run(**{"passes.0.elapsed_ms": 0, "passes.0.seconds": 0}),
             "does not fit"),
            (json_run(**{"passes.0.fits_in_memory": "yes"}),
             "fits_in_memory"),
            (json_run(no_cache="no"), "no_cache"),
            (json_run(machine=[]), "machine is not an object"),
            (json_run(directory=5), "directory has a wrong type"),
        ]
        for text, words in cases:
            with self.subTest(text=text[:60], words=words):
                with self.assertRaises(plot.InputError) as caught:
                    plot.parse_any(text, "run.json")
                self.assertIn(words, caught.exception.what)
                self.assertNotIn("\n", str(caught.exception))

    def test_zero_ms_pass(self):
        run = plot.parse_any(json_run(**{"passes.1.elapsed_ms": 0,
                                         "passes.1.seconds": 0.0,
                                         "passes.1.rate_mb_s": None}), "r")
        self.assertEqual((run.passes[1].rate, run.passes[1].shown_rate),
                         (None, 6250.0))


def cached(root):
    """{(series, size)} of the points drawn with the cache's ring."""
    return {(g.get("data-series"), float(g.get("data-size")))
            for g in root.iter(SVG + "g") if g.get("class") == "point"
            and g.find(SVG + "circle[@class='cached']") is not None}


class CacheMarkTest(unittest.TestCase):

    def test_passes_that_fit_in_memory_are_marked(self):
        # JSON runs say which passes fit in memory; a --no-cache run's and
        # a text run's are not marked.
        runs = [load(n) for n in ("full.json", "no-cache.json", "full.txt")]
        names = plot.run_names(["full.json", "no-cache.json", "full.txt"],
                               runs)
        for r, n in zip(runs, names):
            r.name = n
        root = ET.fromstring(plot.render_svg(runs, plot.title_for(runs)))
        want = {("ext4 /media/stick %s" % d, size)
                for d in plot.DIRECTIONS for size in plot.SIZES[:9]}
        self.assertEqual(cached(root), want)
        notes = texts(root)
        self.assertIn("ext4 /media/stick: passes that fit in the 2 GiB of "
                      "memory (6.3 to 1600.0 MB, ringed) may show the "
                      "cache's speed, not the medium's", notes)
        self.assertEqual(sum("may show the cache's" in t for t in notes), 1)
        self.assertIn(plot.KEY_CACHED, notes)
        # Without the mark, no key entry.
        root = ET.fromstring(plot.render_svg(runs[1:], "t"))
        self.assertEqual(cached(root), set())
        self.assertNotIn(plot.KEY_CACHED, texts(root))

    def test_memory_in_words(self):
        cases = [(25769803776, "24 GiB"), (2147483648, "2 GiB"),
                 (8 * 10 ** 9, "7.5 GiB"), (16 * 10 ** 9, "15 GiB")]
        for size, words in cases:
            with self.subTest(size=size):
                self.assertEqual(plot.memory_text(size), words)
        run = plot.parse_any(json_run(machine=None), "r")
        self.assertIn("passes that fit in memory (6.3 to 1600.0 MB",
                      plot.cache_note(run, ""))


class NamesTest(unittest.TestCase):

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
                runs = [plot.parse_any(docs[p], p) for p in paths]
                self.assertEqual(plot.run_names(paths, runs), names)


class BeyondTest(unittest.TestCase):

    def test_figures_of_points_on_the_top_edge_are_printed(self):
        # A picture has no tooltips: the note under the chart gives them.
        for sources in ([DOCS[0]], DOCS, [EXT4, DOCS[1]]):
            with self.subTest([s.name for s in sources]):
                root = ET.fromstring(plot.render_svg(sources, "t"))
                notes = " ".join(t for t in texts(root))
                above = [g for g in root.iter(SVG + "g")
                         if g.get("data-beyond") == "1"]
                self.assertTrue(above)
                for g in above:
                    size = plot.SIZE_LABELS[plot.SIZES.index(
                        float(g.get("data-size")))]
                    rate = "%.1f" % float(g.get("data-rate"))
                    self.assertRegex(notes, re.escape(
                        "%s %s MB: %s MB/s in " % (g.get("data-series"),
                                                   size, rate)) + r"\d+ ms")
        root = ET.fromstring(plot.render_svg([load("no-cache.txt")], "t"))
        self.assertFalse(any("Above the chart" in t for t in texts(root)))

    def test_many_points_on_the_top_edge_go_on_several_lines(self):
        # Slow writes known to 10 % set the axis; every read took 1 ms.
        run = plot.parse_run(run_text([v for k in range(10)
                                       for v in (2000 * 2 ** k, 1)]), "r")
        root = ET.fromstring(plot.render_svg([run], "t"))
        lines = [t for t in texts(root) if re.match(r"(Above the chart: )?"
                                                    r"r read \d", t.strip())]
        self.assertEqual(len(lines), math.ceil(10 / plot.NOTE_ITEMS))
        self.assertEqual(sum(t.count(" ms") for t in lines), 10)
        width = float(root.get("width"))
        for box in text_boxes(root):
            self.assertLessEqual(box[1][2], width, box[0])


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
                self.assertEqual(plot.writes_in_place(mode | 0o644, links),
                                 in_place)


class CsvTest(unittest.TestCase):

    def test_table_reads_back_to_the_figures(self):
        with tempfile.TemporaryDirectory(prefix="plot csv \u00fc ") as tmp:
            odd = os.path.join(tmp, 'run, "odd"\nname.txt')
            with open(odd, "w") as f:
                f.write(fixture("cut-short.txt"))
            paths = [os.path.join(DATA, "full.txt"),
                     os.path.join(DATA, "full.json"),
                     os.path.join(DATA, "no-cache.txt"), odd]
            out = os.path.join(tmp, "passes.csv")
            done = run_tool(["--csv", "-o", out] + paths)
            self.assertEqual((done.returncode, done.stderr), (0, b""))
            with open(out, "rb") as f:
                data = f.read()
            runs = {}
            for path in paths:
                with open(path, "rb") as f:
                    runs[path] = plot.parse_any(plot.decode(f.read()), path)
        # Every record ends in CRLF, and no line end stands alone outside
        # a quoted field.
        self.assertTrue(data.endswith(b"\r\n"))
        self.assertEqual(data.replace(b"\r\n", b"").count(b"\r"), 0)
        rows = list(csv.reader(io.StringIO(data.decode(), newline="")))
        self.assertEqual(tuple(rows[0]), plot.CSV_COLUMNS)
        table = [dict(zip(rows[0], r)) for r in rows[1:]]
        self.assertEqual(len(table), 20 + 20 + 20 + 13)
        for path in paths:
            with self.subTest(path=path):
                mine = [r for r in table if r["file"] == path]
                run = runs[path]
                self.assertEqual(
                    [(float(r["size_mb"]), r["direction"],
                      int(r["elapsed_ms"]) / 1000,
                      plot.round_rate(float(r["rate_mb_s"])))
                     for r in mine], figures(run))
                self.assertEqual({r["no_cache"] for r in mine},
                                 {"true" if run.no_cache else "false"})
                self.assertEqual([int(r["chunks"]) for r in mine],
                                 [p.chunks for p in run.passes])
        by_json = [r for r in table if r["format"] == "json"]
        self.assertEqual({(r["run"], r["fs_type"], r["fs_source"],
                           r["directory"], r["memory_bytes"],
                           r["free_bytes"], r["started_utc"])
                          for r in by_json},
                         {("ext4 /media/stick", "ext4", "/dev/vda",
                           "/media/stick", "2147483648", "85899345920",
                           "2026-12-17T14:05:00Z")})
        self.assertEqual([r["fits_in_memory"] for r in by_json],
                         ["true"] * 18 + ["false"] * 2)
        # A JSON run's rate as it gave it, not rounded.
        self.assertEqual(by_json[2]["rate_mb_s"], repr(12.5 / 0.009))
        text = [r for r in table if r["format"] == "text"]
        self.assertEqual({r["fs_type"] + r["memory_bytes"]
                          + r["fits_in_memory"] for r in text}, {""})

    def test_zero_ms_pass_has_no_rate(self):
        done = run_tool(["--csv", os.path.join("testdata", "zero-ms.txt")])
        self.assertEqual(done.returncode, 0)
        rows = list(csv.DictReader(io.StringIO(done.stdout.decode(),
                                               newline="")))
        self.assertEqual((rows[1]["elapsed_ms"], rows[1]["rate_mb_s"]),
                         ("0", ""))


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
            text = OPEN + (plot.NO_CACHE_LINE + "\n" if rng.random() < .3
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
                        status = plot.main(args)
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
                    self.assertEqual(tuple(rows[0]), plot.CSV_COLUMNS, what)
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
