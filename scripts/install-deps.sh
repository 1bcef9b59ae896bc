#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the benchmarks
# need, and skips what is already present. Safe to run again and again.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libsqlite3-dev sqlite3 libicu-dev nlohmann-json3-dev libcurl4-openssl-dev libssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  libgmime-3.0-dev
  qt6-base-dev qt6-declarative-dev qcoro-qt6-dev fonts-dejavu-core
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-layouts
  qml6-module-qtquick-window qml6-module-qtquick-templates qml6-module-qtqml-workerscript
  nodejs
)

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

# The official MCP client and inspector that the protocol tests drive the
# servers with, pinned by their lock file and kept in the tests' own folder. A
# copy of the lock file beside the packages tells whether they are the ones
# the lock file names.
client_dir="$(cd "$(dirname "$0")/.." && pwd)/tests/mcp-client"
installed_lock="$client_dir/node_modules/.installed-package-lock.json"
if [ -f "$client_dir/package-lock.json" ] && ! cmp -s "$client_dir/package-lock.json" "$installed_lock"; then
  echo "corvane: installing the MCP test client's packages" >&2
  (cd "$client_dir" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
  cp "$client_dir/package-lock.json" "$installed_lock"
fi
