"""python3 -m seqbench_plot; also the start of the one-file seqbench-plot."""

import sys

from seqbench_plot.cli import main

sys.exit(main())
