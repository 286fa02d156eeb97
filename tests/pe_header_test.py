#!/usr/bin/env python3
"""Checks the header of a Windows program: a console program that names
Windows Vista (6.0) as the oldest system it runs on, in both places the
loader reads, so that an older Windows refuses to start it plainly.

Usage: pe_header_test.py PROGRAM.exe
"""
import struct
import sys

OLDEST = (6, 0)
CONSOLE = 3  # IMAGE_SUBSYSTEM_WINDOWS_CUI


def header_versions(path):
    """(operating system version, subsystem version, subsystem) of a PE file."""
    with open(path, "rb") as f:
        data = f.read(4096)
    if data[:2] != b"MZ":
        raise ValueError(f"{path}: not a Windows program (no MZ header)")
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError(f"{path}: no PE signature at {pe:#x}")
    optional = pe + 4 + 20
    # The same offsets in the 32-bit (PE32) and 64-bit (PE32+) optional header.
    os_version = struct.unpack_from("<HH", data, optional + 40)
    subsystem_version = struct.unpack_from("<HH", data, optional + 48)
    subsystem = struct.unpack_from("<H", data, optional + 68)[0]
    return os_version, subsystem_version, subsystem


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: pe_header_test.py PROGRAM.exe")
    os_version, subsystem_version, subsystem = header_versions(sys.argv[1])
    seen = {"operating system version": os_version, "subsystem version": subsystem_version,
            "subsystem": subsystem}
    wanted = {"operating system version": OLDEST, "subsystem version": OLDEST,
              "subsystem": CONSOLE}
    wrong = [f"{name} {seen[name]}, not {wanted[name]}" for name in wanted
             if seen[name] != wanted[name]]
    if wrong:
        sys.exit(f"{sys.argv[1]}: " + "; ".join(wrong))
    print(f"{sys.argv[1]}: console program for Windows {OLDEST[0]}.{OLDEST[1]} or later")


if __name__ == "__main__":
    main()
