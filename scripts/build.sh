#!/usr/bin/env bash
# Builds every program, tool and benchmark (optimised, no sanitizers) into build/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_TESTS=OFF >/dev/null
mkdir -p build
if ! cmake --build build -j "$(nproc)" >build/build.log 2>&1; then
  tail -n 60 build/build.log >&2
  echo "corvane: the build failed; the whole log is in build/build.log" >&2
  exit 1
fi
echo "corvane: built into build/bin" >&2
