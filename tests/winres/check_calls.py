#!/usr/bin/python3
"""Looks through the disassembly of the built Windows programs (the cross toolchain's
objdump) for direct calls to an address outside the program's own code.

GCC compiles a call through an interface it believes nobody implements (a class of an
unnamed namespace with pure virtual functions only, such as a hand-declared COM or
Windows Runtime interface) into a jump to a made-up address. Wine often fails before such
a call, so only real Windows would crash there; this check catches it in the build.

Usage: check_calls.py EXE...   Prints "ok", or each bad call and exits with 1.
"""
import re
import subprocess
import sys

OBJDUMP = "x86_64-w64-mingw32-objdump"
CALL = re.compile(r"^\s*([0-9a-f]+):\s+call\s+([0-9a-f]+)\b")


def text_ranges(exe):
    """The executable sections' address ranges, from the section headers."""
    out = subprocess.run([OBJDUMP, "-h", "-w", exe], check=True, capture_output=True, text=True).stdout
    ranges = []
    for line in out.splitlines():
        fields = line.split()
        if len(fields) >= 7 and fields[0].isdigit() and "CODE" in line:
            start, size = int(fields[3], 16), int(fields[2], 16)
            ranges.append((start, start + size))
    return ranges


def bad_calls(exe):
    ranges = text_ranges(exe)
    if not ranges:
        return [f"{exe}: no code section found"]
    found = []
    listing = subprocess.Popen([OBJDUMP, "-d", "--no-show-raw-insn", exe], stdout=subprocess.PIPE, text=True)
    for line in listing.stdout:
        match = CALL.match(line)
        if not match:
            continue
        target = int(match.group(2), 16)
        if not any(start <= target < end for start, end in ranges):
            found.append(f"{exe}: call at 0x{match.group(1)} to 0x{target:x}, outside the program's code")
    listing.wait()
    return found


def main():
    failures = [bad for exe in sys.argv[1:] for bad in bad_calls(exe)]
    for failure in failures:
        print(failure)
    if failures or len(sys.argv) < 2:
        sys.exit(1)
    print("ok")


if __name__ == "__main__":
    main()
