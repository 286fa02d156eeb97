"""Reading runs: seqbench's text output and the JSON record of --json,
decoded from the bytes of a saved file, into Runs."""

import codecs
import json
import math
import re
import sys
from decimal import ROUND_HALF_UP, Decimal

from .errors import InputError, show
from .model import (BYTES_PER_MB, CHUNK_BYTES, CHUNKS_FIRST, DIRECTIONS,
                    PASSES, SIZE_LABELS, SIZES, Pass, Run)

OPENING = ("testing local directory", "writing in 64 kB chunks")
# The third line of a run with --no-cache; a run without it is cached.
NO_CACHE_LINE = "cache: flushed after each write, dropped before each read"
PASS_RE = re.compile(
    r"(\d+\.\d) MB (write|read) in (\d+\.\d{3}) s = (\d+\.\d|inf) MB/s",
    re.ASCII)
# seqbench's own error message, when stderr was saved along with stdout.
MESSAGE_PREFIX = "seqbench: "

# seqbench counts a pass's time in a signed 64-bit number of milliseconds.
MAX_MILLIS = 2 ** 63 - 1
MILLIS_DIGITS = len(str(MAX_MILLIS))


def rate_fits(size, millis, rate):
    """Whether rate (None: printed as inf) is what seqbench prints for a
    pass of size MB in millis ms: inf for 0 ms, else size / time to one
    decimal.  Refuses figures no run prints (a rate of 400 digits, one that
    is not its time's), which would otherwise reach the chart as an
    infinity or a point where no pass was."""
    if millis == 0 or rate is None:
        return millis == 0 and rate is None
    exact = size * 1000 / millis
    # Half a unit of the last decimal, and a little for the rounding of
    # the figures' binary forms.
    return abs(rate - exact) <= 0.05 + 1e-9 * exact


def _keep_bytes(error):
    """Decoding error handler: each undecodable byte b becomes U+DC00 + b,
    as surrogateescape does, but for bytes below 0x80 too (UTF-16)."""
    bad = error.object[error.start:error.end]
    return "".join(chr(0xDC00 + b) for b in bad), error.end


codecs.register_error("seqbench-plot-bytes", _keep_bytes)


def decode(data):
    """Bytes of a saved output -> text.  Knows the byte order marks that
    Windows editors and PowerShell redirection put in front.  A byte that
    is not text is kept, so that a message can show it (see show)."""
    if data.startswith(b"\xef\xbb\xbf"):
        return data[3:].decode("utf-8", "seqbench-plot-bytes")
    if data.startswith((b"\xff\xfe", b"\xfe\xff")):
        return data.decode("utf-16", "seqbench-plot-bytes")
    return data.decode("utf-8", "seqbench-plot-bytes")


def _literal(text):
    """(whole, start) patterns of a fixed text: all of it, or any proper
    start of it, the empty one too."""
    return re.escape(text), "|".join(re.escape(text[:k])
                                     for k in range(len(text)))


# The rest of a pass line after "SIZE MB DIRECTION in ", as in PASS_RE.
_PASS_TAIL = [
    (r"\d+\.\d{3}", r"\d*|\d+\.\d{0,2}"),     # seconds
    _literal(" s = "),
    (r"\d+\.\d|inf", r"\d+\.?|in?|"),         # rate
    _literal(" MB/s"),
]


def is_cut_pass_line(line, index, direction):
    """Whether line is the start of the pass line seqbench would print next
    (that of size index and direction), cut off before its end."""
    tokens = [_literal("%s MB %s in " % (SIZE_LABELS[index], direction))]
    pattern = ""
    # Any start of tokens[i:] is a start of token i, or token i whole and
    # then any start of the rest.
    for whole, start in reversed(tokens + _PASS_TAIL):
        pattern = "(?:%s|(?:%s)%s)" % (start, whole, pattern)
    return line != "" and re.fullmatch(pattern, line, re.ASCII) is not None


def parse_run(text, name):
    """Parse seqbench's standard output; raise InputError if it is not.

    Lines may end in \\n or \\r\\n.  The two opening lines come first, then
    up to twenty pass lines in the order seqbench prints them (a run cut
    short has fewer).  The last pass line may be cut off part way (a run
    stopped while it printed, a copy cut short): it is left out and kept
    in Run.cut.  Lines starting with "seqbench: " are the program's error
    messages and are kept, wherever they are.  Blank lines are only
    allowed at the end."""
    if text == "":
        raise InputError(name, None, "empty file, not seqbench output")
    lines = text.split("\n")
    lines = [l[:-1] if l.endswith("\r") else l for l in lines]
    while lines and lines[-1].strip() == "":
        lines.pop()
    if not lines:
        raise InputError(name, None, "only blank lines, not seqbench output")

    passes = []
    messages = []
    cut = None
    no_cache = False
    opened = 0                    # opening lines seen so far
    last = 0                      # line number of the last line read
    for number, line in enumerate(lines, 1):
        last = number
        if line.startswith(MESSAGE_PREFIX):
            messages.append(line)
            continue
        if opened < len(OPENING):
            if line != OPENING[opened]:
                raise InputError(name, number, "expected %s, found %s" % (
                    show(OPENING[opened]), show(line)))
            opened += 1
            continue
        if line == NO_CACHE_LINE and not passes and not no_cache:
            no_cache = True
            continue
        k = len(passes)
        m = PASS_RE.fullmatch(line)
        if not m:
            if (cut is None and k < 2 * PASSES
                    and is_cut_pass_line(line, k // 2, DIRECTIONS[k % 2])
                    and all(l.startswith(MESSAGE_PREFIX)
                            for l in lines[number:])):
                cut = line
                continue
            raise InputError(name, number,
                             "not a seqbench pass line: %s" % show(line))
        size, direction, seconds, rate = m.groups()
        if k == 2 * PASSES:
            raise InputError(name, number,
                             "more than %d pass lines: %s" % (2 * PASSES,
                                                              show(line)))
        want_size, want_dir = SIZE_LABELS[k // 2], DIRECTIONS[k % 2]
        if (size, direction) != (want_size, want_dir):
            raise InputError(name, number, "expected the %s MB %s pass, "
                             "found %s" % (want_size, want_dir, show(line)))
        millis = int(seconds.replace(".", ""), 10) \
            if len(seconds) <= MILLIS_DIGITS + 1 else MAX_MILLIS + 1
        if millis > MAX_MILLIS:
            raise InputError(name, number, "time out of range: %s"
                             % show(line))
        value = None if rate == "inf" else float(rate)
        if not rate_fits(SIZES[k // 2], millis, value):
            raise InputError(name, number, "rate does not fit the time: %s"
                             % show(line))
        passes.append(Pass(k // 2, direction, millis / 1000, value, number,
                           millis=millis))

    if opened < len(OPENING):
        raise InputError(name, None, "ends after line %d, expected %s" % (
            last, show(OPENING[opened])))
    if not passes:
        raise InputError(name, None, "no pass lines, nothing to plot")
    return Run(name, passes, messages, cut, no_cache=no_cache)


# ---------------------------------------------------------------- JSON

JSON_FORMAT = "seqbench-run"
JSON_VERSION = 1
# The fields of a JSON run kept in Run.info, by where they are in it.
INFO_FIELDS = (
    ("started_utc", (), "started_utc", str),
    ("directory", (), "directory", str),
    ("max_size_mb", (), "max_size_mb", (int, float)),
    ("os", ("machine",), "os", str),
    ("os_version", ("machine",), "os_version", str),
    ("architecture", ("machine",), "architecture", str),
    ("memory_bytes", ("machine",), "memory_bytes", int),
    ("fs_type", ("file_system",), "type", str),
    ("fs_source", ("file_system",), "source", str),
    ("fs_size_bytes", ("file_system",), "size_bytes", int),
    ("free_bytes", ("file_system",), "free_bytes", int),
    ("complete", (), "complete", bool),
    ("stopped_by", (), "stopped_by", str),
    ("signal", (), "signal", str),
    ("failure", (), "failure", str),
)


def _refuse_constant(word):
    raise ValueError("%s is not a number seqbench writes" % word)


def _is_number(value, kind=(int, float)):
    """Whether value is a JSON number of this kind (not true or false),
    finite, and where it may be a fraction, within a float's range."""
    if isinstance(value, bool) or not isinstance(value, kind):
        return False
    if isinstance(value, float):
        return math.isfinite(value)
    return kind is int or abs(value) <= sys.float_info.max


def round_rate(rate):
    """A rate to one decimal, an exact half away from zero, as seqbench
    prints it: so that a JSON run is drawn where its text is."""
    return float(Decimal(rate).quantize(Decimal("0.1"),
                                        rounding=ROUND_HALF_UP))


def json_field(doc, where, key, kind, name):
    """doc[where...][key] if it is of kind or null; None when it, or a
    record on the way to it, is missing or null."""
    for part in where:
        doc = doc.get(part)
        if doc is None:
            return None
        if not isinstance(doc, dict):
            raise InputError(name, None, "%s is not an object" % part)
    value = doc.get(key)
    ok = value is None or (_is_number(value, kind)
                           if kind in (int, (int, float))
                           else isinstance(value, kind))
    if not ok:
        raise InputError(name, None, "%s has a wrong type: %s"
                         % (".".join(where + (key,)), show(repr(value))))
    return value


def json_pass(record, k, name):
    """The Pass of the k-th record of a JSON run's "passes"."""
    where = "passes[%d]" % k

    def bad(what):
        return InputError(name, None, "%s: %s" % (where, what))
    if not isinstance(record, dict):
        raise bad("not an object")
    index, direction = k // 2, DIRECTIONS[k % 2]
    if k >= 2 * PASSES:
        raise bad("more than %d passes" % (2 * PASSES))
    chunks, size = record.get("chunks"), record.get("bytes")
    if (record.get("direction"), chunks) != (direction,
                                             CHUNKS_FIRST * 2 ** index):
        raise bad("expected the %s MB %s pass (%d chunks), found %s %s"
                  % (SIZE_LABELS[index], direction, CHUNKS_FIRST * 2 ** index,
                     show(repr(record.get("direction"))), show(repr(chunks))))
    if not _is_number(size, int) or size != chunks * CHUNK_BYTES:
        raise bad("bytes %s is not %d chunks of %d"
                  % (show(repr(size)), chunks, CHUNK_BYTES))
    millis = record.get("elapsed_ms")
    if not _is_number(millis, int) or not 0 <= millis <= MAX_MILLIS:
        raise bad("elapsed_ms out of range: %s" % show(repr(millis)))
    seconds = record.get("seconds")
    if not _is_number(seconds) or abs(seconds * 1000 - millis) > \
            1e-6 * max(1, millis):
        raise bad("seconds %s is not elapsed_ms %d / 1000"
                  % (show(repr(seconds)), millis))
    rate = record.get("rate_mb_s")
    if rate is not None and not _is_number(rate):
        raise bad("rate_mb_s is not a number: %s" % show(repr(rate)))
    if millis == 0 or rate is None:
        if millis != 0 or rate is not None:
            raise bad("rate_mb_s %s does not fit elapsed_ms %d"
                      % (show(repr(rate)), millis))
    else:
        exact = size / BYTES_PER_MB * 1000 / millis
        if abs(rate - exact) > 1e-9 * exact:
            raise bad("rate_mb_s %r does not fit elapsed_ms %d"
                      % (rate, millis))
    fits = record.get("fits_in_memory")
    if fits is not None and not isinstance(fits, bool):
        raise bad("fits_in_memory is not true, false or null")
    out = Pass(index, direction, millis / 1000,
               None if rate is None else round_rate(rate), None,
               millis=millis, fits=fits)
    out.exact_rate = rate
    return out


def parse_json(text, name):
    """Parse a JSON record of a run; raise InputError if it is not one.
    Fields it does not know are left alone; a format it does not know, or a
    newer version of this one, is refused."""
    try:
        doc = json.loads(text, parse_constant=_refuse_constant)
    except json.JSONDecodeError as e:
        raise InputError(name, e.lineno, "not valid JSON: %s" % e.msg)
    except (ValueError, RecursionError) as e:
        # Numbers of more digits than Python reads, NaN, a deep nesting.
        raise InputError(name, None, "not a JSON run of seqbench: %s"
                         % show(str(e) or type(e).__name__))
    if not isinstance(doc, dict) or doc.get("format") != JSON_FORMAT:
        raise InputError(name, None, "not a JSON run of seqbench (its "
                         "\"format\" is not \"%s\")" % JSON_FORMAT)
    version = doc.get("format_version")
    if not _is_number(version, int):
        raise InputError(name, None, "format_version is not a whole number")
    if version > JSON_VERSION:
        digits = str(version)
        raise InputError(name, None, "format_version %s is newer than this "
                         "tool reads (%d)" % (
                             digits if len(digits) <= 20 else
                             digits[:20] + "...", JSON_VERSION))
    no_cache = doc.get("no_cache", False)
    if not isinstance(no_cache, bool):
        raise InputError(name, None, "no_cache is not true or false")
    info = {field: json_field(doc, where, key, kind, name)
            for field, where, key, kind in INFO_FIELDS}
    records = doc.get("passes")
    if not isinstance(records, list):
        raise InputError(name, None, "passes is not a list")
    passes = [json_pass(r, k, name) for k, r in enumerate(records)]
    if not passes:
        raise InputError(name, None, "no passes, nothing to plot")
    messages = [] if info["failure"] is None else \
        [MESSAGE_PREFIX + info["failure"]]
    return Run(name, passes, messages, no_cache=no_cache, info=info)


def parse_any(text, name):
    """A Run from a saved text run or a JSON record, told apart by content:
    a JSON document starts with "{"."""
    if text.lstrip(" \t\r\n").startswith("{"):
        return parse_json(text, name)
    return parse_run(text, name)
