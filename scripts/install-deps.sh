#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the benchmarks
# need, and skips what is already present. Safe to run again and again. The
# fonts cover the sample store's scripts (Latin, Chinese, Japanese) and its
# emoji; the virtual X server, a window manager, the tray and xdotool let the
# app run as on a desktop, and the panel's benchmark click its tray icon,
# without one.
set -euo pipefail

packages=(
  build-essential lld cmake ninja-build pkg-config git python3
  libsqlite3-dev sqlite3 libicu-dev nlohmann-json3-dev libcurl4-openssl-dev libssl-dev nettle-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  libgmime-3.0-dev
  clang libclang-rt-14-dev clang-format-14 python3-clang-14
  qt6-base-dev qt6-declarative-dev qcoro-qt6-dev
  fonts-dejavu-core fonts-noto-cjk fonts-noto-color-emoji
  xvfb xauth openbox trayer xdotool x11-utils libxcb1-dev
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-layouts
  qml6-module-qtquick-window qml6-module-qtquick-templates qml6-module-qtqml-workerscript qml6-module-qtqml
  qml6-module-qtqml-models qml6-module-qt-labs-qmlmodels
  qt6-declarative-dev-tools
  qt6-multimedia-dev libespeak-ng-dev espeak-ng-data libpocketsphinx-dev pocketsphinx-en-us libsamplerate0-dev
  nodejs
)

echo "corvane: checking the packages the build and the tests need" >&2
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  echo "corvane: installing ${missing[*]}" >&2
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# npm comes with some Node.js builds and is a package of its own in others.
if ! command -v npm >/dev/null 2>&1; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends npm >/dev/null
fi

root="$(cd "$(dirname "$0")/.." && pwd)"

# Installs the packages a folder's lock file pins into its node_modules, unless
# they are there already: a copy of the lock file beside the packages tells
# whether they are the ones the lock file names.
npm_ci() {
  local dir="$1" what="$2"
  local installed_lock="$dir/node_modules/.installed-package-lock.json"
  if [ -f "$dir/package-lock.json" ] && ! cmp -s "$dir/package-lock.json" "$installed_lock"; then
    echo "corvane: installing $what" >&2
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
    cp "$dir/package-lock.json" "$installed_lock"
  fi
}

# The MCP client and inspector the tests drive the servers with need Node.js 20
# or later. Where the system's Node.js is older (Debian 12 has 18), a newer one
# from the npm registry, pinned by its lock file, goes into tests/node-runtime
# for the tests and the sample session alone; the system's own is left as it is.
node_major=$(node -p 'process.versions.node.split(".")[0]' 2>/dev/null || echo 0)
if [ "$node_major" -lt 20 ]; then
  runtime="$root/tests/node-runtime/node_modules"
  npm_ci "$root/tests/node-runtime" "a Node.js for the tests (the system's is $(node --version 2>/dev/null || echo missing))"
  # The tests and the sample session look for it as .bin/node; npm 9 (Debian
  # 12's) leaves the platform package's binary unlinked.
  if [ ! -x "$runtime/.bin/node" ]; then
    for binary in "$runtime"/node-linux-*/bin/node; do
      if [ -x "$binary" ]; then
        mkdir -p "$runtime/.bin"
        ln -sfn "../${binary#"$runtime/"}" "$runtime/.bin/node"
      fi
    done
  fi
fi

# The official MCP client and inspector that the protocol tests drive the
# servers with, pinned by their lock file and kept in the tests' own folder.
npm_ci "$root/tests/mcp-client" "the MCP test client's packages"
