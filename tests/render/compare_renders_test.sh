#!/usr/bin/env bash
# quendra-compare-renders against what it must tell apart: a render agrees
# with itself, and the filtered-send scene rendered with the correction
# forced off (FAudio's own meaning) does not agree with it corrected.
#   compare_renders_test.sh RENDERER COMPARER SCENE WORKDIR
set -u
render=$1 compare=$2 scene=$3 work=$4
rm -rf "$work"
mkdir -p "$work"
failures=0
QUENDRA_CORRECT_FILTERED_SENDS=on "$render" -q --no-picture -o "$work/on.wav" "$scene" 2>"$work/on.err" &
QUENDRA_CORRECT_FILTERED_SENDS=off "$render" -q --no-picture -o "$work/off.wav" "$scene" 2>"$work/off.err"
wait $! || { echo "FAIL: the corrected render failed"; cat "$work/on.err"; exit 1; }
[ -s "$work/off.wav" ] || { echo "FAIL: the uncorrected render failed"; cat "$work/off.err"; exit 1; }
"$compare" "$work/on.wav" "$work/on.wav" >"$work/same.out"
[ $? -eq 0 ] && grep -q 'largest difference 0.00 dB' "$work/same.out" ||
    { echo "FAIL: a render differs from itself"; cat "$work/same.out"; failures=1; }
"$compare" "$work/on.wav" "$work/off.wav" >"$work/fault.out"
[ $? -eq 1 ] && grep -q '^DIFFERS: ' "$work/fault.out" ||
    { echo "FAIL: FAudio's own filtered sends pass for corrected ones"; cat "$work/fault.out"; failures=1; }
tail -1 "$work/fault.out"
exit "$failures"
