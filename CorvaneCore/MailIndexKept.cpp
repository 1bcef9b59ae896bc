// What the mail index keeps of the sent mailboxes, and how it follows the
// store's changes (MailIndexKept.hpp says how); and everyone the person wrote
// to, read plainly or from what is kept.

#include "MailIndexKept.hpp"

#include <utility>

#include "MailIndexStatements.hpp"

namespace corvane {

namespace {
namespace MailIndexKept_cpp {

// The columns of a row's dates the spans are taken from: the difference of its
// sent and received dates, and whether any of its dates or its conversation id
// is not a whole number.
constexpr const char* kDateColumns =
    "m.date_sent - m.date_received,\n"
    "       (typeof(m.date_received) != 'integer'\n"
    "        or typeof(m.date_sent) not in ('integer', 'null')\n"
    "        or typeof(m.conversation_id) not in ('integer', 'null'))";

// The count of a mailbox's rows and the sums of their ids and of the ids'
// squares, each taken modulo a prime, from its index on mailboxes alone: rows
// moved in and out between two reads leave all three unchanged only when they
// are the same rows, or, for three or more each way, by a rare coincidence.
constexpr int64_t kIdModulus = 1'000'000'007;
int64_t idTerm(int64_t id) { return id % kIdModulus; }
int64_t squareTerm(int64_t id) { return idTerm(id) * idTerm(id) % kIdModulus; }
const std::string& countAndSumSQL() {
    static const std::string p = std::to_string(kIdModulus);
    static const std::string sql = "select count(*), sum(m.ROWID % " + p + "), sum((m.ROWID % " + p +
                                   ") * (m.ROWID % " + p + ") % " + p + ") from messages m where m.mailbox = ?1";
    return sql;
}

// A recipient row makes its address one the person wrote to.
void addWitness(mailindex::SentBox& box, std::string address, int64_t recipient) {
    auto& addressee = box.addressees[std::move(address)];
    if (addressee.witnesses.size() < mailindex::SentBox::witnessLimit) {
        addressee.witnesses.push_back(recipient);
    } else {
        addressee.all = false;
    }
}

// Takes the row's dates (the columns of kDateColumns from `at` on) into the
// span; a value that is not a whole number leaves the list to its plain form.
void takeDates(mailindex::SentBox& box, const mailindex::Statement& st, int at) {
    if (st.integer(at + 1) != 0) box.walkable = false;
    if (st.isNull(at)) return;  // no sent date
    if (!st.isInteger(at)) {
        box.walkable = false;
        return;
    }
    const int64_t difference = st.integer(at);
    if (!box.span) {
        box.span = mailindex::SentSpan{difference, difference};
    } else {
        box.span->least = std::min(box.span->least, difference);
        box.span->most = std::max(box.span->most, difference);
    }
}

}  // namespace MailIndexKept_cpp
}  // namespace

mailindex::SentBox& MailIndex::sentBox(Kept& kept, int64_t mailbox) {
    auto [it, fresh] = kept.sent.try_emplace(mailbox);
    SentBox& box = it->second;
    try {
        if (fresh) {
            readSentBox(box, mailbox, kept);
        } else if (box.version != kept.version && !bringUpToDate(box, mailbox, kept)) {
            box = SentBox{};
            readSentBox(box, mailbox, kept);
        }
    } catch (...) {
        // Half read or half brought up to date: read it again next time.
        kept.sent.erase(it);
        throw;
    }
    return box;
}

void MailIndex::readSentBox(SentBox& box, int64_t mailbox, const Kept& kept) {
    sqlite3* db = open();
    {
        mailindex::Statement st(db, MailIndexKept_cpp::countAndSumSQL(), box_->keep());
        st.bind(1, mailbox);
        if (st.next()) {
            box.rows = st.integer(0);
            box.idSum = st.integer(1);
            box.squareSum = st.integer(2);
        }
    }
    // Every row of the mailbox with its recipients, the oldest first.
    mailindex::Statement st(db,
                            std::string("select m.ROWID, (m.deleted = 0) is 1, r.ROWID, lower(a.address),\n"
                                        "       ") +
                                MailIndexKept_cpp::kDateColumns +
                                "\n"
                                "  from messages m\n"
                                "  left join recipients r on r.message = m.ROWID\n"
                                "  left join addresses a on a.ROWID = r.address\n"
                                " where m.mailbox = ?1",
                            box_->keep());
    st.bind(1, mailbox);
    while (st.next()) {
        MailIndexKept_cpp::takeDates(box, st, 4);
        if (st.integer(1) != 1) {
            box.setAside.insert(st.integer(0));
            continue;
        }
        if (st.isNull(2)) continue;
        auto address = st.text(3);
        if (address && !address->empty()) MailIndexKept_cpp::addWitness(box, std::move(*address), st.integer(2));
    }
    box.readUpTo = kept.idCounter.value_or(0);
    box.version = kept.version;
}

bool MailIndex::bringUpToDate(SentBox& box, int64_t mailbox, const Kept& kept) {
    if (!kept.idCounter) return false;
    sqlite3* db = open();
    // The rows added since, by their larger ids: read from the end of the
    // table (the mailbox's own index would walk all of its rows).
    {
        mailindex::Statement st(db,
                                std::string("select m.ROWID, (m.deleted = 0) is 1,\n"
                                            "       ") +
                                    MailIndexKept_cpp::kDateColumns +
                                    "\n"
                                    "  from messages m\n"
                                    " where m.ROWID > ?1 and +m.mailbox = ?2",
                                box_->keep());
        st.bind(1, box.readUpTo);
        st.bind(2, mailbox);
        std::vector<int64_t> counted;
        while (st.next()) {
            const int64_t id = st.integer(0);
            box.rows += 1;
            box.idSum += MailIndexKept_cpp::idTerm(id);
            box.squareSum += MailIndexKept_cpp::squareTerm(id);
            MailIndexKept_cpp::takeDates(box, st, 2);
            if (st.integer(1) == 1) {
                counted.push_back(id);
            } else {
                box.setAside.insert(id);
            }
        }
        for (int64_t id : counted) takeRecipientsOf(box, id);
    }
    // The rows it had: one moved in or out, or removed, changes their count or
    // the sums of their ids, and nothing tells which one it was.
    {
        mailindex::Statement st(db, MailIndexKept_cpp::countAndSumSQL(), box_->keep());
        st.bind(1, mailbox);
        if (!st.next() || st.integer(0) != box.rows || st.integer(1) != box.idSum || st.integer(2) != box.squareSum)
            return false;
    }
    // Each address keeps the witnesses still in the mailbox and not marked
    // deleted; one marked deleted is set aside with the rest.
    mailindex::Statement witness(db,
                                 "select lower(a.address), m.ROWID, (m.deleted = 0) is 1\n"
                                 "  from recipients r\n"
                                 "  join messages m on m.ROWID = r.message\n"
                                 "  join addresses a on a.ROWID = r.address\n"
                                 " where r.ROWID = ?1 and m.mailbox = ?2",
                                 box_->keep());
    witness.bind(2, mailbox);
    for (auto it = box.addressees.begin(); it != box.addressees.end();) {
        auto& [address, addressee] = *it;
        std::vector<int64_t> standing;
        for (int64_t recipient : addressee.witnesses) {
            witness.bind(1, recipient);
            if (witness.next()) {
                if (witness.integer(2) != 1) {
                    box.setAside.insert(witness.integer(1));
                } else if (witness.text(0) == address) {
                    standing.push_back(recipient);
                }
            }
            witness.reset();
        }
        if (!standing.empty()) {
            addressee.witnesses = std::move(standing);
            ++it;
        } else if (addressee.all) {
            it = box.addressees.erase(it);  // it had no other row
        } else {
            return false;  // other rows may still make it one: nothing tells
        }
    }
    // The rows set aside: one no longer marked deleted counts now.
    {
        mailindex::Statement st(db, "select (m.deleted = 0) is 1 from messages m where m.ROWID = ?1 and m.mailbox = ?2",
                                box_->keep());
        st.bind(2, mailbox);
        std::vector<int64_t> counted;
        for (auto it = box.setAside.begin(); it != box.setAside.end();) {
            st.bind(1, *it);
            const bool there = st.next();
            const bool counts = there && st.integer(0) == 1;
            st.reset();
            if (there && !counts) {
                ++it;
                continue;
            }
            if (counts) counted.push_back(*it);
            it = box.setAside.erase(it);
        }
        for (int64_t id : counted) takeRecipientsOf(box, id);
    }
    box.readUpTo = *kept.idCounter;
    box.version = kept.version;
    return true;
}

void MailIndex::takeRecipientsOf(SentBox& box, int64_t message) {
    mailindex::Statement st(open(),
                            "select r.ROWID, lower(a.address)\n"
                            "  from recipients r\n"
                            "  join addresses a on a.ROWID = r.address\n"
                            " where r.message = ?1",
                            box_->keep());
    st.bind(1, message);
    while (st.next()) {
        auto address = st.text(1);
        if (address && !address->empty()) MailIndexKept_cpp::addWitness(box, std::move(*address), st.integer(0));
    }
}

std::set<std::string> MailIndex::recipientsOf(Kept* kept, const std::vector<int64_t>& sent) {
    if (sent.empty()) return {};
    if (kept) {
        // Kept per sent mailbox: one list serves any set of them.
        std::set<std::string> out;
        for (int64_t mailbox : sent) {
            for (const auto& [address, _] : sentBox(*kept, mailbox).addressees) out.insert(out.end(), address);
        }
        return out;
    }
    mailindex::Statement st(open(),
                            "select distinct lower(a.address)\n"
                            "  from recipients r\n"
                            "  join addresses a on a.ROWID = r.address\n"
                            "  join messages m on m.ROWID = r.message\n"
                            " where m.mailbox in (" +
                                placeholders(sent.size(), 1) + ") and m.deleted = 0",
                            box_->keep());
    st.bindAll(1, sent);
    std::set<std::string> out;
    while (st.next()) {
        auto address = st.text(0);
        if (address && !address->empty()) out.insert(std::move(*address));
    }
    return out;
}

std::optional<std::map<int64_t, mailindex::SentSpan>> MailIndex::sentSpans(Kept& kept,
                                                                           const std::vector<int64_t>& sent) {
    std::map<int64_t, SentSpan> spans;
    for (int64_t mailbox : sent) {
        const SentBox& box = sentBox(kept, mailbox);
        if (!box.walkable) return std::nullopt;
        if (box.span) spans.emplace(mailbox, *box.span);
    }
    return spans;
}

}  // namespace corvane
