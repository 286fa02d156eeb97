#!/usr/bin/env python3
"""Makes the chart tool one file, as the packages install it: the package
seqbench_plot as a ZIP archive that Python runs, after a line naming the
interpreter, with the package's __main__.py at the top of the archive too.

The same bytes from any checkout of the same sources: the entries in sorted
order, each dated 1980-01-01 00:00 (the earliest time a ZIP entry holds)
with mode 644, the modules' source alone (no __pycache__); the file itself
gets mode 755.  The entries are stored, not compressed: the packages
compress the whole file better than a compressor of each entry would (and
Python reads it without zlib).

usage: make_zipapp.py PACKAGE_DIR OUT INTERPRETER
  e.g. make_zipapp.py tools/seqbench_plot build/seqbench-plot \\
           "/usr/bin/env python3"
"""

import io
import os
import stat
import sys
import zipfile

STAMP = (1980, 1, 1, 0, 0, 0)
ENTRY_MODE = stat.S_IFREG | 0o644
FILE_MODE = 0o755


def archive(package, interpreter):
    """The bytes of the one file: "#!interpreter", then the archive of the
    modules of the folder package."""
    name = os.path.basename(os.path.normpath(package))
    modules = [m for m in os.listdir(package) if m.endswith(".py")]
    # The package's start runs as the archive's; it imports the package
    # by its name.
    entries = sorted([("%s/%s" % (name, m), m) for m in modules]
                     + [("__main__.py", "__main__.py")])
    out = io.BytesIO()
    out.write(b"#!" + interpreter.encode("utf-8") + b"\n")
    with zipfile.ZipFile(out, "w") as zf:
        for entry, module in entries:
            with open(os.path.join(package, module), "rb") as f:
                data = f.read()
            info = zipfile.ZipInfo(entry, date_time=STAMP)
            info.create_system = 3        # Unix: the mode below is read
            info.external_attr = ENTRY_MODE << 16
            info.compress_type = zipfile.ZIP_STORED
            zf.writestr(info, data)
    return out.getvalue()


def main(argv):
    if len(argv) != 3:
        print("usage: make_zipapp.py PACKAGE_DIR OUT INTERPRETER",
              file=sys.stderr)
        return 2
    package, target, interpreter = argv
    data = archive(package, interpreter)
    # A new file renamed over the old one: a build stopped half way leaves
    # no half a program.
    part = target + ".part"
    with open(part, "wb") as f:
        f.write(data)
    os.chmod(part, FILE_MODE)
    os.replace(part, target)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
