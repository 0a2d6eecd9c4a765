#!/usr/bin/env bash
# The main job: builds both Windows deliverables and the native provider, then
# renders the bundled demo scene through the native provider to out/demo.wav
# and out/demo.png, and again on headphones to out/demo-headphones.wav and
# out/demo-headphones.png. Installs what is missing first.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
jobs=$(nproc)

echo "== Windows deliverables =="
cmake --preset windows >/dev/null
cmake --build --preset windows -j"$jobs"
for dll in build/windows/bin/Quendra.m3d build/windows/bin/Quendrah.m3d; do
  echo "$dll: $(i686-w64-mingw32-objdump -p "$dll" | grep -c '^\s*\[ *[0-9]*\] _') export(s)"
done

echo "== native provider and renderer =="
cmake --preset native >/dev/null
cmake --build --preset native -j"$jobs"
build/native/bin/quendra-list build/native/bin/libquendra.so | head -n 8

echo "== rendering scenes/demo.scene =="
mkdir -p out
build/native/bin/quendra-render scenes/demo.scene -o out/demo.wav -p out/demo.png
echo "== the same on headphones =="
build/native/bin/quendra-render --headphones scenes/demo.scene -o out/demo-headphones.wav -p out/demo-headphones.png
ls -l out/demo.wav out/demo.png out/demo-headphones.wav out/demo-headphones.png
