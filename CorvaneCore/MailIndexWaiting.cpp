// The waiting lists: inbox mail waiting on the person, and the person's sent
// mail waiting on others, the latter walked newest first per sent mailbox in
// kept reading.

#include <algorithm>
#include <limits>
#include <utility>

#include "MailIndex.hpp"
#include "MailIndexKept.hpp"
#include "MailIndexStatements.hpp"
#include "Text.hpp"

namespace corvane {

namespace {
namespace MailIndexWaiting_cpp {

using mailindex::Columns;
using mailindex::Statement;

// An inbox message waiting on the person, as the list reads it.
struct Waiting {
    // The part that is returned. The other fields hold raw columns, which waitingOnYouRowsLocked
    // turns into the account, counterpart and date of the row's item.
    WaitingRow row;
    int64_t mailbox = 0;
    int64_t date = 0;
    std::optional<std::string> address;
    std::optional<std::string> name;
};

// Its columns, with the expression that says whether the person answered
// before it arrived.
Columns<Waiting> waitingColumns(const std::string& answered) {
    // Built anew for each call, because the answered expression has one placeholder for each sent
    // mailbox. The column lists for sent mail have fixed text and are built once.
    return {
        {"m.ROWID", [](Waiting& w, const Statement& st, int c) { w.row.item.messageID = st.integer(c); }},
        {"m.mailbox", [](Waiting& w, const Statement& st, int c) { w.mailbox = st.integer(c); }},
        {"s.subject",
         [](Waiting& w, const Statement& st, int c) { mailindex::subjectInto(w.row.item.subject, st, c); }},
        {"m.date_received", [](Waiting& w, const Statement& st, int c) { w.date = st.integer(c); }},
        {"a.address", [](Waiting& w, const Statement& st, int c) { w.address = st.text(c); }},
        {"a.comment", [](Waiting& w, const Statement& st, int c) { w.name = st.text(c); }},
        {"su.summary", [](Waiting& w, const Statement& st, int c) { w.row.subject.snippet = st.text(c).value_or(""); }},
        {"g.message_id_header", [](Waiting& w, const Statement& st, int c) { w.row.messageIDHeader = st.text(c); }},
        {answered, [](Waiting& w, const Statement& st, int c) { w.row.subject.isReplyToYou = st.integer(c) == 1; }},
    };
}

// A sent message waiting on others: its subject and its first To recipient,
// and, from the plain statement, its id, mailbox and sent date.
struct Sent {
    ThreadItem item;
    int64_t mailbox = 0;
    int64_t date = 0;
    std::optional<std::string> toAddress;
    std::optional<std::string> toName;
};

// The columns both ways of listing sent mail need. Their SQL expects the message as m and its
// subject as s in the surrounding query. The recipient comes from subqueries, not a join, so a
// message to several people stays one row, and both subqueries use the same order so that name and
// address belong to the same recipient.
const Columns<Sent>& sentDetailColumns() {
    static const Columns<Sent> columns = {
        {"s.subject", [](Sent& m, const Statement& st, int c) { mailindex::subjectInto(m.item.subject, st, c); }},
        {"(select a.address from recipients r join addresses a on a.ROWID = r.address\n"
         "         where r.message = m.ROWID and r.type = 0 order by r.position limit 1)",
         [](Sent& m, const Statement& st, int c) { m.toAddress = st.text(c); }},
        {"(select a.comment from recipients r join addresses a on a.ROWID = r.address\n"
         "         where r.message = m.ROWID and r.type = 0 order by r.position limit 1)",
         [](Sent& m, const Statement& st, int c) { m.toName = st.text(c); }},
    };
    return columns;
}

// Adds what only the plain statement has to read. The walk already has the id, mailbox and sent
// date in its WalkedHit and uses the shorter list.
const Columns<Sent>& sentColumns() {
    static const Columns<Sent> columns(
        sentDetailColumns(),
        {{"m.ROWID", [](Sent& m, const Statement& st, int c) { m.item.messageID = st.integer(c); }},
         {"m.mailbox", [](Sent& m, const Statement& st, int c) { m.mailbox = st.integer(c); }},
         {"m.date_sent", [](Sent& m, const Statement& st, int c) { m.date = st.integer(c); }}});
    return columns;
}

// The item of a sent message, dated when it was sent.
ThreadItem sentItem(Sent&& sent, const std::string& accountID, int64_t now) {
    // Only the item is moved out here; the recipient and the date of sent are still whole for the
    // lines below.
    ThreadItem item = std::move(sent.item);
    item.accountID = accountID;
    item.counterpart = MailIndex::formatCounterpart(sent.toName, sent.toAddress);
    item.date = mailindex::secondsToTime(sent.date);
    item.daysWaiting = mailindex::daysBetween(sent.date, now);
    return item;
}

// One message of the list waiting on others, found by the walk, with where the
// plain statement's scan would meet it: sent mailboxes in ascending ROWID, then
// received date, then ROWID, both ascending. Equal sent dates keep that order,
// as they do in the plain statement's sort.
struct WalkedHit {
    // These four fields decide the order; mailbox is carried along to find the account at the end.
    int64_t sent = 0;
    size_t mailboxRank = 0;
    int64_t received = 0;
    int64_t id = 0;
    int64_t mailbox = 0;

    // A strict order, newest sent first. Of two messages sent at 1000, the one in the lower-ranked
    // mailbox comes first; within one mailbox, one received at 1001 comes before one received at
    // 1005, although the walk meets the later one first. Without these ties the walk could keep
    // different messages at the limit than the plain statement.
    bool before(const WalkedHit& other) const {
        if (sent != other.sent) return sent > other.sent;
        if (mailboxRank != other.mailboxRank) return mailboxRank < other.mailboxRank;
        if (received != other.received) return received < other.received;
        return id < other.id;
    }
};

// Brings a 128-bit result to the nearest int64_t. The walk's received bounds can leave the range,
// for instance when the window ends at the lowest int64_t, and a wrapped bound would land at the
// opposite extreme.
int64_t clampToInt64(__int128 value) {
    if (value > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
    if (value < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

}  // namespace MailIndexWaiting_cpp
}  // namespace

// MARK: - Waiting on you

std::set<std::string> MailIndex::sentToAddresses() {
    // These are the same recipients that waitingOnYouRowsLocked checks senders against to set
    // isFromKnownContact.
    std::set<std::string> out;
    Wants wants;
    wants.sent = true;
    read(wants, [&](Kept* kept)
                    REQUIRES(mutex_) { out = recipientsOf(kept, mailindex::keysOf(mailboxesMatching(kept, "sent"))); });
    return out;
}

// Finds the rows with one statement: undeleted inbox mail since the cutoff whose unsubscribe_type
// is 0, unless something in its conversation was sent from a sent mailbox after it arrived. Mail
// with no positive conversation id cannot be matched to a reply, so it stays in the list and is
// not marked as a reply.
std::vector<WaitingRow> MailIndex::waitingOnYouRowsLocked(Kept* kept, int64_t days, int64_t limit) {
    const int64_t clamped = mailindex::clampLimit(limit);
    auto sentMap = mailboxesMatching(kept, "sent");
    auto inboxMap = inboxMailboxes(kept);
    if (inboxMap.empty()) return {};
    auto accounts = mailboxAccountsLocked(kept);
    sqlite3* db = open();
    const int64_t since = cutoff(nowSeconds(), days);

    const auto inbox = mailindex::keysOf(inboxMap);
    const auto sent = mailindex::keysOf(sentMap);
    const size_t n = inbox.size();
    const size_t k = sent.size();
    // The parameters are numbered because both lists occur twice in the text but are bound once.
    // With 2 inbox and 3 sent mailboxes, the inboxes are ?1 and ?2, the sent ones ?3 to ?5, the
    // cutoff ?6 and the limit ?7. The binds below must follow the same layout.
    const std::string inboxList = placeholders(n, 1);
    // With no sent mailbox the list is the literal -1 and takes no parameter, so the cutoff
    // follows the inboxes directly.
    const std::string sentList = k == 0 ? "-1" : placeholders(k, static_cast<int64_t>(n) + 1);
    const std::string c = std::to_string(n + k + 1);
    const std::string l = std::to_string(n + k + 2);

    const auto known = recipientsOf(kept, sent);

    // The sent mailboxes serve two opposite tests. For a message received at 1000, a message of
    // the conversation sent at 900 sets isReplyToYou, while one sent at 1100 drops the row from
    // the list. One sent at exactly 1000 does neither, as both comparisons are strict.
    const auto columns = MailIndexWaiting_cpp::waitingColumns(mailindex::answeredColumn(sentList));
    mailindex::Statement st(db,
                            "select " + columns.list() +
                                "\n"
                                "  from messages m\n"
                                "  left join subjects s on s.ROWID = m.subject\n"
                                "  left join addresses a on a.ROWID = m.sender\n"
                                "  left join summaries su on su.ROWID = m.summary\n"
                                "  left join message_global_data g on g.ROWID = m.global_message_id\n"
                                " where (m.mailbox in (" +
                                inboxList +
                                ")\n"
                                "        or exists (select 1 from labels l where l.message_id = m.ROWID and "
                                "l.mailbox_id in (" +
                                inboxList +
                                ")))\n"
                                "   and m.deleted = 0\n"
                                "   and m.unsubscribe_type = 0\n"
                                "   and m.date_received >= ?" +
                                c +
                                "\n"
                                "   and (m.conversation_id <= 0 or not exists (\n"
                                "        select 1 from messages m2 indexed by messages_conversation_id_index\n"
                                "         where m2.conversation_id = m.conversation_id\n"
                                "           and m2.mailbox in (" +
                                sentList +
                                ")\n"
                                "           and m2.date_sent > m.date_received\n"
                                "           and m2.deleted = 0\n"
                                "   ))\n"
                                " order by m.date_received desc\n"
                                " limit ?" +
                                l,
                            box_->keep());
    st.bindAll(1, inbox);
    st.bindAll(static_cast<int>(n) + 1, sent);
    st.bind(static_cast<int>(n + k + 1), since);
    // The narrowing to int loses nothing, as clampLimit has brought the value to between 1 and
    // 500.
    st.bindInt32(static_cast<int>(n + k + 2), static_cast<int>(clamped));

    std::vector<WaitingRow> rows;
    while (st.next()) {
        auto waiting = columns.read(st);
        // A message found through its label can be stored in a mailbox outside the inboxes, so the
        // account is looked up among all of accounts, not in inboxMap. A row whose mailbox has no
        // account there is left out.
        auto account = accounts.find(waiting.mailbox);
        if (account == accounts.end()) continue;
        WaitingRow& row = waiting.row;
        // A reference into waiting.row, so the fields set through it travel along when the row is
        // moved into the result.
        ThreadItem& item = row.item;
        item.accountID = account->second;
        item.counterpart = formatCounterpart(waiting.name, waiting.address);
        item.date = mailindex::secondsToTime(waiting.date);
        item.daysWaiting = mailindex::daysBetween(waiting.date, nowSeconds());
        row.subject.from = item.counterpart;
        row.subject.subject = item.subject;
        row.subject.hasListUnsubscribe = false;
        // The address is lowered in ASCII before the lookup, so the case in which the sender wrote
        // it does not matter. A message without a sender address counts as unknown.
        row.subject.isFromKnownContact = waiting.address && known.count(text::lowercasedASCII(*waiting.address)) > 0;
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<WaitingRow> MailIndex::waitingOnYouRows(int64_t days, int64_t limit) {
    std::vector<WaitingRow> rows;
    Wants wants;
    wants.sent = true;
    read(wants, [&](Kept* kept) REQUIRES(mutex_) { rows = waitingOnYouRowsLocked(kept, days, limit); });
    return rows;
}

// Keeps just the item of each row, in the same order, for callers that need neither the subject
// details nor the message id header.
std::vector<ThreadItem> MailIndex::waitingOnYou(int64_t days, int64_t limit) {
    std::vector<ThreadItem> items;
    for (auto& row : waitingOnYouRows(days, limit)) items.push_back(std::move(row.item));
    return items;
}

// MARK: - Waiting on them

std::vector<ThreadItem> MailIndex::waitingOnThem(int64_t days, int64_t minAge, int64_t limit) {
    const int64_t clamped = mailindex::clampLimit(limit);
    std::vector<ThreadItem> items;
    Wants wants;
    wants.sent = true;
    read(wants, [&](Kept* kept) REQUIRES(mutex_) {
        auto sentMap = mailboxesMatching(kept, "sent");
        if (sentMap.empty()) return;
        open();
        const int64_t now = nowSeconds();
        const int64_t from = cutoff(now, days);
        int64_t to = 0;
        int64_t span = 0;
        // The latest sent date that is old enough. With minAge 3 and now at 1000000, span is
        // 259200 and to is 740800. A negative minAge counts as 0, which makes to equal now. An age
        // too large to compute puts to at the lowest value, so that practically nothing qualifies
        // instead of a wrapped date letting recent mail in.
        if (__builtin_mul_overflow(std::max<int64_t>(minAge, 0), mailindex::day, &span) ||
            __builtin_sub_overflow(now, span, &to)) {
            to = std::numeric_limits<int64_t>::min();
        }
        if (kept) {
            // Only a missing result falls through to the plain statement. An empty list is a full
            // answer and is returned as it is.
            if (auto walked = waitingOnThemWalked(*kept, sentMap, from, to, clamped)) {
                items = std::move(*walked);
                return;
            }
        }
        items = waitingOnThemPlain(sentMap, from, to, clamped);
    });
    return items;
}

std::vector<ThreadItem> MailIndex::waitingOnThemPlain(const std::map<int64_t, std::string>& sentMap, int64_t from,
                                                      int64_t to, int64_t limit) {
    // Asks SQLite for the whole list at once. A message counts as answered when its conversation
    // holds an undeleted one outside the sent mailboxes, received strictly after it was sent. Sent
    // mail without a positive conversation id is left out, since no answer to it could be found.
    // With 2 sent mailboxes the parameters are ?1 and ?2, then from as ?3, to as ?4 and the limit
    // as ?5.
    const auto sent = mailindex::keysOf(sentMap);
    const size_t k = sent.size();
    const std::string sentList = placeholders(k, 1);
    const std::string f = std::to_string(k + 1);
    const std::string t = std::to_string(k + 2);
    const std::string l = std::to_string(k + 3);
    const auto& columns = MailIndexWaiting_cpp::sentColumns();
    mailindex::Statement st(open(),
                            "select " + columns.list() +
                                "\n"
                                "  from messages m\n"
                                "  left join subjects s on s.ROWID = m.subject\n"
                                " where m.mailbox in (" +
                                sentList +
                                ")\n"
                                "   and m.deleted = 0\n"
                                "   and m.conversation_id > 0\n"
                                "   and m.date_sent >= ?" +
                                f +
                                "\n"
                                "   and m.date_sent <= ?" +
                                t +
                                "\n"
                                "   and not exists (\n"
                                "        select 1 from messages m2 indexed by messages_conversation_id_index\n"
                                "         where m2.conversation_id = m.conversation_id\n"
                                "           and m2.mailbox not in (" +
                                sentList +
                                ")\n"
                                "           and m2.date_received > m.date_sent\n"
                                "           and m2.deleted = 0\n"
                                "   )\n"
                                " order by m.date_sent desc\n"
                                " limit ?" +
                                l,
                            box_->keep());
    st.bindAll(1, sent);
    st.bind(static_cast<int>(k + 1), from);
    st.bind(static_cast<int>(k + 2), to);
    st.bindInt32(static_cast<int>(k + 3), static_cast<int>(limit));

    std::vector<ThreadItem> items;
    while (st.next()) {
        auto sentMessage = columns.read(st);
        // The map's value is the account id, so one lookup both finds the message's mailbox and
        // names its account.
        auto account = sentMap.find(sentMessage.mailbox);
        if (account == sentMap.end()) continue;
        items.push_back(MailIndexWaiting_cpp::sentItem(std::move(sentMessage), account->second, nowSeconds()));
    }
    return items;
}

std::optional<std::vector<ThreadItem>> MailIndex::waitingOnThemWalked(Kept& kept,
                                                                      const std::map<int64_t, std::string>& sentMap,
                                                                      int64_t from, int64_t to, int64_t limit) {
    // Gets the plain statement's list without testing every sent message for an answer. Each
    // mailbox is read by received date, newest first, while hits holds the best messages of all
    // mailboxes so far; reading a mailbox stops once its remaining messages must be older than the
    // worst hit. Subjects and recipients are read at the end, for the final hits alone. Any change
    // to the conditions here has to be made in waitingOnThemPlain too.
    const auto sent = mailindex::keysOf(sentMap);
    const auto spans = sentSpans(kept, sent);
    // Without the spans there is no bound to stop by, so the caller is told to use the plain
    // statement.
    if (!spans) return std::nullopt;
    sqlite3* db = open();
    const size_t wanted = static_cast<size_t>(limit);
    using MailIndexWaiting_cpp::WalkedHit;

    // The best hits so far, in the list's order; at most `wanted` of them.
    std::vector<WalkedHit> hits;
    // hits.back() is reached only when the list is full, and a full list is never empty because
    // the limit is at least 1.
    auto wouldEnter = [&](const WalkedHit& hit) { return hits.size() < wanted || hit.before(hits.back()); };
    auto enter = [&](const WalkedHit& hit) {
        // Inserting at the sorted place keeps the worst hit last, which is what wouldEnter and the
        // stop of the walk compare with. With a limit of 2, a third hit that sorts first pushes
        // out the second of the old ones.
        auto at = std::upper_bound(hits.begin(), hits.end(), hit,
                                   [](const WalkedHit& a, const WalkedHit& b) { return a.before(b); });
        hits.insert(at, hit);
        if (hits.size() > wanted) hits.pop_back();
    };
    // Whether the conversation holds a message outside the sent mailboxes
    // received after this one was sent: somebody answered.
    mailindex::Statement answered(db,
                                  "select 1 from messages m2 indexed by messages_conversation_id_index\n"
                                  " where m2.conversation_id = ?1\n"
                                  "   and m2.mailbox not in (" +
                                      placeholders(sent.size(), 3) +
                                      ")\n"
                                      "   and m2.date_received > ?2\n"
                                      "   and m2.deleted = 0\n"
                                      " limit 1",
                                  box_->keep());
    // The mailboxes start at ?3 so that ?1 and ?2 can change for each message. They are bound
    // once, as a reset keeps bindings.
    answered.bindAll(3, sent);
    // The cheap comparison comes first, so the conversation is searched only for a message that
    // would make the list.
    auto consider = [&](const WalkedHit& hit, int64_t conversation) {
        if (!wouldEnter(hit)) return;
        answered.bind(1, conversation);
        answered.bind(2, hit.sent);
        const bool wasAnswered = answered.next();
        // SQLite refuses new bindings on a statement that stands on a row, so it is reset before
        // the next message is considered.
        answered.reset();
        if (!wasAnswered) enter(hit);
    };

    // The keys come from a std::map and so ascend, which makes the index the mailbox rank that
    // WalkedHit::before expects.
    for (size_t rank = 0; rank < sent.size(); ++rank) {
        const int64_t mailbox = sent[rank];
        const auto span = spans->find(mailbox);
        if (span == spans->end()) continue;  // no message has a sent date
        // A message sent within [from, to] was received within
        // [from - most, to - least].
        const int64_t highest = MailIndexWaiting_cpp::clampToInt64(static_cast<__int128>(to) - span->second.least);
        // The span bounds sent date minus received date in this mailbox. With least -5, most 2 and
        // a window of 1000 to 2000, the received dates run from 998 to 2005. The arithmetic is
        // done in 128 bits because either bound may pass the range of int64_t.
        const int64_t lowest = MailIndexWaiting_cpp::clampToInt64(static_cast<__int128>(from) - span->second.most);
        if (lowest > highest) continue;
        mailindex::Statement st(db,
                                "select m.ROWID, m.date_sent, m.conversation_id, m.date_received\n"
                                "  from messages m\n"
                                " where m.mailbox = ?1\n"
                                "   and m.date_received <= ?2 and m.date_received >= ?3\n"
                                "   and m.deleted = 0 and m.conversation_id > 0\n"
                                "   and m.date_sent >= ?4 and m.date_sent <= ?5\n"
                                " order by m.date_received desc, m.ROWID desc",
                                box_->keep());
        st.bind(1, mailbox);
        st.bind(2, highest);
        st.bind(3, lowest);
        // The received range only narrows the reading. A message inside it can still have been
        // sent outside the window, so the sent date is tested exactly as well.
        st.bind(4, from);
        st.bind(5, to);
        while (st.next()) {
            // Received dates only fall from row to row, so received plus most caps the sent date
            // of this row and those after it. With most 2 and the last hit sent at 1500, a row
            // received at 1497 was sent by 1499 at the latest and ends the mailbox. One received
            // at 1498 could tie at 1500 and still win by rank, so the comparison must stay strict.
            const int64_t received = st.integer(3);
            // Everything from here on in this mailbox was sent before the last
            // hit: nothing more of it can enter.
            if (hits.size() == wanted && static_cast<__int128>(received) + span->second.most < hits.back().sent) break;
            consider(WalkedHit{st.integer(1), rank, received, st.integer(0), mailbox}, st.integer(2));
        }
    }

    // Read after the walk, so the recipient subqueries run at most limit times.
    const auto& columns = MailIndexWaiting_cpp::sentDetailColumns();
    mailindex::Statement detail(db,
                                "select " + columns.list() +
                                    "\n"
                                    "  from messages m\n"
                                    "  left join subjects s on s.ROWID = m.subject\n"
                                    " where m.ROWID = ?1",
                                box_->keep());
    std::vector<ThreadItem> items;
    items.reserve(hits.size());
    for (const WalkedHit& hit : hits) {
        detail.bind(1, hit.id);
        // The walk and this read see one version of the store.
        if (!detail.next()) throw MailIndexError::sqlite("a message of the list waiting on others went missing");
        auto sentMessage = columns.read(detail);
        // The detail columns fill neither the id nor the sent date, so both come from the hit.
        // Without the date, sentItem would work out the days waiting from 0.
        sentMessage.item.messageID = hit.id;
        sentMessage.date = hit.sent;
        items.push_back(MailIndexWaiting_cpp::sentItem(std::move(sentMessage), sentMap.at(hit.mailbox), nowSeconds()));
        // Frees the statement for the next id; binding while it still stands on this row would
        // fail.
        detail.reset();
    }
    return items;
}

}  // namespace corvane
