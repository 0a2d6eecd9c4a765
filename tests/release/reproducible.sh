#!/usr/bin/env bash
# Two release builds of the same tree in two build folders must give the same
# bytes, PE headers without a link time, no build paths, and a zip holding
# exactly the release files in their fixed order.
#   reproducible.sh WORKDIR
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(realpath -m "$1")
rm -rf "$work"
mkdir -p "$work"

# One snapshot of the tree, copied to a second path: the checkout may change
# while the test runs, and neither the source nor the build path may leak.
mkdir -p "$work/src-a"
(cd "$root" && git ls-files -z -c -o --exclude-standard | grep -z -v '^build/' | grep -z -v '^out/' |
   xargs -0 cp --parents -t "$work/src-a")
cp -a "$work/src-a" "$work/src-b"
SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null || echo 1577836800)
export SOURCE_DATE_EPOCH

for n in a b; do
  bash "$work/src-$n/scripts/release.sh" --no-deps --build-dir "$work/build-$n" --out-dir "$work/out-$n" \
    > "$work/release-$n.log" 2>&1 || { cat "$work/release-$n.log"; exit 1; }
done

fail=0
version=$(head -n1 "$root/VERSION" | tr -d '[:space:]')
zip_a="$work/out-a/quendra-$version-win32.zip"
zip_b="$work/out-b/quendra-$version-win32.zip"
[ -f "$zip_a" ] || { echo "missing $zip_a"; exit 1; }

for f in Quendra.m3d Quendrah.m3d quendra-check.exe; do
  a="$work/build-a/bin/$f"; b="$work/build-b/bin/$f"
  if ! cmp -s "$a" "$b"; then echo "FAIL: $f differs between the two builds"; fail=1; fi
  stamp=$(i686-w64-mingw32-objdump -p "$a" | sed -n 's/^Time\/Date[[:space:]]*//p')
  case "$stamp" in
    *1970*) ;;
    *) echo "FAIL: $f carries a link time in its PE header: $stamp"; fail=1 ;;
  esac
  for p in "$work" "$root" src-a src-b build-a build-b; do
    if grep -q -a -F "$p" "$a"; then echo "FAIL: $f contains the path $p"; fail=1; fi
  done
done

if ! cmp -s "$zip_a" "$zip_b"; then echo "FAIL: the two zips differ"; fail=1; fi

expected="Quendra.m3d Quendrah.m3d quendra-check.exe INSTALL.txt LICENSE.txt Vellacorde-sample.ini"
names=$(unzip -Z1 "$zip_a" | tr '\n' ' ' | sed 's/ $//')
if [ "$names" != "$expected" ]; then
  echo "FAIL: zip holds '$names', expected '$expected'"; fail=1
fi
# What is inside is what was built, and the guide is the text one.
unzip -q -o "$zip_a" -d "$work/unpacked"
for f in Quendra.m3d Quendrah.m3d quendra-check.exe; do
  cmp -s "$work/unpacked/$f" "$work/build-a/bin/$f" || { echo "FAIL: zipped $f is not the built one"; fail=1; }
done
grep -q "Vellacorde.ini" "$work/unpacked/INSTALL.txt" || { echo "FAIL: INSTALL.txt lacks the settings section"; fail=1; }
# Headphones: how to switch them on, and the measured head's authors, as its terms ask.
grep -q "Headphones=on" "$work/unpacked/INSTALL.txt" || { echo "FAIL: INSTALL.txt lacks the headphones section"; fail=1; }
grep -q "Bill Gardner and Keith Martin" "$work/unpacked/INSTALL.txt" ||
  { echo "FAIL: INSTALL.txt does not cite the measured head's authors"; fail=1; }
grep -q "^ReverbVolume=1.0" "$work/unpacked/Vellacorde-sample.ini" || { echo "FAIL: sample settings lack ReverbVolume=1.0"; fail=1; }
grep -q "MIT License" "$work/unpacked/LICENSE.txt" || { echo "FAIL: LICENSE.txt is not the MIT licence"; fail=1; }
# No loose host library in the release.
if unzip -Z1 "$zip_a" | grep -qi 'mss32'; then echo "FAIL: the zip ships a host library"; fail=1; fi

[ "$fail" -eq 0 ] && echo "reproducible: same bytes, fixed zip order"
exit "$fail"
