#!/usr/bin/env bash
# A scene rendered under Wine by scripts/render-wine.sh against the native
# offline render of the same scene, per half second and octave band.
#   render_compare.sh BUILD_DIR NAME SCENE newer|older NATIVE_BUILD_DIR
# Exit 77 (skipped) when the native build has no renderer to compare with.
set -u
build="$1" name="$2" scene="$3" provider="$4" native="$5"
root="$(cd "$(dirname "$0")/../.." && pwd)"
for tool in quendra-render quendra-compare-renders; do
    if [ ! -x "$native/bin/$tool" ]; then
        echo "skipped: no $native/bin/$tool (build the native preset first)"
        exit 77
    fi
done
source "$root/scripts/wine-env.sh" "$build"
runs="$quendra_wine_root/runs/$name"
rm -rf "$runs"
mkdir -p "$runs"
# The offline render meanwhile: it needs no device and no Wine.
"$native/bin/quendra-render" -q --no-picture --provider "$provider" -o "$runs/native.wav" "$scene" \
    >"$runs/native.out" 2>"$runs/native.err" &
offline=$!
QUENDRA_WINDOWS_BUILD="$build" QUENDRA_RENDER_OPTIONS="--provider $provider" \
    bash "$root/scripts/render-wine.sh" "$scene" "$runs/wine.wav" >"$runs/wine.out" 2>"$runs/wine.err"
status=$?
wait "$offline"
offlineStatus=$?
cat "$runs/wine.out"
[ "$status" -eq 0 ] || { cat "$runs/wine.err" >&2; echo "FAIL: render-wine.sh exited $status" >&2; exit 1; }
[ "$offlineStatus" -eq 0 ] || { cat "$runs/native.err" >&2; echo "FAIL: the native render exited $offlineStatus" >&2; exit 1; }
"$native/bin/quendra-compare-renders" "$runs/native.wav" "$runs/wine.wav"
