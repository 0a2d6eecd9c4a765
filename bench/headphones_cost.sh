#!/usr/bin/env bash
# What headphones cost, side by side in one run. The 64-voice headphone scene
# (bench/throughput_scene.sh: each voice loops its own one-second 22 050 Hz
# buzz with its reverb send, on a circle of 5 units round the listener that
# turns once a second, stereo, 20 s) played:
#   - natively through the provider (quendra-render of the bench preset,
#     offline over FAudio) with headphones and without;
#   - by OpenAL Soft with its HRTF, the same scene as closely as OpenAL
#     allows: one shared reverb and a low-pass on both paths
#     (quendra-openal-peer), and with its HRTF off;
#   - under Wine, quendra-render.exe of the windows preset on Wine's builtin
#     xaudio2_7 in real time, paced by the file sink, with headphones and
#     without: the Wine process's CPU plus its wineserver's.
# The native programs all run on one core (taskset -c CPU); the rounds turn
# the order round. Then the idle active engine in real time with headphones
# on (quendra-realtime: nothing ever bound, and after 64 voices have played
# and ended), on two cores. Not while the Wine tests of that build run: it
# starts and ends the prefix's server.
#
# BEFORE, the root of another tree with its bench and windows presets built
# (an earlier commit, `git archive COMMIT | tar -x -C DIR`), puts its
# provider with headphones beside this one's in the same rounds, natively
# and under Wine.
#
#   bash bench/headphones_cost.sh [ROUNDS] [CPU] [BEFORE]
#                                   (default 3 and 5; needs build/bench and build/windows)
set -e
cd "$(dirname "$0")/.."
. bench/throughput_scene.sh
root=$(pwd)
bin=build/bench/bin
windows=build/windows
rounds=${1:-3}
cpu=${2:-5}
before=${3:-}
for program in quendra-render quendra-openal-peer quendra-cpu-time quendra-realtime; do
  [ -x "$bin/$program" ] || { echo "build the bench preset first (sh bench/run.sh): no $bin/$program" >&2; exit 1; }
done
[ -f "$windows/bin/quendra-render.exe" ] || { echo "build the windows preset first" >&2; exit 1; }
if [ -n "$before" ]; then
  before=$(cd "$before" && pwd)
  [ -x "$before/$bin/quendra-render" ] && [ -f "$before/$windows/bin/quendra-render.exe" ] ||
    { echo "build the bench and windows presets in $before first" >&2; exit 1; }
fi
work=$(mktemp -d /tmp/quendra-headphones-cost-XXXXXX)
trap 'rm -rf "$work"' EXIT
seconds=20
voices=64
scene="$work/headphones.scene"
headphone_scene "$voices" "$seconds" > "$scene"

QUENDRA_WINE_AUDIO="$work/capture.raw"
export QUENDRA_WINE_AUDIO
source "$root/scripts/wine-env.sh" "$windows"
quendra_wine_prefix
quendra_wine_own_server

rows="$work/rows"
row() {  # round, what, CPU seconds
  awk -v r="$1" -v w="$2" -v c="$3" -v d="$seconds" 'BEGIN { printf "%-6d %-37s %9.3f %14.4f\n", r, w, c, c / d }' |
    tee -a "$rows"
}
# Whole-process CPU of a native program on the one core, to the microsecond.
native() {  # round, what, program and arguments...
  local r="$1" what="$2"
  shift 2
  taskset -c "$cpu" "$bin/quendra-cpu-time" "$work/time" "$@" >"$work/out" 2>"$work/err" ||
    { cat "$work/err" >&2; exit 1; }
  read user sys < "$work/time"
  row "$r" "$what" "$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')"
}
render() {  # round, headphones on|off[, the tree's root and its rows' mark]
  native "$1" "provider, headphones $2${4:-}" env QUENDRA_HEADPHONES="$2" \
    "${3:-$root}/$bin/quendra-render" -q --no-picture -o "$work/out.wav" "$scene"
}
peer() {  # round, HRTF on|off
  native "$1" "OpenAL Soft, HRTF $2" "$bin/quendra-openal-peer" --voices "$voices" --seconds "$seconds" --hrtf "$2"
}
wine_render() {  # round, headphones on|off[, the tree's root and its rows' mark]
  rm -f "$QUENDRA_WINE_AUDIO"
  local start end
  start=$(quendra_wine_server_seconds)
  (cd "${3:-$root}/$windows/bin" && QUENDRA_HEADPHONES=$2 /usr/bin/time -f '%U %S' -o "$work/time" \
     wine quendra-render.exe --pace-by "Z:$QUENDRA_WINE_AUDIO" "Z:$scene" >"$work/wine.out" 2>"$work/wine.err" </dev/null)
  end=$(quendra_wine_server_seconds)
  read user sys < "$work/time"
  row "$1" "Wine, headphones $2${4:-}" "$(awk -v u="$user" -v s="$sys" -v b="$start" -v a="$end" 'BEGIN { print u + s + a - b }')"
}
# The tree BEFORE with headphones, when it is given.
earlier() {  # round
  [ -n "$before" ] || return 0
  render "$1" on "$before" " (before)"
  wine_render "$1" on "$before" " (before)"
}

printf '%-6s %-37s %9s %14s\n' round what cpu_s cpu_per_audio_s
r=1
while [ "$r" -le "$rounds" ]; do
  # Either order in turn: a machine that gets busier or quieter favours neither.
  if [ $((r % 2)) -eq 1 ]; then
    render "$r" on; peer "$r" on; render "$r" off; peer "$r" off; wine_render "$r" on; wine_render "$r" off
    earlier "$r"
  else
    earlier "$r"
    wine_render "$r" off; wine_render "$r" on; peer "$r" off; render "$r" off; peer "$r" on; render "$r" on
  fi
  r=$((r + 1))
done
quendra_wine_own_server_end

median() {  # what -> the median of its CPU per audio second
  awk -v w="$1" '{ what = $2; for (i = 3; i < NF - 1; ++i) what = what " " $i } what == w { print $NF }' "$rows" |
    sort -n | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
least() {
  awk -v w="$1" '{ what = $2; for (i = 3; i < NF - 1; ++i) what = what " " $i } what == w { print $NF }' "$rows" |
    sort -n | head -n 1
}
echo
printf '%-37s %10s %10s\n' what median least
whats=("provider, headphones on" "provider, headphones off" "OpenAL Soft, HRTF on" "OpenAL Soft, HRTF off"
       "Wine, headphones on" "Wine, headphones off")
[ -n "$before" ] && whats+=("provider, headphones on (before)" "Wine, headphones on (before)")
for what in "${whats[@]}"; do
  printf '%-37s %10.4f %10.4f\n' "$what" "$(median "$what")" "$(least "$what")"
done
on=$(median "provider, headphones on")
echo
awk -v p="$on" -v o="$(median "OpenAL Soft, HRTF on")" -v v="$voices" \
    -v w="$(median "Wine, headphones on")" -v x="$(median "Wine, headphones off")" 'BEGIN {
  printf "provider with headphones against OpenAL Soft with its HRTF: %.2fx its CPU (goal at most 1.0)\n", p / o
  printf "per voice and audio second natively: %.3f ms (goal at most 1)\n", 1000 * p / v
  printf "under Wine, headphones against none: %.2fx (goal at most 1.5)\n", w / x }'
if [ -n "$before" ]; then
  awk -v p="$on" -v b="$(median "provider, headphones on (before)")" -v o="$(median "OpenAL Soft, HRTF on")" \
      -v w="$(median "Wine, headphones on")" -v x="$(median "Wine, headphones on (before)")" 'BEGIN {
    printf "before: %.2fx OpenAL Soft; headphones now %.2fx their cost before natively, %.2fx under Wine\n", b / o, p / b, w / x }'
fi

# The idle active engine with headphones, in real time: a share of one core.
echo
for ended in 0 1; do
  count=0
  [ "$ended" = 1 ] && count=$voices
  QUENDRA_HEADPHONES=on taskset -c "$cpu,$((cpu + 1))" "$bin/quendra-realtime" load --voices "$count" \
    --ended "$ended" --seconds 10 2>/dev/null
done
