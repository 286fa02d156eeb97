"""The CSV table: every pass of every run, a row each."""

import csv
import io

from .errors import escape_bytes, format_number
from .model import CHUNK_BYTES


CSV_COLUMNS = ("file", "run", "format", "directory", "fs_type", "fs_source",
               "fs_size_bytes", "free_bytes", "memory_bytes", "os",
               "os_version", "architecture", "started_utc", "no_cache",
               "complete", "stopped_by", "direction", "chunks", "bytes",
               "size_mb", "elapsed_ms", "rate_mb_s", "fits_in_memory")


def csv_value(value):
    """One CSV field: empty for unknown, true/false as JSON writes them."""
    if value is None:
        return ""
    if isinstance(value, bool):
        return "true" if value else "false"
    return escape_bytes(str(value))


def csv_rows(path, run):
    """The rows of one run: a dict per pass of CSV_COLUMNS."""
    info = run.info
    json_run = bool(info)
    for p in run.passes:
        # A rate of 0 ms is infinite: no figure, as in JSON.
        rate = p.exact_rate if p.exact_rate is not None else p.rate
        yield dict(
            info, file="standard input" if path == "-" else path,
            run=run.name, format="json" if json_run else "text",
            no_cache=run.no_cache, direction=p.direction, chunks=p.chunks,
            bytes=p.chunks * CHUNK_BYTES, size_mb=format_number(p.size),
            elapsed_ms=p.millis, rate_mb_s=None if rate is None else repr(rate),
            fits_in_memory=p.fits)


def csv_text(paths, runs):
    """The CSV table (RFC 4180: CRLF, quoted where needed, a header) of
    every pass of these runs, read from paths."""
    out = io.StringIO()
    writer = csv.writer(out, lineterminator="\r\n")
    writer.writerow(CSV_COLUMNS)
    for path, run in zip(paths, runs):
        for row in csv_rows(path, run):
            writer.writerow([csv_value(row.get(c)) for c in CSV_COLUMNS])
    return out.getvalue()
