#!/usr/bin/env python3
"""Checks that the program's --help and its manual name the same options.

Usage: help_test.py --program PATH [--runner=WORD ...] --manual FILE

FILE is the manual page (man/seqbench.1), whose OPTIONS section must list
exactly the options of --help, or the Windows README.txt, which must name
every option of --help.
"""
import argparse
import re
import subprocess
import sys


def help_options(usage):
    """The options of the usage's option lines ("  -h, --help  show ...",
    "      --json FILE  also ...")."""
    options = set()
    for line in usage.splitlines():
        # An option's value, such as SIZE, is in capitals after it.
        match = re.match(r"^\s+((?:[-/][-\w?]*,?\s)+)(?:[A-Z]+\s)?\s", line + " ")
        if match:
            options.update(word.rstrip(",") for word in match.group(1).split())
    return options


def manual_options(roff):
    """The options of the .TP items of the OPTIONS section, "--" left out."""
    section = re.search(r"^\.SH OPTIONS\n(.*?)^\.SH ", roff, re.S | re.M)
    if not section:
        sys.exit("help_test.py: the manual has no OPTIONS section")
    options = set()
    for tag in re.findall(r"^\.TP\n(.*)$", section.group(1), re.M):
        words = re.sub(r"^\.B[RI]? ", "", tag).replace("\\-", "-").replace('"', " ")
        options.update(w for w in words.replace(",", " ").split() if w.startswith("-"))
    options.discard("--")
    return options


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--runner", action="append", default=[])
    parser.add_argument("--manual", required=True)
    args = parser.parse_args()
    usage = subprocess.run([*args.runner, args.program, "--help"], capture_output=True,
                           text=True, check=True, timeout=120).stdout.replace("\r\n", "\n")
    offered = help_options(usage)
    if not offered:
        sys.exit(f"help_test.py: no option lines in --help:\n{usage}")
    with open(args.manual, encoding="utf-8") as f:
        manual = f.read()
    if args.manual.endswith(".1"):
        described = manual_options(manual)
        operand = re.search(r"^Usage: seqbench (?:\[OPTION\]\.\.\. )?\[(\w+)\]$", usage, re.M)
        if not operand or f".RI [ {operand.group(1)} ]" not in manual:
            sys.exit("help_test.py: --help and the manual's synopsis name different operands")
    else:
        described = {option for option in offered if option in manual}
    if described != offered:
        sys.exit(f"help_test.py: --help offers {sorted(offered)}, "
                 f"{args.manual} describes {sorted(described)}")
    print(f"--help and {args.manual} agree: {' '.join(sorted(offered))}")


if __name__ == "__main__":
    main()
