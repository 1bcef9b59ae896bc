// The peer of bench_mcp_server: an MCP server made with the official SDK (the
// copy the tests install in tests/mcp-client) that offers list_inbox over
// better-sqlite3, running the same statement as corvane-mcp (one over every
// inbox asked for, read newest first until the list is whole) and writing the
// same text. It is what a straightforward server in that stack does: the
// accounts and hidden addresses are read once at start (the side file of the
// Mail stand-in and config.json below HOME), the statements are prepared once.
//
//   cd bench/sdk-peer && npm install     # once: better-sqlite3 (builds it)
//   HOME=/tmp/store-100k node bench/sdk-peer/server.mjs
//
// Used by the benchmark only; nothing in the tests needs Node.

import { createRequire } from "node:module";
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import path from "node:path";

const here = path.dirname(fileURLToPath(import.meta.url));
const requireHere = createRequire(path.join(here, "package.json"));
const requireSDK = createRequire(path.join(here, "..", "..", "tests", "mcp-client", "package.json"));
const Database = requireHere("better-sqlite3");
const { McpServer } = requireSDK("@modelcontextprotocol/sdk/server/mcp.js");
const { StdioServerTransport } = requireSDK("@modelcontextprotocol/sdk/server/stdio.js");
const { z } = requireSDK("zod");

const home = process.env.HOME;
const mailData = path.join(home, "Library", "Mail", "V10", "MailData");
const settings = path.join(home, "Library", "Application Support", "Corvane", "config.json");

function primaryAddress(account) {
  const name = account.name.toLowerCase();
  if (account.addresses.length === 0) return name;
  return account.addresses.find((a) => name.includes(a)) ?? account.addresses[0];
}

const hidden = new Set((JSON.parse(readFileSync(settings, "utf8")).hiddenAddresses ?? []).map((a) => a.toLowerCase()));
const accounts = JSON.parse(readFileSync(path.join(mailData, "Accounts.standin.json"), "utf8"))
  .map((a) => ({ ...a, addresses: a.addresses.map((x) => x.toLowerCase()) }))
  .filter((a) => a.enabled && !a.addresses.some((x) => hidden.has(x)));

const db = new Database(path.join(mailData, "Envelope Index"), { readonly: true, fileMustExist: true });
db.defaultSafeIntegers(false);
const inboxID = db.prepare("select ROWID from mailboxes where url = ?").pluck();
// An account's own list, for the rare store where one message lies in two of
// the inboxes asked for (each account lists it then), as the server does.
const inbox = db.prepare(
  `select m.ROWID, s.subject, a.address, a.comment, m.date_received, m.read, m.flagged,
       su.summary
  from messages m
  join mailboxes mb on mb.ROWID = m.mailbox
  left join subjects s on s.ROWID = m.subject
  left join addresses a on a.ROWID = m.sender
  left join summaries su on su.ROWID = m.summary
 where (mb.ROWID = ?1 or exists (select 1 from labels l where l.message_id = m.ROWID and l.mailbox_id = ?1))
   and m.deleted = 0
   and m.date_received >= ?2
 order by m.date_received desc, m.ROWID desc
 limit ?3`,
).raw();

// The server's one statement over every inbox asked for, newest first, with
// the mailbox that stores each row and the other inboxes asked for that label
// it; prepared once for each number of inboxes.
const inboxesStatements = new Map();
function inboxesStatement(count) {
  let statement = inboxesStatements.get(count);
  if (statement !== undefined) return statement;
  const list = Array.from({ length: count }, (_, i) => `?${i + 1}`).join(",");
  statement = db
    .prepare(
      `select m.ROWID, s.subject, a.address, a.comment, m.date_received, m.read, m.flagged,
       su.summary, m.mailbox,
       (select case count(*) when 0 then null when 1 then max(l.mailbox_id) else -1 end
          from labels l where l.message_id = m.ROWID and +l.mailbox_id in (${list}) and l.mailbox_id != m.mailbox)
  from messages m
  join mailboxes mb on mb.ROWID = m.mailbox
  left join subjects s on s.ROWID = m.subject
  left join addresses a on a.ROWID = m.sender
  left join summaries su on su.ROWID = m.summary
 where (m.mailbox in (${list})
        or exists (select 1 from labels l where l.message_id = m.ROWID and +l.mailbox_id in (${list})))
   and m.deleted = 0
   and m.date_received >= ?${count + 1}
 order by m.date_received desc, m.ROWID desc`,
    )
    .raw();
  inboxesStatements.set(count, statement);
  return statement;
}

// The chosen accounts' rows, each account taking its first rows up to
// perAccount and the reading stopping once keep rows are in hand and the next
// is older than the last of them; none when a message lies in two of the
// inboxes.
function inboxesInOneRead(chosen, cutoff, perAccount, keep) {
  const inboxes = [];
  const accountOfInbox = new Map();
  for (let i = 0; i < chosen.length; i++) {
    const id = inboxID.get(`imap://${chosen[i].id}/INBOX`);
    if (id === undefined) continue;
    if (accountOfInbox.has(id)) return undefined;
    accountOfInbox.set(id, i);
    inboxes.push(id);
  }
  if (inboxes.length === 0) return [];
  const parameters = { [inboxes.length + 1]: cutoff };
  inboxes.forEach((id, i) => (parameters[i + 1] = id));
  const taken = new Array(chosen.length).fill(0);
  const entries = [];
  for (const row of inboxesStatement(inboxes.length).iterate(parameters)) {
    if (entries.length >= keep && row[4] < entries[keep - 1][1][4]) break;
    const stored = accountOfInbox.get(row[8]);
    const labelled = row[9];
    if (labelled !== null && (labelled < 0 || stored !== undefined)) return undefined;
    const account = stored !== undefined ? stored : accountOfInbox.get(labelled);
    if (taken[account] >= perAccount) continue;
    taken[account] += 1;
    entries.push([account, row]);
  }
  // Of equal dates, the accounts' order.
  entries.sort((x, y) => y[1][4] - x[1][4] || x[0] - y[0]);
  return entries.map(([account, row]) => [chosen[account], row]);
}

const graphemes = new Intl.Segmenter(undefined, { granularity: "grapheme" });
// A text of no more UTF-16 units than the bound has no more characters than
// that either, and is kept whole without walking its graphemes.
function prefixCharacters(text, count) {
  if (text.length <= count) return text;
  let out = "";
  let n = 0;
  for (const { segment } of graphemes.segment(text)) {
    if (n++ === count) break;
    out += segment;
  }
  return out;
}
function bounded(text) {
  if (text.length <= 2000) return text;
  const cut = prefixCharacters(text, 2000);
  return cut.length < text.length ? cut + " [\u2026]" : cut;
}
const clamp = (value, low, high) => Math.min(Math.max(value, low), high);

function listInbox({ account, days = 3, limit = 30 }) {
  days = clamp(Math.trunc(days), 1, 90);
  limit = clamp(Math.trunc(limit), 1, 200);
  let chosen = accounts;
  if (account !== undefined) {
    const wanted = account.toLowerCase();
    chosen = accounts.filter((a) => a.addresses.includes(wanted));
    if (chosen.length === 0) throw new Error(`Mail.app on this Mac is not signed in to ${account}.`);
  }
  const cutoff = Math.trunc(Date.now() / 1000) - days * 86400;
  let entries = inboxesInOneRead(chosen, cutoff, clamp(limit, 1, 500), limit);
  if (entries === undefined) {
    entries = [];
    for (const a of chosen) {
      const id = inboxID.get(`imap://${a.id}/INBOX`);
      if (id === undefined) continue;
      for (const row of inbox.all({ 1: id, 2: cutoff, 3: clamp(limit, 1, 500) })) entries.push([a, row]);
    }
    entries.sort((x, y) => y[1][4] - x[1][4]);  // stable: equal dates keep their order
  }
  const rows = entries.slice(0, limit).map(([a, m]) => {
    const name = m[3] ?? "";
    const from = name !== "" ? `${name} <${m[2] ?? ""}>` : m[2] ?? "unknown";
    return {
      account: primaryAddress(a),
      date: new Date(m[4] * 1000).toISOString().replace(".000Z", "Z"),
      flagged: m[6] === 1,
      from: bounded(from),
      id: m[0],
      read: m[5] === 1,
      snippet: prefixCharacters(m[7] ?? "", 200),
      subject: bounded(m[1] ?? "(no subject)"),
    };
  });
  return JSON.stringify(rows, null, 2);
}

const server = new McpServer({ name: "Corvane", version: "0.5.1" });
server.registerTool(
  "list_inbox",
  {
    title: "List inbox",
    description:
      "Recent inbox messages across accounts (or one account), newest first: id, account, from, subject, date, read flag, and a short snippet. Call read_message for the full text.",
    inputSchema: {
      account: z.string().optional(),
      days: z.number().optional(),
      limit: z.number().optional(),
    },
    annotations: { title: "List inbox", openWorldHint: false, readOnlyHint: true },
  },
  async (args) => {
    try {
      return { content: [{ type: "text", text: listInbox(args) }] };
    } catch (error) {
      return { content: [{ type: "text", text: String(error.message) }], isError: true };
    }
  },
);
await server.connect(new StdioServerTransport());
