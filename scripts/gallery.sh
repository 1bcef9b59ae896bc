#!/usr/bin/env bash
# Renders every gallery fixture, CorvaneApp/Gallery/VIEW.CASE.json, into
# build/gallery/: VIEW.CASE.png, the picture, and VIEW.CASE.txt, the texts it
# shows in reading order. Says so when the texts differ from the list beside
# the fixture (VIEW.CASE.txt) or the view warns, and then ends with status 1.
#
# Uses build/bin/corvane-app, configured and built as scripts/build.sh does
# when build/ has not been set up yet, and brought up to date otherwise.
# CORVANE_BUILD names another build folder to use and write into.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${CORVANE_BUILD:-build}
if [ ! -f "$build/build.ninja" ]; then
  scripts/install-deps.sh
  echo "corvane: configuring the build in $build/" >&2
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_TESTS=OFF >/dev/null
fi
if ! cmake --build "$build" --target corvane-app -j "$(nproc)" >&2; then
  echo "corvane: building corvane-app failed; the compiler's messages are above" >&2
  exit 1
fi

# The same fonts on every machine: the order the texts are read in depends on
# their line heights.
export FONTCONFIG_FILE=$PWD/CorvaneApp/Gallery/fonts.conf
out=$build/gallery
mkdir -p "$out"
status=0
for fixture in CorvaneApp/Gallery/*.json; do
  name=$(basename "$fixture" .json)
  view=${name%%.*}
  if ! "$build/bin/corvane-app" --preview "$fixture" --show "$view" --grab "$out/$name.png" >"$out/$name.txt" \
      2> >(grep -v '^QStandardPaths: ' >&2); then
    echo "corvane: $fixture did not render cleanly" >&2
    status=1
    continue
  fi
  if ! diff -u "CorvaneApp/Gallery/$name.txt" "$out/$name.txt" >&2; then
    echo "corvane: $name shows other texts than CorvaneApp/Gallery/$name.txt lists" >&2
    status=1
  fi
  echo "corvane: $out/$name.png" >&2
done
exit $status
