#!/usr/bin/env bash
# Every scene renders alike, sample for sample within a millionth of full
# scale, with one reverb per slot and with shared reverbs.
#   shared_reverb_scenes_test.sh RENDERER COMPARER SCENES_FOLDER WORKDIR
set -u
render=$1 compare=$2 scenes=$3 work=$4
rm -rf "$work"
mkdir -p "$work"
failures=0 compared=0
for scene in "$scenes"/*.scene "$scenes"/*/*.scene; do
    name=$(basename "$scene" .scene)
    QUENDRA_SHARED_REVERB=off "$render" -q --no-picture -o "$work/$name-own.wav" "$scene" 2>"$work/$name-own.err" &
    QUENDRA_SHARED_REVERB=on "$render" -q --no-picture -o "$work/$name-shared.wav" "$scene" 2>"$work/$name-shared.err"
    shared=$?
    wait $!
    own=$?
    # A scene the renderer refuses (its own tests of errors) is refused alike.
    if [ $own -ne 0 ] || [ $shared -ne 0 ]; then
        [ $own -eq $shared ] || { echo "FAIL: $name: render results $own and $shared"; failures=1; }
        continue
    fi
    compared=$((compared + 1))
    echo -n "$name: "
    "$compare" --samples 1e-6 "$work/$name-own.wav" "$work/$name-shared.wav" || failures=1
done
[ $compared -ge 3 ] || { echo "FAIL: only $compared scenes rendered"; failures=1; }
exit "$failures"
