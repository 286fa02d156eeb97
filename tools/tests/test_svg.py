"""Tests of seqbench_plot.svg: the marks, the key and the chart whole."""

import math
import os
import re
import unittest
import xml.etree.ElementTree as ET

from fixtures import (DOCS, EXT4, FULL, OPEN, R1, SVG, fixture, hollow, load,
                      mark_of, pass_line, points, ranges, run_text, six_runs,
                      text_boxes, texts)
from seqbench_plot.cli import run_names
from seqbench_plot.model import DIRECTIONS, KEY_CACHED, SIZES, Repeats, precise
from seqbench_plot.notes import title_for
from seqbench_plot.read import parse_run
from seqbench_plot.scale import make_scale
from seqbench_plot.svg import (ARROW, CAP, COLOURS, DODGE_SPREAD, dodges,
                               key_glyph, render_svg)


class SvgTest(unittest.TestCase):

    def render(self, named_texts, title="t"):
        runs = [parse_run(text, name) for name, text in named_texts]
        text = render_svg(runs, title)
        return runs, ET.fromstring(text.encode("utf-8"))

    def test_points_are_where_the_figures_say(self):
        runs, root = self.render([("disk.txt", FULL),
                                  ("usb.txt", fixture("cut-short.txt")),
                                  ("zero.txt", fixture("zero-ms.txt"))])
        scale = make_scale(runs)
        found = points(root)
        want = {"disk.txt write": 10, "disk.txt read": 10,
                "usb.txt write": 7, "usb.txt read": 6,
                "zero.txt write": 10, "zero.txt read": 10}
        self.assertEqual({k: len(v) for k, v in found.items()}, want)
        # Each series a little to the side, so equal points stay apart.
        shifts = dict(zip(want, dodges(len(want))))
        self.assertEqual(len(set(shifts.values())), len(want))
        for dx in shifts.values():
            self.assertLessEqual(abs(dx), DODGE_SPREAD / 2)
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
            scale = make_scale(runs)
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
                                         not precise(p.millis))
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
        scale = make_scale(runs)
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
        slow = parse_run(run_text([300] * 20), "slow")
        cut = parse_run(run_text([300] * 7), "cut")
        docs = [parse_run(fixture(os.path.join("..", "..", "docs", n)),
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
             [parse_run(FULL, "f")], ["range", "cut", "hollow"]),
            ("zero-ms.txt: one of 0 ms above the chart", [parse_run(
                fixture("zero-ms.txt"), "z")],
             ["range", "cut", "beyond", "hollow"]),
            ("docs runs: 1 ms passes inside the chart", docs,
             ["range", "open", "cut", "beyond", "hollow"]),
            ("repeats", [Repeats([slow, slow])], ["range", "spread"]),
            ("repeats, one cut short", [Repeats([slow, cut, slow])],
             ["range", "spread"]),
            # No rate known: the axis holds every point.
            ("repeats of short passes only", [Repeats(
                [parse_run(run_text([2, 1]), "a"),
                 parse_run(run_text([3, 1]), "b")])],
             ["range", "open", "hollow"]),
        ]
        for name, sources, entries in cases:
            with self.subTest(name):
                root = ET.fromstring(render_svg(sources, "t"))
                group = [g for g in root.iter(SVG + "g")
                         if g.get("class") == "key"][0]
                self.assertEqual([t.text for t in group.findall(SVG + "text")],
                                 [key[e] for e in entries])
                glyphs = [g for g in group if g.tag == SVG + "g"]
                self.assertEqual([g.get("data-key") for g in glyphs], entries)
                # Each entry's mark is drawn unlike any other's (drawn at
                # one place, so that only the shapes differ).
                drawn = [key_glyph(e, 0, 0, "#555") for e in entries]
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
        scale = make_scale(runs)
        marks = {(g.get("data-series"), float(g.get("data-size"))): g
                 for g in root.iter(SVG + "g") if g.get("class") == "point"}
        above = sorted(k for k, g in marks.items()
                       if g.get("data-beyond") == "1")
        self.assertEqual(above, [("run-disk.txt read", 12.5),
                                 ("run-disk.txt read", 25.0)])
        for key in above:
            self.assertEqual(points(root)[key[0]][SIZES.index(key[1])]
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
        self.assertGreater(min(ys), scale.top + ARROW)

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
        root = ET.fromstring(render_svg(runs, "t"))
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
                root = ET.fromstring(render_svg(runs, "t"))
                looks = self.looks(root)
                self.assertEqual(sorted(looks), sorted(
                    "medium-%d.txt %s" % (i, d) for i in range(1, 7)
                    for d in DIRECTIONS))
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
        for colour in COLOURS:
            with self.subTest(colour=colour):
                self.assertGreaterEqual(1.05 / (luminance(colour) + 0.05), 3)
        for vision, matrix in CVD.items():
            seen = {c: lab([sum(m * v for m, v in zip(row, linear_rgb(c)))
                            for row in matrix]) for c in COLOURS}
            for a in COLOURS:
                for b in COLOURS:
                    if a < b:
                        with self.subTest(vision=vision, pair=(a, b)):
                            self.assertGreaterEqual(
                                math.dist(seen[a], seen[b]), 15)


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
        usb = [parse_run(run_text([300 * 2 ** (k // 2)
                                   for k in range(2 * n)]),
                         "usb-%d.txt" % n) for n in (10, 7, 10)]
        long = [parse_run(FULL, "a-rather-long-file-name-of-a-run-"
                          "%d.txt" % i) for i in range(6)]
        cases = [
            ("docs runs", DOCS),
            ("ext4 beside tmpfs", [EXT4, DOCS[1]]),
            ("six runs", six_runs()),
            ("nine runs", six_runs(9)),
            ("repeats cut short", [Repeats(usb), DOCS[1]]),
            ("long names", long),
            ("rings and notes of JSON runs", [
                load("full.json"), load("no-cache.json"), DOCS[0],
                load("cut-short.json")]),
        ]
        for name, sources in cases:
            with self.subTest(name):
                root = ET.fromstring(render_svg(
                    sources, title_for(sources)))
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
                        heads.append((x - CAP - 1.5, fy,
                                      x + CAP + 1.5, fy + ARROW))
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

class RepeatsTest(unittest.TestCase):

    def test_repeats_on_the_chart(self):
        runs = [parse_run(FULL, "full.txt"),
                parse_run(fixture("cut-short.txt"), "cut-short.txt"),
                parse_run(fixture("zero-ms.txt"), "zero-ms.txt")]
        sources = [Repeats(runs)]
        root = ET.fromstring(render_svg(sources, "t"))
        scale = make_scale(sources)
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
            index = SIZES.index(size)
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
                if not all(precise(p.millis) for p in behind):
                    self.assertNotIn((series, size), boxes)
                    continue
                x, y, height, width = boxes[(series, size)]
                at = points(root)[series]
                self.assertIn((size, x), [(m[0], round(m[2], 2)) for m in at])
                self.assertAlmostEqual(y, scale.y(rates[-1]), places=1)
                self.assertAlmostEqual(y + height, scale.y(rates[0]),
                                       places=1)
                self.assertGreater(width, 2 * CAP + 2)
        # Boxes from 25 MB (writes) and 50 MB (reads) on.
        self.assertEqual(sorted(boxes), sorted(
            [(name + " write", size) for size in SIZES[2:]]
            + [(name + " read", size) for size in SIZES[3:]]))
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


class FiguresTest(unittest.TestCase):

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
                run = parse_run(OPEN + line + "\n" + R1 + "\n"
                                + pass_line(2, 9, "1388.9") + "\n", "r")
                root = ET.fromstring(render_svg([run], "t"))
                first = points(root)["r write"][0]
                self.assertAlmostEqual(first[1] / rate, 1, places=5)
                scale = make_scale([run])
                self.assertTrue(scale.top <= first[3] <= scale.bottom)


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
        names = run_names(["full.json", "no-cache.json", "full.txt"],
                          runs)
        for r, n in zip(runs, names):
            r.name = n
        root = ET.fromstring(render_svg(runs, title_for(runs)))
        want = {("ext4 /media/stick %s" % d, size)
                for d in DIRECTIONS for size in SIZES[:9]}
        self.assertEqual(cached(root), want)
        notes = texts(root)
        self.assertIn("ext4 /media/stick: passes that fit in the 2 GiB of "
                      "memory (6.3 to 1600.0 MB, ringed) may show the "
                      "cache's speed, not the medium's", notes)
        self.assertEqual(sum("may show the cache's" in t for t in notes), 1)
        self.assertIn(KEY_CACHED, notes)
        # Without the mark, no key entry.
        root = ET.fromstring(render_svg(runs[1:], "t"))
        self.assertEqual(cached(root), set())
        self.assertNotIn(KEY_CACHED, texts(root))


if __name__ == "__main__":
    unittest.main()
