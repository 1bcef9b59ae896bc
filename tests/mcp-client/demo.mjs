// A short session of an assistant with corvane-mcp, printing what it sees:
// node demo.mjs <server program> <home folder>
//
// The server runs with HOME set to the given folder, so it reads the sample
// mail store laid there.

import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const [server, home] = process.argv.slice(2);
if (!server || !home) {
  console.error("usage: node demo.mjs <server program> <home folder>");
  process.exit(2);
}

const transport = new StdioClientTransport({
  command: server,
  args: [],
  env: { ...process.env, HOME: home },
  stderr: "inherit",
});
const client = new Client({ name: "corvane-demo", version: "1.0.0" });
await client.connect(transport);

const info = client.getServerVersion();
console.log(`Connected to ${info.name} ${info.version}`);
const { tools } = await client.listTools();
console.log(`${tools.length} tools: ${tools.map((t) => t.name).join(", ")}\n`);

async function call(name, args = {}) {
  const result = await client.callTool({ name, arguments: args });
  const text = result.content.map((c) => c.text).join("\n");
  if (result.isError) throw new Error(`${name}: ${text}`);
  return text;
}

function show(title, text, maxLines = 40) {
  const lines = text.split("\n");
  console.log(`== ${title}`);
  console.log(lines.slice(0, maxLines).join("\n"));
  if (lines.length > maxLines) console.log(`... (${lines.length - maxLines} more lines)`);
  console.log();
}

const accounts = JSON.parse(await call("list_accounts"));
show("list_accounts", JSON.stringify(accounts, null, 2));

const inbox = JSON.parse(await call("list_inbox", { days: 30, limit: 5 }));
show("list_inbox (30 days, 5 rows)", JSON.stringify(inbox, null, 2));

if (inbox.length > 0) {
  const first = inbox[0];
  const message = JSON.parse(await call("read_message", { account: first.account, id: first.id }));
  if (message.body.length > 600) message.body = message.body.slice(0, 600) + " ...";
  show(`read_message ${first.id}`, JSON.stringify(message, null, 2));
}

// Every list of the digest, each cut to its first rows, so that the last
// list shows as well as the first.
const digest = JSON.parse(await call("digest"));
const rows = 3;
const counts = [];
for (const [key, value] of Object.entries(digest)) {
  if (!Array.isArray(value)) continue;
  counts.push(`${key} ${value.length}`);
  if (value.length > rows) digest[key] = value.slice(0, rows);
}
show(`digest (rows in each list: ${counts.join(", ")}; each cut to its first ${rows})`, JSON.stringify(digest, null, 2), 200);

await client.close();
