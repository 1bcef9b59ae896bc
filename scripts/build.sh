#!/usr/bin/env bash
# Builds every program, tool and benchmark (optimised, no sanitizers) into build/.
# The build's progress shows as it goes: a first build takes several minutes.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
echo "corvane: configuring the build in build/" >&2
# The release preset of CMakePresets.json: RelWithDebInfo, no tests.
cmake --preset release >/dev/null
echo "corvane: building with $(nproc) jobs" >&2
if ! cmake --build build -j "$(nproc)" >&2; then
  echo "corvane: the build failed; the compiler's messages are above" >&2
  exit 1
fi
echo "corvane: built into build/bin" >&2
