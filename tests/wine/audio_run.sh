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
# The lifecycle and the failed activation with the provider's log on: read back below.
mode="${2:-}" provider="${3:-}" generation="${4:-}"
log="$runs/quendra.log"
case "$mode" in
    lifecycle|no-device|headphones)
        export QUENDRA_LOG_LEVEL=trace QUENDRA_LOG_FILE="Z:$log" ;;
    *) unset QUENDRA_LOG_LEVEL QUENDRA_LOG_FILE ;;
esac
# Any other run with headphones switched on: the log says whether they were.
headphones_only=
if [ -z "${QUENDRA_LOG_LEVEL:-}" ] && [ "${QUENDRA_HEADPHONES:-}" = on ]; then
    export QUENDRA_LOG_LEVEL=info QUENDRA_LOG_FILE="Z:$log"
    headphones_only=1
fi
cd "$build/bin" || exit 1
quendra_wine "$runs/stdout" "$runs/stderr" "$@"
status=$?
expect_log() {
    grep -qF -- "$1" "$log" 2>/dev/null || { echo "FAIL: $log lacks the line: $1" >&2; status=1; }
}
if [ -n "$headphones_only" ]; then
    expect_log "info: headphones: on (the environment, QUENDRA_HEADPHONES): every sample through the measured head"
elif [ -n "${QUENDRA_LOG_LEVEL:-}" ]; then
    version="$(head -n 1 "$(dirname "$0")/../../VERSION")"
    name="${provider%.m3d}"
    expect_log "$name $version, the provider for the $generation host ($provider): log opened"
    expect_log "info: start-up"
    expect_log "activation reads the settings file System\\Vellacorde.ini"
    expect_log "info:   LogLevel=trace (the environment, QUENDRA_LOG_LEVEL)"
    expect_log "info: engine: Wine's builtin DLL, "
    expect_log "info: filtered sends: corrected, since this engine filters a send over its destination's whole mix"
    expect_log "info: reverbs: shared by the samples of equal reverb parameters, since the filtered sends are corrected"
    expect_log "info: operation sets: one per host call, committed once, since this engine defers them and the filtered-send layer keeps their calls"
    if [ "$mode" = lifecycle ]; then
        expect_log "info: device: \""
        expect_log "info: activation: done, 64 samples ready"
        expect_log "warning: M3D_set_3D_sample_data refused data of format 2: only 1 (PCM) is played"
        expect_log "warning: since the activation: 1 data of another format"
        expect_log "info: deactivation: the engine is gone"
    elif [ "$mode" = headphones ]; then
        expect_log "info: activation: done, 64 samples ready"
        expect_log "info: deactivation: the engine is gone"
    else
        expect_log "error: activation failed: no audio device: the engine finds none"
    fi
    # Switched on by the driver (headphones) or by the test's environment.
    if [ "$mode" = headphones ] || [ "${QUENDRA_HEADPHONES:-}" = on ]; then
        expect_log "info: headphones: on (the environment, QUENDRA_HEADPHONES): every sample through the measured head"
    fi
    expect_log "info: shut-down"
fi
# That prefix has a server of its own, not the fixture's persistent one.
[ "${QUENDRA_WINE_ENGINE:-}" = native ] && quendra_wine_stop
cat "$runs/stdout"
cat "$runs/stderr" >&2
exit $status
