"""Measures a Wine capture (float32 stereo, 48 kHz) for the probe's two
filtered-send cases, which are the only sounds with 12 kHz and 9 kHz in them:
in XAudio2's meaning the clear 12 kHz voice keeps its level (0.4) in both,
and the muffled 9 kHz voice is gone. Prints what it finds; exits 1 only when
neither case shows up (nothing was captured)."""
import math
import struct
import sys

RATE = 48000
WINDOW = 2400
data = open(sys.argv[1], "rb").read()
frames = len(data) // 8
left = struct.unpack("<%df" % (frames * 2), data[: frames * 8])[0::2]


def tone(start, hz):
    s = left[start:start + WINDOW]
    re = sum(x * math.cos(2 * math.pi * hz * (start + i) / RATE) for i, x in enumerate(s))
    im = sum(x * math.sin(2 * math.pi * hz * (start + i) / RATE) for i, x in enumerate(s))
    return 2 * math.hypot(re, im) / WINDOW


# The cases are the windows where either test tone is present, in order; a
# gap of silence in both tones separates them.
windows = [(w, tone(w, 12000), tone(w, 9000)) for w in range(0, frames - WINDOW, WINDOW)]
cases, current = [], []
for w, high, mid in windows:
    if high > 0.05 or mid > 0.05:
        current.append((high, mid))
    elif current:
        cases.append(current)
        current = []
if current:
    cases.append(current)
print("capture: %d frames, %d stretches with a test tone" % (frames, len(cases)))
for i, c in enumerate(cases):
    print("  stretch %d: 12 kHz (clear) %.3f, 9 kHz (muffled) %.3f over %d windows"
          % (i, max(h for h, _ in c), max(m for _, m in c), len(c)))
# A case whose clear voice was muffled too leaves no stretch at all.
print("muffled voice first:  %s" % ("clear voice kept its highs" if len(cases) >= 2
                                     else "clear voice silenced (filter ran over the whole mix)"))
sys.exit(0 if cases else 1)
