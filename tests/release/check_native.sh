#!/usr/bin/env bash
# The native quendra-check over FAudio with SDL's disk driver: the game's
# steps succeed, and a folder without a provider is a clear failure.
#   check_native.sh CHECK WORKDIR
set -uo pipefail
check=$1
work=$(realpath -m "$2")
rm -rf "$work"
mkdir -p "$work/System" "$work/empty"
export SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/out.raw" SDL_DISKAUDIODELAY=0
failures=0

(cd "$work/System" && timeout 60 "$check" >"$work/ok.out" 2>&1)
rc=$?
[ "$rc" -eq 0 ] || { echo "FAIL: exit $rc with the providers beside the check"; cat "$work/ok.out"; failures=1; }
[ "$(grep -c -F '[ ok ] Tone on the' "$work/ok.out")" -eq 4 ] || { echo "FAIL: not four tones"; failures=1; }
[ -s "$work/out.raw" ] || { echo "FAIL: nothing was rendered"; failures=1; }
grep -q '^ReverbVolume=1.0' "$work/System/Vellacorde.ini" || { echo "FAIL: no default settings"; failures=1; }
# A build folder holds both builds: told, but no failure.
grep -q -F '[note] Both libquendra.so and libquendrah.so are in this folder.' "$work/ok.out" ||
  { echo "FAIL: both builds not told"; failures=1; }
[ "$("$check" --version)" = "quendra-check $(head -n1 "$(dirname "$0")/../../VERSION" | tr -d '[:space:]')" ] ||
  { echo "FAIL: --version"; failures=1; }
grep -q -F '[ ok ] Headphones are off: sounds are panned for speakers.' "$work/ok.out" ||
  { echo "FAIL: no verdict on headphones"; cat "$work/ok.out"; failures=1; }
# Switched on: said so, and the game's steps play through the measured head.
(cd "$work/System" && QUENDRA_HEADPHONES=on timeout 60 "$check" >"$work/headphones.out" 2>&1)
rc=$?
[ "$rc" -eq 0 ] && [ "$(grep -c -F '[ ok ] Tone on the' "$work/headphones.out")" -eq 4 ] &&
  grep -q -F '[ ok ] Headphones are on: QUENDRA_HEADPHONES=on switches them on' "$work/headphones.out" ||
  { echo "FAIL: exit $rc with headphones on"; cat "$work/headphones.out"; failures=1; }
grep -q -F '[ ok ] The XAudio2 engine is FAudio (' "$work/ok.out" &&
  grep -q -F 'its filtered sends are corrected, as this engine needs (automatic).' "$work/ok.out" ||
  { echo "FAIL: no verdict on the filtered sends"; cat "$work/ok.out"; failures=1; }
grep -q -F '[ ok ] The voice changes of each game call go to the engine as one operation set' "$work/ok.out" ||
  { echo "FAIL: no verdict on the operation sets"; cat "$work/ok.out"; failures=1; }

# Planted files: a backup that is a link out of the folder, a folder where the
# rewrite writes, the log pointed at the settings file; then the settings file
# a FIFO. Each is named, nothing hangs, nothing outside changes.
mkdir -p "$work/planted/System" "$work/outside"
printf 'root:x:0:0\n' >"$work/outside/secret"
printf '[PARAMETERS]\nLogLevel=info\nLogFile=Vellacorde.ini\n' >"$work/planted/System/Vellacorde.ini"
ln -s "$work/outside/secret" "$work/planted/System/Vellacorde.ini.bak"
mkdir "$work/planted/System/Vellacorde.ini.quendra.tmp"
settings_before=$(cat "$work/planted/System/Vellacorde.ini")
(cd "$work/planted/System" && timeout 60 "$check" >"$work/planted.out" 2>&1)
rc=$?
[ "$rc" -eq 0 ] || { echo "FAIL: exit $rc with planted files"; cat "$work/planted.out"; failures=1; }
for line in '[warn] Vellacorde.ini.bak is a link, not a backup the provider made' \
            '[warn] Vellacorde.ini.quendra.tmp, where the provider writes the settings file'"'"'s new contents, is a folder' \
            '[warn] libquendra.so writes no log: Vellacorde.ini is a file that is not a log of ours'; do
  grep -q -F "$line" "$work/planted.out" || { echo "FAIL: not told: $line"; cat "$work/planted.out"; failures=1; }
done
[ "$(cat "$work/outside/secret")" = "root:x:0:0" ] && [ "$(cat "$work/planted/System/Vellacorde.ini")" = "$settings_before" ] &&
  [ -L "$work/planted/System/Vellacorde.ini.bak" ] && [ -d "$work/planted/System/Vellacorde.ini.quendra.tmp" ] ||
  { echo "FAIL: a planted file or the settings file changed"; failures=1; }
rm -rf "$work/planted/System/"*
mkfifo "$work/planted/System/Vellacorde.ini"
(cd "$work/planted/System" && timeout 60 "$check" >"$work/fifo.out" 2>&1)
rc=$?
[ "$rc" -eq 0 ] || { echo "FAIL: exit $rc with a FIFO for the settings file"; cat "$work/fifo.out"; failures=1; }
grep -q -F "[warn] The settings file $work/planted/System/Vellacorde.ini is not a text file" "$work/fifo.out" ||
  { echo "FAIL: the FIFO not told"; cat "$work/fifo.out"; failures=1; }
[ -p "$work/planted/System/Vellacorde.ini" ] || { echo "FAIL: the FIFO is gone"; failures=1; }

(cd "$work/System" && timeout 60 "$check" "$work/empty" >"$work/empty.out" 2>&1)
rc=$?
[ "$rc" -eq 1 ] || { echo "FAIL: exit $rc for a folder without a provider"; failures=1; }
grep -q -F '[FAIL] Neither libquendra.so nor libquendrah.so is in' "$work/empty.out" ||
  { echo "FAIL: no verdict for the empty folder"; cat "$work/empty.out"; failures=1; }

exit "$failures"
