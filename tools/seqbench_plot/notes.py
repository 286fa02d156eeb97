"""The words on the chart: its title, and the note under it that names
what the marks alone do not tell."""

import re

from .errors import format_number, show
from .model import (DIRECTIONS, PASSES, SIZE_LABELS, TOLERANCE_PERCENT,
                    Repeats)

TITLE_MOST = 100             # characters of a title that names every file


def title_for(sources):
    """The chart's title: the files' names (not their paths), or the first
    and last when all of them would be too long a line."""
    # A group's name holds a comma of its own.
    between = "; " if any(isinstance(s, Repeats) for s in sources) else ", "
    title = "seqbench: " + between.join(s.name for s in sources)
    if len(title) > TITLE_MOST and len(sources) > 2:
        runs = sum(len(s.runs) for s in sources)
        title = "seqbench: %s \u2026 %s (%d files)" % (
            sources[0].runs[0].name, sources[-1].runs[-1].name, runs)
    return title


# What the marks mean, first in the note under the chart.
TIMING_NOTE = ("A time of t ms is two truncated millisecond readings apart: "
               "the pass took t-1 to t+1 ms.")
REPEATS_NOTE = ("Repeats: each point is the median rate of the runs, the "
                "box their lowest to highest where every run's pass is known "
                "to \u00b1%d %%, the bar the rates the time of the middle run "
                "allows." % TOLERANCE_PERCENT)
LOG_NOTE = ("The rate axis is logarithmic: equal heights are equal ratios, "
            "and \u00b1%d %% is the same height everywhere."
            % TOLERANCE_PERCENT)
# Items of a long note per line under the chart.
NOTE_ITEMS = 3
# Why a JSON run ended, as its stopped_by says, where the note tells.
STOPPED_BY = {
    "size_limit": None,    # the whole run: nothing to say
    "time_limit": "stopped after a read of 300 s or more",
    "max_size": "stopped at the size limit of --max-size",
    "free_space": "stopped: too little free space for the next pass",
    "signal": "stopped by a signal",
}


def notes_for(sources):
    """Lines of the note under the chart: 0 ms passes, runs cut short, a
    last line cut off, seqbench's error messages, points of repeats that
    fewer runs than all are behind."""
    notes = []
    runs = [r for s in sources for r in s.runs]
    several = len(runs) > 1
    infinite = [(r, p) for r in runs for p in r.passes if p.rate is None]
    if infinite:
        items = ["%s%s MB %s" % (r.name + " " if several else "",
                                 p.size_label, p.direction)
                 for r, p in infinite]
        if len(items) > 4:
            items = items[:4] + ["%d more" % (len(items) - 4)]
        n = len(infinite)
        notes.append("%d pass%s of 0 ms (infinite rate) drawn at the lower "
                     "bound, size / 1 ms: %s"
                     % (n, "" if n == 1 else "es", ", ".join(items)))
    for r in runs:
        prefix = r.name + ": " if several else ""
        if len(r.passes) < 2 * PASSES:
            p = r.passes[-1]
            notes.append("%srun cut short after the %s MB %s (%d of %d %s)"
                         % (prefix, p.size_label, p.direction,
                            len(r.passes), 2 * PASSES,
                            "passes" if r.info else "pass lines"))
        if r.cut is not None:
            notes.append("%slast line cut off part way, left out: %s"
                         % (prefix, show(r.cut)))
        stopped = STOPPED_BY.get(r.info.get("stopped_by"))
        if stopped is not None:
            limit = r.info.get("max_size_mb")
            if r.info["stopped_by"] == "max_size" and limit is not None:
                stopped += " (%s MB)" % format_number(limit)
            name = r.info.get("signal")
            if r.info["stopped_by"] == "signal" and name:
                # A name as the program writes it (SIGINT, CTRL_C_EVENT)
                # plainly, anything else quoted as read.
                stopped = "stopped by %s" % (
                    name if re.fullmatch(r"[A-Z][A-Z0-9_]{0,31}", name) else show(name))
            notes.append(prefix + stopped)
        if r.info.get("complete") is False and not r.messages:
            notes.append(prefix + "the record says the run is not complete")
        for m in r.messages:
            notes.append(prefix + m)
        cache = cache_note(r, prefix)
        if cache is not None:
            notes.append(cache)
    for s in sources:
        fewer = [(p.index, k) for k, d in enumerate(DIRECTIONS)
                 for p in s.points(d) if p.runs is not None]
        if isinstance(s, Repeats) and fewer:
            index, k = min(fewer)
            notes.append("%s: from the %s MB %s on, fewer runs are behind "
                         "the points (their tooltips say how many)"
                         % (s.name, SIZE_LABELS[index], DIRECTIONS[k]))
    return notes


def memory_text(size):
    """A machine's memory in GiB, for a note: 24 GiB, 7.7 GiB."""
    gib = size / 2 ** 30
    if gib >= 10 or gib == int(gib):
        return "%.0f GiB" % gib
    return "%.1f GiB" % gib


def cache_note(run, prefix):
    """The note on a run's passes that fit in memory, or None."""
    cached = [p for p in run.passes if p.cached]
    if not cached:
        return None
    memory = run.info.get("memory_bytes")
    where = "the %s of memory" % memory_text(memory) if memory else "memory"
    sizes = sorted({p.index for p in cached})
    which = SIZE_LABELS[sizes[0]] + " MB" if len(sizes) == 1 else \
        "%s to %s MB" % (SIZE_LABELS[sizes[0]], SIZE_LABELS[sizes[-1]])
    return ("%spasses that fit in %s (%s, ringed) may show the cache's "
            "speed, not the medium's" % (prefix, where, which))


def wrapped(head, items, most=NOTE_ITEMS):
    """Note lines: head and the first items, then the rest, most a line."""
    return ["%s%s" % (head if i == 0 else "  ", ", ".join(items[i:i + most]))
            for i in range(0, len(items), most)]


def beyond_notes(series, scale):
    """Lines of the note giving the figures of the points drawn on the top
    edge, which a picture without tooltips would otherwise lose."""
    items = ["%s %s MB: %s" % (s.label, SIZE_LABELS[p.index], p.figure)
             for s in series for p in s.points if scale.above(p.rate)]
    return wrapped("Above the chart: ", items)
