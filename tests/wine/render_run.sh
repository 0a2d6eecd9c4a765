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
exit $status
