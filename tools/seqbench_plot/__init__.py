"""seqbench-plot: draw seqbench's output as an SVG chart, or list it as a CSV
table.

usage: plot [-o chart.svg] [run.txt ...] [--repeats run.txt run.txt ...]...
       plot --csv [-o passes.csv] run.txt ...

Reads one or more saved outputs of seqbench (standard input when no file is
named, or for "-"), its text or the JSON record of --json, told apart by
the first character, and draws the rate in MB/s against the file size in MB
(log2 axis), one write and one read series per output.  The files after
--repeats are runs repeated on one medium, drawn as one series per
direction: the median rate of the runs at each pass, with their spread.
Each run or group has a colour and a mark of its own, each direction a
line of its own; up to six runs or groups (twelve series) go on a chart,
and a note names any left out.  Without -o the SVG goes to standard
output.  On bad input nothing is written and the exit status is 1.  -o
writes a regular file through a new file renamed over it, anything else
(a device, a FIFO, a symbolic link's target, a file with other hard
links) in place, and refuses a file that is one of the inputs (status 2).

Each time seqbench prints is the difference of two readings of a clock
that counts whole milliseconds, so a pass shown as t ms took more than t-1
and less than t+1 ms.  Every point is drawn with the range of rates that
allows; at 1 ms or less the range has no upper bound, and a pass of 0 ms
(printed as an infinite rate) is drawn at its lower bound.  The rate axis
is set by the passes whose rate is known to within TOLERANCE_PERCENT (11 ms
or more): linear from 0, or logarithmic when their rates span more than
LOG_SPAN.  A shorter pass's point above it is drawn on the top edge, a
range that reaches beyond it ends there in an arrow (no upper bound) or a
chevron (a bound above the chart).

The work is split by stage, a module each, each importing only the ones
on the floors below it (the CSV is written from the same records as the
chart, and knows nothing of drawing):
  errors     InputError, and quoting and figures for messages and labels
  model      Pass, Point, Run, Repeats; rate_range: the rates a time allows
  read       decode, parse_run (text), parse_json, parse_any (either)
  scale      make_scale: figures -> chart coordinates and ticks
  notes      title_for, notes_for: the words on the chart
  svg        render_svg: Runs and Repeats -> SVG text
  csv_table  csv_text: Runs -> CSV text
  output     write_output, output_among: -o, never over an input
  cli        labels_for, run_names: the names of runs; main
tools/plot starts main in a checkout; tools/make_zipapp.py makes the
package one file, seqbench-plot, for the packages.
"""
