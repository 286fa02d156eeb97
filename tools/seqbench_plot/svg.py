"""The SVG: the marks of each series, the axes, the legend and its key,
the notes, and the whole document."""

import re
from xml.sax.saxutils import escape

from .errors import escape_bytes, format_number
from .model import DIRECTIONS, KEY_CACHED, TOLERANCE_PERCENT, Repeats
from .notes import (LOG_NOTE, REPEATS_NOTE, TIMING_NOTE, beyond_notes,
                    notes_for)
from .scale import make_scale

# Okabe and Ito's colours that read on white (a contrast of 3:1 or more;
# their orange, sky blue and yellow fall short), and a violet: under
# simulated protanopia, deuteranopia and tritanopia every pair stays apart.
# Each run or group of repeats has a colour and a mark of its own, each
# direction a line of its own, so that up to twelve series each have a
# look no other has.
COLOURS = ("#0072B2", "#D55E00", "#009E73", "#CC79A7", "#000000", "#7733DD")
MARKS = ("circle", "square", "diamond", "triangle", "nabla", "cross")
DASHES = {"write": None, "read": "6 3"}
MAX_SOURCES = len(COLOURS)
FONT = 'font-family="DejaVu Sans, Helvetica, Arial, sans-serif"'
CHAR_WIDTH = 7.5             # rough widths of a 12 px character and
TITLE_CHAR_WIDTH = 10.0      # of a bold 15 px one, kept on the wide side
_XML_BAD = re.compile("[^\t\n\r\x20-\ud7ff\ue000-\ufffd\U00010000-\U0010ffff]")


def clean(text):
    """Text safe to put in XML: bytes that were not text escaped as \\xNN,
    other characters XML 1.0 forbids (control characters) replaced."""
    return escape(_XML_BAD.sub("\ufffd", escape_bytes(text)),
                  {'"': "&quot;"})


def fmt(value):
    return "%.2f" % value


class Series:
    """One line of the chart: its label, direction, look and Points."""

    def __init__(self, label, direction, colour, mark, points):
        self.label = label
        self.direction = direction
        self.colour = colour
        self.mark = mark
        self.dash = DASHES[direction]
        self.points = points


def series_list(sources):
    """The Series of each source, in legend order; sources past
    MAX_SOURCES are left for a note (see render_svg), never given a look
    that another series has."""
    return [Series("%s %s" % (s.name, d), d, COLOURS[i], MARKS[i],
                   s.points(d))
            for i, s in enumerate(sources[:MAX_SOURCES]) for d in DIRECTIONS]


def _polygon(points, paint):
    return '<polygon points="%s" %s/>' % (
        " ".join("%s,%s" % (fmt(x), fmt(y)) for x, y in points), paint)


def marker(kind, colour, hollow=False):
    """A point mark around 0 0: filled, or hollow for a rate not known to
    TOLERANCE_PERCENT."""
    if hollow:
        paint = 'fill="white" stroke="%s" stroke-width="1.5"' % colour
    else:
        paint = 'fill="%s"' % colour
    if kind == "circle":
        return '<circle r="4" %s/>' % paint
    if kind == "square":
        return '<rect x="-3.5" y="-3.5" width="7" height="7" %s/>' % paint
    if kind == "diamond":
        return _polygon([(0, -5), (5, 0), (0, 5), (-5, 0)], paint)
    if kind == "triangle":
        return _polygon([(0, -5), (4.8, 3.5), (-4.8, 3.5)], paint)
    if kind == "nabla":
        return _polygon([(0, 5), (4.8, -3.5), (-4.8, -3.5)], paint)
    a, b = 1.8, 5      # a cross: arms 2a wide, reaching b from the centre
    return _polygon([(-a, -b), (a, -b), (a, -a), (b, -a), (b, a), (a, a),
                     (a, b), (-a, b), (-a, a), (-b, a), (-b, -a), (-a, -a)],
                    paint)


ARROW = 8           # height of the arrow head of a range open upwards
CAP = 3             # half the width of the cap at a bound
DODGE = 9           # sideways between the series' points at one size
DODGE_SPREAD = 36   # at most between the outer points at one size
BOX = 5             # half the width of the box of the spread of repeats
# Repeats' boxes need more room sideways than a bar does.
DODGE_BOXES, DODGE_BOXES_SPREAD = 2 * BOX + 2, 36


def range_bar(x, y_low, y_high, y_top, colour, end="cap"):
    """A rate range at x from y_low up, with a cap at y_low and, by end:
    "cap", a cap at y_high; "open" (no upper bound), an arrow head at
    y_top; "cut" (a bound above the chart), a chevron at y_top; "mark" (a
    point beyond the chart), nothing, the point's mark being there."""
    top = y_high if end == "cap" else y_top
    stem = top + ARROW if end == "open" else top
    out = ['<line x1="%s" y1="%s" x2="%s" y2="%s"/>'
           % (fmt(x), fmt(y_low), fmt(x), fmt(stem))]
    for y in (y_low, y_high) if end == "cap" else (y_low,):
        out.append('<line x1="%s" y1="%s" x2="%s" y2="%s"/>'
                   % (fmt(x - CAP), fmt(y), fmt(x + CAP), fmt(y)))
    if end == "open":
        out.append('<path d="M %s %s L %s %s L %s %s Z" fill="%s" '
                   'stroke="none"/>' % (fmt(x - CAP), fmt(top + ARROW),
                                        fmt(x), fmt(top), fmt(x + CAP),
                                        fmt(top + ARROW), colour))
    elif end == "cut":
        out.append('<path d="M %s %s L %s %s L %s %s" fill="none"/>'
                   % (fmt(x - CAP - 1), fmt(top + ARROW / 2 + 1), fmt(x),
                      fmt(top), fmt(x + CAP + 1), fmt(top + ARROW / 2 + 1)))
    return "".join(out)


def spread_box(x, y_low, y_high, colour):
    """The spread of repeated runs at x: a shaded box from y_low up to
    y_high, wider than a range bar and without its caps."""
    return ('<rect x="%s" y="%s" width="%s" height="%s" fill="%s" '
            'fill-opacity="0.25" stroke="%s" stroke-width="1"/>'
            % (fmt(x - BOX), fmt(y_high), fmt(2 * BOX), fmt(y_low - y_high),
               colour, colour))


def dodges(count, repeats=False):
    """Sideways shifts in px of the points of count series, so that equal
    rates and ranges (and repeats' boxes) at one size stay apart."""
    most, spread = (DODGE_BOXES, DODGE_BOXES_SPREAD) if repeats \
        else (DODGE, DODGE_SPREAD)
    spacing = min(most, spread / max(1, count - 1))
    return [(i - (count - 1) / 2) * spacing for i in range(count)]


# What the marks mean, in the key under the series in the legend.
KEY_RANGE = "range of rates the time allows"
KEY_OPEN = "range with no upper bound (a pass of 1 ms or less)"
KEY_CUT = "range goes on above the chart"
KEY_BEYOND = "rate above the chart, not known to \u00b1%d %% " \
    "(figures below)" % TOLERANCE_PERCENT
KEY_HOLLOW = "rate not known to \u00b1%d %%" % TOLERANCE_PERCENT
KEY_SPREAD = "lowest to highest of the runs"
RING = 8.5          # radius of the ring around a point of a cached pass


def cached_ring():
    """The ring around the mark of a point whose figure may be the
    cache's."""
    return ('<circle class="cached" r="%s" fill="none" stroke="#777" '
            'stroke-width="1.2" stroke-dasharray="2.5 1.5"/>' % RING)


def bar_end(p, scale):
    """How the range bar of p ends: see range_bar."""
    if scale.above(p.rate):
        return "mark"
    if not scale.beyond(p.clock[1]):
        return "cap"
    return "open" if p.clock[1] is None else "cut"


def key_for(points, scale):
    """(kind, text) of each mark these points show, in key order: only what
    the chart holds."""
    ends = {bar_end(p, scale) for p in points}
    key = [("range", KEY_RANGE)]
    if "open" in ends:
        key.append(("open", KEY_OPEN))
    if "cut" in ends:
        key.append(("cut", KEY_CUT))
    if "mark" in ends:
        key.append(("beyond", KEY_BEYOND))
    if any(not p.known and not scale.above(p.rate) for p in points):
        key.append(("hollow", KEY_HOLLOW))
    if any(p.spread_known for p in points):
        key.append(("spread", KEY_SPREAD))
    if any(p.cached for p in points):
        key.append(("cached", KEY_CACHED))
    return key


def key_glyph(kind, x, y, colour):
    """The mark of one key entry, centred on x, y."""
    if kind == "range":
        return range_bar(x, y + 8, y - 8, 0, colour)
    if kind in ("open", "cut"):
        return range_bar(x, y + 8, None, y - 9, colour, end=kind)
    if kind == "beyond":
        # The mark on a piece of the chart's top edge.
        return ('<line x1="%s" y1="%s" x2="%s" y2="%s" stroke="#000" '
                'stroke-width="1"/><line x1="%s" y1="%s" x2="%s" y2="%s"/>'
                '<g transform="translate(%s %s)">%s</g>'
                % (fmt(x - 9), fmt(y - 2), fmt(x + 9), fmt(y - 2),
                   fmt(x), fmt(y + 8), fmt(x), fmt(y - 2),
                   fmt(x), fmt(y - 2), marker("circle", colour, hollow=True)))
    if kind == "hollow":
        return '<g transform="translate(%s %s)">%s</g>' % (
            fmt(x), fmt(y), marker("circle", colour, hollow=True))
    if kind == "cached":
        return '<g transform="translate(%s %s)">%s%s</g>' % (
            fmt(x), fmt(y), cached_ring(), marker("circle", colour))
    return spread_box(x, y + 8, y - 8, colour)


def chart_notes(sources, left_out, series, scale):
    """Every line of the note under the chart, in order."""
    repeats = any(isinstance(s, Repeats) for s in sources)
    notes = [TIMING_NOTE] + ([LOG_NOTE] if scale.log else []) \
        + ([REPEATS_NOTE] if repeats else []) + notes_for(sources) \
        + beyond_notes(series, scale)
    if left_out:
        names = [r.name for s in left_out for r in s.runs]
        notes.append("%d more file%s left out: a look of its own for each "
                     "series goes to %d series (%d runs or groups): %s"
                     % (len(names), "" if len(names) == 1 else "s",
                        2 * MAX_SOURCES, MAX_SOURCES,
                        ", ".join(names[:4] + (["\u2026"] if len(names) > 4
                                               else []))))
    return notes


def svg_axes(scale):
    """The grid, the frame, the ticks and their figures, the axis labels."""
    left, right, top, bottom = scale.left, scale.right, scale.top, scale.bottom
    out = ['<g class="axes" stroke="#000" stroke-width="1">']
    add = out.append
    for v in scale.yticks:
        y = scale.y(v)
        if top < y < bottom:
            add('<line x1="%s" y1="%s" x2="%s" y2="%s" stroke="#ddd"/>'
                % (fmt(left), fmt(y), fmt(right), fmt(y)))
    for s in scale.xticks:
        x = fmt(scale.x(s))
        add('<line x1="%s" y1="%s" x2="%s" y2="%s" stroke="#eee"/>'
            % (x, fmt(top), x, fmt(bottom)))
    add('<rect class="frame" x="%s" y="%s" width="%s" height="%s" '
        'fill="none"/>'
        % (fmt(left), fmt(top), fmt(right - left), fmt(bottom - top)))
    for s in scale.xticks:
        x = fmt(scale.x(s))
        add('<line x1="%s" y1="%s" x2="%s" y2="%s"/>'
            % (x, fmt(bottom), x, fmt(bottom + 5)))
    for v in scale.yticks:
        y = fmt(scale.y(v))
        add('<line x1="%s" y1="%s" x2="%s" y2="%s"/>'
            % (fmt(left - 5), y, fmt(left), y))
    add('</g>')
    add('<g class="xticks" text-anchor="middle">')
    for s in scale.xticks:
        add('<text x="%s" y="%s">%s</text>'
            % (fmt(scale.x(s)), fmt(bottom + 19), format_number(s)))
    add('</g>')
    add('<g class="yticks" text-anchor="end">')
    for v in scale.yticks:
        add('<text x="%s" y="%s">%s</text>'
            % (fmt(left - 8), fmt(scale.y(v) + 4), format_number(v)))
    add('</g>')
    add('<text class="xlabel" x="%s" y="%s" text-anchor="middle">file size '
        '(MB, log scale; MB = 2^20 bytes)</text>'
        % (fmt((left + right) / 2), fmt(bottom + 40)))
    add('<text class="ylabel" transform="translate(%s %s) rotate(-90)" '
        'text-anchor="middle">rate (MB/s%s)</text>'
        % (fmt(left - 55), fmt((top + bottom) / 2),
           ", log scale" if scale.log else ""))
    return out


def svg_spreads(s, dx, scale):
    """The boxes of the spread of repeats of one series."""
    return ['<g class="spread" data-series="%s" data-size="%s" '
            'data-min="%s" data-max="%s">%s</g>'
            % (clean(s.label), format_number(p.size),
               format_number(p.spread[0]), format_number(p.spread[1]),
               spread_box(scale.x(p.size) + dx, scale.y(p.spread[0]),
                          scale.y(p.spread[1]), s.colour))
            for p in s.points if p.spread_known]


def svg_line(s, dx, scale):
    """The line through one series' points, broken at a lower bound (which
    has no rate to join), at a point beyond the chart, and where a pass is
    missing; none where no two points join."""
    segments, current, previous = [], [], None
    for p in s.points:
        joined = p.joined and not scale.above(p.rate)
        if not joined or (previous is not None and p.index != previous + 1):
            if len(current) > 1:
                segments.append(current)
            current = []
        if joined:
            current.append("%s %s" % (fmt(scale.x(p.size) + dx),
                                      fmt(scale.y(p.rate))))
        previous = p.index
    if len(current) > 1:
        segments.append(current)
    if not segments:
        return []
    d = " ".join("M " + " L ".join(seg) for seg in segments)
    dash = ' stroke-dasharray="%s"' % s.dash if s.dash else ""
    return ['<path class="line" data-series="%s" d="%s" fill="none" '
            'stroke="%s" stroke-width="2"%s/>'
            % (clean(s.label), d, s.colour, dash)]


def svg_ranges(s, dx, scale):
    """The range bars of one series' points."""
    out = []
    for p in s.points:
        low, high = p.clock
        end = bar_end(p, scale)
        bar = ""
        if not scale.above(low):
            bar = range_bar(scale.x(p.size) + dx, scale.y(low),
                            scale.y(high) if end == "cap" else None,
                            scale.top, s.colour, end)
        out.append('<g class="range" data-series="%s" data-size="%s" '
                   'data-low="%s" data-high="%s" data-end="%s" stroke="%s" '
                   'stroke-width="1.5">%s</g>'
                   % (clean(s.label), format_number(p.size),
                      format_number(low),
                      "inf" if high is None else format_number(high), end,
                      s.colour, bar))
    return out


def svg_points(s, dx, scale):
    """The marks of one series' points: at their rate, or on the top edge
    when that is above the chart."""
    out = []
    for p in s.points:
        beyond = scale.above(p.rate)
        extra = ""
        if p.spread is not None:
            extra = ' data-min="%s" data-max="%s"' % (
                format_number(p.spread[0]), format_number(p.spread[1]))
        if p.runs is not None:
            extra += ' data-runs="%d"' % p.runs
        if beyond:
            extra += ' data-beyond="1"'
        out.append('<g class="point" data-series="%s" data-size="%s" '
                   'data-rate="%s"%s transform="translate(%s %s)">'
                   '<title>%s</title>%s</g>'
                   % (clean(s.label), format_number(p.size),
                      format_number(p.rate), extra,
                      fmt(scale.x(p.size) + dx),
                      fmt(scale.top if beyond else scale.y(p.rate)),
                      clean(p.title + ("; above the chart" if beyond
                                       else "")),
                      (cached_ring() if p.cached else "")
                      + marker(s.mark, s.colour, hollow=not p.known)))
    return out


def svg_legend(series, legend, legend_y, key, key_y, lx):
    """The legend right of the plot: a row per series, then the key."""
    out = ['<g class="legend">']
    add = out.append
    for s, text, y in zip(series, legend, legend_y):
        dash = ' stroke-dasharray="%s"' % s.dash if s.dash else ""
        add('<line x1="%s" y1="%s" x2="%s" y2="%s" stroke="%s" '
            'stroke-width="2"%s/>' % (fmt(lx), fmt(y), fmt(lx + 24), fmt(y),
                                      s.colour, dash))
        add('<g transform="translate(%s %s)">%s</g>'
            % (fmt(lx + 12), fmt(y), marker(s.mark, s.colour)))
        add('<text x="%s" y="%s">%s</text>'
            % (fmt(lx + 32), fmt(y + 4), clean(text)))
    grey = "#555"
    add('<g class="key" fill="%s">' % grey)
    for y, (kind, text) in zip(key_y, key):
        add('<g data-key="%s" stroke="%s" stroke-width="1.5">%s</g>'
            % (kind, grey, key_glyph(kind, lx + 12, y, grey)))
        add('<text x="%s" y="%s">%s</text>'
            % (fmt(lx + 32), fmt(y + 4), clean(text)))
    add('</g>')
    add('</g>')
    return out


def render_svg(sources, title):
    """The whole SVG document for these Runs and Repeats, as text."""
    left_out = sources[MAX_SOURCES:]
    sources = sources[:MAX_SOURCES]
    series = series_list(sources)
    points = [p for s in series for p in s.points]
    legend = [s.label + ("" if s.points else " (no points)") for s in series]
    scale = make_scale(sources)
    key = key_for(points, scale)
    notes = chart_notes(sources, left_out, series, scale)
    # The legend: a row per series, then a row per mark in the key.
    legend_y = [scale.top + 10 + 20 * i for i in range(len(series))]
    key_y = [legend_y[-1] + 32 + 20 * i for i in range(len(key))]
    notes_y = max(scale.bottom + 65, key_y[-1] + 30)
    width = max(scale.right + 30 + 32 + CHAR_WIDTH * max(
                    map(len, legend + [text for _, text in key])),
                scale.left + TITLE_CHAR_WIDTH * len(title),
                scale.left + CHAR_WIDTH * max(map(len, notes)))
    width += 20
    height = notes_y + 5 + 18 * len(notes)
    out = ['<?xml version="1.0" encoding="UTF-8"?>',
           '<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" '
           'viewBox="0 0 %d %d" %s font-size="12">'
           % (width, height, width, height, FONT),
           '<title>%s</title>' % clean(title),
           '<rect width="100%" height="100%" fill="white"/>',
           '<text class="title" x="%s" y="28" font-size="15" '
           'font-weight="bold">%s</text>' % (fmt(scale.left), clean(title))]
    out += svg_axes(scale)
    # The series: the boxes of repeats' spread at the back, then the
    # lines, the ranges, and the points on top.
    shifts = dodges(len(series), any(isinstance(s, Repeats)
                                     for s in sources))
    for layer in (svg_spreads, svg_line, svg_ranges, svg_points):
        for s, dx in zip(series, shifts):
            out += layer(s, dx, scale)
    out += svg_legend(series, legend, legend_y, key, key_y, scale.right + 30)
    out.append('<g class="note" fill="#333">')
    out += ['<text x="%s" y="%s">%s</text>'
            % (fmt(scale.left), fmt(notes_y + 18 * i), clean(n))
            for i, n in enumerate(notes)]
    out.append('</g>')
    out.append('</svg>')
    return "\n".join(out) + "\n"
