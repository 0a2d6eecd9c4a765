#!/usr/bin/env bash
# Runs one Wine test program from the build's bin folder with our own prefix.
#   run.sh BUILD_DIR setup | cleanup
#   run.sh BUILD_DIR NAME PROGRAM.exe ARGS...
# The program's output goes to files under BUILD_DIR/wine/runs/NAME, which are
# printed afterwards: Wine's output is never piped.
set -u
build="$1"
shift
source "$(dirname "$0")/../../scripts/wine-env.sh" "$build"

case "$1" in
setup)
    quendra_wine_prefix || exit 1
    # A persistent server spares every test the start-up and the shutdown wait.
    wineserver -p >"$quendra_wine_root/wineserver.out" 2>&1 </dev/null
    exit 0
    ;;
cleanup)
    quendra_wine_stop
    exit 0
    ;;
esac

name="$1"
shift
runs="$quendra_wine_root/runs/$name"
mkdir -p "$runs"
cd "$build/bin" || exit 1
quendra_wine "$runs/stdout" "$runs/stderr" "$@"
status=$?
cat "$runs/stdout"
cat "$runs/stderr" >&2
exit $status
