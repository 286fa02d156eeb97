"""What every stage shares: the error of input that is not seqbench output,
and the text helpers that quote it and print figures."""

import re


class InputError(Exception):
    """Input that is not seqbench output; str() is the whole message."""

    def __init__(self, name, line, what):
        super().__init__(self.where(name, line) + ": " + what)
        self.line = line
        self.what = what

    @staticmethod
    def where(name, line):
        return name if line is None else "%s:%d" % (name, line)


def escape_bytes(text):
    """Text with each byte that was not text (kept by decode, or by Python
    for a file name, as a lone surrogate U+DC00 + byte) written as \\xNN."""
    return re.sub("[\udc00-\udcff]",
                  lambda m: "\\x%02x" % (ord(m.group()) - 0xDC00), text)


def show(line, limit=60):
    """A line quoted for a message, cut short if long; control characters
    and bytes that are not text escaped."""
    body = "".join("\\'" if c == "'" else
                   escape_bytes(c) if "\udc00" <= c <= "\udcff" else
                   repr(c)[1:-1] for c in line[:limit])
    return "'%s'%s" % (body, "..." if len(line) > limit else "")


def format_number(value):
    """12.5 -> '12.5', 3200.0 -> '3200', 0.25 -> '0.25', 1e-15 -> '1e-15'
    (a rate of a pass that took years)."""
    if 0 < abs(value) < 1e-3:
        return "%.6g" % value
    text = "%.6f" % value
    return text.rstrip("0").rstrip(".")
