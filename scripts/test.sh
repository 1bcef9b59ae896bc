#!/usr/bin/env bash
# Builds everything, the benchmarks included so they keep compiling, with
# AddressSanitizer and UndefinedBehaviorSanitizer, failing on any compiler
# warning or qmllint warning, and runs every test: each in a process of its
# own, and each test program once whole (the runs labelled "whole", started
# first, beside the others).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build=${CORVANE_TEST_BUILD:-build-asan}
jobs=$(nproc)
# The asan preset of CMakePresets.json: Debug, sanitizers, benchmarks,
# -Werror and the whole runs.
echo "corvane: configuring the test build in $build/" >&2
cmake --preset asan -B "$build" >/dev/null
echo "corvane: building with $jobs jobs (a first build takes a while)" >&2
cmake --build "$build" -j "$jobs"
# The views' QML against the module's types: a warning fails the run. Only
# what the check says is shown, not the command it runs (the list of every
# view), so a clean check shows nothing.
echo "corvane: checking the views' QML" >&2
cmake --build "$build" --target all_qmllint -- --quiet
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
whole=$(ctest --test-dir "$build" -N -L whole 2>/dev/null | sed -n 's/^Total Tests: //p')
echo "corvane: running the tests, $jobs at a time: each in a process of its own, and each of the $whole test" \
    "programs once whole, in one process (the runs labelled \"whole\", started first)" >&2
status=0
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300 || status=$?
if [ "$status" -ne 0 ]; then
    # The cases that failed, said last: a whole run's output puts its own far
    # above the end of the log, where only the run's name is said.
    grep -h '^\[  FAILED  \] [^0-9]' "$build/Testing/Temporary/LastTest.log" |
        sed -E 's/^\[  FAILED  \] ([^ ]+).*/corvane: failed: \1/' | sort -u || true
    exit "$status"
fi
