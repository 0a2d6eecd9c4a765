#!/usr/bin/env bash
# Plays a scene through Quendra.m3d under Wine in real time, on Wine's own
# XAudio2, with ALSA's default device a file sink; then turns the raw capture
# into a WAV file on the scene's clock (quendra_capture_to_wav in wine-env.sh).
#
#   scripts/render-wine.sh [SCENE [OUT.wav]]    (defaults: scenes/demo.scene, out/demo-wine.wav)
#
# Builds the windows preset first when build/windows has no quendra-render.exe
# (QUENDRA_WINDOWS_BUILD picks another build folder). Extra options for the
# renderer go in QUENDRA_RENDER_OPTIONS (e.g. "--provider older").
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QUENDRA_WINDOWS_BUILD:-$root/build/windows}"
scene="$(realpath "${1:-$root/scenes/demo.scene}")"
out="${2:-$root/out/demo-wine.wav}"

if [ ! -f "$build/bin/quendra-render.exe" ]; then
    cmake --preset windows -B "$build" >/dev/null
    cmake --build "$build" --target quendra-render >/dev/null
fi

# The capture must be named before wine-env.sh writes the ALSA configuration.
mkdir -p "$build/wine"
export QUENDRA_WINE_AUDIO="$build/wine/render-wine.raw"
source "$root/scripts/wine-env.sh" "$build"
quendra_wine_prefix
rm -f "$QUENDRA_WINE_AUDIO"

log="$quendra_wine_root/render-wine"
status=0
(cd "$build/bin" && quendra_wine "$log.out" "$log.err" quendra-render.exe ${QUENDRA_RENDER_OPTIONS:-} \
    --pace-by "Z:$QUENDRA_WINE_AUDIO" "Z:$scene") || status=$?
cat "$log.out"
grep -v '^ALSA lib' "$log.err" >&2 || true
if [ "$status" -ne 0 ]; then
    echo "render-wine.sh: quendra-render.exe failed ($status)" >&2
    exit "$status"
fi
if [ ! -s "$QUENDRA_WINE_AUDIO" ]; then
    echo "render-wine.sh: nothing was captured in $QUENDRA_WINE_AUDIO" >&2
    exit 1
fi
mkdir -p "$(dirname "$out")"
read -r dropped padded < <(quendra_capture_to_wav "$QUENDRA_WINE_AUDIO" "$log.out" "$out")
echo "wrote $out ($(soxi -D "$out" 2>/dev/null) s): the first sound at the scene's first start" \
     "($dropped frames of the device's silence dropped, $padded at the end added)"
