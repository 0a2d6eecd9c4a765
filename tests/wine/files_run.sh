#!/usr/bin/env bash
# Planted files under Wine through one DLL, as a hostile folder or a mistaken
# setting would have them. Wine shows a Unix link to the DLL as the file it
# leads to; the provider must tell it all the same.
#  1. Beside the settings file: a backup that is a link out of the folder, to
#     a folder, to a FIFO, or a FIFO; the settings file a FIFO, a link to
#     /dev/zero, a link to a file elsewhere (with the player's .tmp beside
#     it, and then a leftover of ours); the temporary file a link or a
#     folder. Activation returns in each, nothing outside the settings folder
#     changes but the file a player's link leads to, nothing planted
#     disappears, and the log names what was left alone.
#  2. The log pointed at the settings file, another file, a link, a FIFO,
#     a device, a 10,000-character key, a path too long for Windows and a
#     too-long QUENDRA_LOG_FILE: each file as it was, activation returns,
#     and the debugger's output says why there is no log.
#     An empty file at the log's path is taken as the log; the settings file
#     empty and named as the log is not, and that is told.
#  3. Two processes with one log path: two whole logs.
#   files_run.sh BUILD_DIR NAME PROVIDER newer|older
set -u
build="$(cd "$1" && pwd)" name="$2" provider="$3" generation="$4"
source "$(dirname "$0")/settings_support.sh"
stem="${provider%.m3d}"
w() { local p="$1"; echo "Z:${p//\//\\}"; }

# Runs the driver in FOLDER 1 over the folders given; output to files only.
drive() {
    local tag="$1"
    shift
    (cd "$runs" && exec timeout 60 wine "$exe" "$provider" "$generation" "$@" >"$runs/$tag.out" 2>"$runs/$tag.err" </dev/null)
}
# Every name under a folder, with its kind and a file's checksum; links not
# followed. The driver's own marker is left out.
tree() {
    (cd "$1" && find . -mindepth 1 ! -name activating | LC_ALL=C sort | while read -r f; do
        if [ -L "$f" ]; then echo "$f link $(readlink "$f")"
        elif [ -f "$f" ]; then echo "$f file $(md5sum <"$f" | cut -c1-32)"
        elif [ -d "$f" ]; then echo "$f folder"
        else echo "$f other"; fi
    done)
}

# ---- 1. planted beside the settings file ----
outside="$runs/outside"
mkdir -p "$outside/folder"
printf 'root:x:0:0:root:/root:/bin/sh\n' >"$outside/secret"
printf 'inside\n' >"$outside/folder/inside"
printf '[Other]\r\nx=1\r\n' >"$outside/mine.ini"
printf "the player's\r\n" >"$outside/mine.ini.tmp"
mkfifo "$outside/fifo"
printf '[Other]\r\ny=2\r\n' >"$outside/theirs.ini"
printf '[Oth' >"$outside/theirs.ini.quendra.tmp"

cases=(backup-link-file backup-link-file-empty backup-link-folder backup-link-fifo backup-fifo settings-fifo
       settings-zero settings-link leftover-beside-link temporary-link temporary-folder)
plant() {
    local s="$runs/$1/System"
    mkdir -p "$s"
    case "$1" in
    backup-link-file) ln -s "$outside/secret" "$s/Vellacorde.ini.bak" ;;
    backup-link-file-empty) : >"$s/Vellacorde.ini"; ln -s "$outside/secret" "$s/Vellacorde.ini.bak" ;;
    backup-link-folder) ln -s "$outside/folder" "$s/Vellacorde.ini.bak" ;;
    backup-link-fifo) ln -s "$outside/fifo" "$s/Vellacorde.ini.bak" ;;
    backup-fifo) mkfifo "$s/Vellacorde.ini.bak" ;;
    settings-fifo) mkfifo "$s/Vellacorde.ini" ;;
    settings-zero) ln -s /dev/zero "$s/Vellacorde.ini" ;;
    settings-link) ln -s "$outside/mine.ini" "$s/Vellacorde.ini" ;;
    leftover-beside-link) ln -s "$outside/theirs.ini" "$s/Vellacorde.ini" ;;
    temporary-link) printf '[Other]\r\nx=1\r\n' >"$s/Vellacorde.ini"; ln -s "$outside/secret" "$s/Vellacorde.ini.quendra.tmp" ;;
    temporary-folder) printf '[Other]\r\nx=1\r\n' >"$s/Vellacorde.ini"; mkdir -p "$s/Vellacorde.ini.quendra.tmp/inside" ;;
    esac
}
folders=()
for c in "${cases[@]}"; do
    plant "$c"
    tree "$runs/$c/System" >"$runs/$c.before"
    folders+=("$(w "$runs/$c")")
done
tree "$outside" >"$runs/outside.before"
QUENDRA_LOG_LEVEL=info QUENDRA_LOG_FILE="$(w "$runs/planted.log")" drive planted "${folders[@]}"
expect "[ $? -eq 0 ]" "the driver ran every activation and shut down"
expect "[ \$(grep -c '^activation: ' '$runs/planted.out') -eq ${#cases[@]} ]" "each of the ${#cases[@]} activations returned"
# The file a player's link leads to gets the key; nothing else outside changes.
expect "[ \"\$(cat '$outside/mine.ini')\" = \$'[Other]\r\nx=1\r\n[PARAMETERS]\r\nReverbVolume=1.0\r' ]" \
    "a player's link for the settings file: the file it leads to is rewritten"
printf '[Other]\r\nx=1\r\n' >"$outside/mine.ini"
tree "$outside" >"$runs/outside.after"
expect "cmp -s '$runs/outside.before' '$runs/outside.after'" "nothing else outside the settings folders changed"
for c in "${cases[@]}"; do
    tree "$runs/$c/System" >"$runs/$c.after"
    # Every planted name is still there as it was; a settings file that is a file may be new.
    missing=$(grep -v '^\./Vellacorde\.ini file ' "$runs/$c.before" | grep -v -x -F -f "$runs/$c.after")
    made=$(cut -d' ' -f1 "$runs/$c.after" | grep -v -x -F -f <(cut -d' ' -f1 "$runs/$c.before") | grep -v '^\./Vellacorde\.ini$')
    expect "[ -z \"$missing\" ] && [ -z \"$made\" ]" "$c: nothing planted gone or changed, nothing left behind"
done
expect "[ \"\$(tr -d '\r' <'$runs/backup-link-file/System/Vellacorde.ini')\" = \$'[PARAMETERS]\nReverbVolume=1.0' ]" \
    "a backup that is a link is not moved back: a new settings file"
expect "[ -p '$runs/settings-fifo/System/Vellacorde.ini' ] && [ -L '$runs/settings-zero/System/Vellacorde.ini' ]" \
    "a FIFO and a link to /dev/zero stay what they were"
log="$runs/planted.log"
for line in 'Vellacorde.ini.bak is a link, not a backup the provider made: left alone' \
            'Vellacorde.ini.bak is a FIFO, a device or a socket, not a backup the provider made: left alone' \
            'Vellacorde.ini is a FIFO, a device or a socket, not a regular file: not read or written' \
            'is a link to Z:\dev\zero, which is a FIFO, a device or a socket' \
            'theirs.ini.quendra.tmp is a file beside the one a link leads to, where the rewrite writes: left alone' \
            'Vellacorde.ini.quendra.tmp is a link, where the rewrite writes: left alone' \
            'Vellacorde.ini.quendra.tmp is a folder, where the rewrite writes: left alone'; do
    expect "tr -d '\r' <'$log' | grep -q -F -- '$line'" "the log names it: $line"
done

# ---- 2. the log pointed where it must not write ----
long_key=$(head -c 10000 /dev/zero | tr '\0' c)
# The longest LogFile taken (255 characters) passes the Windows path limit
# below any folder, whatever the checkout's own path. Wine's trace of the
# debugger output cuts the line that names it short of its end.
deep=$(head -c 255 /dev/zero | tr '\0' d)
logcases=("settings:System\\Vellacorde.ini" "other:notes.txt" "link:System\\Quendra.log" "fifo:fifo" "device:NUL"
          "long-key:$long_key" "deep:$deep")
folders=()
for entry in "${logcases[@]}"; do
    c="log-${entry%%:*}"
    mkdir -p "$runs/$c/System" "$runs/$c/elsewhere"
    printf '[PARAMETERS]\r\nReverbVolume=0.5\r\nLogFile=%s\r\n' "${entry#*:}" >"$runs/$c/System/Vellacorde.ini"
    printf 'mine\r\n' >"$runs/$c/notes.txt"
    printf '%s 0.0.9, the provider (%s.m3d): log opened\r\n' "$stem" "$stem" >"$runs/$c/elsewhere/old.log"
    [ "$c" = log-link ] && ln -s "$runs/$c/elsewhere/old.log" "$runs/$c/System/Quendra.log"
    [ "$c" = log-fifo ] && mkfifo "$runs/$c/fifo"
    tree "$runs/$c" >"$runs/$c.before"
    folders+=("$(w "$runs/$c")")
done
WINEDEBUG=-all,warn+debugstr QUENDRA_LOG_LEVEL=info drive log-places "${folders[@]}"
expect "[ $? -eq 0 ] && [ \$(grep -c '^activation: 8 ' '$runs/log-places.out') -eq ${#logcases[@]} ]" \
    "each activation returned (8: no device, after the settings)"
for entry in "${logcases[@]}"; do
    c="log-${entry%%:*}"
    tree "$runs/$c" >"$runs/$c.after"
    expect "cmp -s '$runs/$c.before' '$runs/$c.after'" "$c: every file as it was, none made"
done
told="$runs/log-places.err"
for line in "no log: System\\\\Vellacorde.ini is a file that is not a log of ours" \
            "no log: notes.txt is a file that is not a log of ours" \
            "no log: System\\\\Quendra.log is a link, and the log writes through none" \
            "no log: fifo is a folder, a FIFO or a device, not a file" \
            "no log: NUL is a folder, a FIFO or a device, not a file" \
            "no log: LogFile in the settings file is 256 characters or more" \
            "no log: $deep is too long"; do
    expect "grep -q -F -- '$stem: $line' '$told'" "told: ${line:0:90}"
done
mkdir -p "$runs/log-variable/System"
printf '[PARAMETERS]\r\nLogFile=fallback.log\r\n' >"$runs/log-variable/System/Vellacorde.ini"
WINEDEBUG=-all,warn+debugstr QUENDRA_LOG_LEVEL=info QUENDRA_LOG_FILE="$(head -c 300 /dev/zero | tr '\0' v)" \
    drive log-variable "$(w "$runs/log-variable")"
expect "grep -q -F -- '$stem: no log: QUENDRA_LOG_FILE is 256 characters or more' '$runs/log-variable.err' && [ ! -e '$runs/log-variable/fallback.log' ]" \
    "a too-long QUENDRA_LOG_FILE: no log, and told"

# An empty file holds nothing to destroy: the log takes it. The settings
# file, empty at start-up, is still the player's, by whatever name.
empty="$runs/log-empty"
mkdir -p "$empty/System"
printf '[PARAMETERS]\r\nReverbVolume=0.5\r\n' >"$empty/System/Vellacorde.ini"
: >"$empty/System/$stem.log"
(cd "$empty" && QUENDRA_LOG_LEVEL=info exec timeout 60 wine "$exe" "$provider" "$generation" \
    >"$runs/log-empty.out" 2>"$runs/log-empty.err" </dev/null)
expect "head -n1 '$empty/System/$stem.log' | tr -d '\r' | grep -q '^$stem .*: log opened$'" \
    "an empty file at the log's path: the log takes it"
bare="$runs/log-empty-settings"
mkdir -p "$bare/System"
: >"$bare/System/Vellacorde.ini"
(cd "$bare" && WINEDEBUG=-all,warn+debugstr QUENDRA_LOG_LEVEL=info QUENDRA_LOG_FILE='System\Vellacorde.ini' \
    exec timeout 60 wine "$exe" "$provider" "$generation" >"$runs/log-empty-settings.out" \
    2>"$runs/log-empty-settings.err" </dev/null)
expect "! grep -q 'log opened' '$bare/System/Vellacorde.ini' && grep -q -F -- '$stem: no log: System\\\\Vellacorde.ini is a file that is not a log of ours' '$runs/log-empty-settings.err'" \
    "the settings file, empty, named as the log: refused, and told"

# ---- 3. two processes, one log path ----
two="$runs/two"
mkdir -p "$two/System"
for p in 1 2; do
    (cd "$two" && QUENDRA_LOG_LEVEL=trace exec timeout 60 wine "$exe" "$provider" "$generation" --hold=1500 \
        >"$runs/two-$p.out" 2>"$runs/two-$p.err" </dev/null) &
    pids[$p]=$!
done
wait "${pids[1]}"; first=$?
wait "${pids[2]}"; second=$?
expect "[ $first -eq 0 ] && [ $second -eq 0 ]" "both processes ran"
whole() {  # every line a heading or a line of a level, no NUL byte
    [ -s "$1" ] && [ "$(tr -d '\0' <"$1" | wc -c)" -eq "$(wc -c <"$1")" ] &&
        head -n1 "$1" | tr -d '\r' | grep -q "^$stem .*: log opened$" &&
        [ -z "$(tail -n +2 "$1" | tr -d '\r' | grep -v -E '^(error|warning|info|trace): ')" ]
}
expect "whole '$two/System/$stem.log' && whole '$two/System/$stem.2.log'" "two logs, each whole"
expect "[ \$(cat '$two/System/$stem.log' '$two/System/$stem.2.log' | grep -c 'activation reads the settings file') -eq 2 ] && [ \$(grep -c 'is in use by another process: this log is System.$stem.2.log' '$two/System/$stem.2.log') -eq 1 ]" \
    "each process's own lines, and the second names the first's file"

echo "passed: $failures failure(s)"
[ "$failures" -eq 0 ]
