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
