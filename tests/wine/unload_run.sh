#!/usr/bin/env bash
# Runs the unload driver through audio_run.sh (a HOME and an audio device of
# its own) and fails unless the program exited with 0, printed its last line
# and Wine reported no crash: a crash at exit would otherwise go unseen.
#   unload_run.sh BUILD_DIR NAME PROGRAM.exe ARGS...
set -u
build="$1" name="$2"
here="$(dirname "$0")"
bash "$here/audio_run.sh" "$build" "$name" device "${@:3}"
status=$?
runs="$build/wine/runs/$name"
if [ "$status" -ne 0 ]; then
    echo "unload test: exit status $status" >&2
    exit 1
fi
# Wine's console ends lines with CR LF.
if [ "$(tail -n 1 "$runs/stdout" | tr -d '\r')" != "passed: 0 failure(s)" ]; then
    echo "unload test: the program's last line is missing" >&2
    exit 1
fi
if grep -qiE "unhandled|exception|page fault|backtrace" "$runs/stderr"; then
    echo "unload test: Wine reported a crash" >&2
    exit 1
fi
exit 0
