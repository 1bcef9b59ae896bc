#!/usr/bin/env bash
# Builds every program, tool and benchmark (optimised, no sanitizers) into build/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_TESTS=OFF >/dev/null
cmake --build build -j "$(nproc)"
