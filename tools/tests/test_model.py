"""Tests of seqbench_plot.model: the rates a time allows, the points of
repeated passes."""

import re
import unittest

from fixtures import FULL, OPEN, fixture
from seqbench_plot.model import SIZES, Pass, precise, rate_range, repeat_point
from seqbench_plot.read import parse_run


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
                got_low, got_high = rate_range(size, millis)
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
            for p in parse_run(text, "r").passes:
                line = text.split("\n")[p.line - 1]
                millis = int(re.search(r" (\d+)\.(\d+) s", line)
                             .expand(r"\1\2"))
                with self.subTest(line=line):
                    self.assertEqual(p.millis, millis)
                    self.assertEqual(p.range,
                                     rate_range(p.size, millis))

    def test_precise(self):
        # Known to 10 %: the range stays within 0.9 .. 1.1 times the rate.
        for millis, want in [(0, False), (1, False), (2, False), (9, False),
                             (10, False), (11, True), (12, True),
                             (500, True)]:
            with self.subTest(millis=millis):
                self.assertEqual(precise(millis), want)


class RepeatPointTest(unittest.TestCase):

    def test_point_of_repeated_passes(self):
        def passes(index, millis):
            size = SIZES[index]
            return [Pass(index, "write", ms / 1000,
                         size * 1000 / ms if ms else None, 3)
                    for ms in millis]
        # size index, times (ms), runs in all; median, lowest, highest,
        # range of the middle run(s), its rate known to 10 %, every run's
        # known (the spread drawn), joined, runs shown
        cases = [
            (4, [110, 100, 120], 3, 100e3 / 110, 100e3 / 120, 1000,
             rate_range(100, 110), True, True, True, None),
            (4, [120, 100], 3, (1000 + 100e3 / 120) / 2, 100e3 / 120, 1000,
             (100e3 / 121, 100e3 / 99), True, True, True, 2),
            # The middle run known, the fastest not: its spread is the
            # clock's as much as the medium's.
            (4, [110, 10, 120], 3, 100e3 / 110, 100e3 / 120, 10000,
             rate_range(100, 110), True, False, True, None),
            (0, [200, 10, 9], 3, 625, 31.25, 6250 / 9,
             rate_range(6.25, 10), False, False, True, None),
            # Middle runs of 5 and 0 ms: the line does not join a bound.
            (0, [5, 0, 0, 20], 4, (1250 + 6250) / 2, 6250 / 20, 6250,
             (6250 / 6, None), False, False, False, None),
        ]
        for index, millis, total, median, low, high, clock, known, \
                spread_known, joined, runs in cases:
            with self.subTest(millis=millis):
                p = repeat_point(passes(index, millis), total, "r")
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


if __name__ == "__main__":
    unittest.main()
