#!/bin/sh
# Builds the probe with mingw-w64 and runs it under Wine with its own prefix
# and an ALSA default device that writes what it plays to a file; then
# measures that file for the filtered-send case.
# Usage: run_wine_probe.sh SOURCE_DIR WORK_DIR
set -eu
src=$(cd "$1" && pwd)
work=$(mkdir -p "$2" && cd "$2" && pwd)
probe="$src/tests/integration/wine_probe"
cd "$work"
i686-w64-mingw32-dlltool -d "$src/cmake/X3DAudio1_7.def" -l libx3daudio1_7.a
i686-w64-mingw32-g++-posix -std=c++17 -O1 -Wall -I"$src/src" -o wine_engine_probe.exe \
  "$probe/wine_engine_probe.cpp" "$src/src/platform/services.cpp" \
  "$src/src/platform/win32/services_win32.cpp" "$src/src/platform/win32/engine_identity_win32.cpp" \
  -static -static-libgcc -static-libstdc++ libx3daudio1_7.a -lole32
mkdir -p home
capture="$work/capture.raw"
rm -f "$capture"
cat > home/.asoundrc <<ASOUND
pcm.!default { type file slave.pcm "null" file "$capture" format "raw" }
ASOUND
export WINEPREFIX="$work/prefix" HOME="$work/home" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
[ -d "$WINEPREFIX" ] || wineboot -i > wineboot.log 2>&1
status=0
wine wine_engine_probe.exe > probe.log 2>&1 || status=$?
wineserver -w || true
cat probe.log
[ "$status" -eq 0 ] || exit "$status"
python3 "$probe/measure_capture.py" "$capture"
