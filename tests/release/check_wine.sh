#!/usr/bin/env bash
# quendra-check under Wine, one situation per case: each must end with its
# own verdict and exit code, never a crash or a hang.
#   check_wine.sh CHECK_EXE QUENDRA_M3D QUENDRAH_M3D FOREIGN_DLL MISSING_IMPORT_DLL WORKDIR
set -uo pipefail
check=$1 newer=$2 older=$3 foreign=$4 missing_import=$5
work=$(realpath -m "$6")
version=$(head -n1 "$(dirname "$0")/../../VERSION" | tr -d '[:space:]')
rm -rf "$work"
mkdir -p "$work"
export WINEDEBUG=-all
unset DISPLAY WAYLAND_DISPLAY

prefix="$work/prefix"
capture="$work/capture.raw"
mkdir -p "$work/home-device" "$work/home-none"
printf 'pcm.!default {\n type file\n slave.pcm "null"\n file "%s"\n format "raw"\n}\n' "$capture" \
  > "$work/home-device/.asoundrc"

# A game folder: the providers beside the check, and the System folder the game runs in.
game() {
  local dir="$work/$1"
  mkdir -p "$dir/System"
  cp "$check" "$dir/quendra-check.exe"
  cp "$newer" "$dir/Quendra.m3d"
  cp "$older" "$dir/Quendrah.m3d"
  echo "$dir"
}

failures=0
# run NAME HOME DIR_TO_RUN_IN EXPECTED_EXIT [ARG] -- then expected lines follow via expect.
run() {
  local name=$1 home=$2 cwd=$3 code=$4
  local args=(--no-wait "${@:5}")
  local out="$work/$name.out"
  (cd "$cwd" && HOME="$home" WINEPREFIX="${PREFIX_OVERRIDE:-$prefix}" \
     timeout 120 wine "$CHECK_PATH" "${args[@]}" >"$out" 2>"$work/$name.err")
  local got=$?
  if [ "$got" -ne "$code" ]; then
    echo "FAIL [$name]: exit code $got, expected $code"; cat "$out"; failures=$((failures + 1))
  fi
  if grep -q -e "crashed while" -e "stopped answering" "$out"; then
    echo "FAIL [$name]: the check crashed or hung"; cat "$out"; failures=$((failures + 1))
  fi
  LAST_OUT=$out LAST_NAME=$name
}
# The number of [FAIL] verdicts: one per cause.
fails() {
  local n
  n=$(grep -c '^\[FAIL\]' "$LAST_OUT")
  if [ "$n" -ne "$1" ]; then
    echo "FAIL [$LAST_NAME]: $n [FAIL] lines, expected $1"; cat "$LAST_OUT"; failures=$((failures + 1))
  fi
}
expect() {
  if ! grep -q -F -- "$1" "$LAST_OUT"; then
    echo "FAIL [$LAST_NAME]: no line with: $1"; cat "$LAST_OUT"; failures=$((failures + 1))
  fi
}
count() {
  local n
  n=$(grep -c -F -- "$1" "$LAST_OUT")
  if [ "$n" -ne "$2" ]; then
    echo "FAIL [$LAST_NAME]: '$1' seen $n times, expected $2"; cat "$LAST_OUT"; failures=$((failures + 1))
  fi
}

# The prefix once; every case below uses it, in turn.
HOME="$work/home-none" WINEPREFIX="$prefix" timeout 300 wineboot -i >"$work/wineboot.log" 2>&1
HOME="$work/home-none" WINEPREFIX="$prefix" timeout 60 wineserver -w

g=$(game ok)
CHECK_PATH="$g/quendra-check.exe"

run device "$work/home-device" "$g/System" 0
expect "[ ok ] The XAudio2 2.7 engine works and sees 1 audio device."
expect "[ ok ] The XAudio2 engine is Wine's builtin DLL (C:\\windows\\system32\\xaudio2_7.dll): its filtered sends are corrected, as this engine needs (automatic)."
expect "[ ok ] The voice changes of each game call go to the engine as one operation set"
expect "[ ok ] X3DAudio1_7.dll is there."
expect "[ ok ] No settings file yet: the provider will create"
count "[ ok ] Tone on the left played" 2
count "[ ok ] Tone on the right played" 2
count "[ ok ] M3D_shutdown: stopped cleanly." 2
# Each file's version, as Windows reads it from the file's properties.
expect "[ ok ] Quendra.m3d is Quendra $version."
expect "[ ok ] Quendrah.m3d is Quendra $version."
# Both builds in one folder register one name twice: everything plays, but
# the player is told to keep one.
count "[warn] Both Quendra.m3d and Quendrah.m3d are in this folder." 1
expect "What to do: Keep only one: Quendra.m3d for a game with the newer Miles host"
fails 0
expect "Result: the providers work, but 1 warning was found; see the [warn] line above."
[ -s "$capture" ] || { echo "FAIL [device]: nothing reached the audio device"; failures=$((failures + 1)); }
if command -v sox >/dev/null && [ -s "$capture" ]; then
  for ch in 1 2; do
    peak=$(sox -t raw -e floating-point -b 32 -c 2 -r 48000 "$capture" -n remix $ch stat 2>&1 |
           sed -n 's/^Maximum amplitude:[[:space:]]*//p')
    awk -v p="$peak" 'BEGIN { exit !(p > 0.05) }' ||
      { echo "FAIL [device]: channel $ch stayed silent (peak $peak)"; failures=$((failures + 1)); }
  done
fi
# The provider wrote its default, as a game's first start would.
grep -q "^ReverbVolume=1.0" "$g/System/Vellacorde.ini" ||
  { echo "FAIL [device]: no default settings written"; failures=$((failures + 1)); }
if ls -d "$prefix"/drive_c/users/*/Temp/quendra-check-* >/dev/null 2>&1; then
  echo "FAIL [device]: the private copy of the host was left behind"; failures=$((failures + 1))
fi

QUENDRA_CORRECT_FILTERED_SENDS=sometimes run no-device "$work/home-none" "$g/System" 1
# One cause, one failure: each activation is told as its consequence.
expect "[FAIL] The XAudio2 2.7 engine works, but there is no audio device."
expect "[note] QUENDRA_CORRECT_FILTERED_SENDS=sometimes is none of auto, on or off: the provider decides by itself."
expect "its filtered sends are corrected, as this engine needs (automatic)."
fails 1
count "[note] M3D_activate(1) returned 8: there is no audio device to play on. This follows from the failure above." 2
expect "What to do: Connect or switch on speakers or headphones"
expect "Result: 1 problem and 1 warning found; see the [FAIL] and [warn] lines above."

# One build alone: nothing to warn about.
one="$work/one-build"
mkdir -p "$one/System"
cp "$check" "$one/quendra-check.exe"
cp "$older" "$one/Quendrah.m3d"
CHECK_PATH="$one/quendra-check.exe" run one-build "$work/home-device" "$one/System" 0
count "[warn]" 0
count "[ ok ] Tone on the" 2
expect "Result: everything works."

CHECK_PATH="$g/quendra-check.exe" run version "$work/home-none" "$g/System" 0 --version
expect "quendra-check $version"

WINEDLLOVERRIDES="xaudio2_7=d" run xaudio2-disabled "$work/home-device" "$g/System" 1
expect "[FAIL] The XAudio2 2.7 engine could not be created"
fails 1
count "[note] M3D_activate(1) returned 8: the XAudio2 2.7 engine is not available. This follows" 2
expect "DirectX End-User Runtime (June 2010)"

# X3DAudio1_7.dll is a static import: without it neither provider loads.
WINEDLLOVERRIDES="x3daudio1_7=d" run x3daudio-disabled "$work/home-device" "$g/System" 1
expect "[FAIL] X3DAudio1_7.dll was not found."
fails 1
expect "[note] Quendra.m3d cannot load: it needs X3DAudio1_7.dll, which is not installed"
expect "[note] Quendrah.m3d cannot load: it needs X3DAudio1_7.dll, which is not installed"
expect "Without it no game lists \"DirectSound3D Hardware Support\"."

# The engine's class removed from the registry: what a Windows without the
# June 2010 runtime looks like.
cp -a "$prefix" "$work/prefix-noclass"
HOME="$work/home-none" WINEPREFIX="$work/prefix-noclass" timeout 60 wine reg delete \
  'HKCR\CLSID\{5A508685-A254-4FBA-9B82-9A24B00306AF}' /f >"$work/reg.log" 2>&1
HOME="$work/home-none" WINEPREFIX="$work/prefix-noclass" timeout 60 wineserver -w
PREFIX_OVERRIDE="$work/prefix-noclass" run class-not-registered "$work/home-device" "$g/System" 1
expect "[FAIL] The XAudio2 2.7 engine is not registered (CoCreateInstance: 0x80040154, class not registered)."
expect "What to do: Install the DirectX End-User Runtime (June 2010)"
fails 1
# Neither part of the runtime: one failure with the one thing to do.
WINEDLLOVERRIDES="x3daudio1_7=d" PREFIX_OVERRIDE="$work/prefix-noclass" run no-runtime "$work/home-device" "$g/System" 1
expect "[FAIL] The XAudio2 2.7 engine is not registered"
fails 1
count "What to do: Install the DirectX End-User Runtime (June 2010)" 1
expect "[note] X3DAudio1_7.dll was not found. This follows from the failure above."
count "cannot load: it needs X3DAudio1_7.dll, which is not installed" 2
expect "Result: 1 problem and 1 warning found"
HOME="$work/home-none" WINEPREFIX="$work/prefix-noclass" timeout 60 wineserver -k

# Wine's xaudio2_7.dll without its builtin marker, loaded as native: what a
# player who copied Microsoft's DLL into a prefix has. Hard links keep the copy
# cheap; the registry and the changed DLL get files of their own.
native="$work/prefix-native-xaudio2"
dll=drive_c/windows/system32/xaudio2_7.dll
cp -al "$prefix" "$native"
for f in system.reg user.reg userdef.reg "$dll"; do cp --remove-destination "$prefix/$f" "$native/$f"; done
printf 'not Wine builtin' | dd of="$native/$dll" bs=1 seek=64 conv=notrunc 2>/dev/null
n=$(game native-xaudio2)
CHECK_PATH="$n/quendra-check.exe" WINEDLLOVERRIDES="xaudio2_7=n" PREFIX_OVERRIDE="$native" \
  run native-xaudio2 "$work/home-none" "$n/System" 1
expect "[ ok ] The XAudio2 engine is a Windows DLL, not Wine's builtin one (C:\\windows\\system32\\xaudio2_7.dll): its filtered sends are left as they are, as this engine needs (automatic)."
expect "[ ok ] Voice changes are made one by one, at once, as this engine has always had them."
HOME="$work/home-none" WINEPREFIX="$native" timeout 60 wineserver -k

mkdir -p "$work/empty"
run no-provider "$work/home-device" "$g/System" 1 'Z:'"${work//\//\\}\\empty"
expect "[FAIL] Neither Quendra.m3d nor Quendrah.m3d is in"
expect "What to do: Copy the provider from the release into the game's folder of 3D providers"

run no-folder "$work/home-device" "$g/System" 1 'Z:\no\such\folder'
expect "[FAIL] The folder Z:\\no\\such\\folder does not exist."

d="$work/damaged"
mkdir -p "$d"
head -c 20000 /dev/urandom > "$d/Quendra.m3d"
printf 'MZ this is no library' > "$d/Quendrah.m3d"
run damaged "$work/home-device" "$g/System" 1 'Z:'"${d//\//\\}"
expect "[FAIL] Quendra.m3d is damaged or is not a 32-bit Windows library"
expect "[FAIL] Quendrah.m3d is damaged or is not a 32-bit Windows library"

f="$work/foreign"
mkdir -p "$f"
cp "$foreign" "$f/Quendra.m3d"
run foreign "$work/home-device" "$g/System" 1 'Z:'"${f//\//\\}"
expect "[FAIL] Quendra.m3d is not one of our providers: it offers no \"MSS 3D audio services\"."
expect "[note] Quendra.m3d has no version in its file properties"

# A library that imports from one no system has, named in the verdict.
mi="$work/missing-import"
mkdir -p "$mi"
cp "$missing_import" "$mi/Quendra.m3d"
run missing-import "$work/home-device" "$g/System" 1 'Z:'"${mi//\//\\}"
expect "[FAIL] Quendra.m3d cannot load: it needs quendra_absent.dll, which cannot be found"

r=$(game readonly-file)
printf '[PARAMETERS]\nReverbVolume=0.5\n' > "$r/System/Vellacorde.ini"
chmod 0444 "$r/System/Vellacorde.ini"
CHECK_PATH="$r/quendra-check.exe" run readonly-file "$work/home-device" "$r/System" 0
expect "[note] The settings file"
expect "can be read but not changed: the provider takes ReverbVolume from it and never changes it"

# A read-only folder, honoured only for an ordinary user: root writes anywhere.
ro=$(game readonly-folder)
chmod 0555 "$ro/System"
if [ "$(id -u)" -eq 0 ]; then
  user_work="$work/as-nobody"
  mkdir -p "$user_work/home"
  cp "$work/home-device/.asoundrc" "$user_work/home/"
  sed -i "s#$capture#$user_work/capture.raw#" "$user_work/home/.asoundrc"
  chown -R nobody:nogroup "$user_work"
  (cd "$ro/System" && setpriv --reuid=nobody --regid=nogroup --clear-groups \
     env HOME="$user_work/home" WINEPREFIX="$user_work/prefix" WINEDEBUG=-all \
     timeout 300 wine "$ro/quendra-check.exe" --no-wait >"$work/readonly-folder.out" 2>"$work/readonly-folder.err")
  got=$?
  (setpriv --reuid=nobody --regid=nogroup --clear-groups env WINEPREFIX="$user_work/prefix" wineserver -k) 2>/dev/null
else
  (cd "$ro/System" && HOME="$work/home-device" WINEPREFIX="$prefix" timeout 120 wine "$ro/quendra-check.exe" \
     --no-wait >"$work/readonly-folder.out" 2>"$work/readonly-folder.err")
  got=$?
fi
LAST_OUT="$work/readonly-folder.out" LAST_NAME=readonly-folder
[ "$got" -eq 0 ] || { echo "FAIL [readonly-folder]: exit code $got"; cat "$LAST_OUT"; failures=$((failures + 1)); }
expect "its folder is read-only, so the provider plays with ReverbVolume=1.0 and keeps no settings file."
chmod 0755 "$ro/System"

CHECK_PATH="$g/quendra-check.exe" run bad-option "$work/home-device" "$g/System" 2 --bogus

HOME="$work/home-none" WINEPREFIX="$prefix" timeout 60 wineserver -k
if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "every situation gave its own verdict"
