#!/usr/bin/env bash
# The settings file under Wine through one DLL. A settings file of several MB
# whose rewrite is killed at random moments (kill -9 from here, as a crash or
# the task manager would): after each kill no line of it is missing from what
# is on disk and the file is the old one or the new one; the next complete
# activation finishes the rewrite and leaves nothing beside the file. Then a
# settings file that is a link, a read-only one, a folder in its place and a
# read-only folder, each in a game folder of its own.
#   settings_run.sh BUILD_DIR NAME PROVIDER newer|older [KILLS]
set -u
build="$(cd "$1" && pwd)" name="$2" provider="$3" generation="$4" kills="${5:-3}"
source "$(dirname "$0")/settings_support.sh"
game="$runs/game"
file="$game/System/Vellacorde.ini"
mkdir -p "$game/System"

# About 4 MB, CR LF, the PARAMETERS section without the key halfway down.
pristine="$runs/pristine.ini"
awk 'BEGIN { printf "; a large settings file\r\n"
             for (i = 0; i < 90000; i++) {
                 if (i == 45000) printf "[PARAMETERS]\r\nOther=7\r\n[Video]\r\n"
                 printf "key%06d=value %05d, with some text to make the line longer\r\n", i, (i * 7919) % 10007 } }' \
    >"$pristine"

# Starts the driver; the program's output goes to files, never a pipe.
start() {
    local tag="$1"
    shift
    rm -f "$game/activating"
    (cd "$game" && exec wine "$exe" "$provider" "$generation" "$@" >"$runs/$tag.out" 2>"$runs/$tag.err" </dev/null) &
    pid=$!
}
# Every line of the pristine file is in the settings file, its temporary file or its backup.
lines_kept() {
    tr -d '\r' <"$pristine" | sort -u >"$runs/want"
    cat "$file" "$file.quendra.tmp" "$file.bak" 2>/dev/null | tr -d '\r' | sort -u >"$runs/have"
    [ "$(comm -23 "$runs/want" "$runs/have" | wc -l)" -eq 0 ]
}
beside() { (cd "$1" && ls -A | grep -v '^Vellacorde.ini$' | tr '\n' ' '); }

# A complete activation: what the rewrite makes of the file, and how long it takes.
cp "$pristine" "$file"
start complete
wait "$pid"
expect "[ $? -eq 0 ]" "a complete activation of $provider"
expected="$runs/expected.ini"
cp "$file" "$expected"
expect "[ \$(grep -c \$'^ReverbVolume=1.0\r\$' '$expected') -eq 1 ] && [ \$(grep -n \$'^\\\\[Video\\\\]\r\$' '$expected' | cut -d: -f1) -eq \$((\$(grep -n \$'^ReverbVolume=1.0\r\$' '$expected' | cut -d: -f1) + 1)) ]" \
    "the key went in front of the next section"
expect "[ \$(wc -l <'$expected') -eq \$((\$(wc -l <'$pristine') + 1)) ] && lines_kept" "every other line kept"
expect "[ -z \"\$(beside '$game/System')\" ]" "nothing beside the settings file"
ms=$(tr -d '\r' <"$runs/complete.out" | sed -n 's/^activation: [0-9-]* in \([0-9]*\) ms$/\1/p')
window=$(( ${ms:-500} + 1 ))
echo "activation took ${ms:-?} ms; kills land 0..$window ms after it begins"

for k in $(seq 1 "$kills"); do
    # A rewrite that finished is undone, so that each kill finds one to interrupt.
    if cmp -s "$file" "$expected"; then cp "$pristine" "$file"; fi
    start "kill$k"
    for _ in $(seq 1 3000); do [ -e "$game/activating" ] && break; sleep 0.01; done
    delay=$((RANDOM % window))
    sleep "$((delay / 1000)).$(printf '%03d' $((delay % 1000)))"
    kill -9 "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    state="settings file $(cmp -s "$file" "$expected" && echo new || (cmp -s "$file" "$pristine" && echo old || echo OTHER))"
    state="$state; beside it: $(beside "$game/System")"
    expect "lines_kept" "killed $delay ms into the activation, no line lost ($state)"
    expect "cmp -s '$file' '$pristine' || cmp -s '$file' '$expected'" "the settings file is whole, old or new"
done

# The special places, in one run with the finishing activation.
links="$runs/linked" ro="$runs/readonly" dir="$runs/folder" rodir="$runs/readonly-folder"
mkdir -p "$links/System" "$links/elsewhere" "$ro/System" "$dir/System/Vellacorde.ini" "$rodir/System"
printf '[Other]\r\nx=1\r\n' >"$links/elsewhere/mine.ini"
ln -s ../elsewhere/mine.ini "$links/System/Vellacorde.ini"
printf '[Other]\r\nx=1\r\n' >"$ro/System/Vellacorde.ini"
chmod 0444 "$ro/System/Vellacorde.ini"
printf '[Other]\r\nx=1\r\n' >"$rodir/System/Vellacorde.ini"
chmod 0555 "$rodir/System"
w() { echo "Z:${1//\//\\}"; }
start finish "$(w "$game")" "$(w "$links")" "$(w "$ro")" "$(w "$dir")" "$(w "$rodir")"
wait "$pid"
expect "[ $? -eq 0 ]" "the finishing activations"
expect "cmp -s '$file' '$expected'" "after the kills one complete activation finishes the rewrite"
expect "[ -z \"\$(beside '$game/System')\" ]" "and leaves nothing beside the file"
expect "[ -L '$links/System/Vellacorde.ini' ] && [ \"\$(cat '$links/elsewhere/mine.ini')\" = \$'[Other]\r\nx=1\r\n[PARAMETERS]\r\nReverbVolume=1.0\r' ]" \
    "a link stays a link and the file it leads to is rewritten"
expect "[ -z \"\$(beside '$links/System')\" ] && [ \"\$(ls -A '$links/elsewhere')\" = mine.ini ]" "nothing left beside the link or its file"
expect "[ \"\$(cat '$ro/System/Vellacorde.ini')\" = \$'[Other]\r\nx=1\r' ] && [ ! -w '$ro/System/Vellacorde.ini' -o \$(stat -c %a '$ro/System/Vellacorde.ini') = 444 ] && [ -z \"\$(beside '$ro/System')\" ]" \
    "a read-only settings file is not rewritten and stays read-only"
expect "[ -d '$dir/System/Vellacorde.ini' ] && [ -z \"\$(ls -A '$dir/System/Vellacorde.ini')\" ] && [ -z \"\$(beside '$dir/System')\" ]" \
    "a folder in the file's place: nothing made, nothing lost"
if [ "$(id -u)" -eq 0 ]; then
    echo "skipped: a read-only folder, not enforced for root (the native test runs it as an ordinary user)"
else
    expect "[ \"\$(cat '$rodir/System/Vellacorde.ini')\" = \$'[Other]\r\nx=1\r' ] && [ -z \"\$(beside '$rodir/System')\" ]" \
        "a read-only folder: the file as it was, nothing beside it"
fi
chmod 0755 "$rodir/System"
chmod 0644 "$ro/System/Vellacorde.ini"

# The large files go when all went well; after a failure they stay to be looked at.
[ "$failures" -eq 0 ] && rm -f "$pristine" "$expected" "$file" "$runs/want" "$runs/have"
echo "passed: $failures failure(s)"
[ "$failures" -eq 0 ]
