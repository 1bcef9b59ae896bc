// Runs the MCP Inspector's command-line mode with the arguments given:
// node inspector-cli.mjs --cli -e HOME=<home> <server> --method tools/list
//
// The Inspector looks for its own package.json through a path relative to the
// working folder, so it only starts from a folder one level below a package;
// its build folder is such a place. Its standard output (the JSON result) and
// standard error pass through unchanged, and its exit status is ours.

import { spawnSync } from "node:child_process";
import { fileURLToPath } from "node:url";

const buildDir = fileURLToPath(new URL("node_modules/@modelcontextprotocol/inspector-cli/build/", import.meta.url));
const run = spawnSync(process.execPath, [buildDir + "cli.js", ...process.argv.slice(2)], {
  cwd: buildDir,
  stdio: "inherit",
});
if (run.error) {
  console.error(String(run.error));
  process.exit(1);
}
process.exit(run.status ?? 1);
