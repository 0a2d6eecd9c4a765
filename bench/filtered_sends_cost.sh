#!/usr/bin/env bash
# What the filtered-send correction costs: CPU seconds per second of audio of
# the 64-voice scene (each voice loops its own buzz with its reverb send,
# stereo, 20 s), with the correction forced on and forced off, natively
# (offline, quendra-render of the bench preset over FAudio) and under Wine
# (real time, quendra-render.exe of the windows preset on Wine's builtin
# xaudio2_7, paced by the file sink). Under Wine the CPU is the Wine
# process's plus what the prefix's wineserver spent meanwhile. Not while the
# Wine tests of that build run: it starts and ends the prefix's server.
#
#   bash bench/filtered_sends_cost.sh [ROUNDS]    (default 3; needs build/bench and build/windows)
set -e
cd "$(dirname "$0")/.."
. bench/throughput_scene.sh
root=$(pwd)
native=build/bench/bin/quendra-render
windows=build/windows
rounds=${1:-3}
[ -x "$native" ] || { echo "build the bench preset first (sh bench/run.sh)" >&2; exit 1; }
[ -f "$windows/bin/quendra-render.exe" ] || { echo "build the windows preset first" >&2; exit 1; }
work=$(mktemp -d /tmp/quendra-sends-cost-XXXXXX)
trap 'rm -rf "$work"' EXIT
seconds=20
voices=64
scene="$work/v$voices.scene"
throughput_scene "$voices" "$seconds" > "$scene"

# Wine of the windows build, its prefix, and a file sink for the device.
QUENDRA_WINE_AUDIO="$work/capture.raw"
export QUENDRA_WINE_AUDIO
source "$root/scripts/wine-env.sh" "$windows"
quendra_wine_prefix
# A server of our own for the prefix, so that its CPU can be read.
quendra_wine_own_server

printf '%-7s %-10s %-5s %10s %14s %12s\n' round engine sends cpu_s cpu_per_audio_s x_real_time
rows="$work/rows"
r=1
while [ "$r" -le "$rounds" ]; do
  # Either order in turn: a machine that gets busier or quieter favours neither.
  order="off on"
  [ $((r % 2)) -eq 0 ] && order="on off"
  for sends in $order; do
    /usr/bin/time -f '%U %S' -o "$work/time" env QUENDRA_CORRECT_FILTERED_SENDS=$sends \
      "$native" -q --no-picture -o "$work/out.wav" "$scene" 2>/dev/null
    read user sys < "$work/time"
    awk -v r="$r" -v s="$sends" -v u="$user" -v y="$sys" -v d="$seconds" 'BEGIN {
      c = u + y; printf "%-7d %-10s %-5s %10.2f %14.4f %12.2f\n", r, "FAudio", s, c, c / d, d / c }' | tee -a "$rows"

    rm -f "$QUENDRA_WINE_AUDIO"
    before=$(quendra_wine_server_seconds)
    (cd "$windows/bin" && QUENDRA_CORRECT_FILTERED_SENDS=$sends /usr/bin/time -f '%U %S' -o "$work/time" \
       wine quendra-render.exe --pace-by "Z:$QUENDRA_WINE_AUDIO" "Z:$scene" >"$work/wine.out" 2>"$work/wine.err" </dev/null)
    after=$(quendra_wine_server_seconds)
    read user sys < "$work/time"
    awk -v r="$r" -v s="$sends" -v u="$user" -v y="$sys" -v d="$seconds" -v b="$before" -v a="$after" 'BEGIN {
      c = u + y + a - b; printf "%-7d %-10s %-5s %10.2f %14.4f %12.2f\n", r, "Wine", s, c, c / d, d / c }' | tee -a "$rows"
  done
  r=$((r + 1))
done
quendra_wine_own_server_end
# Medians and minima of CPU seconds per audio second; the least disturbed
# run is the better guide on a shared machine.
echo
printf '%-10s %-5s %10s %10s\n' engine sends median least
for engine in FAudio Wine; do
  for sends in off on; do
    awk -v e="$engine" -v s="$sends" '$2 == e && $3 == s { print $5 }' "$rows" | sort -n |
      awk -v e="$engine" -v s="$sends" '{ v[NR] = $1 } END {
        m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
        printf "%-10s %-5s %10.4f %10.4f\n", e, s, m, v[1] }'
  done
done
