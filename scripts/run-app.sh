#!/usr/bin/env bash
# Starts the menu-bar app on this desktop session, on the sample mail store
# that scripts/run-sample.sh lays out (build/demo-home, or CORVANE_DEMO_HOME):
# the app reads the store under the HOME it is started with, and keeps its
# settings and preferences there too, so nothing of the person's own is read
# or changed. Configures and builds build/ as scripts/build.sh does when it
# has not been set up yet, brings the app and the programs it starts up to
# date otherwise, and lays the sample store when it is not there yet.
# CORVANE_BUILD names another build folder to use and write into. Arguments
# go to the app (for example --panel-window).
#
# Without a display (DISPLAY and WAYLAND_DISPLAY both empty) it says how to
# run it under a virtual X server instead and ends with status 1.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  cat >&2 <<'MESSAGE'
corvane: there is no display here (DISPLAY and WAYLAND_DISPLAY are empty).
To run the app on a virtual X server instead (Debian's xvfb), with Debian's
trayer as its tray:
  xvfb-run -a sh -c 'trayer --edge top --align right --widthtype request & sleep 1; scripts/run-app.sh'
Without a tray (xvfb-run -a scripts/run-app.sh) the status panel opens as an
ordinary window.
MESSAGE
  exit 1
fi

build=${CORVANE_BUILD:-build}
if [ ! -f "$build/build.ninja" ]; then
  scripts/install-deps.sh
  echo "corvane: configuring the build in $build/" >&2
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_TESTS=OFF >/dev/null
fi
# The app, the server program its self-test starts, the Mail stand-in it
# asks for mail and the sample store's generator.
if ! cmake --build "$build" --target corvane-app corvane-mcp osascript-standin corvane-samplestore \
    -j "$(nproc)" >&2; then
  echo "corvane: the build failed; the compiler's messages are above" >&2
  exit 1
fi

home="${CORVANE_DEMO_HOME:-$PWD/build/demo-home}"
if [ ! -f "$home/Library/Mail/V10/MailData/Envelope Index" ]; then
  rm -rf "$home"
  "$build/bin/corvane-samplestore" --home "$home" --messages "${CORVANE_DEMO_MESSAGES:-2000}" --seed 1
fi
echo "corvane: starting the app on the sample store in $home" >&2
HOME="$home" exec "$build/bin/corvane-app" "$@"
