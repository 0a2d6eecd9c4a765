#!/usr/bin/env bash
# When a change of a sound's low-pass is heard on headphones under Wine,
# where the binaural effect's records may reach it passes after the mix,
# against a volume change made at the same instant (a voice call, heard at
# the next pass). Two voices in front: a 6 kHz tone whose occlusion goes
# 1, 0, 1, ... every 0.5 s, and a 300 Hz tone whose volume goes 0.1, 1, ...
# at the same instants, 6 s played by quendra-render.exe of the windows
# preset on Wine's builtin xaudio2_7 in real time, paced by the file sink.
# Prints the 10 ms windows (one engine pass each) in which each tone's
# level jumps by more than 10 dB. BEFORE, the root of another tree with its
# windows preset built, is played the same way beside this one.
# Not while the Wine tests of that build run.
#
#   bash bench/headphones_timing.sh [RUNS] [BEFORE]    (default 2; needs build/windows)
set -e
cd "$(dirname "$0")/.."
root=$PWD
runs=${1:-2}
before=${2:-}
windows=build/windows
[ -f "$windows/bin/quendra-render.exe" ] || { echo "build the windows preset first" >&2; exit 1; }
if [ -n "$before" ]; then
  before=$(cd "$before" && pwd)
  [ -f "$before/$windows/bin/quendra-render.exe" ] || { echo "build the windows preset in $before first" >&2; exit 1; }
fi
work=$(mktemp -d /tmp/quendra-headphones-timing-XXXXXX)
trap 'rm -rf "$work"' EXIT
scene="$work/timing.scene"
{
  echo "output 48000 stereo"
  echo "duration 6"
  echo "sound high length 1 rate 48000 tone 6000 0.3"
  echo "sound low length 1 rate 48000 tone 300 0.3"
  for v in a b; do
    echo "voice $v $([ $v = a ] && echo high || echo low)"
    echo "at 0 $v loop 0"
    echo "at 0 $v position 0 0 2"
    echo "at 0 $v start"
  done
  for i in 1 2 3 4 5 6 7 8 9 10; do
    t=$(awk -v i="$i" 'BEGIN { print i / 2 }')
    if [ $((i % 2)) -eq 1 ]; then echo "at $t a occlusion 1"; echo "at $t b volume 0.1"
    else echo "at $t a occlusion 0"; echo "at $t b volume 1"; fi
  done
} > "$scene"

QUENDRA_WINE_AUDIO="$work/capture.raw"
export QUENDRA_WINE_AUDIO
source "$root/scripts/wine-env.sh" "$windows"
quendra_wine_prefix

# The windows in which each tone's level jumps, from the float stereo capture.
jumps() {  # capture, label
  python3 - "$1" "$2" <<'PY'
import array, math, sys
W = 480
capture = array.array('f')
with open(sys.argv[1], 'rb') as f:
    capture.frombytes(f.read())
mono = [capture[2 * i] + capture[2 * i + 1] for i in range(len(capture) // 2)]
def levels(hz):
    basis = [(math.cos(2 * math.pi * hz * k / 48000), math.sin(2 * math.pi * hz * k / 48000)) for k in range(W)]
    out = []
    for w in range(len(mono) // W):
        c = s = 0.0
        for x, (bc, bs) in zip(mono[w * W:(w + 1) * W], basis):
            c += x * bc
            s += x * bs
        out.append(10 * math.log10(c * c + s * s + 1e-20))
    return out
for hz, what in ((6000, 'low-pass (occlusion)'), (300, 'volume')):
    l = levels(hz)
    print('%-34s %-22s %s' % (sys.argv[2], what, [w for w in range(1, len(l)) if abs(l[w] - l[w - 1]) > 10]))
PY
}
play() {  # tree, label
  rm -f "$QUENDRA_WINE_AUDIO"
  (cd "$1/$windows/bin" && QUENDRA_HEADPHONES=on wine quendra-render.exe --pace-by "Z:$QUENDRA_WINE_AUDIO" "Z:$scene" \
     >"$work/wine.out" 2>"$work/wine.err" </dev/null)
  jumps "$QUENDRA_WINE_AUDIO" "$2"
}
r=1
while [ "$r" -le "$runs" ]; do
  play "$root" "run $r, this tree"
  [ -n "$before" ] && play "$before" "run $r, before"
  r=$((r + 1))
done
