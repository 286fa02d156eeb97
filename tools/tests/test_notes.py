"""Tests of seqbench_plot.notes: the title and the note under the chart."""

import math
import re
import unittest
import xml.etree.ElementTree as ET

from fixtures import (DOCS, EXT4, FULL, SVG, json_run, load, run_text,
                      six_runs, text_boxes, texts)
from seqbench_plot.model import SIZE_LABELS, SIZES, Repeats
from seqbench_plot.notes import NOTE_ITEMS, cache_note, memory_text, title_for
from seqbench_plot.read import parse_any, parse_run
from seqbench_plot.svg import render_svg


class TitleTest(unittest.TestCase):

    def test_title_names_files(self):
        runs = six_runs()
        # sources, title
        cases = [
            ([parse_run(FULL, "full.txt")], "seqbench: full.txt"),
            (runs[:3], "seqbench: medium-1.txt, medium-2.txt, "
             "medium-3.txt"),
            ([Repeats(runs[:3]), runs[3]],
             "seqbench: medium-1.txt \u2026 medium-3.txt (3 runs); "
             "medium-4.txt"),
            # Too long to name every file: the first and the last.
            ([parse_run(FULL, "a-rather-long-file-name-%d.txt" % i)
              for i in range(6)],
             "seqbench: a-rather-long-file-name-0.txt \u2026 "
             "a-rather-long-file-name-5.txt (6 files)"),
            ([Repeats(runs), Repeats(runs[:2]),
              Repeats(runs[2:5])] + runs[:3],
             "seqbench: medium-1.txt \u2026 medium-3.txt (14 files)"),
        ]
        for sources, title in cases:
            with self.subTest(title):
                self.assertEqual(title_for(sources), title)


class CacheNoteTest(unittest.TestCase):

    def test_memory_in_words(self):
        cases = [(25769803776, "24 GiB"), (2147483648, "2 GiB"),
                 (8 * 10 ** 9, "7.5 GiB"), (16 * 10 ** 9, "15 GiB")]
        for size, words in cases:
            with self.subTest(size=size):
                self.assertEqual(memory_text(size), words)
        run = parse_any(json_run(machine=None), "r")
        self.assertIn("passes that fit in memory (6.3 to 1600.0 MB",
                      cache_note(run, ""))


class BeyondTest(unittest.TestCase):

    def test_figures_of_points_on_the_top_edge_are_printed(self):
        # A picture has no tooltips: the note under the chart gives them.
        for sources in ([DOCS[0]], DOCS, [EXT4, DOCS[1]]):
            with self.subTest([s.name for s in sources]):
                root = ET.fromstring(render_svg(sources, "t"))
                notes = " ".join(t for t in texts(root))
                above = [g for g in root.iter(SVG + "g")
                         if g.get("data-beyond") == "1"]
                self.assertTrue(above)
                for g in above:
                    size = SIZE_LABELS[SIZES.index(
                        float(g.get("data-size")))]
                    rate = "%.1f" % float(g.get("data-rate"))
                    self.assertRegex(notes, re.escape(
                        "%s %s MB: %s MB/s in " % (g.get("data-series"),
                                                   size, rate)) + r"\d+ ms")
        root = ET.fromstring(render_svg([load("no-cache.txt")], "t"))
        self.assertFalse(any("Above the chart" in t for t in texts(root)))

    def test_many_points_on_the_top_edge_go_on_several_lines(self):
        # Slow writes known to 10 % set the axis; every read took 1 ms.
        run = parse_run(run_text([v for k in range(10)
                                  for v in (2000 * 2 ** k, 1)]), "r")
        root = ET.fromstring(render_svg([run], "t"))
        lines = [t for t in texts(root) if re.match(r"(Above the chart: )?"
                                                    r"r read \d", t.strip())]
        self.assertEqual(len(lines), math.ceil(10 / NOTE_ITEMS))
        self.assertEqual(sum(t.count(" ms") for t in lines), 10)
        width = float(root.get("width"))
        for box in text_boxes(root):
            self.assertLessEqual(box[1][2], width, box[0])


if __name__ == "__main__":
    unittest.main()
