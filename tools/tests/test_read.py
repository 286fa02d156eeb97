"""Tests of seqbench_plot.read: text runs and JSON records into Runs."""

import json
import unittest
import xml.etree.ElementTree as ET

from fixtures import (FULL, OPEN, R1, SVG, W1, W2, drawn, figures, fixture,
                      json_run, load, pass_line, texts)
from seqbench_plot.cli import run_names
from seqbench_plot.errors import InputError
from seqbench_plot.notes import notes_for, title_for
from seqbench_plot.read import (NO_CACHE_LINE, decode, parse_any, parse_run,
                                round_rate)
from seqbench_plot.svg import render_svg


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
            ("utf-8 mark", decode(b"\xef\xbb\xbf" + FULL.encode()),
             10, 10, 0),
            ("utf-16 (PowerShell)", decode(
                "\ufeff".encode("utf-16-le") +
                FULL.replace("\n", "\r\n").encode("utf-16-le")), 10, 10, 0),
        ]
        for name, text, writes, reads, infinite in cases:
            with self.subTest(name):
                run = parse_run(text, name)
                self.assertEqual(len(run.series("write")), writes)
                self.assertEqual(len(run.series("read")), reads)
                self.assertEqual(sum(p.rate is None for p in run.passes),
                                 infinite)
                # Every line form gives the same figures as full.txt.
                full = figures(parse_run(FULL, "full"))
                if not infinite:
                    self.assertEqual(figures(run), full[:len(run.passes)])

    def test_figures(self):
        run = parse_run(FULL, "full.txt")
        first, last = run.passes[0], run.passes[-1]
        self.assertEqual((first.size, first.direction, first.seconds,
                          first.rate), (6.25, "write", 0.004, 1562.5))
        self.assertEqual((last.size, last.direction, last.rate),
                         (3200.0, "read", 3364.9))
        self.assertEqual([p.line for p in run.passes], list(range(3, 23)))
        zero = parse_run(fixture("zero-ms.txt"), "z").passes[1]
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
                run = parse_run(text, "run.txt")
                self.assertEqual(len(run.passes), passes)
                cut = text.rstrip("\r\n").split("\n")[2 + passes].rstrip("\r")
                self.assertEqual(run.cut, cut)
                self.assertIn("last line cut off part way, left out: '%s'"
                              % cut, notes_for([run]))
        self.assertIsNone(parse_run(FULL, "f").cut)

    def test_seqbench_messages_are_kept(self):
        # With 2>&1 the error line may land anywhere (stdout is buffered).
        msg = "seqbench: error writing 'deleteme': No space left on device"
        for text in (OPEN + W1 + "\n" + msg + "\n", msg + "\n" + OPEN + W1):
            with self.subTest(text=text):
                run = parse_run(text, "usb.txt")
                self.assertEqual(run.messages, [msg])
                self.assertEqual(len(run.passes), 1)
                self.assertIn(msg, notes_for([run]))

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
            (decode(OPEN.encode() + b"caf\xe9 \xff\x00\n"), 3,
             "not a seqbench pass line: 'caf\\xe9 \\xff\\x00'"),
            (decode(b"\xff\xfe" + (OPEN + "6").encode("utf-16-le")
                    + b"\x0a"), 3,
             "not a seqbench pass line: '6\\x0a'"),
            (OPEN + "caf\u00e9 it's\n", 3,
             "not a seqbench pass line: 'caf\u00e9 it\\'s'"),
        ]
        for text, line, words in cases:
            with self.subTest(text=text[:80]):
                with self.assertRaises(InputError) as caught:
                    parse_run(text, "run.txt")
                where = "run.txt" if line is None else "run.txt:%d" % line
                self.assertEqual(caught.exception.line, line)
                self.assertTrue(str(caught.exception).startswith(where + ": "))
                self.assertIn(words, str(caught.exception))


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
                with self.assertRaises(InputError) as caught:
                    parse_run(OPEN + line + "\n", "run.txt")
                self.assertEqual(caught.exception.line, 3)
                self.assertIn(words, caught.exception.what)


class CacheLineTest(unittest.TestCase):

    def test_no_cache_runs_are_told_apart(self):
        line = NO_CACHE_LINE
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
                self.assertEqual(parse_run(text, "r").no_cache, no_cache)
        runs = [load("full.txt"), load("no-cache.txt")]
        for r, name in zip(runs, run_names(["full.txt", "no-cache.txt"],
                                           runs)):
            r.name = name
        self.assertEqual([r.name for r in runs],
                         ["full.txt", "no-cache.txt (no cache)"])
        root = ET.fromstring(render_svg(runs, title_for(runs)))
        self.assertEqual(root.find(SVG + "title").text,
                         "seqbench: full.txt, no-cache.txt (no cache)")
        self.assertIn("no-cache.txt (no cache) write", texts(root))

    def test_cache_line_out_of_place_is_refused(self):
        line = NO_CACHE_LINE
        cases = [
            (OPEN + W1 + "\n" + line + "\n" + R1 + "\n", 4),
            (OPEN + line + "\n" + line + "\n" + W1 + "\n", 4),
            ("testing local directory\n" + line + "\n", 2),
            (OPEN + line + " \n" + W1 + "\n", 3),
        ]
        for text, number in cases:
            with self.subTest(text=text[:90]):
                with self.assertRaises(InputError) as caught:
                    parse_run(text, "r")
                self.assertEqual(caught.exception.line, number)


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
                    drawn(ET.fromstring(render_svg([text], "t"))),
                    drawn(ET.fromstring(render_svg([record], "t"))))

    def test_json_and_text_of_a_tie_give_the_same_point(self):
        # 6.25 MB in 200 ms is 31.25 MB/s, which seqbench prints as 31.3.
        text = parse_run(OPEN + pass_line(0, 200, "31.3") + "\n", "r")
        doc = json.loads(json_run(**{"passes.0.elapsed_ms": 200,
                                     "passes.0.seconds": 0.2,
                                     "passes.0.rate_mb_s": 31.25}))
        doc["passes"] = doc["passes"][:1]
        record = parse_any(json.dumps(doc), "r")
        record.name = text.name
        self.assertEqual(
            drawn(ET.fromstring(render_svg([text], "t"))),
            drawn(ET.fromstring(render_svg([record], "t"))))

    def test_rate_is_rounded_as_seqbench_prints_it(self):
        # Halves away from zero, as the text shows them; a float's %.1f
        # would give 31.2 and 0.2 for the first two.
        cases = [(31.25, 31.3), (0.25, 0.3), (1388.8888888888889, 1388.9),
                 # Stored just below the half: the double's own rounding.
                 (3124.95, 3124.9), (0.15, 0.1), (0.04, 0.0)]
        for rate, shown in cases:
            with self.subTest(rate=rate):
                self.assertEqual(round_rate(rate), shown)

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
                      "complete", notes_for([cut, run])
                      + ["cut-short.json: the record says the run is not "
                         "complete"])
        later = json.loads(json_run(stopped_by="time_limit"))
        later["machine"]["new_field"] = [1]
        later["passes"][0]["new_field"] = {"a": None}
        run = parse_any(json.dumps(later), "r.json")
        self.assertIn("stopped after a read of 300 s or more",
                      notes_for([run]))
        run = parse_any(json_run(stopped_by="max_size",
                                 max_size_mb=100), "r.json")
        self.assertIn("stopped at the size limit of --max-size (100 MB)",
                      notes_for([run]))
        # A run stopped by Ctrl-C, and one whose record lacks the name.
        for signal, note in [("SIGINT", "stopped by SIGINT"),
                             (None, "stopped by a signal")]:
            run = parse_any(json_run(stopped_by="signal", signal=signal,
                                     complete=False), "r.json")
            self.assertIn(note, notes_for([run]))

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
                with self.assertRaises(InputError) as caught:
                    parse_any(text, "run.json")
                self.assertIn(words, caught.exception.what)
                self.assertNotIn("\n", str(caught.exception))

    def test_zero_ms_pass(self):
        run = parse_any(json_run(**{"passes.1.elapsed_ms": 0,
                                    "passes.1.seconds": 0.0,
                                    "passes.1.rate_mb_s": None}), "r")
        self.assertEqual((run.passes[1].rate, run.passes[1].shown_rate),
                         (None, 6250.0))


if __name__ == "__main__":
    unittest.main()
