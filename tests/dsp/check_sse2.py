#!/usr/bin/env python3
"""The i686 build's DSP loops are SSE: no x87 arithmetic in the DSP library,
and packed single-precision multiplies in each inner loop.

    check_sse2.py OBJDUMP LIBRARY
"""
import re
import subprocess
import sys

LOOPS = ["convolve", "convolve2", "readMoving", "crossfade", "weightedSum", "interleave"]
X87_ARITHMETIC = re.compile(r"\sf(add|sub|subr|mul|div|divr)[sl]?p?\s")
PACKED = re.compile(r"\s(mulps|addps|unpcklps|unpckhps)\s")


def main():
    objdump, library = sys.argv[1], sys.argv[2]
    text = subprocess.run([objdump, "-d", "--no-show-raw-insn", "-C", library], check=True,
                          capture_output=True, text=True).stdout
    failures = []
    functions = {}
    current = None
    for line in text.splitlines():
        m = re.match(r"^[0-9a-f]+ <(.+)>:$", line)
        if m:
            current = m.group(1)
            functions[current] = []
            continue
        if current:
            functions[current].append(line)
            if X87_ARITHMETIC.search(line):
                failures.append(f"x87 arithmetic in {current}: {line.strip()}")
    for loop in LOOPS:
        bodies = [body for name, body in functions.items() if re.match(rf"quendra::dsp::{loop}\(", name)]
        if not bodies:
            failures.append(f"no quendra::dsp::{loop} in {library}")
        elif not any(PACKED.search(line) for body in bodies for line in body):
            failures.append(f"quendra::dsp::{loop} has no packed SSE instruction")
    for f in failures:
        print(f)
    print(f"{len(functions)} functions read, {len(failures)} faults")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
