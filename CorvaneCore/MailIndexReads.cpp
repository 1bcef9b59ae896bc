// The mail index's reads of inbox messages, triage signals, single messages,
// bulk senders and attachments.

#include <algorithm>
#include <utility>

#include "MailIndex.hpp"
#include "MailIndexKept.hpp"
#include "MailIndexStatements.hpp"
#include "Text.hpp"

namespace corvane {

namespace {
namespace MailIndexReads_cpp {

using mailindex::Columns;
using mailindex::Statement;

// An inbox row, with its snippet (the summary, from the summaries joined as
// su) or with the expression given for it, and its Message-ID header (from
// the global data joined as g) or the expression given for that.
Columns<IndexedMessage> messageColumns(const char* snippet, const char* messageID = "g.message_id_header") {
    // Each entry ties a select expression to the code that stores its value, so the two can't
    // drift apart. The address stays optional, while a missing name or snippet becomes an empty
    // string. Flags count as set only when the stored value is exactly 1.
    return {
        {"m.ROWID", [](IndexedMessage& m, const Statement& st, int c) { m.id = st.integer(c); }},
        {"s.subject", [](IndexedMessage& m, const Statement& st, int c) { mailindex::subjectInto(m.subject, st, c); }},
        {"a.address", [](IndexedMessage& m, const Statement& st, int c) { m.fromAddress = st.text(c); }},
        {"a.comment", [](IndexedMessage& m, const Statement& st, int c) { m.fromName = st.text(c).value_or(""); }},
        {"m.date_received", [](IndexedMessage& m, const Statement& st,
                               int c) { m.dateReceived = mailindex::secondsToTime(st.integer(c)); }},
        {"m.read", [](IndexedMessage& m, const Statement& st, int c) { m.read = st.integer(c) == 1; }},
        {"m.flagged", [](IndexedMessage& m, const Statement& st, int c) { m.flagged = st.integer(c) == 1; }},
        {snippet, [](IndexedMessage& m, const Statement& st, int c) { m.snippet = st.text(c).value_or(""); }},
        {messageID, [](IndexedMessage& m, const Statement& st, int c) { m.messageID = st.text(c); }},
    };
}

// Without its Message-ID header when not asked for: that is one more table
// to look each row up in.
const Columns<IndexedMessage>& withSnippet(bool messageIDs = true) {
    // Both sets are built on the first call, whichever is asked for, and shared by reference after
    // that. Selecting "null" in place of the header keeps the number and order of the columns the
    // same, so the same readers serve both.
    static const Columns<IndexedMessage> columns = messageColumns("su.summary");
    static const Columns<IndexedMessage> withoutIDs = messageColumns("su.summary", "null");
    return messageIDs ? columns : withoutIDs;
}

// Its statement needs no summaries join, but it still selects g.message_id_header, so the global
// data has to be joined.
const Columns<IndexedMessage>& withoutSnippet() {
    static const Columns<IndexedMessage> columns = messageColumns("null");
    return columns;
}

// The tables an inbox row reads, the summaries and the global data too when asked.
std::string messageTables(bool summaries, bool messageIDs = true) {
    // The mailbox is an inner join, so a message whose mailbox has no row is dropped. Subject and
    // sender are left joins, so a message that lacks either still comes back. The aliases are the
    // ones the column expressions use.
    std::string out =
        "  from messages m\n"
        "  join mailboxes mb on mb.ROWID = m.mailbox\n"
        "  left join subjects s on s.ROWID = m.subject\n"
        "  left join addresses a on a.ROWID = m.sender\n";
    // The two flags must agree with the columns chosen: an expression on su or g without its join
    // makes the statement fail to prepare.
    if (summaries) out += "  left join summaries su on su.ROWID = m.summary\n";
    if (messageIDs) out += "  left join message_global_data g on g.ROWID = m.global_message_id\n";
    return out;
}

// A row of several inboxes in one read: the message, the mailbox that stores
// it, and which other of those inboxes label it (none, the one, or -1 for
// more than one).
struct PlacedMessage {
    IndexedMessage message;
    int64_t mailbox = 0;
    std::optional<int64_t> labelled;
};

// Its columns: the message's, the storing mailbox, and the expression that
// finds the other inboxes labelling it.
Columns<PlacedMessage> placedColumns(const std::string& labelled, bool messageIDs) {
    // The message's own columns are reused through a pointer to the member, and the two extra ones
    // follow them in the same select list.
    return Columns<PlacedMessage>(
        withSnippet(messageIDs), &PlacedMessage::message,
        {{"m.mailbox", [](PlacedMessage& p, const Statement& st, int c) { p.mailbox = st.integer(c); }},
         {labelled, [](PlacedMessage& p, const Statement& st, int c) {
              // Null means no other inbox labels the message. It has to leave the optional empty,
              // because listing treats any value here as a second place or as the only one.
              if (!st.isNull(c)) p.labelled = st.integer(c);
          }}});
}

// Compares dates only. Rows of equal date keep the order they were appended in, so it has to be
// used with a stable sort.
bool newerFirst(const AccountMessage& a, const AccountMessage& b) {
    return a.message.dateReceived > b.message.dateReceived;
}

// An attachment with the message that carries it, as the search reads it.
struct FoundAttachment {
    // Kept optional because a row without a name is dropped by the search instead of being
    // reported with an empty one.
    std::optional<std::string> name;
    AttachmentHit hit;
    std::optional<std::string> senderAddress;
    std::optional<std::string> senderName;
    // Used only to find the account; it is not part of the hit handed back.
    int64_t mailbox = 0;
};

const Columns<FoundAttachment>& attachmentColumns() {
    static const Columns<FoundAttachment> columns = {
        {"att.name", [](FoundAttachment& f, const Statement& st, int c) { f.name = st.text(c); }},
        {"m.ROWID", [](FoundAttachment& f, const Statement& st, int c) { f.hit.messageID = st.integer(c); }},
        {"a.address", [](FoundAttachment& f, const Statement& st, int c) { f.senderAddress = st.text(c); }},
        {"a.comment", [](FoundAttachment& f, const Statement& st, int c) { f.senderName = st.text(c); }},
        {"s.subject",
         [](FoundAttachment& f, const Statement& st, int c) { mailindex::subjectInto(f.hit.subject, st, c); }},
        {"m.date_received",
         [](FoundAttachment& f, const Statement& st, int c) { f.hit.date = mailindex::secondsToTime(st.integer(c)); }},
        {"m.mailbox", [](FoundAttachment& f, const Statement& st, int c) { f.mailbox = st.integer(c); }},
    };
    return columns;
}

// Turns plain text into a "contains" pattern: 50%_a becomes %50\%\_a%. The backslash is escaped as
// well, since it is the escape character itself. The statement must say escape '\' for this to
// work, as SQLite's LIKE has no escape character by default.
std::string likePattern(const std::string& s) {
    std::string out = "%";
    for (char c : s) {
        if (c == '\\' || c == '%' || c == '_') out += '\\';
        out += c;
    }
    out += '%';
    return out;
}

struct BulkGroup {
    int64_t count = 0;
    // Starts at 0 and is compared with strictly newer dates, so a message dated 0 is counted but
    // doesn't supply the sample, name or type.
    int64_t lastDate = 0;
    int64_t sampleMessageID = 0;
    std::optional<std::string> name;
    int64_t unsubscribeType = 0;
};

// Keyed by (address, account); the map's order settles equal counts.
using BulkGroups = std::map<std::pair<std::string, std::string>, BulkGroup>;

// Flattens the groups into a list, most messages first. The names are moved out, so the groups are
// not to be read again afterwards. The stable sort keeps the map's order among equals: counts a=3,
// b=3, c=5 give c, a, b.
std::vector<BulkSender> bulkSendersOf(BulkGroups& groups) {
    std::vector<BulkSender> out;
    out.reserve(groups.size());
    for (auto& [key, g] : groups) {
        if (key.first.empty() || key.second.empty()) continue;
        BulkSender b;
        b.address = key.first;
        b.accountID = key.second;
        // An empty name is treated like a missing one, and the sender's name keeps its default.
        if (g.name && !g.name->empty()) b.name = std::move(g.name);
        b.count = g.count;
        b.lastDate = mailindex::secondsToTime(g.lastDate);
        b.unsubscribeType = g.unsubscribeType;
        b.sampleMessageID = g.sampleMessageID;
        out.push_back(std::move(b));
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const BulkSender& a, const BulkSender& b) { return a.count > b.count; });
    return out;
}

// One bulk message as the plain reading's statement reads it.
struct BulkMessage {
    int64_t id = 0;
    std::optional<std::string> address;
    std::optional<std::string> name;
    int64_t date = 0;
    int64_t unsubscribeType = 0;
    int64_t mailbox = 0;
};

const Columns<BulkMessage>& bulkColumns() {
    // The date stays in raw seconds here so that groups can compare it; bulkSendersOf converts it
    // once the newest is known.
    static const Columns<BulkMessage> columns = {
        {"m.ROWID", [](BulkMessage& b, const Statement& st, int c) { b.id = st.integer(c); }},
        {"a.address", [](BulkMessage& b, const Statement& st, int c) { b.address = st.text(c); }},
        {"a.comment", [](BulkMessage& b, const Statement& st, int c) { b.name = st.text(c); }},
        {"m.date_received", [](BulkMessage& b, const Statement& st, int c) { b.date = st.integer(c); }},
        {"m.unsubscribe_type", [](BulkMessage& b, const Statement& st, int c) { b.unsubscribeType = st.integer(c); }},
        {"m.mailbox", [](BulkMessage& b, const Statement& st, int c) { b.mailbox = st.integer(c); }},
    };
    return columns;
}

}  // namespace MailIndexReads_cpp
}  // namespace

// MARK: - Inbox

std::vector<IndexedMessage> MailIndex::inboxMessagesSince(Kept* kept, const std::string& accountID,
                                                          std::optional<int64_t> since, int64_t limit,
                                                          bool messageIDs) {
    // An account without an inbox gives an empty list, not an error.
    auto inbox = inboxMailboxID(kept, accountID);
    if (!inbox) return {};
    const auto& columns = MailIndexReads_cpp::withSnippet(messageIDs);
    // A message belongs to the inbox if it is stored there or labelled with it. Testing the label
    // with exists, not a join, keeps a message that satisfies both to one row.
    std::string sql = "select " + columns.list() + "\n" + MailIndexReads_cpp::messageTables(true, messageIDs) +
                      " where (mb.ROWID = ?1 or exists (select 1 from labels l where l.message_id = m.ROWID and "
                      "l.mailbox_id = ?1))\n"
                      "   and m.deleted = 0\n";
    // Parameter numbers shift with the optional cutoff: with it, the date is ?2 and the limit ?3;
    // without it, the limit is ?2. The binds below make the same choice.
    sql += since ? "   and m.date_received >= ?2\n" : "   \n";
    // The row id settles equal dates, so the limit cuts at a definite place. inboxesInOneRead uses
    // the same order and has to keep matching it.
    sql += " order by m.date_received desc, m.ROWID desc\n";
    sql += since ? " limit ?3" : " limit ?2";

    mailindex::Statement st(open(), sql, box_->keep());
    st.bind(1, *inbox);
    if (since) st.bind(2, *since);
    // The limit is clamped while still 64 bits wide, before it is narrowed to int.
    st.bindInt32(since ? 3 : 2, static_cast<int>(mailindex::clampLimit(limit)));
    std::vector<IndexedMessage> rows;
    while (st.next()) rows.push_back(columns.read(st));
    return rows;
}

// Turns the days into a cutoff in seconds and leaves the rest to inboxMessagesSince, which must
// run inside read because it needs mutex_ held.
std::vector<IndexedMessage> MailIndex::listInbox(const std::string& accountID, int64_t days, int64_t limit) {
    std::vector<IndexedMessage> rows;
    read({}, [&](Kept* kept)
                 REQUIRES(mutex_) { rows = inboxMessagesSince(kept, accountID, cutoff(nowSeconds(), days), limit); });
    return rows;
}

// With no cutoff, only the limit bounds how far back the list goes.
std::vector<IndexedMessage> MailIndex::listRecentInbox(const std::string& accountID, int64_t limit) {
    std::vector<IndexedMessage> rows;
    read({}, [&](Kept* kept) REQUIRES(mutex_) { rows = inboxMessagesSince(kept, accountID, std::nullopt, limit); });
    return rows;
}

// The limit applies to each account and keep to the merged list: two accounts with a limit of 50
// and a keep of 60 can gather 100 rows and return 60. Each row carries its account as an index
// into accountIDs.
std::vector<AccountMessage> MailIndex::listInboxes(const std::vector<std::string>& accountIDs,
                                                   std::optional<int64_t> days, int64_t limit, size_t keep,
                                                   bool messageIDs) {
    std::vector<AccountMessage> rows;
    read({}, [&](Kept* kept) REQUIRES(mutex_) {
        // Worked out once, so that every account is cut at the same second even if the clock moves
        // on between their reads.
        const std::optional<int64_t> since =
            days ? std::optional<int64_t>(cutoff(nowSeconds(), *days)) : std::optional<int64_t>();
        if (kept) {
            // An empty optional means the single read can't tell the accounts apart and the lists
            // are to be read one by one. An empty vector is a full answer and ends here.
            if (auto inOneRead = inboxesInOneRead(*kept, accountIDs, since, limit, keep, messageIDs)) {
                rows = std::move(*inOneRead);
                return;
            }
        }
        // Each account's list, merged.
        for (size_t i = 0; i < accountIDs.size(); ++i) {
            for (auto& message : inboxMessagesSince(kept, accountIDs[i], since, limit, messageIDs))
                rows.push_back(AccountMessage{i, std::move(message)});
        }
        // Rows were appended account by account, each list newest first, so the stable sort leaves
        // equal dates in the accounts' order and, within an account, in row id order.
        std::stable_sort(rows.begin(), rows.end(), MailIndexReads_cpp::newerFirst);
        if (rows.size() > keep) rows.resize(keep);
    });
    return rows;
}

std::optional<std::vector<AccountMessage>> MailIndex::inboxesInOneRead(Kept& kept,
                                                                       const std::vector<std::string>& accountIDs,
                                                                       std::optional<int64_t> since, int64_t limit,
                                                                       size_t keep, bool messageIDs) {
    // The accounts' inboxes, each of one account; a mailbox that is the inbox
    // of two accounts asked for takes each account's own list.
    std::map<int64_t, size_t> accountOfInbox;
    // Holds the inboxes in the order they are bound, beside the map that leads from an inbox back
    // to its account.
    std::vector<int64_t> inboxes;
    for (size_t i = 0; i < accountIDs.size(); ++i) {
        const auto inbox = inboxMailboxID(&kept, accountIDs[i]);
        // Skipping the account matches its own list, which would be empty.
        if (!inbox) continue;
        // emplace fails when the inbox is already there, which also happens if the same account is
        // asked for twice. One row could then stand for two entries, which this read can't
        // express.
        if (!accountOfInbox.emplace(*inbox, i).second) return std::nullopt;
        inboxes.push_back(*inbox);
    }
    // Returned as a present but empty list, so the caller doesn't go on to read each account.
    if (inboxes.empty()) return std::vector<AccountMessage>();

    // One statement over every inbox, newest first as each account's own
    // list reads (an account's list is this one's rows of its inbox), with
    // what tells which inbox a row belongs to: the mailbox that stores it,
    // and the other inboxes asked for that label it.
    // A message's labels are found by the message ("+" keeps the mailbox
    // list from choosing the index by mailbox, which would seek once for
    // each inbox): one seek a row instead of one an inbox.
    const std::string list = placeholders(inboxes.size(), 1);
    // Counts the asked-for inboxes that label the message, leaving out the one that stores it.
    // With exactly one, max is simply that id. With more, -1 says so without naming them.
    const auto columns = MailIndexReads_cpp::placedColumns(
        "(select case count(*) when 0 then null when 1 then max(l.mailbox_id) else -1 end\n"
        "          from labels l where l.message_id = m.ROWID and +l.mailbox_id in (" +
            list + ") and l.mailbox_id != m.mailbox)",
        messageIDs);
    // The inbox list appears three times in the statement but uses the same numbered parameters,
    // so it is bound once. With three inboxes they take ?1 to ?3 and the cutoff is ?4.
    const int sinceParameter = static_cast<int>(inboxes.size()) + 1;
    std::string sql = "select " + columns.list() + "\n" + MailIndexReads_cpp::messageTables(true, messageIDs) +
                      " where (m.mailbox in (" + list +
                      ")\n        or exists (select 1 from labels l where l.message_id = m.ROWID and " +
                      "+l.mailbox_id in (" + list + ")))\n   and m.deleted = 0\n";
    if (since) sql += "   and m.date_received >= ?" + std::to_string(sinceParameter) + "\n";
    // There is no SQL limit, because a limit over all inboxes together could let a busy account
    // crowd out the rows of a quiet one. The loop below counts per account instead.
    sql += " order by m.date_received desc, m.ROWID desc";
    mailindex::Statement st(open(), sql, box_->keep());
    st.bindAll(1, inboxes);
    if (since) st.bind(sinceParameter, *since);

    // Each account takes its first rows up to the limit, as its own list's
    // limit would; the reading stops once keep rows are in hand and the next
    // row is older than the last of them, as nothing later can enter then.
    const size_t perAccount = static_cast<size_t>(mailindex::clampLimit(limit));
    std::vector<size_t> taken(accountIDs.size(), 0);
    std::vector<AccountMessage> rows;
    // The reservation is capped because keep comes from the caller and may be far larger than the
    // number of rows found.
    rows.reserve(std::min<size_t>(keep, 1024));
    while (st.next()) {
        auto placed = columns.read(st);
        // Rows of the same date as the last kept one are still read, since the final sort may put
        // them ahead. With a keep of 2 and dates 10 and 9 in hand, another 9 is taken and an 8
        // ends the reading. Testing for a keep of 0 first avoids indexing before the start of
        // rows.
        if (rows.size() >= keep && (keep == 0 || placed.message.dateReceived < rows[keep - 1].message.dateReceived))
            break;
        const auto stored = accountOfInbox.find(placed.mailbox);
        // Two cases put a row in more than one list: several other inboxes label it, or one inbox
        // stores it and another labels it. The rows gathered so far are dropped and the caller
        // starts over. This is tested before the per-account limit, but after the stop above, so
        // older rows don't matter.
        if (placed.labelled && (*placed.labelled < 0 || stored != accountOfInbox.end())) {
            return std::nullopt;  // in two of the inboxes: each account lists it
        }
        // The where clause admits a row only if an asked-for inbox stores or labels it. If none
        // stores it, labelled therefore holds the single inbox that does, and the lookup finds it.
        const size_t account = stored != accountOfInbox.end() ? stored->second : accountOfInbox.at(*placed.labelled);
        // Goes on instead of stopping, because other accounts may still have room for older rows.
        if (taken[account] >= perAccount) continue;
        ++taken[account];
        rows.push_back(AccountMessage{account, std::move(placed.message)});
    }
    // Of equal dates, the accounts' order, as merging their lists gives (rows
    // mostly come so already).
    const auto merged = [](const AccountMessage& a, const AccountMessage& b) {
        // The statement orders equal dates by row id across all accounts. If row 9 of account 1
        // and row 4 of account 0 share a date, it yields 9 first, and this puts 4 first. Rows of
        // one account compare equal here, so the stable sort keeps their row id order.
        if (a.message.dateReceived != b.message.dateReceived) return a.message.dateReceived > b.message.dateReceived;
        return a.account < b.account;
    };
    if (!std::is_sorted(rows.begin(), rows.end(), merged)) std::stable_sort(rows.begin(), rows.end(), merged);
    // Cut only after sorting, as rows tied at the edge may have changed places.
    if (rows.size() > keep) rows.resize(keep);
    return rows;
}

// Looks up given ids, but returns only those that are in this account's inbox and not deleted. The
// result can be shorter than ids and has no set order, so match rows by their id and not by
// position.
std::vector<IndexedMessage> MailIndex::inboxMessages(const std::string& accountID, const std::vector<int64_t>& ids) {
    if (ids.empty()) return {};
    std::vector<IndexedMessage> rows;
    read({}, [&](Kept* kept) REQUIRES(mutex_) {
        auto inbox = inboxMailboxID(kept, accountID);
        if (!inbox) return;
        const auto& columns = MailIndexReads_cpp::withoutSnippet();
        mailindex::Statement st(open(),
                                "select " + columns.list() + "\n" + MailIndexReads_cpp::messageTables(false) +
                                    " where (mb.ROWID = ?1 or exists (select 1 from labels l where l.message_id = "
                                    "m.ROWID and l.mailbox_id = ?1))\n"
                                    "   and m.deleted = 0\n"
                                    "   and m.ROWID in (" +
                                    placeholders(ids.size(), 2) + ")");
        st.bind(1, *inbox);
        // The ids start at ?2 because the inbox is ?1, used twice in the statement.
        st.bindAll(2, ids);
        while (st.next()) rows.push_back(columns.read(st));
    });
    return rows;
}

// MARK: - Triage signals

std::map<int64_t, InboxSignals> MailIndex::triageInboxSignals(const std::vector<int64_t>& messageIDs,
                                                              const std::set<std::string>& visibleAccountIDs) {
    if (messageIDs.empty()) return {};
    std::map<int64_t, InboxSignals> out;
    read({}, [&](Kept* kept) REQUIRES(mutex_) {
        std::vector<int64_t> sent;
        for (const auto& [id, account] : mailboxesMatching(kept, "sent")) {
            // Only the sent mailboxes of visible accounts count, so an answer sent from another
            // account doesn't mark a message as answered.
            if (visibleAccountIDs.count(account)) sent.push_back(id);
        }
        const size_t n = messageIDs.size();
        // Message ids take the first n parameters and sent mailboxes the ones after: three
        // messages and two mailboxes use ?1 to ?3 and ?4 to ?5. With no sent mailbox, a literal -1
        // fills the list and there is nothing to bind for it.
        std::string sentList = sent.empty() ? "-1" : placeholders(sent.size(), static_cast<int64_t>(n) + 1);
        mailindex::Statement st(open(),
                                "select m.ROWID, m.unsubscribe_type,\n"
                                "       " +
                                    mailindex::answeredColumn(sentList) +
                                    "\n"
                                    "  from messages m\n"
                                    " where m.ROWID in (" +
                                    placeholders(n, 1) + ")");
        st.bindAll(1, messageIDs);
        st.bindAll(static_cast<int>(n) + 1, sent);
        while (st.next()) out[st.integer(0)] = InboxSignals{st.integer(1) != 0, st.integer(2) == 1};
    });
    return out;
}

// Collects the recipients of mail in the sent mailboxes of the visible accounts. The wish for sent
// data is set before read is called, as read takes it as an argument.
std::set<std::string> MailIndex::triageKnownAddresses(const std::set<std::string>& visibleAccountIDs) {
    std::set<std::string> out;
    Wants wants;
    wants.sent = true;
    read(wants, [&](Kept* kept) REQUIRES(mutex_) {
        std::vector<int64_t> sent;
        for (const auto& [id, account] : mailboxesMatching(kept, "sent")) {
            if (visibleAccountIDs.count(account)) sent.push_back(id);
        }
        out = recipientsOf(kept, sent);
    });
    return out;
}

// MARK: - One message

std::optional<std::string> MailIndex::storageMailboxURL(int64_t messageID) {
    // Takes the lock itself and opens through openCurrent, without going through read. The lock is
    // held until the statement is done.
    MutexLock lock(mutex_);
    try {
        sqlite3* db = openCurrent();
        mailindex::Statement st(
            db, "select mb.url from messages m join mailboxes mb on mb.ROWID = m.mailbox where m.ROWID = ?",
            box_->keep());
        st.bind(1, messageID);
        // No row means the message is unknown or its mailbox has no row, as the join needs both.
        if (!st.next()) return std::nullopt;
        return st.text(0);
    } catch (const MailIndexError& e) {
        // Only index errors are exchanged for what accessFailureOr makes of them; other exceptions
        // pass through unchanged.
        throw accessFailureOr(e);
    }
}

std::optional<bool> MailIndex::isRead(int64_t messageID) {
    MutexLock lock(mutex_);
    try {
        sqlite3* db = openCurrent();
        mailindex::Statement st(db, "select read from messages where ROWID = ?", box_->keep());
        st.bind(1, messageID);
        // An unknown message gives no value, which callers must keep apart from false, meaning
        // unread.
        if (!st.next()) return std::nullopt;
        return st.integer(0) == 1;
    } catch (const MailIndexError& e) {
        throw accessFailureOr(e);
    }
}

// MARK: - Bulk senders

std::vector<BulkSender> MailIndex::allBulkSendersLocked(Kept* kept, int64_t days) {
    sqlite3* db = open();
    MailIndexReads_cpp::BulkGroups groups;
    if (kept) {
        // Counted per sender row and account, kept while the store is
        // unchanged; the rows with equal addresses make one group, as
        // grouping by the text would, its newest message the first read of
        // the newest date.
        const mailindex::BulkWindow& w = bulkWindow(*kept, days);
        // The key's first half is a sender row and its second an index into the window's accounts.
        // Two sender rows with one address, counting 3 and 2 in the same account, add up to one
        // group of 5.
        for (const auto& [key, part] : w.parts) {
            if (part.count <= 0) continue;
            const auto sender = w.senders.find(key.first);
            // A sender that isn't known or has no address can't be grouped; the plain reading
            // below leaves such messages out too.
            if (sender == w.senders.end() || !sender->second || !sender->second->address) continue;
            MailIndexReads_cpp::BulkGroup& g = groups[{*sender->second->address, w.accounts[key.second]}];
            g.count += part.count;
            // Between parts with equal newest dates the lower message id wins, so the outcome
            // doesn't depend on the order the parts are visited in. The test for a date above 0
            // keeps undated parts from supplying the sample, as in the plain reading.
            if (part.newestDate > g.lastDate ||
                (part.newestDate == g.lastDate && part.newestDate > 0 && part.newestID < g.sampleMessageID)) {
                g.lastDate = part.newestDate;
                g.sampleMessageID = part.newestID;
                // Copied, not moved, because the window is kept and serves later calls.
                g.name = sender->second->name;
                g.unsubscribeType = part.newestType;
            }
        }
        return MailIndexReads_cpp::bulkSendersOf(groups);
    }

    auto accounts = mailboxAccountsLocked(kept);
    const int64_t since = cutoff(nowSeconds(), days);
    const auto& columns = MailIndexReads_cpp::bulkColumns();
    mailindex::Statement st(db,
                            "select " + columns.list() +
                                "\n"
                                "  from messages m\n"
                                "  join addresses a on a.ROWID = m.sender\n"
                                " where m.unsubscribe_type != 0\n"
                                "   and m.deleted = 0\n"
                                "   and m.date_received >= ?1",
                            box_->keep());
    st.bind(1, since);
    while (st.next()) {
        auto message = columns.read(st);
        auto account = accounts.find(message.mailbox);
        // Tested before the address is moved into the key below. A message in a mailbox that
        // belongs to no account is not counted.
        if (account == accounts.end() || !message.address) continue;
        MailIndexReads_cpp::BulkGroup& g = groups[{std::move(*message.address), account->second}];
        g.count += 1;
        // Strictly newer, so of several messages with the newest date the first one read stays the
        // sample. Name and type come from that same message.
        if (message.date > g.lastDate) {
            g.lastDate = message.date;
            g.sampleMessageID = message.id;
            g.name = std::move(message.name);
            g.unsubscribeType = message.unsubscribeType;
        }
    }
    return MailIndexReads_cpp::bulkSendersOf(groups);
}

std::vector<BulkSender> MailIndex::allBulkSenders(int64_t days) {
    std::vector<BulkSender> all;
    Wants wants;
    wants.bulkDays = days;
    // Set together with the days before read runs, so that both reach it with the request.
    wants.exactBulk = true;
    read(wants, [&](Kept* kept) REQUIRES(mutex_) { all = allBulkSendersLocked(kept, days); });
    return all;
}

std::vector<BulkSender> MailIndex::bulkSenders(int64_t days, int64_t limit) {
    auto all = allBulkSenders(days);
    size_t keep = static_cast<size_t>(mailindex::clampLimit(limit));
    // Cut after grouping and sorting, so the senders kept are those with the most messages; a
    // limit in the statement would count messages instead.
    if (all.size() > keep) all.resize(keep);
    return all;
}

int64_t MailIndex::bulkSenderCount(int64_t days) {
    int64_t count = 0;
    for (const auto& [account, senders] : bulkSenderCounts(days)) count += senders;
    return count;
}

// MARK: - Attachments

std::vector<AttachmentHit> MailIndex::findAttachments(const std::optional<std::string>& query,
                                                      const std::optional<std::string>& sender, int64_t days,
                                                      int64_t limit) {
    std::vector<AttachmentHit> hits;
    read({}, [&](Kept* kept) REQUIRES(mutex_) {
        const int64_t clamped = mailindex::clampLimit(limit);
        sqlite3* db = open();
        auto accounts = mailboxAccountsLocked(kept);
        const int64_t since = cutoff(nowSeconds(), days);

        const auto& columns = MailIndexReads_cpp::attachmentColumns();
        // The cutoff is ?1, and each filter in use takes the next number. With both filters the
        // query is ?2, the sender ?3 and the limit ?4; with the sender alone they are ?2 and ?3.
        int next = 2;
        std::string sql = "select " + columns.list() +
                          "\n"
                          "  from attachments att\n"
                          "  join messages m on m.ROWID = att.message\n"
                          "  left join addresses a on a.ROWID = m.sender\n"
                          "  left join subjects s on s.ROWID = m.subject\n"
                          " where m.deleted = 0\n"
                          "   and m.date_received >= ?1";
        int queryParam = 0;
        int senderParam = 0;
        if (query) {
            queryParam = next++;
            sql += " and att.name like ?" + std::to_string(queryParam) + " escape '\\'";
        }
        if (sender) {
            senderParam = next++;
            std::string p = "?";
            p += std::to_string(senderParam);
            // One parameter serves both comparisons, so a match on either the address or the name
            // is enough and a single bind covers it.
            sql += " and (a.address like " + p + " escape '\\' or a.comment like " + p + " escape '\\')";
        }
        const int limitParam = next;
        // The limit counts rows as the statement finds them, before the loop below leaves some
        // out, so there can be fewer hits than the limit.
        sql += " order by m.date_received desc limit ?" + std::to_string(limitParam);

        mailindex::Statement st(db, sql, box_->keep());
        st.bind(1, since);
        if (query) st.bind(queryParam, MailIndexReads_cpp::likePattern(*query));
        if (sender) st.bind(senderParam, MailIndexReads_cpp::likePattern(*sender));
        st.bindInt32(limitParam, static_cast<int>(clamped));

        while (st.next()) {
            auto found = columns.read(st);
            auto account = accounts.find(found.mailbox);
            // Skips attachments without a name and those whose mailbox belongs to no account. The
            // test has to come before the name is moved and the account read.
            if (account == accounts.end() || !found.name) continue;
            found.hit.name = std::move(*found.name);
            found.hit.sender = formatCounterpart(found.senderName, found.senderAddress);
            found.hit.accountID = account->second;
            hits.push_back(std::move(found.hit));
        }
    });
    return hits;
}

}  // namespace corvane
