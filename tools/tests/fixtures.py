"""What the chart tool's tests share: the runs they draw, the tool run as
a program, and readers of the SVG it writes.  Imported first: it puts
tools/ on the path, where the package is, wherever a test is started."""

import json
import os
import re
import subprocess
import sys

TOOLS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, TOOLS)
from seqbench_plot.model import DIRECTIONS, SIZE_LABELS, SIZES
from seqbench_plot.read import decode, parse_any, parse_run
from seqbench_plot.svg import CHAR_WIDTH, TITLE_CHAR_WIDTH

SCRIPT = os.path.join(TOOLS, "plot")
DATA = os.path.join(TOOLS, "testdata")
SVG = "{http://www.w3.org/2000/svg}"


def fixture(name):
    with open(os.path.join(DATA, name), "rb") as f:
        return decode(f.read())


FULL = fixture("full.txt")
OPEN = "testing local directory\nwriting in 64 kB chunks\n"
W1 = "6.3 MB write in 0.004 s = 1562.5 MB/s"
R1 = "6.3 MB read in 0.002 s = 3125.0 MB/s"
W2 = "12.5 MB write in 0.009 s = 1388.9 MB/s"
DOCS = [parse_run(fixture(os.path.join("..", "..", "docs", n)), n)
        for n in ("run-disk.txt", "run-tmpfs.txt")]


def run_text(millis):
    """seqbench output whose passes took these times, in ms, in order."""
    lines = []
    for k, ms in enumerate(millis):
        size = SIZES[k // 2]
        lines.append("%s MB %s in %.3f s = %s MB/s" % (
            SIZE_LABELS[k // 2], DIRECTIONS[k % 2], ms / 1000,
            "%.1f" % (size * 1000 / ms) if ms else "inf"))
    return OPEN + "\n".join(lines) + "\n"


# An ext4 disk: writes from 1,500 MB/s down to 100 MB/s as the cache fills;
# reads from the page cache, the first in 1 to 3 ms.
EXT4 = parse_run(run_text([4, 1, 9, 1, 21, 2, 56, 3, 167, 12, 500, 25,
                           1600, 55, 5333, 120, 13333, 250, 32000,
                           520]), "ext4.txt")


def figures(run):
    return [(p.size, p.direction, p.seconds, p.rate) for p in run.passes]


def points(root):
    """{series: [(size, rate, x, y)]} from the point marks of an SVG."""
    out = {}
    for g in root.iter(SVG + "g"):
        if g.get("class") != "point":
            continue
        x, y = map(float, re.fullmatch(r"translate\((\S+) (\S+)\)",
                                       g.get("transform")).groups())
        out.setdefault(g.get("data-series"), []).append(
            (float(g.get("data-size")), float(g.get("data-rate")), x, y))
    return out


def texts(root):
    return ["".join(t.itertext()) for t in root.iter(SVG + "text")]


def ranges(root):
    """{(series, size): (x, y of the lower cap, y of the upper end, end)}
    from the range bars of an SVG, read from the drawing itself: the upper
    end is that of the upright, or the tip of an arrow head or chevron
    that joins it; end is how the bar ends (see svg.range_bar).  A bar
    wholly above the chart has no upright: (None, None, None, end)."""
    out = {}
    for g in root.iter(SVG + "g"):
        if g.get("class") != "range":
            continue
        key = (g.get("data-series"), float(g.get("data-size")))
        bar = g.find(SVG + "line")                   # the upright
        if bar is None:
            out[key] = (None, None, None, g.get("data-end"))
            continue
        x, y_low = float(bar.get("x1")), float(bar.get("y1"))
        y_high = float(bar.get("y2"))
        arrow = g.find(SVG + "path")
        if arrow is not None:   # "M left base L tip L right base [Z]"
            _, _, base, _, _, tip = arrow.get("d").split()[:6]
            if float(base) == y_high or arrow.get("fill") == "none":
                y_high = float(tip)
        out[key] = (x, y_low, y_high, g.get("data-end"))
    return out


def mark_of(g):
    """The shape element of a point's or legend's mark group."""
    return next(e for e in g if e.tag in (SVG + "circle", SVG + "rect",
                                          SVG + "polygon"))


def hollow(root):
    """{(series, size): whether the point mark is hollow}."""
    return {(g.get("data-series"), float(g.get("data-size"))):
            mark_of(g).get("fill") == "white"
            for g in root.iter(SVG + "g") if g.get("class") == "point"}


def six_runs(count=6):
    """count synthetic runs of media from a slow stick to tmpfs."""
    runs = []
    for i in range(count):
        write_ms = 250 / 2 ** i          # at 6.25 MB; doubling with size
        runs.append(parse_run(run_text(
            [max(1, round(write_ms * 2 ** (k // 2) / (2 if k % 2 else 1)))
             for k in range(20)]), "medium-%d.txt" % (i + 1)))
    return runs


def text_boxes(root):
    """(text, (x0, y0, x1, y1)) of every text of an SVG, by rough glyph
    widths (those the chart is laid out by) and a line of the font size."""
    out = []

    def walk(node, anchor, size):
        anchor = node.get("text-anchor", anchor)
        size = float(node.get("font-size", size))
        if node.tag == SVG + "text":
            text = "".join(node.itertext())
            per = TITLE_CHAR_WIDTH if node.get("class") == "title" \
                else CHAR_WIDTH * size / 12
            width = per * len(text)
            shift = {"start": 0, "middle": width / 2, "end": width}[anchor]
            if node.get("transform"):      # "translate(x y) rotate(-90)"
                x, y = map(float, re.match(r"translate\((\S+) (\S+)\)",
                                           node.get("transform")).groups())
                out.append((text, (x - 0.8 * size, y - width + shift,
                                   x + 0.2 * size, y + shift)))
            else:
                x, y = float(node.get("x")), float(node.get("y"))
                out.append((text, (x - shift, y - 0.8 * size,
                                   x - shift + width, y + 0.2 * size)))
        for child in node:
            walk(child, anchor, size)
    walk(root, "start", 12)
    return out


def load(name):
    """The Run of a testdata file, text or JSON."""
    return parse_any(fixture(name), name)


def limit_output():
    """In a child: a file-size limit far above any chart or table, so that
    a faulty build cannot fill the disk."""
    import resource
    resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 24, 1 << 24))


def run_tool(args, cwd=TOOLS, stdin=b""):
    """The chart tool run on args, its output bounded by limit_output."""
    return subprocess.run([sys.executable, SCRIPT] + list(args), input=stdin,
                          capture_output=True, cwd=cwd,
                          preexec_fn=limit_output, timeout=60)


def pass_line(k, millis, rate):
    """Pass line k of a run (0: the 6.3 MB write) with these figures."""
    return "%s MB %s in %d.%03d s = %s MB/s" % (
        SIZE_LABELS[k // 2], DIRECTIONS[k % 2], millis // 1000,
        millis % 1000, rate)


def json_run(**changes):
    """full.json as a dict, with changes: key -> value at the top, or
    "passes.K.key" -> value in pass K."""
    doc = json.loads(fixture("full.json"))
    for key, value in changes.items():
        if key.startswith("passes."):
            _, k, field = key.split(".")
            doc["passes"][int(k)][field] = value
        else:
            doc[key] = value
    return json.dumps(doc)


def drawn(root):
    """{(series, size): (rate, x, y)} of an SVG's points, rounded."""
    return {(series, size): (rate, round(x, 2), round(y, 2))
            for series, marks in points(root).items()
            for size, rate, x, y in marks}


