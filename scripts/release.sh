#!/usr/bin/env bash
# Builds the release: out/quendra-<version>-win32.zip with both providers, the
# check, the install guide, the licence and a sample settings file.
# Two runs on the same commit give the same bytes.
#   scripts/release.sh [--build-dir DIR] [--out-dir DIR] [--no-deps]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

build="$root/build/release-win"
out="$root/out"
deps=1
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build=$(realpath -m "$2"); shift 2 ;;
    --out-dir) out=$(realpath -m "$2"); shift 2 ;;
    --no-deps) deps=0; shift ;;
    *) echo "usage: $0 [--build-dir DIR] [--out-dir DIR] [--no-deps]" >&2; exit 2 ;;
  esac
done

[ "$deps" -eq 0 ] || bash scripts/install-deps.sh

version=$(head -n1 VERSION | tr -d '[:space:]')
[ -n "$version" ] || { echo "VERSION is empty" >&2; exit 1; }
name="quendra-$version-win32"

cmake --preset windows -B "$build" -DQUENDRA_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target Quendra Quendrah quendra-check

stage="$build/release/$name"
rm -rf "$build/release"
mkdir -p "$stage" "$out"

cp "$build/bin/Quendra.m3d" "$build/bin/Quendrah.m3d" "$build/bin/quendra-check.exe" "$stage/"
# Text files with Windows line ends, so that every editor shows them right.
crlf() { sed -e 's/\r$//' -e 's/$/\r/' "$1" > "$2"; }
crlf docs/install.md "$stage/INSTALL.txt"
crlf LICENSE "$stage/LICENSE.txt"
crlf packaging/Vellacorde-sample.ini "$stage/Vellacorde-sample.ini"

# Fixed order, fixed dates, fixed modes, no extra attributes: the zip depends
# only on the files' bytes. The date is SOURCE_DATE_EPOCH or the commit's.
files=(Quendra.m3d Quendrah.m3d quendra-check.exe INSTALL.txt LICENSE.txt Vellacorde-sample.ini)
export TZ=UTC
if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
  stamp=$(date -u -d "@$SOURCE_DATE_EPOCH" +%Y%m%d%H%M.%S)
else
  stamp=$(git log -1 --format=%cd --date=format-local:%Y%m%d%H%M.%S 2>/dev/null || echo 202001010000.00)
fi
for f in "${files[@]}"; do
  chmod 0644 "$stage/$f"
  touch -t "$stamp" "$stage/$f"
done
zipfile="$out/$name.zip"
rm -f "$zipfile"
(cd "$stage" && zip -X -q -9 "$zipfile" "${files[@]}")
echo "$zipfile"
