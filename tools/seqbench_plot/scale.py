"""The scale: file sizes and rates into chart coordinates, and the ticks of
the axes."""

import math

from .model import DIRECTIONS, SIZES


def nice_step(top, most=8):
    """The smallest step of 1, 2 or 5 times a power of ten that covers 0..top
    in at most `most` steps."""
    if top <= 0:
        return 1.0
    magnitude = 10.0 ** math.floor(math.log10(top / most))
    for factor in (1, 2, 5, 10):
        step = factor * magnitude
        if step * most >= top * (1 - 1e-12):
            return step
    return 10 * magnitude  # not reached


def tidy(value):
    """value without the binary noise of its making (0.30000000000000004),
    to twelve figures: at any size, so that a tick of a very slow run
    (1e-15 MB/s) is not rounded to 0."""
    return float("%.12g" % value)


def y_ticks(top):
    """Round tick values from 0 up to the first tick at or above top
    (at least one step above 0)."""
    step = nice_step(top)
    count = max(1, math.ceil(top / step - 1e-9))
    return [tidy(i * step) for i in range(count + 1)]


class Scale:
    """Maps sizes (MB, log2) and rates (MB/s) to SVG coordinates inside the
    box left..right, top..bottom.  The smallest and largest sizes sit a
    half a doubling in from the sides, room for the marks of a dozen
    series dodged sideways (see svg.dodges).  Rates run from ymin at the
    bottom to ymax at the top: linearly from 0, or on a log axis."""

    PAD = 1 / 2

    def __init__(self, left, right, top, bottom, yticks, ymin=0.0,
                 ymax=None, log=False):
        self.left, self.right, self.top, self.bottom = left, right, top, bottom
        self.xticks = list(SIZES)
        self.yticks = yticks
        self.log = log
        self.ymin = ymin
        self.ymax = yticks[-1] if ymax is None else ymax
        self._lo = math.log2(SIZES[0]) - self.PAD
        self._hi = math.log2(SIZES[-1]) + self.PAD

    def x(self, size):
        t = (math.log2(size) - self._lo) / (self._hi - self._lo)
        return self.left + t * (self.right - self.left)

    def y(self, rate):
        if self.log:
            t = math.log(rate / self.ymin) / math.log(self.ymax / self.ymin)
        else:
            t = (rate - self.ymin) / (self.ymax - self.ymin)
        return self.bottom - t * (self.bottom - self.top)

    def beyond(self, high):
        """Whether a range ending at high (None: no end) reaches past the
        top, and so is drawn up to the top edge."""
        return high is None or high > self.ymax

    def above(self, rate):
        """Whether a point at rate lies above the axis, and so is drawn on
        the top edge as beyond the chart."""
        return rate > self.ymax


# Room above the highest known figure on a linear axis, so that an arrow
# head at the top (ARROW px of a 320 px plot, 2.5 %) stays clear of it.
HEADROOM = 1.05
# A linear axis from 0 puts a series at a tenth of the top of the chart a
# tenth of the way up.  Beyond this factor between the lowest and the
# highest known rate the axis is logarithmic, so that a slow medium's
# writes beside fast reads keep the room of the others.
LOG_SPAN = 5
# Room on a log axis, in px, above the highest known figure (the arrow
# heads and the marks of points beyond the chart) and below the lowest mark.
LOG_TOP_ROOM = 18
LOG_BOTTOM_ROOM = 32


def known_figures(points):
    """The rates the axis is set by: every rate, range and drawn spread of
    the points whose rate is known to TOLERANCE_PERCENT.  The points of
    shorter passes may lie far higher (a pass of 1 ms: any rate above
    size / 2 ms), a spread of them is the clock's, and either would squeeze
    the known points into the bottom of the chart.  With no known point at
    all, the rates and lower bounds of every point."""
    known = [p for p in points if p.known]
    if not known:
        return [v for p in points for v in (p.rate, p.clock[0])]
    out = []
    for p in known:
        out += [p.rate, p.clock[0], p.clock[1]]
        if p.spread_known:
            out += list(p.spread)
    return out


def is_log(points):
    """Whether the known rates span more than LOG_SPAN."""
    rates = [p.rate for p in points if p.known] or \
        [p.rate for p in points]
    return bool(rates) and max(rates) > LOG_SPAN * min(rates)


def rate_top(points):
    """The rate a linear axis has to reach: known_figures, with HEADROOM."""
    return max(known_figures(points), default=0.0) * HEADROOM


def log_ticks(ymin, ymax, most=9):
    """Tick values on a log axis from ymin to ymax: 1, 2 and 5 times the
    powers of ten, or the powers of ten alone where those are too many."""
    first = math.floor(math.log10(ymin))
    last = math.ceil(math.log10(ymax))
    for factors in ((1, 2, 5), (1,)):
        ticks = [tidy(f * 10.0 ** e) for e in range(first, last + 1)
                 for f in factors if ymin <= f * 10.0 ** e <= ymax]
        if len(ticks) <= most:
            break
    return ticks


def all_points(sources):
    return [p for s in sources for d in DIRECTIONS for p in s.points(d)]


def make_scale(sources, left=80.0, right=760.0, top=50.0, bottom=370.0):
    """The scale for these Runs and Repeats: all ten sizes across; rates
    from 0 up to a round value at or above rate_top, or, when is_log, on a
    log axis from below the lowest mark up to the highest known figure."""
    points = all_points(sources)
    if not is_log(points):
        return Scale(left, right, top, bottom, y_ticks(rate_top(points)))
    hi = max(known_figures(points))
    # Every mark drawn inside the chart and every lower cap of a range.
    lo = min([p.rate for p in points] + [p.clock[0] for p in points]
             + [v for p in points if p.spread_known for v in p.spread])
    span = math.log(hi / lo)
    inner = bottom - top - LOG_TOP_ROOM - LOG_BOTTOM_ROOM
    ymax = hi * math.exp(span * LOG_TOP_ROOM / inner)
    ymin = lo / math.exp(span * LOG_BOTTOM_ROOM / inner)
    return Scale(left, right, top, bottom, log_ticks(ymin, ymax), ymin=ymin,
                 ymax=ymax, log=True)
