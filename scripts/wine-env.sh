# Sourced by the Wine tests and tools: a Wine of our own under a build folder.
#
#   source scripts/wine-env.sh BUILD_DIR
#   quendra_wine_prefix            # creates the prefix once, then reuses it
#   quendra_wine OUT ERR prog.exe args...   # runs a program, output to files
#   quendra_wine_stop              # ends this prefix's wineserver
#   quendra_wine_own_server        # a server of our own, whose CPU can be read:
#   quendra_wine_server_seconds    #   the CPU seconds it has spent so far
#   quendra_wine_own_server_end    #   and its end
#   quendra_capture_to_wav RAW SUMMARY OUT.wav   # a capture on the scene's clock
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

# Switches to a copy of the prefix whose xaudio2_7.dll has Wine's builtin
# marker taken out, loaded as a native DLL: what a player who copied
# Microsoft's DLL into a prefix runs. Hard links keep the copy cheap; the
# files Wine writes (the registry) and the changed DLL are copies of their own.
quendra_wine_native_xaudio2() {
    quendra_wine_prefix || return 1
    local native="$quendra_wine_root/prefix-native-xaudio2"
    local dll="drive_c/windows/system32/xaudio2_7.dll"
    if [ ! -f "$native/.quendra-ready" ]; then
        rm -rf "$native"
        cp -al "$WINEPREFIX" "$native" || return 1
        for f in system.reg user.reg userdef.reg "$dll"; do
            cp --remove-destination "$WINEPREFIX/$f" "$native/$f" || return 1
        done
        # "Wine builtin DLL" just after the 64-byte DOS header.
        [ "$(dd if="$native/$dll" bs=1 skip=64 count=16 2>/dev/null)" = "Wine builtin DLL" ] || return 1
        printf 'not Wine builtin' | dd of="$native/$dll" bs=1 seek=64 conv=notrunc 2>/dev/null || return 1
        touch "$native/.quendra-ready"
    fi
    export WINEPREFIX="$native"
    export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;xaudio2_7=n"
}

quendra_wine() {
    local out="$1" err="$2"
    shift 2
    wine "$@" >"$out" 2>"$err" </dev/null
}

# The first frame with sound (any channel not exactly 0) of a raw float
# stereo capture, counted from FROM; nothing when it stays silent.
quendra_first_sound() {  # RAW [FROM]
    local from="${2:-0}"
    od -An -v -t f4 -w8 -j "$((from * 8))" "$1" 2>/dev/null |
        awk -v from="$from" '$1 != 0 || $2 != 0 { print NR - 1 + from; exit }'
}

# The capture (float32, stereo, 48 kHz) as a WAV file on the scene's own
# clock. The device runs before the scene does, so the capture starts with
# silence of no fixed length: it is cut so that the first sound lands at the
# time of the scene's first start (the renderer's summary in SUMMARY names
# it). It ends at the scene's end; the last few milliseconds, still on their
# way to the device when the engine stopped, come back as silence. Prints the
# frames dropped at the front and those added at the end.
quendra_capture_to_wav() {  # RAW SUMMARY OUT.wav
    local raw="$1" summary="$2" out="$3" rate=48000
    local start length first skip=0 frames have missing=0
    # A Windows program's lines end in CR LF.
    start=$(tr -d '\r' <"$summary" | sed -n 's/^ *\([0-9.]*\) s: start of .*/\1/p' | head -n 1)
    length=$(tr -d '\r' <"$summary" | sed -n 's/^played .* in real time (\([0-9.]*\) s)$/\1/p' | head -n 1)
    first=$(quendra_first_sound "$raw")
    if [ -n "$start" ] && [ -n "$first" ]; then
        skip=$(awk -v f="$first" -v s="$start" -v r="$rate" 'BEGIN { d = f - int(s * r + 0.5); print (d > 0 ? d : 0) }')
    fi
    have=$(( $(stat -c %s "$raw") / 8 - skip ))
    frames=$have
    if [ -n "$length" ]; then
        frames=$(awk -v l="$length" -v r="$rate" 'BEGIN { print int(l * r + 0.5) }')
        [ "$have" -ge "$frames" ] || missing=$((frames - have))
    fi
    sox -t raw -r "$rate" -e float -b 32 -c 2 "$raw" "$out" trim "${skip}s" "$((frames - missing))s" pad 0 "${missing}s"
    echo "$skip $missing"
}

quendra_wine_stop() {
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
}

# For the benchmarks, which add the server's CPU to a Wine program's. Not
# while the Wine tests of that build run: it ends the prefix's server.
quendra_wine_own_server() {
    quendra_wine_stop
    wineserver -f -p >/dev/null 2>&1 </dev/null &
    quendra_wine_server_pid=$!
}

quendra_wine_server_seconds() {
    if [ -n "${quendra_wine_server_pid:-}" ] && [ -r "/proc/$quendra_wine_server_pid/stat" ]; then
        awk -v k="$(getconf CLK_TCK)" '{ printf "%.2f\n", ($14 + $15) / k }' "/proc/$quendra_wine_server_pid/stat"
    else
        echo 0
    fi
}

quendra_wine_own_server_end() {
    wineserver -k >/dev/null 2>&1 || true
    wait "${quendra_wine_server_pid:-}" 2>/dev/null || true
}
