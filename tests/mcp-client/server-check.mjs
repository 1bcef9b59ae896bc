// Drives corvane-mcp with the official TypeScript client as an assistant would:
// node server-check.mjs <corvane-mcp> <home folder with a sample store>
//
// Lists the tools, calls every one of them once with valid arguments, checks
// that the actions reach the store, and checks the failures an assistant meets.
// Exit status 0 when all is well; otherwise the failed check and status 1.

import assert from "node:assert/strict";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const [server, home] = process.argv.slice(2);
const transport = new StdioClientTransport({
  command: server,
  args: [],
  env: { ...process.env, HOME: home },
  stderr: "pipe",
});
const client = new Client({ name: "corvane-tests", version: "1.0.0" });

async function call(name, args) {
  const result = await client.callTool({ name, arguments: args });
  assert.equal(result.content.length, 1, `${name}: one text item`);
  assert.equal(result.content[0].type, "text");
  return { text: result.content[0].text, isError: result.isError === true };
}

async function ok(name, args = {}) {
  const r = await call(name, args);
  assert.equal(r.isError, false, `${name} failed: ${r.text}`);
  return r.text;
}

try {
  await client.connect(transport);
  assert.equal(client.getServerVersion().name, "Corvane");
  assert.equal(client.getServerVersion().version, "0.5.1");

  const { tools } = await client.listTools();
  assert.deepEqual(
    tools.map((t) => t.name),
    ["list_accounts", "list_inbox", "read_message", "mark_read", "flag_message", "move_message", "save_draft",
     "request_send", "waiting_on_them", "waiting_on_you", "list_bulk_senders", "unsubscribe_target",
     "find_attachments", "digest"],
  );

  const accounts = JSON.parse(await ok("list_accounts"));
  assert.ok(accounts.length >= 1, "some account is visible");
  const inbox = JSON.parse(await ok("list_inbox", { days: 90, limit: 200 }));
  assert.ok(inbox.length > 0, "the inbox has messages");
  const unread = inbox.find((m) => !m.read);
  assert.ok(unread, "an unread message to mark");
  const target = unread;

  const message = JSON.parse(await ok("read_message", { account: target.account, id: String(target.id) }));
  assert.equal(message.id, target.id);

  assert.equal(await ok("mark_read", { account: target.account, id: target.id }), "done");
  assert.equal(await ok("flag_message", { account: target.account, id: target.id, flagged: true }), "done");
  const after = JSON.parse(await ok("list_inbox", { days: 90, limit: 200 }));
  const seen = after.find((m) => m.id === target.id);
  assert.ok(seen && seen.read && seen.flagged, "mark and flag reach the store");

  assert.equal(await ok("move_message", { account: target.account, id: target.id, mailbox: " Receipts " }),
               "moved to  Receipts ");
  const moved = JSON.parse(await ok("list_inbox", { days: 90, limit: 200 }));
  assert.ok(!moved.some((m) => m.id === target.id), "a moved message leaves the inbox");

  assert.equal(await ok("save_draft", { account: target.account, to: "ann@example.org", subject: "Hi", body: "Draft" }),
               "saved to Drafts in Mail");
  assert.equal(await ok("request_send", { account: target.account, to: "ann@example.org", subject: "Re", body: "Yes" }),
               "savedAsDraft");

  JSON.parse(await ok("waiting_on_them", { min_age: -5 }));
  JSON.parse(await ok("waiting_on_you"));
  const bulk = JSON.parse(await ok("list_bulk_senders", { limit: 1000 }));
  if (bulk.length > 0) {
    const sender = bulk[0];
    const account = accounts.find((a) => a.address) ?? accounts[0];
    const row = JSON.parse(await ok("unsubscribe_target", { account: account.address, id: sender.sampleMessageID }));
    assert.ok(["mailto", "https", "none"].includes(row.type));
  }
  JSON.parse(await ok("find_attachments", { days: 2000 }));
  const digest = JSON.parse(await ok("digest"));
  assert.deepEqual(Object.keys(digest).sort(), ["bulkSenderCount", "generatedAt", "waitingOnThem", "waitingOnYou"]);

  const unknown = await call("List_Accounts", {});
  assert.deepEqual(unknown, { text: "Method not found: Unknown tool List_Accounts", isError: true });
  const missing = await call("read_message", { account: target.account });
  assert.deepEqual(missing, { text: "Invalid params: account and id are required", isError: true });
  const notAnID = await call("read_message", { account: target.account, id: "42x" });
  assert.deepEqual(notAnID, { text: "Invalid params: id must be a whole number", isError: true });
  const stranger = await call("read_message", { account: "nobody@nowhere.example", id: 1 });
  assert.equal(stranger.isError, true);
  assert.match(stranger.text, /^The Mail stand-in on this computer is not signed in to nobody@nowhere\.example\./);

  await client.close();
  console.log("ok");
} catch (error) {
  console.error(error.stack ?? String(error));
  await client.close().catch(() => {});
  process.exit(1);
}
