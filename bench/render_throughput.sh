#!/bin/sh
# Mix throughput through quendra-render: N voices, each looping its own buzz
# with its reverb, for 20 s of audio; prints the CPU seconds the renderer took
# and the seconds of audio per CPU second. Needs the bench preset built.
set -e
cd "$(dirname "$0")/.."
. bench/throughput_scene.sh
render=build/bench/bin/quendra-render
work=$(mktemp -d /tmp/quendra-throughput-XXXXXX)
trap 'rm -rf "$work"' EXIT
seconds=20
printf '%-8s %-9s %10s %12s %16s\n' voices output cpu_s x_real_time share_per_voice
for output in stereo 5.1; do
  for voices in 1 16 64; do
    scene="$work/v$voices-$output.scene"
    throughput_scene "$voices" "$seconds" "$output" > "$scene"
    /usr/bin/time -f '%U %S' -o "$work/time" "$render" -q --no-picture -o "$work/out.wav" "$scene" 2>/dev/null
    read user sys < "$work/time"
    awk -v v="$voices" -v o="$output" -v u="$user" -v s="$sys" -v d="$seconds" 'BEGIN {
      cpu = u + s; printf "%-8d %-9s %10.2f %12.2f %15.2f%%\n", v, o, cpu, d / cpu, 100 * cpu / d / v }'
  done
done
