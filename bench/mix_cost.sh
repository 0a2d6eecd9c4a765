#!/bin/sh
# The provider's cost side by side with its peers, in one run:
#  - CPU seconds per audio second for 1/8/16/32/64 voices (48 kHz stereo,
#    20 s of audio, rendered offline): the provider through quendra-render,
#    plain FAudio with one shared reverb (plain and with filtered sends), and
#    plain FAudio with one reverb per voice (quendra-faudio-peer);
#  - spatializeSample against its floor (quendra_bench);
#  - in real time: the idle active engine as a share of one core, and a
#    listener change with 64 playing voices, p50/p99/max (quendra-realtime).
# Every figure is the median of --runs runs, with the range in brackets.
#
#   sh bench/mix_cost.sh [--runs 3] [--cpus LIST] [--seconds 20] [--voices "1 8 16 32 64"]
#                        [--rt-seconds 10] [--no-build]
#
# --cpus pins every program with taskset -c LIST; give two cores or more, so
# that in real time the mixer's thread and the host's thread can run apart.
set -e
cd "$(dirname "$0")/.."
. bench/throughput_scene.sh

runs=3
cpus=
seconds=20
voices="1 8 16 32 64"
rt_seconds=10
build=1
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --cpus) cpus=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --voices) voices=$2; shift 2 ;;
    --rt-seconds) rt_seconds=$2; shift 2 ;;
    --no-build) build=0; shift ;;
    *) echo "usage: sh bench/mix_cost.sh [--runs N] [--cpus LIST] [--seconds S] [--voices LIST] [--rt-seconds S] [--no-build]" >&2
       exit 2 ;;
  esac
done

if [ "$build" = 1 ]; then
  cmake --preset bench >/dev/null
  cmake --build --preset bench >/dev/null
fi
bin=build/bench/bin
pin=
[ -n "$cpus" ] && pin="taskset -c $cpus"
work=$(mktemp -d /tmp/quendra-mix-cost-XXXXXX)
trap 'rm -rf "$work"' EXIT
results="$work/results"
: > "$results"


# cpu KEY COMMAND...: user + system CPU of the whole process per audio second.
cpu() {
  key=$1
  shift
  $pin "$bin/quendra-cpu-time" "$work/time" "$@" >/dev/null 2>"$work/stderr" || {
    echo "failed: $*" >&2
    cat "$work/stderr" >&2
    exit 1
  }
  tail -n 1 "$work/time" | awk -v k="$key" -v d="$seconds" '{ printf "%s %.5f\n", k, ($1 + $2) / d }' >> "$results"
}

for v in $voices; do throughput_scene "$v" "$seconds" > "$work/v$v.scene"; done
r=1
while [ $r -le "$runs" ]; do
  echo "run $r of $runs ..." >&2
  for v in $voices; do
    cpu "provider/$v" "$bin/quendra-render" -q --no-picture -o "$work/out.wav" "$work/v$v.scene"
    cpu "shared/$v" "$bin/quendra-faudio-peer" --graph shared --voices "$v" --seconds "$seconds"
    cpu "filtered/$v" "$bin/quendra-faudio-peer" --graph shared --filtered --voices "$v" --seconds "$seconds"
    cpu "per-source/$v" "$bin/quendra-faudio-peer" --graph per-source --voices "$v" --seconds "$seconds"
  done
  $pin "$bin/quendra-realtime" load --seconds "$rt_seconds" 2>/dev/null |
    awk '{ print "idle", $NF }' >> "$results"
  $pin "$bin/quendra-realtime" listener --voices 64 --seconds "$rt_seconds" 2>/dev/null |
    awk '{ for (i = 2; i < NF; i += 2) if ($i ~ /_us$/ && $i != "interval_us") print "listener/" $i, $(i + 1) }' >> "$results"
  r=$((r + 1))
done

echo "spatializeSample against its floor ..." >&2
$pin build/bench/bench/quendra_bench --benchmark_filter='BM_(Floor_)?Spatialize/' --benchmark_min_time=0.5 \
  --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_out="$work/spatialize.csv" --benchmark_out_format=csv >/dev/null 2>&1
# CPU time of each median row, in ns.
awk -F, '$1 ~ /_median"$/ { gsub(/"/, "", $1); sub(/_median$/, "", $1); print $1, $4 }' "$work/spatialize.csv" \
  > "$work/spatialize"

# stat KEY: "median [min–max]" of every value of KEY.
stat() {
  awk -v k="$1" '$1 == k { print $2 }' "$results" | sort -g |
    awk -v f="${2:-%.4f}" '{ v[NR] = $1 } END {
      if (NR == 0) { printf "%s", "-"; exit }
      m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
      printf f " [" f "-" f "]", m, v[1], v[NR] }'
}

echo
echo "CPU seconds per audio second: 48 kHz stereo, $seconds s rendered offline, median of $runs [range]${cpus:+, pinned to $cpus}"
printf '%-7s %-26s %-26s %-26s %-26s\n' voices provider "FAudio, shared reverb" "FAudio, shared, filtered" "FAudio, reverb per voice"
for v in $voices; do
  printf '%-7s %-26s %-26s %-26s %-26s\n' "$v" "$(stat provider/$v)" "$(stat shared/$v)" "$(stat filtered/$v)" \
    "$(stat per-source/$v)"
done
echo
echo "spatializeSample against its floor: CPU time, median of 5 repetitions"
awk '{ t[$1] = $2 } END {
  if (("BM_Spatialize/1" in t) && ("BM_Floor_Spatialize/1" in t))
    printf "  with submix voice     %7.1f ns  floor %7.1f ns  ratio %.2f\n", t["BM_Spatialize/1"], t["BM_Floor_Spatialize/1"], t["BM_Spatialize/1"] / t["BM_Floor_Spatialize/1"]
  if (("BM_Spatialize/0" in t) && ("BM_Floor_Spatialize/0" in t))
    printf "  without submix voice  %7.1f ns  floor %7.1f ns  ratio %.2f\n", t["BM_Spatialize/0"], t["BM_Floor_Spatialize/0"], t["BM_Spatialize/0"] / t["BM_Floor_Spatialize/0"]
}' "$work/spatialize"
echo
echo "In real time (SDL's disk driver paced as a device), $rt_seconds s each, median of $runs [range]"
echo "  idle active engine: $(stat idle %.2f) % of one core"
echo "  listener change, 64 voices, one every 1 ms: p50 $(stat listener/p50_us %.1f) us, p99 $(stat listener/p99_us %.1f) us, max $(stat listener/max_us %.0f) us"
echo "    the same back to back (warm loop): p50 $(stat listener/warm_p50_us %.1f) us, p99 $(stat listener/warm_p99_us %.1f) us"
