#!/usr/bin/env bash
# Builds the parsers' fuzz targets with clang's libFuzzer under AddressSanitizer
# and UndefinedBehaviorSanitizer, then runs each one for a bounded time (or for
# a number of executions when RUNS is set). The targets run side by side, each
# on top of its corpus: the seeds kept in the tree plus what earlier runs in the
# same build folder found.
#   tests/fuzz/run.sh [seconds per target, default 20] [build folder]
#   RUNS=10000000 tests/fuzz/run.sh 0 build-fuzz
#   TARGETS="mime json" tests/fuzz/run.sh 30
#   BUILD_ONLY=1 tests/fuzz/run.sh 0 build-fuzz   (builds the targets, runs none)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
seconds="${1:-20}"
out="${2:-$root/build-fuzz}"
mkdir -p "$out/objects"

sources=(
  "$root/CorvaneCore/MIME.cpp" "$root/CorvaneCore/MIMEHeaders.cpp" "$root/CorvaneCore/MIMEEncodings.cpp"
  "$root/CorvaneCore/HTMLText.cpp" "$root/CorvaneCore/Unsubscribe.cpp" "$root/CorvaneCore/Text.cpp"
  "$root/CorvaneCore/Json.cpp" "$root/CorvaneCore/JSONValue.cpp" "$root/CorvaneCore/Clock.cpp"
  "$root/CorvaneCore/CancelToken.cpp" "$root/CorvaneCore/AtomicFile.cpp" "$root/CorvaneCore/Diagnostics.cpp"
  "$root/CorvaneCore/Platform/Rename.cpp" "$root/CorvaneCore/Error.cpp"
)
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -I"$root/CorvaneCore")
libs=(-licui18n -licuuc -licudata -lcurl -lpthread)

targets=(${TARGETS:-mime strip_html unsubscribe json})
jobs="$(nproc)"

# The shared sources are compiled once, in parallel, and again only when a
# source or a header of the core is newer than its object.
newest_header="$(ls -t "$root"/CorvaneCore/*.hpp "$root"/CorvaneCore/Platform/*.hpp | head -1)"
compile() {
  local source="$1" object="$2"
  if [ ! -f "$object" ] || [ "$source" -nt "$object" ] || [ "$newest_header" -nt "$object" ]; then
    clang++ "${flags[@]}" -c "$source" -o "$object"
  fi
}
pids=()
objects=()
for source in "${sources[@]}"; do
  object="$out/objects/$(basename "${source%.cpp}").o"
  objects+=("$object")
  compile "$source" "$object" &
  pids+=($!)
  if ((${#pids[@]} >= jobs)); then wait "${pids[0]}"; pids=("${pids[@]:1}"); fi
done
for target in "${targets[@]}"; do
  main="$root/tests/fuzz/${target}_fuzz.cpp"
  compile "$main" "$out/objects/${target}_fuzz.o" &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid"; done
# A target is linked again only when one of its objects is newer than it.
for target in "${targets[@]}"; do
  binary="$out/${target}_fuzz"
  stale=0
  [ -f "$binary" ] || stale=1
  for object in "$out/objects/${target}_fuzz.o" "${objects[@]}"; do
    if [ "$object" -nt "$binary" ]; then stale=1; fi
  done
  if ((stale)); then
    clang++ "${flags[@]}" "$out/objects/${target}_fuzz.o" "${objects[@]}" "${libs[@]}" -o "$binary"
  fi
done

if [ -n "${BUILD_ONLY:-}" ]; then exit 0; fi

# Every target runs at once; each has its own log, corpus and artifacts.
if [ -n "${RUNS:-}" ]; then limit=(-runs="$RUNS"); else limit=(-max_total_time="$seconds"); fi
declare -A running
for target in "${targets[@]}"; do
  corpus="$out/${target}_corpus"
  mkdir -p "$corpus"
  cp -n "$root/tests/fuzz/seeds/${target}/"* "$corpus/" 2>/dev/null || true
  "$out/${target}_fuzz" "${limit[@]}" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$out/${target}-" -print_final_stats=1 "$corpus" >"$out/${target}.log" 2>&1 &
  running[$target]=$!
done
failed=0
for target in "${targets[@]}"; do
  status=0
  wait "${running[$target]}" || status=$?
  runs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$out/${target}.log" | grep -o '[0-9]*$' || echo 0)"
  echo "corvane: fuzz ${target}: ${runs} executions, exit status ${status}"
  if [ "$status" -ne 0 ]; then
    grep -E "^(==|SUMMARY)" "$out/${target}.log" | head -20 >&2 || true
    echo "corvane: fuzz finding for ${target}, see $out/${target}.log" >&2
    failed=1
  fi
done
exit "$failed"
