"""The command line: which files make which runs and groups, their names
on the chart, and main, which reads them, draws or lists them and writes
the result."""

import argparse
import os
import sys

from .csv_table import csv_text
from .errors import InputError, escape_bytes
from .model import TOLERANCE_PERCENT, Repeats
from .notes import title_for
from .output import output_among, write_output
from .read import decode, parse_any
from .scale import LOG_SPAN
from .svg import MAX_SOURCES, render_svg

PROG = "plot"


def path_names(paths):
    """The file names of paths; where two files share a name, as few of
    the last parts of their paths as tell them apart; "standard input" for
    "-"."""
    def parts(p):
        return ["standard input"] if p == "-" else \
            [q for q in p.replace(os.sep, "/").split("/") if q] or [p]
    split = [parts(p) for p in paths]
    names = []
    for mine in split:
        depth = 1
        while depth < len(mine) and any(
                other != mine and other[-depth:] == mine[-depth:]
                for other in split):
            depth += 1
        names.append("/".join(mine[-depth:]))
    return names


def numbered(names):
    """names with a count after each one that came before: a, a (2)."""
    seen = {}
    out = []
    for n in names:
        seen[n] = seen.get(n, 0) + 1
        out.append(n if seen[n] == 1 else "%s (%d)" % (n, seen[n]))
    return out


def labels_for(paths):
    """Series names: path_names, and a count where nothing tells two
    apart (one file named twice)."""
    return numbered(path_names(paths))


def run_names(paths, runs):
    """The chart's name of each run read from paths: its file system type
    and directory where a JSON run gives them, else its path_names (among
    the runs named so); "(no cache)" after a run made with --no-cache; a
    count where two are still the same."""
    unnamed = [path for path, r in zip(paths, runs) if r.base_name is None]
    by_path = iter(path_names(unnamed))
    names = [r.base_name if r.base_name is not None else next(by_path)
             for r in runs]
    return numbered([n + (" (no cache)" if r.no_cache else "")
                     for n, r in zip(names, runs)])


def read_run(path, label, prog):
    """The Run in the file at path ("-": standard input), or None after
    telling on standard error why there is none."""
    shown = escape_bytes("standard input" if path == "-" else path)
    try:
        if path == "-":
            data = sys.stdin.buffer.read()
        else:
            with open(path, "rb") as f:
                data = f.read()
        return parse_any(decode(data), label)
    except OSError as e:
        print("%s: %s: %s" % (prog, shown, e.strerror or e), file=sys.stderr)
    except InputError as e:
        # Name the file as given, even when the chart uses a short name.
        print("%s: %s: %s" % (prog, InputError.where(shown, e.line),
                              e.what), file=sys.stderr)
    return None


def main(argv=None):
    # Installed as seqbench-plot, the messages say so.
    prog = os.path.basename(sys.argv[0]) or PROG
    parser = argparse.ArgumentParser(
        prog=prog, description="Draw seqbench output as an SVG chart: "
        "rate against file size, a series per direction and run.  The rate "
        "axis is set by the passes whose rate is known to \u00b1%d %% (%d ms "
        "or more), on a log scale when those rates span more than a factor "
        "of %d; a point of a shorter pass above it sits on the top edge.  Up "
        "to %d runs or groups of repeats (%d series) go on one chart, each "
        "with a colour and mark of its own; a note names any left out."
        % (TOLERANCE_PERCENT, 1 + 100 // TOLERANCE_PERCENT, LOG_SPAN,
           MAX_SOURCES, 2 * MAX_SOURCES),
        epilog="Several groups of repeats go on one chart with one --repeats "
        "each: %(prog)s -o c.svg --repeats usb-1.txt usb-2.txt usb-3.txt "
        "--repeats disk-1.txt disk-2.txt.  Single runs come before the "
        "first --repeats: the files after one belong to it.")
    parser.add_argument("-o", metavar="FILE", dest="output",
                        help="write the SVG (or CSV) to FILE (default: "
                        "standard output): in place when FILE is a device, "
                        "a FIFO, a symbolic link or a file with other hard "
                        "links, else through a new file renamed over it; "
                        "never one of the inputs")
    parser.add_argument("--csv", action="store_true",
                        help="write a CSV table of every pass of every run "
                        "instead of a chart")
    parser.add_argument("files", nargs="*", metavar="run.txt",
                        help='saved seqbench output, text or JSON ("-" or '
                        "none: standard input)")
    parser.add_argument("--repeats", nargs="+", action="append", default=[],
                        metavar="run.txt",
                        help="runs repeated on one medium (two or more): "
                        "drawn as the median at each pass, with a box from "
                        "the lowest to the highest rate of the runs where "
                        "every run's rate is known to \u00b1%d %%%%"
                        % TOLERANCE_PERCENT)   # argparse expands % again
    args = parser.parse_args(argv)
    # (whether repeats, paths): single runs first, then the groups.
    groups = [(False, [p]) for p in args.files] + \
        [(True, g) for g in args.repeats]
    if not groups:
        groups = [(False, ["-"])]
    paths = [p for _, g in groups for p in g]
    if paths.count("-") > 1:
        parser.error("standard input named more than once")
    if any(len(g) < 2 for g in args.repeats):
        parser.error("--repeats needs two runs or more")

    clash = output_among(args.output, paths)
    if clash is not None:
        print("%s: %s: is the input %s, not written over" % (
            prog, escape_bytes(args.output),
            "standard input" if clash == "-" else escape_bytes(clash)),
            file=sys.stderr)
        return 2

    labels = iter(labels_for(paths))
    runs = []
    for path in paths:
        run = read_run(path, next(labels), prog)
        if run is None:
            return 1
        runs.append(run)
    for run, name in zip(runs, run_names(paths, runs)):
        run.name = name

    if args.csv:
        text = csv_text(paths, runs)
    else:
        given = iter(runs)
        sources = []
        for repeats, group in groups:
            members = [next(given) for _ in group]
            sources.append(Repeats(members) if repeats else members[0])
        text = render_svg(sources, title_for(sources))
    try:
        write_output(args.output, text.encode("utf-8", "replace"))
    except OSError as e:
        print("%s: %s: %s" % (prog, escape_bytes(args.output or
                                                 "standard output"),
                              e.strerror or e), file=sys.stderr)
        return 1
    return 0
