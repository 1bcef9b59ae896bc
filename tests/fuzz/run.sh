#!/usr/bin/env bash
# Builds the parsers' fuzz targets with clang's libFuzzer under AddressSanitizer
# and UndefinedBehaviorSanitizer, then runs each one for a bounded time (or for
# a number of executions when RUNS is set).
#   tests/fuzz/run.sh [seconds per target, default 20] [build folder]
#   RUNS=10000000 tests/fuzz/run.sh 0 build-fuzz
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
seconds="${1:-20}"
out="${2:-$root/build-fuzz}"
mkdir -p "$out"

sources=(
  "$root/CorvaneCore/MIME.cpp" "$root/CorvaneCore/Unsubscribe.cpp" "$root/CorvaneCore/Text.cpp"
  "$root/CorvaneCore/Json.cpp" "$root/CorvaneCore/JSONValue.cpp" "$root/CorvaneCore/Clock.cpp"
  "$root/CorvaneCore/Error.cpp"
)
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -I"$root/CorvaneCore")
libs=(-licui18n -licuuc -licudata -lcurl -lpthread)

for target in ${TARGETS:-mime strip_html unsubscribe json}; do
  binary="$out/${target}_fuzz"
  if [ ! -x "$binary" ] || [ "$root/tests/fuzz/${target}_fuzz.cpp" -nt "$binary" ] ||
     [ "$root/CorvaneCore/MIME.cpp" -nt "$binary" ] || [ "$root/CorvaneCore/Unsubscribe.cpp" -nt "$binary" ] ||
     [ "$root/CorvaneCore/Json.cpp" -nt "$binary" ]; then
    clang++ "${flags[@]}" "$root/tests/fuzz/${target}_fuzz.cpp" "${sources[@]}" "${libs[@]}" -o "$binary"
  fi
  corpus="$out/${target}_corpus"
  mkdir -p "$corpus"
  cp -n "$root/tests/fuzz/seeds/${target}/"* "$corpus/" 2>/dev/null || true
  status=0
  if [ -n "${RUNS:-}" ]; then limit=(-runs="$RUNS"); else limit=(-max_total_time="$seconds"); fi
  "$binary" "${limit[@]}" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$out/${target}-" -print_final_stats=1 "$corpus" >"$out/${target}.log" 2>&1 || status=$?
  runs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$out/${target}.log" | grep -o '[0-9]*$' || echo 0)"
  echo "corvane: fuzz ${target}: ${runs} executions, exit status ${status}"
  if [ "$status" -ne 0 ]; then
    grep -E "^(==|SUMMARY)" "$out/${target}.log" | head -20 >&2 || true
    echo "corvane: fuzz finding for ${target}, see $out/${target}.log" >&2
    exit 1
  fi
done
