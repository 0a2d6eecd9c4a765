# Sourced by the Wine tests of the settings driver (settings_run.sh,
# files_run.sh) after they set `build` and `name`: Wine's environment, a runs
# folder of the test's own, the driver, and the ok / FAIL lines with their count.
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/wine-env.sh" "$build"
runs="$quendra_wine_root/runs/$name"
rm -rf "$runs"
mkdir -p "$runs/home"
# No ALSA configuration: activation ends for want of a device, after the settings.
export HOME="$runs/home"
export LC_ALL=C
exe="$build/bin/quendra-wine-settings.exe"
failures=0
say() { echo "$1: $2"; [ "$1" = FAIL ] && failures=$((failures + 1)); return 0; }
expect() { if eval "$1"; then say ok "$2"; else say FAIL "$2"; fi; }
