#!/usr/bin/env bash
# The renderer under Wine in real time, with a HOME and a capture of its own.
#   render_run.sh BUILD_DIR NAME device SCENE     plays SCENE, then measures the capture
#   render_run.sh BUILD_DIR NAME no-device SCENE  expects the plain no-device error
set -u
build="$1" name="$2" device="$3" scene="$4"
source "$(dirname "$0")/../../scripts/wine-env.sh" "$build"
runs="$quendra_wine_root/runs/$name"
rm -rf "$runs"
mkdir -p "$runs/home"
export HOME="$runs/home" QUENDRA_WINE_AUDIO="$runs/audio.raw"
if [ "$device" = device ]; then
    printf 'pcm.!default {\n type file\n slave.pcm "null"\n file "%s"\n format "raw"\n}\n' \
        "$QUENDRA_WINE_AUDIO" > "$HOME/.asoundrc"
fi
cd "$build/bin" || exit 1
quendra_wine "$runs/render.out" "$runs/render.err" quendra-render.exe \
    --pace-by "Z:$QUENDRA_WINE_AUDIO" "Z:$scene"
status=$?
cat "$runs/render.out"
grep -v '^ALSA lib' "$runs/render.err" >&2
if [ "$device" != device ]; then
    [ "$status" -eq 1 ] && grep -q "no output device" "$runs/render.err" && exit 0
    echo "FAIL: expected exit 1 and 'no output device', got $status" >&2
    exit 1
fi
[ "$status" -eq 0 ] || { echo "FAIL: quendra-render.exe exited $status" >&2; exit 1; }
for voice in right left; do
    grep -q "end of '$voice'" "$runs/render.out" || { echo "FAIL: no end of '$voice' reported" >&2; exit 1; }
done
quendra_wine "$runs/measure.out" "$runs/measure.err" quendra-wine-audio.exe answer
status=$?
cat "$runs/measure.out"
[ "$status" -eq 0 ] || exit "$status"
# On the scene's clock (what render-wine.sh writes): the right voice's first
# sound at its start, 0.25 s; the left one, set off by its end, after 0.75 s
# and within three quanta, as natively; and the scene's length exactly.
read -r dropped padded < <(quendra_capture_to_wav "$QUENDRA_WINE_AUDIO" "$runs/render.out" "$runs/aligned.wav")
sox "$runs/aligned.wav" -t raw "$runs/aligned.raw" 2>/dev/null
frames=$(( $(stat -c %s "$runs/aligned.raw") / 8 ))
right=$(od -An -v -t f4 -w8 "$runs/aligned.raw" | awk '$2 != 0 { print NR - 1; exit }')
left=$(od -An -v -t f4 -w8 -j $((24000 * 8)) "$runs/aligned.raw" |
       awk '$1 > 0.001 || $1 < -0.001 { print NR - 1 + 24000; exit }')
echo "aligned: $dropped frames dropped, $padded added; right from $right, left from $left, $frames frames"
[ "$frames" -eq 72000 ] || { echo "FAIL: aligned capture of $frames frames, not 72000" >&2; exit 1; }
[ "${right:-0}" -eq 12000 ] || { echo "FAIL: the first sound at $right, not 12000" >&2; exit 1; }
[ "${left:-0}" -ge 36000 ] && [ "$left" -le 37440 ] ||
    { echo "FAIL: the answer at $left, not within 36000..37440" >&2; exit 1; }
