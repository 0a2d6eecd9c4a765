#!/usr/bin/env bash
# Every test tier: native unit and integration tests, then the Windows
# deliverables under Wine. Installs what is missing first.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
jobs=$(nproc)

echo "== native build and tests =="
cmake --preset native >/dev/null
cmake --build --preset native -j"$jobs"
ctest --preset native -j"$jobs"

echo "== Windows build and Wine tests =="
cmake --preset windows >/dev/null
cmake --build --preset windows -j"$jobs"
ctest --preset windows

# ---- Sanitizers ---------------------------------------------------------
# ASan+UBSan and TSan builds of the unit and native integration tiers (under
# TSan those with threads), the lifecycle race (label race) under both and
# the whole concurrency stress under TSan. The sanitizer builds skip the Windows and Wine tiers.
# QUENDRA_SANITIZERS=0 skips this section; the full run of
# every native tier under both is:
#   for p in asan tsan; do cmake --preset $p && cmake --build --preset $p && ctest --preset $p -LE wine; done
if [ "${QUENDRA_SANITIZERS:-1}" != 0 ]; then
  echo "== ASan+UBSan: unit and integration tests, the lifecycle race =="
  cmake --preset asan >/dev/null
  cmake --build --preset asan -j"$jobs"
  ctest --preset asan -j"$jobs" -L 'unit|integration|race'

  # TSan only where more than one thread runs: the DSP core's tests, the
  # headphones against the data, the renderer and the shared-reverb renders
  # mix offline on the test's own thread, where it can find no race (the
  # lock order they take is checked in the ASan tier's debug build), and
  # they are most of its time on a small machine.
  echo "== TSan: unit and integration tests with threads, concurrency stress =="
  cmake --preset tsan >/dev/null
  cmake --build --preset tsan -j"$jobs"
  ctest --preset tsan -j"$jobs" -L 'unit|integration|stress' -E '^(dsp|headphones|render)\.|\.SharedReverb\.'
fi
