// Drives an MCP server program over stdio with the official TypeScript client,
// as an assistant would: node client.mjs <server program>
//
// It checks the handshake for every protocol version the server speaks, lists
// the tools, calls them (successes, failures, an unknown tool), pings while a
// call waits, cancels that call and closes. Exit status 0 when all is well;
// otherwise the first failed check is printed and the status is 1.

import assert from "node:assert/strict";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const server = process.argv[2];
if (!server) {
  console.error("usage: node client.mjs <server program>");
  process.exit(2);
}

function transport() {
  return new StdioClientTransport({ command: server, args: [], stderr: "pipe" });
}

// A raw initialize through the SDK's own stdio framing, for versions the
// client class would not ask for.
async function negotiate(version) {
  const t = transport();
  const answer = new Promise((resolve, reject) => {
    t.onmessage = (message) => {
      if (message.id === 1) resolve(message);
    };
    t.onerror = reject;
  });
  await t.start();
  await t.send({
    jsonrpc: "2.0",
    id: 1,
    method: "initialize",
    params: { protocolVersion: version, capabilities: {}, clientInfo: { name: "corvane-tests", version: "1.0.0" } },
  });
  const message = await answer;
  await t.close();
  return message.result.protocolVersion;
}

async function main() {
  for (const version of ["2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25"]) {
    assert.equal(await negotiate(version), version, `negotiating ${version}`);
  }
  assert.equal(await negotiate("2023-01-01"), "2025-11-25", "an unknown version gets the newest");

  const client = new Client({ name: "corvane-tests", version: "1.0.0" });
  // Anything the client could not place (a line that is not JSON-RPC, an
  // answer to a cancelled call) ends up here.
  const troubles = [];
  client.onerror = (error) => troubles.push(String(error));
  await client.connect(transport());
  assert.deepEqual(client.getServerVersion(), { name: "corvane-echo", version: "1.0" });
  assert.deepEqual(client.getServerCapabilities(), { tools: { listChanged: false } });
  assert.equal(client.getInstructions(), undefined);

  const { tools, nextCursor } = await client.listTools();
  assert.equal(nextCursor, undefined);
  assert.deepEqual(
    tools.map((t) => t.name),
    ["echo", "wait"],
  );
  assert.deepEqual(tools[0].annotations, { title: "Echo", openWorldHint: false, readOnlyHint: true });
  assert.deepEqual(tools[0].inputSchema.required, ["text"]);

  const text = "héllo / wörld \u{1F600} \"quoted\"\nsecond line";
  assert.deepEqual(await client.callTool({ name: "echo", arguments: { text } }), {
    content: [{ type: "text", text }],
    isError: false,
  });
  assert.deepEqual(await client.callTool({ name: "echo", arguments: {} }), {
    content: [{ type: "text", text: "Invalid params: text is required" }],
    isError: true,
  });
  assert.deepEqual(await client.callTool({ name: "Echo", arguments: { text } }), {
    content: [{ type: "text", text: "Method not found: Unknown tool Echo" }],
    isError: true,
  });

  // A call that waits does not hold up pings or other calls, and cancelling
  // it ends it on the client side without disturbing the connection.
  const abort = new AbortController();
  const waiting = client.callTool({ name: "wait", arguments: { seconds: 600 } }, undefined, { signal: abort.signal });
  await client.ping();
  const echoed = await client.callTool({ name: "echo", arguments: { text: "meanwhile" } });
  assert.equal(echoed.content[0].text, "meanwhile");
  abort.abort("no longer needed");
  await assert.rejects(waiting);
  await client.ping();
  await client.ping();

  // A short wait runs to its end.
  const waited = await client.callTool({ name: "wait", arguments: { seconds: 0 } });
  assert.equal(waited.content[0].text, "waited");

  assert.deepEqual(troubles, []);
  await client.close();
  console.log("ok");
}

main().then(
  () => process.exit(0),
  (error) => {
    console.error(error?.stack ?? String(error));
    process.exit(1);
  },
);
