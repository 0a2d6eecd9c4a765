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
grep -q -F '[ ok ] The XAudio2 engine is FAudio (' "$work/ok.out" &&
  grep -q -F 'its filtered sends are corrected, as this engine needs (automatic).' "$work/ok.out" ||
  { echo "FAIL: no verdict on the filtered sends"; cat "$work/ok.out"; failures=1; }

(cd "$work/System" && timeout 60 "$check" "$work/empty" >"$work/empty.out" 2>&1)
rc=$?
[ "$rc" -eq 1 ] || { echo "FAIL: exit $rc for a folder without a provider"; failures=1; }
grep -q -F '[FAIL] Neither libquendra.so nor libquendrah.so is in' "$work/empty.out" ||
  { echo "FAIL: no verdict for the empty folder"; cat "$work/empty.out"; failures=1; }

exit "$failures"
