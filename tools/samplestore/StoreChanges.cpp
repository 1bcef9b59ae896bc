/*
 * Makes random changes to a sample store, one for each call of make(), as a mail client would
 * while others read the store. make() wraps change() in a transaction; change() draws a message
 * with pick(), finds its account with accountOf() and writes through the builder. Which mailbox is
 * an account's inbox, Sent or other folder is worked out from the urls by readMailboxes(), at the
 * start and again after a change to the mailboxes themselves. All draws come from one seeded
 * generator, so the order of calls decides what is picked. A change that finds nothing suitable
 * gives no value.
 */
#include "StoreChanges.hpp"

#include <algorithm>
#include <stdexcept>

#include "Text.hpp"

namespace corvane::samplestore {

namespace {
namespace StoreChanges_cpp {

// Joins ids for an SQL "in (...)": 3 and 8 give "3,8". No ids give "-1", which matches none of the
// ROWIDs SQLite hands out, so the condition is simply false.
std::string list(const std::vector<int64_t>& ids) {
    if (ids.empty()) return "-1";
    std::string out;
    for (int64_t id : ids) {
        if (!out.empty()) out += ',';
        out += std::to_string(id);
    }
    return out;
}

}  // namespace StoreChanges_cpp
}  // namespace

// builder_ opens the store before the body runs, and readMailboxes() needs it open.
StoreChanges::StoreChanges(const std::filesystem::path& home, Options options)
    : builder_(home), options_(options), random_(options.seed) {
    readMailboxes();
}

const std::vector<StoreChange>& StoreChanges::kinds() {
    // The enumerators from the first on, as far as name() names them: it
    // names every one (the compiler warns of a case left out of its switch,
    // and the build takes the warning for an error), so a kind added to the
    // enum is made by every test that takes its kinds from here.
    static const std::vector<StoreChange> all = [] {
        std::vector<StoreChange> out;
        // Counts up from 0 and stops at the first number without a name, so the enumerators must
        // follow each other without a gap.
        for (int i = 0; !name(static_cast<StoreChange>(i)).empty(); ++i) out.push_back(static_cast<StoreChange>(i));
        return out;
    }();
    return all;
}

// The empty text for an unknown value is what ends the loop in kinds(), so no kind may have an
// empty name.
std::string_view StoreChanges::name(StoreChange kind) {
    switch (kind) {
        case StoreChange::flagToggled:
            return "a flag toggled";
        case StoreChange::readToggled:
            return "read toggled";
        case StoreChange::addedToInbox:
            return "a message added to the inbox";
        case StoreChange::bulkTypeSet:
            return "an unsubscribe type set later";
        case StoreChange::bulkAdded:
            return "bulk mail added to the inbox";
        case StoreChange::sentRedated:
            return "a sent message's date set later";
        case StoreChange::sentBare:
            return "a message added to Sent without recipients";
        case StoreChange::recipientsAdded:
            return "recipients written later";
        case StoreChange::addedToSent:
            return "a message added to Sent";
        case StoreChange::moved:
            return "one moved";
        case StoreChange::movedIntoSent:
            return "one moved into Sent";
        case StoreChange::movedOutOfSent:
            return "one moved out of Sent";
        case StoreChange::deleted:
            return "one deleted";
        case StoreChange::sentDeleted:
            return "a sent one deleted";
        case StoreChange::undeleted:
            return "one deleted no longer";
        case StoreChange::expunged:
            return "one removed";
        case StoreChange::summaryWritten:
            return "a summary written";
        case StoreChange::mailboxAdded:
            return "a folder added";
        case StoreChange::mailboxRemoved:
            return "a folder removed";
        case StoreChange::mailboxRenamed:
            return "a mailbox renamed";
    }
    return {};  // no kind
}

// Names the change to make first so that this one finds a row to work on. For example sentRedated
// takes the Sent message with the highest ROWID, which is the one addedToSent has just inserted,
// and recipientsAdded looks for a message without recipients, which sentBare leaves behind.
std::optional<StoreChange> StoreChanges::preparation(StoreChange kind) {
    switch (kind) {
        case StoreChange::mailboxRemoved:
            return StoreChange::mailboxAdded;
        case StoreChange::bulkTypeSet:
            return StoreChange::addedToInbox;
        case StoreChange::sentRedated:
            return StoreChange::addedToSent;
        case StoreChange::recipientsAdded:
            return StoreChange::sentBare;
        default:
            return std::nullopt;
    }
}

void StoreChanges::readMailboxes() {
    accounts_.clear();
    accountOfMailbox_.clear();
    urls_.clear();
    // The query opens the database if needed, which refreshes the cache urlOf() reads. Going by
    // ROWID makes "the first" below mean the oldest mailbox.
    for (int64_t id : builder_.integers("select ROWID from mailboxes order by ROWID")) {
        const std::string url = builder_.urlOf(id);
        urls_[id] = url;
        // Such a mailbox stays in urls_ but belongs to no account.
        if (!text::startsWith(url, "imap://")) continue;
        const std::string rest = url.substr(7);
        const size_t slash = rest.find('/');
        if (slash == std::string::npos) continue;
        const std::string account = rest.substr(0, slash);
        const std::string path = rest.substr(slash + 1);
        Account& a = accounts_[account];
        accountOfMailbox_[id] = account;
        // The inbox must match exactly, while any path with "sent" in it counts as Sent, in upper
        // or lower case. The first match of each is kept.
        if (path == "INBOX") {
            if (!a.inbox) a.inbox = id;
        } else if (text::contains(text::lowercasedASCII(path), "sent")) {
            if (!a.sent) a.sent = id;
        } else {
            if (text::contains(path, "All%20Mail")) a.store = id;
            // The first leftover mailbox serves as a fallback, and each Archive or Trash replaces
            // it. With Drafts, Archive and Trash in that order, Trash is the result.
            if (!a.other || text::contains(path, "Archive") || text::contains(path, "Trash")) a.other = id;
        }
    }
}

// A message is in an inbox when it is stored there or carries its label. The query must call the
// messages table m. The outer parentheses let callers append "and ..." without the "or" swallowing
// it.
std::string StoreChanges::inboxCondition() const {
    std::vector<int64_t> inboxes;
    for (const auto& [_, a] : accounts_) {
        if (a.inbox) inboxes.push_back(*a.inbox);
    }
    const std::string in = StoreChanges_cpp::list(inboxes);
    return "(m.mailbox in (" + in +
           ") or exists (select 1 from labels l where l.message_id = m.ROWID and l.mailbox_id in (" + in + ")))";
}

std::string StoreChanges::sentList() const {
    std::vector<int64_t> sent;
    for (const auto& [_, a] : accounts_) {
        if (a.sent) sent.push_back(*a.sent);
    }
    return StoreChanges_cpp::list(sent);
}

// Draws a message that meets the condition, which must use m for the messages table and put a
// top-level "or" in parentheses. A share of the draws, newestShare, takes one of the 50 newest;
// the others start from a random ROWID anywhere in the table.
std::optional<int64_t> StoreChanges::pick(const std::string& condition) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    if (unit(random_) < options_.newestShare) {
        const auto newest = builder_.integers("select m.ROWID from messages m where " + condition +
                                              " order by m.date_received desc, m.ROWID desc limit 50");
        if (newest.empty()) return std::nullopt;
        return newest[random_() % newest.size()];
    }
    const auto highest = builder_.integers("select max(ROWID) from messages");
    // On an empty table max() gives NULL, which integers() reads as 0.
    const int64_t top = highest.empty() ? 0 : highest.front();
    if (top <= 0) return std::nullopt;
    // The remainder plus one lies between 1 and top. The first match from there upwards is taken,
    // so a row behind a gap of missing or unsuitable rows is drawn more often.
    const int64_t from = static_cast<int64_t>(random_() % static_cast<uint64_t>(top)) + 1;
    auto found = builder_.integers("select m.ROWID from messages m where m.ROWID >= " + std::to_string(from) + " and " +
                                   condition + " order by m.ROWID limit 1");
    // Nothing matched from there to the top, so the nearest match below is taken. No value
    // therefore means that no message meets the condition at all.
    if (found.empty()) {
        found = builder_.integers("select m.ROWID from messages m where m.ROWID < " + std::to_string(from) + " and " +
                                  condition + " order by m.ROWID desc limit 1");
    }
    if (found.empty()) return std::nullopt;
    return found.front();
}

// The result points into accounts_ and is valid until readMailboxes() runs again. It is null when
// neither the storing mailbox nor an inbox label leads to an account.
const StoreChanges::Account* StoreChanges::accountOf(int64_t message) {
    const int64_t mailbox = one("select mailbox from messages where ROWID = " + std::to_string(message));
    const auto found = accountOfMailbox_.find(mailbox);
    if (found != accountOfMailbox_.end()) return &accounts_.at(found->second);
    // Stored outside the account's mailboxes: the account whose inbox labels it.
    for (const auto& [_, a] : accounts_) {
        if (a.inbox && one("select count(*) from labels where message_id = " + std::to_string(message) +
                           " and mailbox_id = " + std::to_string(*a.inbox)) > 0)
            return &a;
    }
    return nullptr;
}

// The first value of a query, with 0 for no row as well as for NULL, so a caller cannot tell these
// apart.
int64_t StoreChanges::one(const std::string& sql) {
    const auto values = builder_.integers(sql);
    return values.empty() ? 0 : values.front();
}

// Inserts an unread, unflagged message, since the columns not named here take their defaults,
// along with its To recipients in the order given. Sender, subject and recipients are ROWIDs of
// existing rows.
int64_t StoreChanges::newMessage(int64_t mailbox, int64_t sender, int64_t subject, int64_t conversation,
                                 int64_t unsubscribe, const std::vector<int64_t>& to) {
    // Every change is a minute later than the one before: with serial_ at 5 the message is
    // received at now + 300 and sent at now + 270.
    const int64_t date = options_.now + 60 * serial_;
    builder_.exec("insert into message_global_data (message_id_header) values ('<change." + std::to_string(serial_) +
                  "." + std::to_string(options_.seed) + "@changes.example>')");
    // Has to be read before the next insert, and on the builder's own connection, because SQLite
    // keeps this number per connection.
    const int64_t global = one("select last_insert_rowid()");
    builder_.exec(
        "insert into messages (message_id, global_message_id, sender, subject, date_sent, date_received, mailbox, "
        "conversation_id, unsubscribe_type) values (" +
        std::to_string(global) + ", " + std::to_string(global) + ", " + std::to_string(sender) + ", " +
        std::to_string(subject) + ", " + std::to_string(date - 30) + ", " + std::to_string(date) + ", " +
        std::to_string(mailbox) + ", " + std::to_string(conversation) + ", " + std::to_string(unsubscribe) + ")");
    const int64_t id = one("select last_insert_rowid()");
    int64_t position = 0;
    for (int64_t address : to) {
        builder_.exec("insert into recipients (message, address, type, position) values (" + std::to_string(id) + ", " +
                      std::to_string(address) + ", 0, " + std::to_string(position++) + ")");
    }
    return id;
}

// Makes one change, whole or not at all. serial_ goes up even when nothing is changed or the
// change fails, so dates, names and Message-IDs built from it are not used twice.
std::optional<int64_t> StoreChanges::make(StoreChange kind) {
    ++serial_;
    // Takes the write lock at once, so waiting for another writer happens here and not between the
    // reads and writes of a change.
    builder_.exec("begin immediate");
    std::optional<int64_t> changed;
    try {
        changed = change(kind);
        // Inside the try, so that a commit that fails is rolled back too.
        builder_.exec("commit");
    } catch (...) {
        builder_.exec("rollback");
        throw;
    }
    // Has to follow the commit: closing the connection with the transaction still open would lose
    // the change.
    if (kind == StoreChange::mailboxAdded || kind == StoreChange::mailboxRemoved ||
        kind == StoreChange::mailboxRenamed) {
        // The builder knows the mailboxes as they were when it opened the store.
        builder_.close();
        readMailboxes();
    }
    return changed;
}

// Takes a message from the inbox into a folder. One stored in the inbox gets a new storing
// mailbox. One that is only labelled, such as a message kept in All Mail, stays where it is, gains
// the folder's label and loses the inbox's.
void StoreChanges::moveOutOfInbox(int64_t message, const Account& account, int64_t mailbox) {
    const std::string id = std::to_string(message);
    const int64_t stored = one("select mailbox from messages where ROWID = " + id);
    if (!account.inbox || stored == *account.inbox) {
        builder_.exec("update messages set mailbox = " + std::to_string(mailbox) + " where ROWID = " + id);
    } else {
        builder_.label(message, mailbox);
    }
    if (account.inbox) {
        builder_.exec("delete from labels where message_id = " + id +
                      " and mailbox_id = " + std::to_string(*account.inbox));
    }
}

// Tells whether a folder may be removed: it has to belong to an account, hold none of the roles
// found by readMailboxes() and have none of the words below in its url.
bool StoreChanges::madeByThePerson(int64_t mailbox) const {
    const auto account = accountOfMailbox_.find(mailbox);
    if (account == accountOfMailbox_.end()) return false;
    const Account& a = accounts_.at(account->second);
    // A role the account lacks is an empty optional, which equals no mailbox.
    if (mailbox == a.inbox || mailbox == a.sent || mailbox == a.store || mailbox == a.other) return false;
    const std::string path = text::lowercasedASCII(urls_.at(mailbox));
    for (const char* special : {"inbox", "sent", "drafts", "junk", "spam", "trash", "archive", "all%20mail"}) {
        if (text::contains(path, special)) return false;
    }
    return true;
}

// Runs inside the transaction of make(). Returns the ROWID of the changed message, or of the
// mailbox for the three mailbox kinds, and no value when nothing fits. The two conditions leave
// out deleted messages, so only "undeleted" picks those.
std::optional<int64_t> StoreChanges::change(StoreChange kind) {
    const std::string inbox = inboxCondition() + " and m.deleted = 0";
    const std::string sent = "m.mailbox in (" + sentList() + ") and m.deleted = 0";
    auto set = [&](const std::string& assignment, int64_t id) {
        builder_.exec("update messages set " + assignment + " where ROWID = " + std::to_string(id));
    };
    auto unlabelInbox = [&](int64_t id, const Account& a) {
        if (a.inbox) {
            builder_.exec("delete from labels where message_id = " + std::to_string(id) +
                          " and mailbox_id = " + std::to_string(*a.inbox));
        }
    };
    // The first To recipient's address row, or the sender's.
    auto firstTo = [&](int64_t id) {
        // The type sorts first, so a Cc is taken only when there is no To. A message without
        // recipients gives 0.
        return one("select address from recipients where message = " + std::to_string(id) +
                   " order by type, position limit 1");
    };
    switch (kind) {
        case StoreChange::flagToggled:
        case StoreChange::readToggled: {
            const auto id = pick(inbox);
            if (!id) return std::nullopt;
            // One minus the column turns 0 into 1 and 1 into 0 within the update itself.
            const char* column = kind == StoreChange::flagToggled ? "flagged" : "read";
            set(std::string(column) + " = 1 - " + column, *id);
            return id;
        }
        case StoreChange::addedToInbox: {
            // The new message answers a sent one: the first recipient becomes the sender, the old
            // sender the recipient, and subject and conversation are carried over. Only messages
            // that already have a conversation qualify, so the answer joins a thread.
            const auto answered = pick(sent + " and m.conversation_id > 0");
            if (!answered) return std::nullopt;
            const Account* a = accountOf(*answered);
            if (!a || !a->inbox) return std::nullopt;
            const std::string of = " from messages where ROWID = " + std::to_string(*answered);
            // An account with an All Mail mailbox stores the message there, and the label below
            // puts it in the inbox. Otherwise it is stored in the inbox and needs no label.
            const int64_t id = newMessage(a->store.value_or(*a->inbox), firstTo(*answered), one("select subject" + of),
                                          one("select conversation_id" + of), 0, {one("select sender" + of)});
            if (a->store) builder_.label(id, *a->inbox);
            return id;
        }
        case StoreChange::bulkAdded: {
            // An existing bulk message is the pattern for the new one, which takes over its
            // sender, subject and unsubscribe type but gets conversation 0.
            const auto sample = pick("m.unsubscribe_type != 0 and m.deleted = 0 and m.sender is not null");
            if (!sample) return std::nullopt;
            const Account* a = accountOf(*sample);
            if (!a || !a->inbox) return std::nullopt;
            const std::string of = " from messages where ROWID = " + std::to_string(*sample);
            const int64_t id =
                newMessage(a->store.value_or(*a->inbox), one("select sender" + of), one("select subject" + of), 0,
                           one("select unsubscribe_type" + of), {firstTo(*sample)});
            if (a->store) builder_.label(id, *a->inbox);
            return id;
        }
        case StoreChange::bulkTypeSet: {
            // The highest ROWID is the message addedToInbox has just made, if that ran before. The
            // type runs through 1 to 3 with the serial number: serial 7 gives 1 + 7 % 3 = 2.
            const auto newest = builder_.integers("select m.ROWID from messages m where " + inbox +
                                                  " and m.unsubscribe_type = 0 order by m.ROWID desc limit 1");
            if (newest.empty()) return std::nullopt;
            set("unsubscribe_type = " + std::to_string(1 + serial_ % 3), newest.front());
            return newest.front();
        }
        case StoreChange::sentRedated: {
            // Goes by ROWID and not by date, to reach the message added last. newMessage() sets
            // the two dates 30 seconds apart, so redating moves such a message 3570 seconds later.
            // Doing it again changes nothing, as the new date is based on date_sent.
            const auto newest =
                builder_.integers("select m.ROWID from messages m where " + sent + " order by m.ROWID desc limit 1");
            if (newest.empty()) return std::nullopt;
            // Received an hour after it was sent.
            set("date_received = date_sent + 3600", newest.front());
            return newest.front();
        }
        case StoreChange::recipientsAdded: {
            auto bare = builder_.integers("select m.ROWID from messages m where " + sent +
                                          " and not exists (select 1 from recipients r where r.message = m.ROWID)"
                                          " order by m.ROWID desc limit 1");
            // With no bare message left, any sent one gets a further recipient.
            if (bare.empty()) {
                const auto any = pick(sent);
                if (!any) return std::nullopt;
                bare.push_back(*any);
            }
            const std::string id = std::to_string(bare.front());
            builder_.exec("insert into addresses (address, comment) values ('Later.Person" + std::to_string(serial_) +
                          "@Changes.example', 'Later Person')");
            const int64_t to = one("select last_insert_rowid()");
            // The count of present recipients is the new position: 0 for a bare message, 2 for one
            // that has two.
            builder_.exec("insert into recipients (message, address, type, position) values (" + id + ", " +
                          std::to_string(to) + ", 0, (select count(*) from recipients where message = " + id + "))");
            return bare.front();
        }
        case StoreChange::addedToSent:
        case StoreChange::sentBare: {
            // Only mail that is not bulk and has a sender is answered. The first recipient of the
            // drawn message, taken to be the person, becomes the sender of the new one.
            const auto answered = pick(inbox + " and m.unsubscribe_type = 0 and m.sender is not null");
            if (!answered) return std::nullopt;
            const Account* a = accountOf(*answered);
            if (!a || !a->sent) return std::nullopt;
            const std::string of = " from messages where ROWID = " + std::to_string(*answered);
            int64_t conversation = one("select conversation_id" + of);
            // The drawn message has no conversation, so the new one gets a number above all in
            // use.
            if (conversation <= 0) conversation = one("select max(conversation_id) + 1 from messages");
            // Leaves the recipients out, which gives recipientsAdded a message to complete.
            if (kind == StoreChange::sentBare)
                return newMessage(*a->sent, firstTo(*answered), one("select subject" + of), conversation, 0, {});
            int64_t to = one("select sender" + of);
            // About one new message in four goes to a new address instead of the sender of the
            // answered one.
            if (random_() % 4 == 0) {
                // Someone the person never wrote to before.
                builder_.exec("insert into addresses (address, comment) values ('New.Person" + std::to_string(serial_) +
                              "@Changes.example', 'New Person')");
                to = one("select last_insert_rowid()");
            }
            return newMessage(*a->sent, firstTo(*answered), one("select subject" + of), conversation, 0, {to});
        }
        case StoreChange::moved:
        case StoreChange::movedIntoSent: {
            const auto id = pick(inbox);
            if (!id) return std::nullopt;
            const Account* a = accountOf(*id);
            if (!a) return std::nullopt;
            const std::optional<int64_t> target = kind == StoreChange::moved ? a->other : a->sent;
            const int64_t stored = one("select mailbox from messages where ROWID = " + std::to_string(*id));
            // A labelled inbox is left by taking the label off; a stored one by
            // moving the message, which takes any inbox label off too.
            if (kind == StoreChange::movedIntoSent || !a->inbox || stored == *a->inbox) {
                // Checked only in this branch, because taking a label off needs no target.
                if (!target) return std::nullopt;
                set("mailbox = " + std::to_string(*target), *id);
            }
            unlabelInbox(*id, *a);
            return id;
        }
        case StoreChange::movedOutOfSent: {
            const auto id = pick(sent);
            if (!id) return std::nullopt;
            const Account* a = accountOf(*id);
            if (!a) return std::nullopt;
            // Falls back to the inbox in an account that has no other folder.
            const std::optional<int64_t> target = a->other ? a->other : a->inbox;
            if (!target) return std::nullopt;
            set("mailbox = " + std::to_string(*target), *id);
            return id;
        }
        case StoreChange::deleted:
        case StoreChange::sentDeleted: {
            // Only marks the row. Its recipients, labels and attachments stay, so "undeleted" can
            // bring it back whole.
            const auto id = pick(kind == StoreChange::deleted ? inbox : sent);
            if (!id) return std::nullopt;
            set("deleted = 1", *id);
            return id;
        }
        case StoreChange::undeleted: {
            // Prefers a deleted message in Sent and takes any other only when there is none.
            auto id = pick("m.deleted != 0 and m.mailbox in (" + sentList() + ")");
            if (!id) id = pick("m.deleted != 0");
            if (!id) return std::nullopt;
            set("deleted = 0", *id);
            return id;
        }
        case StoreChange::expunged: {
            // Sent and inbox are equally likely.
            const auto id = pick(random_() % 2 ? sent : inbox);
            if (!id) return std::nullopt;
            const std::string which = std::to_string(*id);
            // The tables have no foreign keys, so nothing is removed along with the message by
            // itself. Rows for addresses and subjects are left, since other messages may share
            // them.
            builder_.exec("delete from recipients where message = " + which);
            builder_.exec("delete from labels where message_id = " + which);
            builder_.exec("delete from attachments where message = " + which);
            builder_.exec("delete from messages where ROWID = " + which);
            return id;
        }
        case StoreChange::mailboxAdded: {
            const auto newest = pick(inbox);
            if (!newest) return std::nullopt;
            const Account* a = accountOf(*newest);
            if (!a) return std::nullopt;
            std::string account;
            // accountOf() gives the account but not its id, which is the key of the map, so the
            // entry is found by comparing addresses.
            for (const auto& [id, candidate] : accounts_) {
                if (&candidate == a) account = id;
            }
            // The serial number gives each new folder a name of its own, such as "Folder 12".
            const int64_t folder =
                builder_.mailbox(StoreBuilder::imapURL(account, "Folder " + std::to_string(serial_)));
            added_.push_back(folder);
            // The message drawn and up to four more of the account's newest.
            auto moving = builder_.integers("select m.ROWID from messages m where " + inbox +
                                            " and m.ROWID != " + std::to_string(*newest) +
                                            " order by m.date_received desc, m.ROWID desc limit 4");
            moving.insert(moving.begin(), *newest);
            for (int64_t id : moving) {
                // The query covers the inboxes of all accounts, so messages of another account are
                // skipped and fewer than five may move.
                if (accountOf(id) == a) moveOutOfInbox(id, *a, folder);
            }
            return folder;
        }
        case StoreChange::mailboxRemoved: {
            std::optional<int64_t> folder;
            // Takes the folder added last that still exists, and drops entries that are gone.
            // urls_ is up to date here because make() reloads it after each mailbox change.
            while (!added_.empty() && !folder) {
                if (urls_.count(added_.back())) folder = added_.back();
                added_.pop_back();
            }
            if (!folder) {
                // None of the added folders is left, so the first one that passes
                // madeByThePerson() goes, in order of ROWID.
                for (const auto& [id, _] : urls_) {
                    if (madeByThePerson(id)) {
                        folder = id;
                        break;
                    }
                }
            }
            if (!folder) return std::nullopt;
            const std::string which = std::to_string(*folder);
            // This subquery finds the rows through the messages table, so the messages must be
            // deleted after everything that refers to them.
            const std::string messages = "(select ROWID from messages where mailbox = " + which + ")";
            builder_.exec("delete from recipients where message in " + messages);
            builder_.exec("delete from labels where message_id in " + messages + " or mailbox_id = " + which);
            builder_.exec("delete from attachments where message in " + messages);
            builder_.exec("delete from messages where mailbox = " + which);
            builder_.exec("delete from mailboxes where ROWID = " + which);
            return folder;
        }
        case StoreChange::mailboxRenamed: {
            // An account's mailboxes other than its inbox, one drawn; a name
            // given the suffix, or given back without it.
            std::vector<int64_t> candidates;
            for (const auto& [id, account] : accountOfMailbox_) {
                // The inbox is left out because readMailboxes() knows it only by its exact path.
                // The other roles are found by words within the path, which the suffix leaves in
                // place.
                if (id != accounts_.at(account).inbox) candidates.push_back(id);
            }
            if (candidates.empty()) return std::nullopt;
            const int64_t mailbox = candidates[random_() % candidates.size()];
            const std::string suffix = "%20(renamed)";
            std::string url = urls_.at(mailbox);
            if (text::endsWith(url, suffix)) {
                url.resize(url.size() - suffix.size());
            } else {
                url += suffix;
            }
            std::string quoted;
            // Doubles each single quote, as SQL text needs: O'Neil becomes O''Neil.
            for (char c : url) quoted += c == '\'' ? std::string("''") : std::string(1, c);
            // The ROWID stays, so messages and labels keep pointing at the mailbox.
            builder_.exec("update mailboxes set url = '" + quoted + "' where ROWID = " + std::to_string(mailbox));
            return mailbox;
        }
        case StoreChange::summaryWritten: {
            // Takes the newest by date, without a draw. The message is pointed at a new summary
            // row, and a row it had before is left alone.
            const auto newest = builder_.integers("select m.ROWID from messages m where " + inbox +
                                                  " order by m.date_received desc, m.ROWID desc limit 1");
            if (newest.empty()) return std::nullopt;
            builder_.exec("insert into summaries (summary) values ('Call me on +1 555 0100 " + std::to_string(serial_) +
                          " about it, or write to desk@changes.example.')");
            set("summary = " + std::to_string(one("select last_insert_rowid()")), newest.front());
            return newest.front();
        }
    }
    // Each case above returns, so only a value outside the enumerators gets here.
    return std::nullopt;
}

}  // namespace corvane::samplestore
