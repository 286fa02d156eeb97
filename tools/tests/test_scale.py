"""Tests of seqbench_plot.scale: the axes and their ticks."""

import math
import unittest

from fixtures import DOCS, EXT4, FULL, OPEN, R1, W1, W2, fixture, run_text
from seqbench_plot.errors import format_number
from seqbench_plot.model import DIRECTIONS, SIZES, Repeats
from seqbench_plot.read import parse_run
from seqbench_plot.scale import all_points, log_ticks, make_scale, y_ticks
from seqbench_plot.svg import ARROW


class ScaleTest(unittest.TestCase):

    def test_x_is_log2(self):
        scale = make_scale([parse_run(FULL, "f")])
        xs = [scale.x(s) for s in SIZES]
        steps = [b - a for a, b in zip(xs, xs[1:])]
        self.assertGreater(steps[0], 20)
        for step in steps:
            self.assertAlmostEqual(step, steps[0])
        self.assertAlmostEqual(scale.x(100 * math.sqrt(2)),
                               (scale.x(100) + scale.x(200)) / 2)
        self.assertTrue(scale.left < xs[0] and xs[-1] < scale.right)

    def test_y_is_linear_from_zero(self):
        for text in (FULL, OPEN + "6.3 MB write in 0.300 s = 20.8 MB/s"):
            run = parse_run(text, "r")
            scale = make_scale([run])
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
        known_11 = parse_run(run_text([11, 11]), "11 ms")
        # sources, whether some point lies above the chart
        cases = [
            ("full.txt: 2 and 3 ms passes", [parse_run(FULL, "r")],
             False),
            ("0 ms alone", [parse_run(
                OPEN + "6.3 MB write in 0.000 s = inf MB/s", "r")], False),
            ("1 ms alone", [parse_run(
                OPEN + "6.3 MB write in 0.001 s = 6250.0 MB/s", "r")], False),
            ("short passes only", [parse_run(zero_25, "r")], False),
            ("zero-ms.txt", [parse_run(fixture("zero-ms.txt"), "r")],
             True),
            ("11 ms: the known bound is highest", [known_11], False),
            ("docs/run-tmpfs.txt", DOCS[1:], False),
            ("docs/run-disk.txt", DOCS[:1], True),
            ("both docs runs", DOCS, True),
            ("docs runs as repeats", [Repeats(DOCS)], False),
            ("ext4 disk beside tmpfs", [EXT4, DOCS[1]], True),
        ]
        for name, sources, beyond in cases:
            with self.subTest(name):
                scale = make_scale(sources)
                marks = all_points(sources)
                known = [p for p in marks if p.known]
                figures = [v for p in known for v in (p.rate,) + p.clock
                           + (p.spread if p.spread_known else ())] or \
                    [v for p in marks for v in (p.rate, p.clock[0])]
                highest = scale.y(max(figures))
                height = scale.bottom - scale.top
                self.assertGreater(highest, scale.top + ARROW + 4,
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
        scale = make_scale(DOCS)
        self.assertTrue(scale.above(12500))
        self.assertFalse(scale.above(3200e3 / 305))

    def test_every_series_clear_of_the_bottom(self):
        # Known rates spanning more than LOG_SPAN go on a log axis;
        # the lowest series's known points stand well clear of the bottom
        # and its middle higher still.
        usb = parse_run(run_text([600, 200, 1200, 400, 2400, 800] * 3
                                 + [4800, 1600]), "usb.txt")
        # sources, log axis
        cases = [
            ("full.txt", [parse_run(FULL, "f")], False),
            ("a slow medium", [parse_run(run_text(
                [300 * 2 ** (k // 2) for k in range(20)]), "s")], False),
            ("both docs runs", DOCS, True),
            ("ext4 disk beside tmpfs", [EXT4, DOCS[1]], True),
            ("usb stick beside tmpfs", [usb, DOCS[1]], True),
            ("usb stick repeated beside tmpfs",
             [Repeats([usb, usb]), DOCS[1]], True),
        ]
        for name, sources, log in cases:
            with self.subTest(name):
                scale = make_scale(sources)
                self.assertEqual(scale.log, log)
                height = scale.bottom - scale.top
                for s in sources:
                    for d in DIRECTIONS:
                        known = [scale.bottom - scale.y(p.rate)
                                 for p in s.points(d) if p.known]
                        with self.subTest(series=(s.name, d)):
                            self.assertGreaterEqual(min(known), height / 10)
                            self.assertGreaterEqual(
                                sorted(known)[len(known) // 2], height / 6)
        # On a log axis equal ratios are equal heights.
        scale = make_scale(DOCS)
        self.assertAlmostEqual(scale.y(100) - scale.y(200),
                               scale.y(2000) - scale.y(4000))
        self.assertEqual(log_ticks(450, 23000),
                         [500, 1000, 2000, 5000, 10000, 20000])
        self.assertEqual(log_ticks(3, 23000),
                         [10, 100, 1000, 10000])

    def test_y_ticks(self):
        tops = [0.0, 0.1, 0.9, 1, 3.2, 7.5, 10, 99.9, 1562.5, 4166.7, 5000,
                12345.6, 99999.9]
        for top in tops:
            with self.subTest(top=top):
                ticks = y_ticks(top)
                step = ticks[1] - ticks[0]
                self.assertEqual(ticks[0], 0)
                self.assertGreaterEqual(ticks[-1], top)
                self.assertLess(ticks[-2], top if top else 1)
                self.assertLessEqual(len(ticks), 9)
                for a, b in zip(ticks, ticks[1:]):
                    self.assertAlmostEqual(b - a, step)
                mantissa = step / 10 ** math.floor(math.log10(step) + 1e-9)
                self.assertIn(round(mantissa, 6), (1, 2, 5))
        self.assertEqual(y_ticks(4166.7), [0, 1000, 2000, 3000, 4000,
                                           5000])
        self.assertEqual([format_number(v) for v in y_ticks(1)],
                         ["0", "0.2", "0.4", "0.6", "0.8", "1"])


if __name__ == "__main__":
    unittest.main()
