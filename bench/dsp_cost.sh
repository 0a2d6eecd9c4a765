#!/usr/bin/env bash
# The DSP core's cost natively and as the i686 SSE2 build under Wine, one
# after the other on the same core: quendra-dsp-cost from preset bench and
# from preset windows (built first when missing). Each with the wide loops
# (AVX2 and FMA) where the processor has them, then with the SSE loops alone.
# With --before ROOT, the same from another tree with both presets built (an
# earlier commit, `git archive COMMIT | tar -x -C DIR`), each run beside this
# tree's.
#
#   bash bench/dsp_cost.sh [--cpu N] [--seconds S] [--voices N] [--no-build] [--before ROOT]
set -euo pipefail
cd "$(dirname "$0")/.."
cpu=3
seconds=10
voices=64
build=1
before=
while [ $# -gt 0 ]; do
    case "$1" in
    --cpu) cpu="$2"; shift 2 ;;
    --seconds) seconds="$2"; shift 2 ;;
    --voices) voices="$2"; shift 2 ;;
    --no-build) build=0; shift ;;
    --before) before=$(cd "$2" && pwd); shift 2 ;;
    *) echo "usage: bash bench/dsp_cost.sh [--cpu N] [--seconds S] [--voices N] [--no-build] [--before ROOT]" >&2; exit 2 ;;
    esac
done
if [ "$build" = 1 ]; then
    cmake --preset bench >/dev/null && cmake --build --preset bench --target quendra-dsp-cost >/dev/null
    cmake --preset windows >/dev/null && cmake --build --preset windows --target quendra-dsp-cost >/dev/null
fi
if [ -n "$before" ]; then
    [ -x "$before/build/bench/bin/quendra-dsp-cost" ] && [ -f "$before/build/windows/bin/quendra-dsp-cost.exe" ] ||
        { echo "build quendra-dsp-cost of the bench and windows presets in $before first" >&2; exit 1; }
fi
args=(--seconds "$seconds" --voices "$voices")
trees=("$PWD")
[ -n "$before" ] && trees+=("$before")
label() { [ "$1" = "$PWD" ] && echo "this tree" || echo "before: $1"; }

echo "== native (x86-64, $(uname -m)) =="
for narrow in "" --narrow; do
    for tree in "${trees[@]}"; do
        echo "-- $(label "$tree") ${narrow:+(SSE loops alone)}"
        taskset -c "$cpu" "$tree/build/bench/bin/quendra-dsp-cost" "${args[@]}" $narrow
    done
done

echo "== i686 SSE2 build under Wine =="
status=0
for tree in "${trees[@]}"; do bash tests/wine/run.sh "$tree/build/windows" setup >/dev/null; done
for narrow in "" --narrow; do
    for tree in "${trees[@]}"; do
        echo "-- $(label "$tree") ${narrow:+(SSE loops alone)}"
        taskset -c "$cpu" bash tests/wine/run.sh "$tree/build/windows" dsp-cost quendra-dsp-cost.exe "${args[@]}" $narrow ||
            status=$?
    done
done
for tree in "${trees[@]}"; do bash tests/wine/run.sh "$tree/build/windows" cleanup >/dev/null; done
exit $status
