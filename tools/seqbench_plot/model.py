"""The plain records of runs and what is drawn of them: passes, points,
runs, repeats, and the range of rates a pass's time allows."""

import statistics
from decimal import ROUND_HALF_UP, Decimal

PASSES = 10                 # sizes 100, 200, ..., 51,200 chunks
CHUNKS_FIRST = 100
CHUNKS_PER_MB = 16          # 64 kB chunks, MB = 2**20 bytes
DIRECTIONS = ("write", "read")

# Exact sizes in MB: 6.25, 12.5, ..., 3200.
SIZES = tuple(CHUNKS_FIRST * 2 ** i / CHUNKS_PER_MB for i in range(PASSES))
# The sizes as seqbench prints them: one decimal, halves away from zero.
SIZE_LABELS = tuple(
    str((Decimal(CHUNKS_FIRST * 2 ** i) / CHUNKS_PER_MB)
        .quantize(Decimal("0.1"), rounding=ROUND_HALF_UP))
    for i in range(PASSES))

# A rate is drawn as known when its range is within this many per cent of
# it either way.
TOLERANCE_PERCENT = 10

BYTES_PER_MB = 2 ** 20
CHUNK_BYTES = BYTES_PER_MB // CHUNKS_PER_MB
# Said of a point whose figure may be the cache's, in its tooltip and key.
KEY_CACHED = "the file fit in memory: may be the cache's figure"


def rate_range(size, millis):
    """The rates in MB/s that a pass of size MB shown as millis ms can have
    had, as (low, high); high is None when there is no upper bound.

    The time is two truncated millisecond readings apart, so the pass took
    more than millis-1 and less than millis+1 ms: size / (millis+1 ms) up
    to size / (millis-1 ms).  At 1 ms or less it may have taken next to no
    time, so the rate may be any amount above size / (millis+1 ms)."""
    low = size * 1000 / (millis + 1)
    high = size * 1000 / (millis - 1) if millis > 1 else None
    return low, high


def precise(millis):
    """Whether a pass shown as millis ms has its rate known to within
    TOLERANCE_PERCENT either way.  The range reaches further up than down:
    up to millis / (millis-1) times the rate shown, so from 11 ms on for
    10 %."""
    return millis > 1 and (millis - 1) * TOLERANCE_PERCENT >= 100


class Pass:
    """One pass: size index (0..9), direction, seconds, rate, and where it
    came from (a line number of a text run, None for a JSON one).

    rate is None for a 0 ms pass (printed as inf).  millis is the time as
    seqbench counted it, whole milliseconds; fits is what a JSON run says
    of the file fitting in memory (None: not said)."""

    def __init__(self, index, direction, seconds, rate, line, millis=None,
                 fits=None):
        self.index = index
        self.direction = direction
        self.seconds = seconds
        self.rate = rate
        self.line = line
        self._millis = millis
        self.fits = fits
        self.exact_rate = None  # a JSON run's rate, before rounding
        self.cached = False     # set by the Run: may be the cache's figure

    @property
    def size(self):
        return SIZES[self.index]

    @property
    def size_label(self):
        return SIZE_LABELS[self.index]

    @property
    def chunks(self):
        return CHUNKS_FIRST * 2 ** self.index

    @property
    def millis(self):
        """The time as seqbench counted it, in whole milliseconds."""
        if self._millis is None:
            return round(self.seconds * 1000)
        return self._millis

    @property
    def range(self):
        """(low, high) rate in MB/s; see rate_range."""
        return rate_range(self.size, self.millis)

    @property
    def shown_rate(self):
        """Where the point is drawn: the rate seqbench printed; for a 0 ms
        pass the lower bound of its range; for a rate printed as 0.0 (a pass
        of 125 s or more for 6.25 MB), which no log axis holds, the size
        over the time, the figure before it was rounded."""
        if self.rate is None:
            return self.range[0]
        if self.rate == 0:
            return self.size * 1000 / self.millis
        return self.rate

    @property
    def rate_text(self):
        """The rate as seqbench prints it."""
        return "inf" if self.rate is None else "%.1f" % self.rate

    def __repr__(self):
        return "Pass(%s MB %s, %r MB/s)" % (
            self.size_label, self.direction, self.rate)


class Point:
    """One mark of a series, as drawn: size index, rate (its height), the
    range of rates the clock allows (high None: no upper bound), whether
    that rate is known to TOLERANCE_PERCENT, whether the series' line may
    join it (not at a lower bound), and for repeats the lowest and highest
    rate of the runs, whether every run's pass behind that spread is known
    to TOLERANCE_PERCENT (only then is the spread the medium's, not the
    clock's, and drawn), and how many runs there are behind it."""

    def __init__(self, index, rate, clock, known, joined, title,
                 spread=None, runs=None, spread_known=False, figure=None,
                 cached=False):
        self.index = index
        self.rate = rate
        self.clock = clock
        self.known = known
        self.joined = joined
        self.title = title
        self.spread = spread     # (lowest, highest), or None for one run
        self.runs = runs         # count, or None when all runs are behind it
        self.spread_known = spread is not None and spread_known
        self.figure = figure     # its figures in short, for a note
        self.cached = cached     # may be the cache's, not the medium's

    @property
    def size(self):
        return SIZES[self.index]


def describe_range(low, high):
    """A range of rates in words, for a tooltip."""
    if high is None:
        return "above %.1f MB/s" % low
    return "between %.1f and %.1f MB/s" % (low, high)


def pass_point(p, label):
    """The Point of one pass of one run."""
    title = "%s: %s MB in %.3f s = %s MB/s, %s" % (
        label, p.size_label, p.millis / 1000, p.rate_text,
        describe_range(*p.range))
    if p.rate == 0:
        title += "; drawn at the size over the time"
    if p.cached:
        title += "; " + KEY_CACHED
    return Point(p.index, p.shown_rate, p.range, precise(p.millis),
                 p.rate is not None, title,
                 figure="%s MB/s in %d ms" % (p.rate_text, p.millis),
                 cached=p.cached)


def repeat_point(passes, total, label):
    """The Point of one pass over repeated runs: at the median rate, with the
    lowest and highest rate of the runs, and the clock's range of the middle
    run (of the two middle runs for an even count), so that the spread
    between runs can be set against what the clock alone allows."""
    ordered = sorted(passes, key=lambda p: p.shown_rate)
    n = len(ordered)
    middle = ordered[(n - 1) // 2:n // 2 + 1]
    rates = [p.shown_rate for p in ordered]
    highs = [p.range[1] for p in middle]
    clock = (min(p.range[0] for p in middle),
             None if None in highs else max(highs))
    median = statistics.median(rates)
    title = "%s: %s MB, median %.1f MB/s of %d run%s, lowest %.1f, " \
        "highest %.1f; middle run %s" % (
            label, ordered[0].size_label, median, n, "" if n == 1 else "s",
            rates[0], rates[-1], describe_range(*clock))
    return Point(ordered[0].index, median, clock,
                 all(precise(p.millis) for p in middle),
                 all(p.rate is not None for p in middle), title,
                 spread=(rates[0], rates[-1]),
                 runs=None if n == total else n,
                 spread_known=all(precise(p.millis) for p in ordered),
                 figure="median %.1f MB/s of %d run%s" % (
                     median, n, "" if n == 1 else "s"),
                 cached=any(p.cached for p in passes))


class Run:
    """The parsed output of one seqbench run, text or JSON."""

    def __init__(self, name, passes, messages, cut=None, no_cache=False,
                 info=None):
        self.name = name            # label used on the chart
        self.passes = passes        # list of Pass, in file order
        self.messages = messages    # seqbench's error lines, if saved
        self.cut = cut              # a last line cut short, left out
        self.no_cache = no_cache    # run with --no-cache
        # What a JSON run says of itself (read.INFO_FIELDS); empty for text.
        self.info = info or {}
        for p in passes:
            p.cached = p.fits is True and not no_cache

    @property
    def base_name(self):
        """The run's own name where it has one: its file system type and
        directory, as a JSON run gives them; else None."""
        fs, directory = self.info.get("fs_type"), self.info.get("directory")
        if fs is None or directory is None:
            return None
        return "%s %s" % (fs, directory)

    @property
    def runs(self):
        return [self]

    def series(self, direction):
        return [p for p in self.passes if p.direction == direction]

    def points(self, direction):
        """The Points of one direction, one per pass."""
        label = "%s %s" % (self.name, direction)
        return [pass_point(p, label) for p in self.series(direction)]


class Repeats:
    """Runs repeated on one medium, drawn as one series per direction."""

    def __init__(self, runs):
        self.runs = runs
        between = ", " if len(runs) == 2 else " \u2026 "
        self.name = "%s%s%s (%d runs)" % (runs[0].name, between,
                                           runs[-1].name, len(runs))

    def points(self, direction):
        """One Point per pass that at least one run reached."""
        label = "%s %s" % (self.name, direction)
        by_index = {}
        for r in self.runs:
            for p in r.series(direction):
                by_index.setdefault(p.index, []).append(p)
        return [repeat_point(by_index[i], len(self.runs), label)
                for i in sorted(by_index)]
