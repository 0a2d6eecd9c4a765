#!/usr/bin/env bash
# What the headphone graph costs: CPU seconds per second of audio of 64
# voices (each looping its own tone) through three graphs, natively (FAudio,
# offline, build/bench or build/native) and under Wine (Wine's builtin
# xaudio2_7 in real time, paced by ALSA's file sink, build/windows):
#   direct     every voice into the mastering voice, no effect (the floor);
#   per-voice  every voice into a mono submix of its own carrying a 1 -> 2 effect;
#   shared     every voice sending a 16-channel matrix into one 16-channel
#              submix carrying one 16 -> 2 effect.
# Each with the effect's FIR at TAPS taps (2·N·TAPS multiply-adds a frame)
# and at 0 taps (the graph's own cost). Under Wine the CPU is the Wine
# process's plus what the prefix's wineserver spent meanwhile. Rounds
# alternate the order of the graphs. Not while the Wine tests of that build
# run: it starts and ends the prefix's server.
#
#   bash bench/effect_graph_cost.sh [ROUNDS] [SECONDS] [TAPS]    (default 3, 10, 64)
set -e
cd "$(dirname "$0")/.."
root=$(pwd)
rounds=${1:-3}
seconds=${2:-10}
taps=${3:-64}
native=build/bench/bin/quendra-effect-graph
[ -x "$native" ] || native=build/native/bin/quendra-effect-graph
windows=build/windows
[ -x "$native" ] || { echo "build the bench or native preset first" >&2; exit 1; }
[ -f "$windows/bin/quendra-effect-graph.exe" ] || { echo "build the windows preset first" >&2; exit 1; }
work=$(mktemp -d /tmp/quendra-effect-graph-XXXXXX)
trap 'rm -rf "$work"' EXIT

QUENDRA_WINE_AUDIO="$work/capture.raw"
export QUENDRA_WINE_AUDIO
source "$root/scripts/wine-env.sh" "$windows"
quendra_wine_prefix
quendra_wine_own_server

rows="$work/rows"
printf '%-6s %-7s %-10s %5s %9s %8s %14s\n' round engine graph taps cpu_s audio_s cpu_per_audio_s
r=1
while [ "$r" -le "$rounds" ]; do
  order="direct per-voice shared"
  [ $((r % 2)) -eq 0 ] && order="shared per-voice direct"
  for graph in $order; do
    for t in 0 "$taps"; do
      [ "$graph" = direct ] && [ "$t" != 0 ] && continue
      /usr/bin/time -f '%U %S' -o "$work/time" "$native" --graph "$graph" --seconds "$seconds" --taps "$t" \
        >"$work/native.out" 2>/dev/null
      read user sys < "$work/time"
      audio=$(awk '{ print $NF }' "$work/native.out")
      awk -v r="$r" -v g="$graph" -v t="$t" -v u="$user" -v y="$sys" -v a="$audio" 'BEGIN {
        c = u + y; printf "%-6d %-7s %-10s %5d %9.2f %8.2f %14.4f\n", r, "FAudio", g, t, c, a, c / a }' | tee -a "$rows"

      rm -f "$QUENDRA_WINE_AUDIO"
      before=$(quendra_wine_server_seconds)
      (cd "$windows/bin" && /usr/bin/time -f '%U %S' -o "$work/time" wine quendra-effect-graph.exe \
         --graph "$graph" --seconds "$seconds" --taps "$t" >"$work/wine.out" 2>"$work/wine.err" </dev/null)
      after=$(quendra_wine_server_seconds)
      read user sys < "$work/time"
      audio=$(tr -d '\r' < "$work/wine.out" | awk '/^graph/ { print $NF }')
      awk -v r="$r" -v g="$graph" -v t="$t" -v u="$user" -v y="$sys" -v a="$audio" -v b="$before" -v e="$after" 'BEGIN {
        c = u + y + e - b; printf "%-6d %-7s %-10s %5d %9.2f %8.2f %14.4f\n", r, "Wine", g, t, c, a, c / a }' | tee -a "$rows"
    done
  done
  r=$((r + 1))
done
quendra_wine_own_server_end
# Medians and minima of CPU seconds per audio second.
echo
printf '%-7s %-10s %5s %10s %10s\n' engine graph taps median least
for engine in FAudio Wine; do
  for graph in direct per-voice shared; do
    for t in 0 "$taps"; do
      awk -v e="$engine" -v g="$graph" -v t="$t" '$2 == e && $3 == g && $4 == t { print $7 }' "$rows" | sort -n |
        awk -v e="$engine" -v g="$graph" -v t="$t" 'NR { v[NR] = $1 } END { if (!NR) exit
          m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
          printf "%-7s %-10s %5d %10.4f %10.4f\n", e, g, t, m, v[1] }'
    done
  done
done
