#!/usr/bin/env bash
# Formats the C++ sources in place with clang-format 14 and .clang-format; with --check, only reports what would change.
set -euo pipefail
cd "$(dirname "$0")/.."

formatter=${CLANG_FORMAT:-clang-format-14}
if ! command -v "$formatter" >/dev/null; then
  echo "corvane: $formatter is not installed" >&2
  exit 1
fi

mode=(-i)
check=false
case "${1:-}" in
  "") ;;
  --check)
    mode=(--dry-run --Werror)
    check=true
    ;;
  *)
    echo "usage: scripts/format.sh [--check]" >&2
    exit 2
    ;;
esac

# Only C++ files: QML, JavaScript and the test client's node_modules are left alone.
find CorvaneCore CorvaneMCP CorvaneApp tests bench tools \
  -name node_modules -prune -o \
  -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' \) -print0 |
  sort -z |
  xargs -0 -r -n 50 "$formatter" --style=file "${mode[@]}" || {
  if $check; then
    echo "corvane: the files named above are not formatted; scripts/format.sh formats them" >&2
  fi
  exit 1
}
