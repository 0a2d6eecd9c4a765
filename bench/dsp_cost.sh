#!/usr/bin/env bash
# The DSP core's cost natively and as the i686 SSE2 build under Wine, one
# after the other on the same core: quendra-dsp-cost from preset bench and
# from preset windows (built first when missing). Each with the wide loops
# (AVX2 and FMA) where the processor has them, then with the SSE loops alone.
#
#   bash bench/dsp_cost.sh [--cpu N] [--seconds S] [--voices N] [--no-build]
set -euo pipefail
cd "$(dirname "$0")/.."
cpu=3
seconds=10
voices=64
build=1
while [ $# -gt 0 ]; do
    case "$1" in
    --cpu) cpu="$2"; shift 2 ;;
    --seconds) seconds="$2"; shift 2 ;;
    --voices) voices="$2"; shift 2 ;;
    --no-build) build=0; shift ;;
    *) echo "usage: bash bench/dsp_cost.sh [--cpu N] [--seconds S] [--voices N] [--no-build]" >&2; exit 2 ;;
    esac
done
if [ "$build" = 1 ]; then
    cmake --preset bench >/dev/null && cmake --build --preset bench --target quendra-dsp-cost >/dev/null
    cmake --preset windows >/dev/null && cmake --build --preset windows --target quendra-dsp-cost >/dev/null
fi
args=(--seconds "$seconds" --voices "$voices")

echo "== native (x86-64, $(uname -m)) =="
taskset -c "$cpu" build/bench/bin/quendra-dsp-cost "${args[@]}"
taskset -c "$cpu" build/bench/bin/quendra-dsp-cost "${args[@]}" --narrow

echo "== i686 SSE2 build under Wine =="
run="bash tests/wine/run.sh $PWD/build/windows"
$run setup >/dev/null
status=0
taskset -c "$cpu" $run dsp-cost quendra-dsp-cost.exe "${args[@]}" || status=$?
taskset -c "$cpu" $run dsp-cost quendra-dsp-cost.exe "${args[@]}" --narrow || status=$?
$run cleanup >/dev/null
exit $status
