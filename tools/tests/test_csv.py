"""Tests of seqbench_plot.csv_table: the CSV of every pass."""

import csv
import io
import os
import tempfile
import unittest

from fixtures import DATA, figures, fixture, run_tool
from seqbench_plot.csv_table import CSV_COLUMNS
from seqbench_plot.read import decode, parse_any, round_rate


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
                    runs[path] = parse_any(decode(f.read()), path)
        # Every record ends in CRLF, and no line end stands alone outside
        # a quoted field.
        self.assertTrue(data.endswith(b"\r\n"))
        self.assertEqual(data.replace(b"\r\n", b"").count(b"\r"), 0)
        rows = list(csv.reader(io.StringIO(data.decode(), newline="")))
        self.assertEqual(tuple(rows[0]), CSV_COLUMNS)
        table = [dict(zip(rows[0], r)) for r in rows[1:]]
        self.assertEqual(len(table), 20 + 20 + 20 + 13)
        for path in paths:
            with self.subTest(path=path):
                mine = [r for r in table if r["file"] == path]
                run = runs[path]
                self.assertEqual(
                    [(float(r["size_mb"]), r["direction"],
                      int(r["elapsed_ms"]) / 1000,
                      round_rate(float(r["rate_mb_s"])))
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


if __name__ == "__main__":
    unittest.main()
