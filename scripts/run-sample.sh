#!/usr/bin/env bash
# The main job on a generated sample: installs what is missing, builds, lays a
# sample mail store in a demo home folder and runs a short session of a real MCP
# client against corvane-mcp on it, printing what an assistant sees.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
home="${CORVANE_DEMO_HOME:-$PWD/build/demo-home}"
if [ ! -f "$home/Library/Mail/V10/MailData/Envelope Index" ]; then
  rm -rf "$home"
  build/bin/corvane-samplestore --home "$home" --messages "${CORVANE_DEMO_MESSAGES:-2000}" --seed 1
fi
# The MCP client runs on the tests' own Node.js where the install script had
# to bring one (the system's is older than the client needs).
node=node
if [ -x tests/node-runtime/node_modules/.bin/node ]; then node=tests/node-runtime/node_modules/.bin/node; fi
"$node" tests/mcp-client/demo.mjs "$PWD/build/bin/corvane-mcp" "$home"
