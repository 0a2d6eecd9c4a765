# Sourced by the Wine tests and tools: a Wine of our own under a build folder.
#
#   source scripts/wine-env.sh BUILD_DIR
#   quendra_wine_prefix            # creates the prefix once, then reuses it
#   quendra_wine OUT ERR prog.exe args...   # runs a program, output to files
#   quendra_wine_stop              # ends this prefix's wineserver
#
# Sets WINEPREFIX, HOME (holding an ALSA configuration whose default device is
# a file sink over "null", so Wine's XAudio2 finds one device and whatever it
# plays lands in $QUENDRA_WINE_AUDIO) and WINEDEBUG=-all. Wine's output is
# never piped: its background services inherit the pipe and the reader hangs.

quendra_wine_root="$(cd "${1:?build folder}" && pwd)/wine"
mkdir -p "$quendra_wine_root/home"
export WINEPREFIX="$quendra_wine_root/prefix"
export HOME="$quendra_wine_root/home"
export WINEDEBUG=-all
export WINEARCH=win32
# No prompts to install Mono or Gecko while the prefix is made.
export WINEDLLOVERRIDES="mscoree,mshtml="
export QUENDRA_WINE_AUDIO="${QUENDRA_WINE_AUDIO:-$quendra_wine_root/audio.raw}"
unset DISPLAY

cat > "$HOME/.asoundrc" <<ASOUND
pcm.!default {
    type file
    slave.pcm "null"
    file "$QUENDRA_WINE_AUDIO"
    format "raw"
}
ASOUND

quendra_wine_prefix() {
    if [ -f "$WINEPREFIX/.quendra-ready" ]; then
        return 0
    fi
    rm -rf "$WINEPREFIX"
    wineboot -i >"$quendra_wine_root/wineboot.out" 2>"$quendra_wine_root/wineboot.err" || {
        cat "$quendra_wine_root/wineboot.err" >&2
        return 1
    }
    wineserver -w
    touch "$WINEPREFIX/.quendra-ready"
}

quendra_wine() {
    local out="$1" err="$2"
    shift 2
    wine "$@" >"$out" 2>"$err" </dev/null
}

quendra_wine_stop() {
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
}
