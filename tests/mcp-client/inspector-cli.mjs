// Runs the MCP Inspector's command-line mode with the arguments given:
// node inspector-cli.mjs --cli -e HOME=<home> <server> --method tools/list
//
// The Inspector looks for its own package.json through a path relative to the
// working folder, so it only starts from a folder one level below a package;
// its build folder is such a place. A server, a HOME (-e HOME=...) and a
// --config file given by a path relative to the caller's folder are made
// absolute first, so that they are found from there. Its standard output (the JSON result) and standard error
// pass through, less the notice that this pinned version is deprecated (it
// asks to run whatever version is newest, which the tests do not use), and
// its exit status is ours.

import { spawn } from "node:child_process";
import path from "node:path";
import { StringDecoder } from "node:string_decoder";
import { fileURLToPath } from "node:url";

const buildDir = fileURLToPath(new URL("node_modules/@modelcontextprotocol/inspector-cli/build/", import.meta.url));

// The options of the Inspector that take a value: what follows them is not
// the server.
const withValue = new Set([
  "-e", "--config", "--server", "--transport", "--server-url", "--header", "--method", "--tool-name",
  "--tool-arg", "--uri", "--prompt-name", "--prompt-args", "--log-level", "--metadata", "--tool-metadata",
]);
// Options whose values run on until the next option.
const manyValues = new Set(["--tool-arg", "--prompt-args", "--header", "--metadata", "--tool-metadata"]);

const absolute = (p) => (path.isAbsolute(p) ? p : path.resolve(process.cwd(), p));

function resolvePaths(args) {
  const out = [...args];
  let serverSeen = false;
  for (let i = 0; i < out.length; i++) {
    const arg = out[i];
    if (arg === "--") {
      // The server and its arguments follow.
      if (!serverSeen && i + 1 < out.length && out[i + 1].includes("/")) out[i + 1] = absolute(out[i + 1]);
      break;
    }
    if (arg === "-e" && i + 1 < out.length) {
      const [key, ...rest] = out[i + 1].split("=");
      if (key === "HOME" && rest.length > 0 && rest.join("=") !== "") out[i + 1] = "HOME=" + absolute(rest.join("="));
      i++;
      continue;
    }
    if (arg === "--config" && i + 1 < out.length) {
      out[i + 1] = absolute(out[i + 1]);
      i++;
      continue;
    }
    if (manyValues.has(arg)) {
      while (i + 1 < out.length && !out[i + 1].startsWith("-")) i++;
      continue;
    }
    if (withValue.has(arg)) {
      i++;
      continue;
    }
    if (arg.startsWith("-")) continue;
    // The first word that is no option's value is the server; a bare name is
    // looked up on the PATH, a path is made absolute.
    if (!serverSeen) {
      serverSeen = true;
      if (arg.includes("/")) out[i] = absolute(arg);
    }
  }
  return out;
}

const notice = [
  "",
  "⚠️  @modelcontextprotocol/inspector v1 is deprecated.",
  "    Upgrade:  npx @modelcontextprotocol/inspector@latest",
  "    v1 receives security fixes only.",
  "",
  "",
].join("\n");

const child = spawn(process.execPath, [buildDir + "cli.js", ...resolvePaths(process.argv.slice(2))], {
  cwd: buildDir,
  stdio: ["inherit", "inherit", "pipe"],
});
child.on("error", (error) => {
  console.error(String(error));
  process.exit(1);
});

// The notice comes first: held until it is whole (then dropped) or until what
// came differs from it (then passed on).
const decoder = new StringDecoder("utf8");
let held = "";
let passing = false;
child.stderr.on("data", (chunk) => {
  const text = decoder.write(chunk);
  if (passing) {
    process.stderr.write(text);
    return;
  }
  held += text;
  if (notice.startsWith(held)) return;
  passing = true;
  process.stderr.write(held.startsWith(notice) ? held.slice(notice.length) : held);
  held = "";
});
child.on("close", (status) => {
  const rest = decoder.end();
  if (!passing && held + rest !== notice) process.stderr.write(held + rest);
  else if (passing) process.stderr.write(rest);
  process.exit(status ?? 1);
});
