#!/usr/bin/env bash
# Activation under Wine with a large backup kept beside the settings file:
# the recovery compares the two, line by line, each read once. Times one
# activation of each DLL per case (no audio device: activation ends after the
# settings). Needs the windows build (build/windows).
#   bash bench/settings_recovery_wine.sh [BUILD_DIR]
set -u
cd "$(dirname "$0")/.."
build="$(cd "${1:-build/windows}" && pwd)"
source scripts/wine-env.sh "$build"
quendra_wine_prefix || exit 1
runs="$quendra_wine_root/runs/settings-recovery-bench"
rm -rf "$runs"
mkdir -p "$runs/home"
export HOME="$runs/home"  # no ALSA configuration: no device
exe="$build/bin/quendra-wine-settings.exe"

# CASE MB SHAPE: a settings file with the key and the lines, and a backup of
# the same lines but one byte at the end, which keeps it.
make_case() {
    local folder="$runs/$1" mb="$2" shape="$3"
    mkdir -p "$folder/System"
    if [ "$shape" = one-line ]; then
        head -c "$((mb << 20))" /dev/zero | tr '\0' x >"$folder/lines"
        printf '\r\n' >>"$folder/lines"
    else
        awk -v bytes="$((mb << 20))" 'BEGIN { for (n = 0; n < bytes; ) { l = sprintf("key%d=value of the line\r\n", i++); printf "%s", l; n += length(l) } }' \
            >"$folder/lines"
    fi
    { printf '[PARAMETERS]\r\nReverbVolume=0.5\r\n'; cat "$folder/lines"; } >"$folder/System/Vellacorde.ini"
    { cat "$folder/lines"; printf 'y\r\n'; } >"$folder/System/Vellacorde.ini.bak"
    rm -f "$folder/lines"
}

printf '%-22s %-10s %s\n' case provider "activation (ms)"
for c in "one-line-4MB 4 one-line" "one-line-100MB 100 one-line" "short-lines-100MB 100 short"; do
    set -- $c
    make_case "$1" "$2" "$3"
    for provider in Quendra:newer Quendrah:older; do
        (cd "$runs/$1" && wine "$exe" "${provider%%:*}.m3d" "${provider##*:}" >"$runs/$1.${provider%%:*}.out" \
            2>"$runs/$1.${provider%%:*}.err" </dev/null)
        ms=$(tr -d '\r' <"$runs/$1.${provider%%:*}.out" | sed -n 's/^activation: [0-9-]* in \([0-9]*\) ms$/\1/p')
        printf '%-22s %-10s %s\n' "$1" "${provider%%:*}" "${ms:-?}"
    done
    [ -f "$runs/$1/System/Vellacorde.ini.bak" ] || echo "  the backup of $1 was not kept"
    rm -rf "$runs/$1"
done
