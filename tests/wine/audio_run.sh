#!/usr/bin/env bash
# Runs one Wine audio test with a HOME and a capture of its own.
#   audio_run.sh BUILD_DIR NAME device|no-device PROGRAM.exe ARGS...
# "device": ALSA's default device is a file sink over "null" writing to
# runs/NAME/audio.raw (named to the program as QUENDRA_WINE_AUDIO);
# "no-device": a HOME without any ALSA configuration.
set -u
build="$1" name="$2" device="$3"
shift 3
source "$(dirname "$0")/../../scripts/wine-env.sh" "$build"
# QUENDRA_WINE_ENGINE=native: a native xaudio2_7.dll instead of Wine's builtin.
if [ "${QUENDRA_WINE_ENGINE:-}" = native ]; then
    quendra_wine_native_xaudio2 || { echo "FAIL: no prefix with a native xaudio2_7.dll" >&2; exit 1; }
fi
runs="$quendra_wine_root/runs/$name"
rm -rf "$runs"
mkdir -p "$runs/home"
export HOME="$runs/home"
if [ "$device" = device ]; then
    export QUENDRA_WINE_AUDIO="$runs/audio.raw"
    cat > "$HOME/.asoundrc" <<ASOUND
pcm.!default {
    type file
    slave.pcm "null"
    file "$QUENDRA_WINE_AUDIO"
    format "raw"
}
ASOUND
else
    unset QUENDRA_WINE_AUDIO
fi
cd "$build/bin" || exit 1
quendra_wine "$runs/stdout" "$runs/stderr" "$@"
status=$?
# That prefix has a server of its own, not the fixture's persistent one.
[ "${QUENDRA_WINE_ENGINE:-}" = native ] && quendra_wine_stop
cat "$runs/stdout"
cat "$runs/stderr" >&2
exit $status
