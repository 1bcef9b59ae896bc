// What the mail index keeps of the sent mailboxes, and how it follows the
// store's changes (MailIndexKept.hpp says how); and everyone the person wrote
// to, read plainly or from what is kept.

#include "MailIndexKept.hpp"

#include <algorithm>
#include <iterator>
#include <limits>
#include <map>
#include <utility>
#include <vector>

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

// The finalizer of SplitMix64: every bit of the result depends on every bit of
// z, and none linearly.
uint64_t mixed(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// The walk the aggregate fills on this thread; none outside a walk.
thread_local mailindex::IdWalk* currentWalk = nullptr;

void stepIdWalk(sqlite3_context*, int count, sqlite3_value** values) {
    if (!currentWalk) return;
    const int64_t id = sqlite3_value_int64(values[0]);
    currentWalk->all.add(id);
    if (count > 1 && sqlite3_value_int64(values[1]) == 1) currentWalk->recent.add(id);
}

void finishIdWalk(sqlite3_context* context) { sqlite3_result_int64(context, 0); }

// A mailbox's ids walked on its index alone.
const std::string& idWalkSQL() {
    static const std::string sql =
        std::string("select ") + mailindex::idWalkFunction + "(m.ROWID) from messages m where m.mailbox = ?1";
    return sql;
}

// A recipient row makes its address one the person wrote to; one of its
// witnesses already is counted once.
void addWitness(mailindex::SentBox& box, std::string address, int64_t recipient) {
    auto& addressee = box.addressees[std::move(address)];
    if (std::find(addressee.witnesses.begin(), addressee.witnesses.end(), recipient) != addressee.witnesses.end())
        return;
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

// The columns of a sent mailbox's rows with their recipients, each message's
// together, for the rows the condition (over messages m) keeps; with the
// mailbox of each as the last column when asked.
std::string sentRowsSQL(const std::string& condition, bool mailbox = false) {
    return std::string(
               "select m.ROWID, (m.deleted = 0) is 1, r.ROWID, lower(a.address),\n"
               "       ") +
           kDateColumns + (mailbox ? ", m.mailbox" : "") +
           "\n"
           "  from messages m\n"
           "  left join recipients r on r.message = m.ROWID\n"
           "  left join addresses a on a.ROWID = r.address\n"
           " where " +
           condition;
}
constexpr int kSentRowsMailbox = 6;

// Takes in one row a statement of sentRowsSQL reads: the message's id and
// dates with its first row, the address if it is not marked deleted, else
// sets it aside.
void takeSentRow(mailindex::SentBox& box, const mailindex::Statement& st, bool firstOfMessage, bool ids) {
    const int64_t id = st.integer(0);
    const bool counts = st.integer(1) == 1;
    if (firstOfMessage) {
        if (ids) box.ids.add(id);
        takeDates(box, st, 4);
        if (!counts) box.setAside[id];
    }
    if (st.isNull(2)) return;
    auto address = st.text(3);
    if (!address || address->empty()) return;
    if (counts) {
        addWitness(box, std::move(*address), st.integer(2));
    } else {
        auto& to = box.setAside[id];
        if (std::find(to.begin(), to.end(), *address) == to.end()) to.push_back(std::move(*address));
    }
}

// Takes in the rows a statement of sentRowsSQL reads. A message's rows come
// together, one for each recipient (the messages are the outer table of the
// left join).
void takeSentRows(mailindex::SentBox& box, mailindex::Statement& st, bool ids) {
    std::optional<int64_t> last;
    while (st.next()) {
        const int64_t id = st.integer(0);
        takeSentRow(box, st, last != id, ids);
        last = id;
    }
}

// Whether anything kept is read whole, for the check to look at.
bool anythingWhole(const mailindex::Kept& kept) {
    for (const auto& [mailbox, box] : kept.sent) {
        if (!box.building) return true;
    }
    for (const auto& [days, w] : kept.bulk) {
        if (!w.building) return true;
    }
    return false;
}

}  // namespace MailIndexKept_cpp
}  // namespace

void mailindex::IdBuckets::add(int64_t id) {
    if (id < 0 || id > idLimit) {
        irregular = true;
        return;
    }
    const auto bucket = static_cast<size_t>(id >> shift);
    if (bucket >= sums.size()) sums.resize(bucket + 1, 0);
    sums[bucket] += MailIndexKept_cpp::mixed(static_cast<uint64_t>(id) + 0x9e3779b97f4a7c15ULL);
}

std::vector<size_t> mailindex::IdBuckets::differing(const IdBuckets& other) const {
    std::vector<size_t> out;
    const size_t n = std::max(sums.size(), other.sums.size());
    for (size_t i = 0; i < n; ++i) {
        const uint64_t mine = i < sums.size() ? sums[i] : 0;
        const uint64_t theirs = i < other.sums.size() ? other.sums[i] : 0;
        if (mine != theirs) out.push_back(i);
    }
    return out;
}

std::vector<size_t> mailindex::recentBuckets(const Kept& kept) {
    std::vector<size_t> out;
    if (!kept.idCounter || *kept.idCounter < 0) return out;
    const int64_t last = std::min(*kept.idCounter, IdBuckets::idLimit);
    const int64_t first = std::max<int64_t>(0, last - Kept::recentIDs + 1);
    for (int64_t bucket = first >> IdBuckets::shift; bucket <= last >> IdBuckets::shift; ++bucket)
        out.push_back(static_cast<size_t>(bucket));
    return out;
}

mailindex::IdWalk::Scope::Scope(IdWalk& walk) { MailIndexKept_cpp::currentWalk = &walk; }

mailindex::IdWalk::Scope::~Scope() { MailIndexKept_cpp::currentWalk = nullptr; }

void mailindex::addIdChecksumFunction(sqlite3* db) {
    for (int arguments : {1, 2}) {
        sqlite3_create_function_v2(db, idWalkFunction, arguments, SQLITE_UTF8, nullptr, nullptr,
                                   &MailIndexKept_cpp::stepIdWalk, &MailIndexKept_cpp::finishIdWalk, nullptr);
    }
}

void MailIndex::read(const Wants& wants, const std::function<void(Kept*)>& answer) {
    MutexLock lock(mutex_);
    mailindex::Built built;
    for (;;) {
        try {
            Snapshot snapshot(*this);
            if (!snapshot.kept || ready(*snapshot.kept, wants, built)) {
                answer(snapshot.kept);
                return;
            }
            buildPiece(*snapshot.kept, built);
        } catch (const MailIndexError& e) {
            throw accessFailureOr(e);
        }
        // Between two pieces neither the store nor the lock is held, however
        // briefly: a write Mail waits to make comes in, and so may another
        // operation.
        MutexUnlock unlocked(mutex_);
        clock_->sleepFor(std::chrono::nanoseconds(0));
    }
}

bool MailIndex::ready(Kept& kept, const Wants& wants, const mailindex::Built& built) {
    bool all = true;
    if (wants.sent) {
        for (const auto& [mailbox, _] : mailboxesMatching(&kept, "sent"))
            all = sentBoxReady(kept, mailbox, built) && all;
    }
    if (wants.bulkDays) all = bulkWindowReady(kept, *wants.bulkDays, wants.exactBulk, built) && all;
    return all;
}

bool MailIndex::sentBoxReady(Kept& kept, int64_t mailbox, const mailindex::Built& built) {
    auto [it, fresh] = kept.sent.try_emplace(mailbox);
    SentBox& box = it->second;
    if (box.building) return false;
    const bool mine = built.sent.count(mailbox) > 0;
    if (!fresh) {
        if (!box.unsure && box.version == kept.version) return true;
        try {
            if (!box.unsure && bringUpToDate(box, mailbox, kept)) return true;
        } catch (...) {
            // Half brought up to date: read again next time.
            kept.sent.erase(it);
            throw;
        }
        if (mine) {
            // Read whole by this operation, while the store changed in a way
            // that cannot be followed: it answers as the store was while it
            // was read, and is read again when next wanted.
            box.version = kept.version;
            box.unsure = true;
            return true;
        }
    }
    // Read (again) from the first message on, a piece at a time; changes
    // made meanwhile are followed from the view of the first piece.
    box = SentBox{};
    box.building = std::numeric_limits<int64_t>::min();
    box.version = kept.version;
    box.recipientMark = kept.recipientMark;
    return false;
}

void MailIndex::buildPiece(Kept& kept, mailindex::Built& built) {
    // The piece begins at the first message from the least of the places the
    // mailboxes and windows being read have come to.
    std::optional<int64_t> from;
    auto least = [&](const std::optional<int64_t>& at) {
        if (at && (!from || *at < *from)) from = at;
    };
    for (const auto& [mailbox, box] : kept.sent) least(box.building);
    for (const auto& [days, w] : kept.bulk) least(w.building);
    if (!from) return;
    const std::optional<int64_t> first = nextMessageAt(*from);
    int64_t last = std::numeric_limits<int64_t>::max();
    if (first) {
        if (__builtin_add_overflow(*first, piece_ - 1, &last)) last = std::numeric_limits<int64_t>::max();
        buildSentRows(kept, *first, last);
        buildBulkRows(kept, *first, last);
    }
    // With no message after the piece, each is read whole.
    const bool done = !first || last == std::numeric_limits<int64_t>::max() || !nextMessageAt(last + 1);
    for (auto& [mailbox, box] : kept.sent) {
        if (!box.building) continue;
        if (done) {
            box.building.reset();
            built.sent.insert(mailbox);
        } else {
            box.building = std::max(*box.building, last + 1);
        }
    }
    for (auto& [days, w] : kept.bulk) {
        if (!w.building) continue;
        if (done) {
            finishWindowCount(w);
            built.bulk.insert(days);
        } else {
            w.building = std::max(*w.building, last + 1);
        }
    }
}

void MailIndex::buildSentRows(Kept& kept, int64_t first, int64_t last) {
    std::vector<int64_t> mailboxes;
    for (const auto& [mailbox, box] : kept.sent) {
        if (box.building && *box.building <= last) mailboxes.push_back(mailbox);
    }
    if (mailboxes.empty()) return;
    // The piece's rows by their ids, those of a mailbox not read yet from
    // where it has come to.
    mailindex::Statement st(
        open(),
        MailIndexKept_cpp::sentRowsSQL(
            "m.ROWID between ?1 and ?2 and +m.mailbox in (" + placeholders(mailboxes.size(), 3) + ")", true),
        box_->keep());
    st.bind(1, first);
    st.bind(2, last);
    st.bindAll(3, mailboxes);
    std::optional<int64_t> previous;
    while (st.next()) {
        const int64_t id = st.integer(0);
        const bool firstOfMessage = previous != id;
        previous = id;
        const auto found = kept.sent.find(st.integer(MailIndexKept_cpp::kSentRowsMailbox));
        if (found == kept.sent.end() || !found->second.building || id < *found->second.building) continue;
        MailIndexKept_cpp::takeSentRow(found->second, st, firstOfMessage, true);
    }
}

mailindex::SentBox& MailIndex::sentBox(Kept& kept, int64_t mailbox) {
    // Made ready by read() for every sent mailbox before the operation
    // answers.
    return kept.sent.at(mailbox);
}

bool MailIndex::bringUpToDate(SentBox& box, int64_t mailbox, const Kept& kept) {
    if (!kept.idCounter || box.ids.irregular) return false;
    sqlite3* db = open();
    // The ids of its rows now, from its index on mailboxes alone.
    mailindex::IdWalk walk;
    {
        mailindex::IdWalk::Scope scope(walk);
        mailindex::Statement st(db, MailIndexKept_cpp::idWalkSQL(), box_->keep());
        st.bind(1, mailbox);
        while (st.next()) {
        }
    }
    if (walk.all.irregular) return false;
    // The buckets that changed: a row added, moved in or out, or removed.
    // Their rows are read again, each taken in as it is now (what stays is
    // taken in again alike), and what they had set aside goes with them.
    auto changed = box.ids.differing(walk.all);
    // Reading many buckets again costs more than reading the mailbox.
    if (changed.size() > std::max<size_t>(16, walk.all.sums.size() / 8)) return false;
    // The newest rows too, which Mail may have completed by a later commit.
    for (const size_t bucket : mailindex::recentBuckets(kept)) changed.push_back(bucket);
    std::sort(changed.begin(), changed.end());
    changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
    if (!changed.empty()) {
        mailindex::Statement st(db, MailIndexKept_cpp::sentRowsSQL("m.ROWID between ?1 and ?2 and +m.mailbox = ?3"),
                                box_->keep());
        st.bind(3, mailbox);
        for (const size_t bucket : changed) {
            const int64_t first = mailindex::IdBuckets::firstOf(bucket);
            const int64_t last = mailindex::IdBuckets::lastOf(bucket);
            box.setAside.erase(box.setAside.lower_bound(first), box.setAside.upper_bound(last));
            st.bind(1, first);
            st.bind(2, last);
            MailIndexKept_cpp::takeSentRows(box, st, false);
            st.reset();
        }
    }
    box.ids = std::move(walk.all);

    // The recipient rows added since, found by their own ids, whatever
    // message of the mailbox they belong to.
    if (kept.recipientMark != box.recipientMark) {
        mailindex::Statement st(db,
                                "select r.ROWID, lower(a.address), m.ROWID, (m.deleted = 0) is 1\n"
                                "  from recipients r\n"
                                "  join messages m on m.ROWID = r.message\n"
                                "  join addresses a on a.ROWID = r.address\n"
                                " where r.ROWID > ?1 and +m.mailbox = ?2",
                                box_->keep());
        st.bind(1, box.recipientMark);
        st.bind(2, mailbox);
        while (st.next()) {
            auto address = st.text(1);
            if (!address || address->empty()) continue;
            if (st.integer(3) == 1) {
                MailIndexKept_cpp::addWitness(box, std::move(*address), st.integer(0));
            } else {
                auto& to = box.setAside[st.integer(2)];
                if (std::find(to.begin(), to.end(), *address) == to.end()) to.push_back(std::move(*address));
            }
        }
        box.recipientMark = kept.recipientMark;
    }

    // Each address stands while one of its witnesses is still in the mailbox
    // and not marked deleted: they are looked at in turn until one is, those
    // gone forgotten and one marked deleted set aside with the rest.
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
        bool stands = false;
        while (!addressee.witnesses.empty() && !stands) {
            witness.bind(1, addressee.witnesses.front());
            std::optional<int64_t> nowDeleted;
            if (witness.next()) {
                if (witness.integer(2) != 1) {
                    nowDeleted = witness.integer(1);
                } else {
                    stands = witness.text(0) == address;
                }
            }
            witness.reset();
            if (nowDeleted) setAside(box, *nowDeleted);
            if (!stands) addressee.witnesses.erase(addressee.witnesses.begin());
        }
        if (stands) {
            ++it;
            continue;
        }
        if (!addressee.all) return false;  // other rows may still make it one: nothing tells
        // It had no rows but its witnesses (and those set aside that went to
        // it, looked at below).
        it = box.addressees.erase(it);
    }
    // The rows set aside that went to an address it does not have: one no
    // longer marked deleted adds it, and one gone is forgotten. Those whose
    // every address it has change nothing while they stay set aside, and are
    // looked at once one of their addresses has lost its witnesses.
    mailindex::Statement st(db, "select (m.deleted = 0) is 1 from messages m where m.ROWID = ?1 and m.mailbox = ?2",
                            box_->keep());
    st.bind(2, mailbox);
    for (auto it = box.setAside.begin(); it != box.setAside.end();) {
        const auto& to = it->second;
        if (std::all_of(to.begin(), to.end(), [&](const std::string& a) { return box.addressees.count(a) > 0; })) {
            ++it;
            continue;
        }
        const int64_t id = it->first;
        st.bind(1, id);
        const bool there = st.next();
        const bool counts = there && st.integer(0) == 1;
        st.reset();
        if (there && !counts) {
            ++it;
            continue;
        }
        it = box.setAside.erase(it);
        if (counts) takeRecipientsOf(box, id);
    }
    box.version = kept.version;
    return true;
}

void MailIndex::checkKept() {
    // One piece of ids at a time, each within a view of its own, with a pause
    // as long as the piece's reading took after it, in which neither the store
    // nor the lock is held. The time a piece waited for Mail to release the
    // store is not counted: a pause as long again would only make a store
    // Mail keeps busy slower to check.
    // Where the next piece starts; none before the first. A check tried again
    // goes on from the piece it could not read.
    std::optional<int64_t> first;
    bool started = false;
    {
        MutexLock lock(mutex_);
        first = std::exchange(checkFrom_, std::nullopt);
        started = first.has_value();
    }
    try {
        while (!stopping_) {
            std::chrono::nanoseconds reading{0};
            {
                MutexLock lock(mutex_);
                const auto began = clock_->uptime();
                const auto waitedBefore = busyWaited_;
                Snapshot snapshot(*this);
                if (!snapshot.kept || !MailIndexKept_cpp::anythingWhole(*snapshot.kept)) return;
                if (!started) first = nextMessageAt(std::numeric_limits<int64_t>::min());
                started = true;
                if (first) first = checkPiece(*snapshot.kept, *first);
                reading = clock_->uptime() - began - (busyWaited_ - waitedBefore);
            }
            if (!first) return;
            clock_->sleepFor(std::max<std::chrono::nanoseconds>(reading, std::chrono::milliseconds(1)));
        }
    } catch (...) {
        // A piece that could not be read leaves what is kept as it stands
        // (each mend is whole in itself), and the check is tried again soon,
        // from that piece; the operations meet the failure themselves.
        MutexLock lock(mutex_);
        if (started) checkFrom_ = first;
        lastCheck_ = clock_->uptime() - keptCheckEvery + keptCheckAgain;
    }
}

std::optional<int64_t> MailIndex::nextMessageAt(int64_t id) {
    mailindex::Statement st(open(), "select min(ROWID) from messages where ROWID >= ?1", box_->keep());
    st.bind(1, id);
    if (st.next() && st.isInteger(0)) return st.integer(0);
    return std::nullopt;
}

std::optional<int64_t> MailIndex::checkPiece(Kept& kept, int64_t first) {
    int64_t last = 0;
    if (__builtin_add_overflow(first, piece_ - 1, &last)) last = std::numeric_limits<int64_t>::max();
    checkSentRows(kept, first, last);
    checkBulkRows(kept, first, last);
    // The next piece starts at the next message there is.
    if (last == std::numeric_limits<int64_t>::max()) return std::nullopt;
    return nextMessageAt(last + 1);
}

void MailIndex::checkSentRows(Kept& kept, int64_t first, int64_t last) {
    // Those being read are read whole meanwhile.
    const std::vector<int64_t> mailboxes = [&] {
        std::vector<int64_t> out;
        for (const auto& [mailbox, box] : kept.sent) {
            if (!box.building) out.push_back(mailbox);
        }
        return out;
    }();
    if (mailboxes.empty()) return;
    // The piece's rows by their ids; each message's rows come together, one
    // for each recipient.
    mailindex::Statement st(open(),
                            std::string("select m.ROWID, m.mailbox, r.ROWID, lower(a.address),\n       ") +
                                MailIndexKept_cpp::kDateColumns +
                                "\n"
                                "  from messages m\n"
                                "  left join recipients r on r.message = m.ROWID\n"
                                "  left join addresses a on a.ROWID = r.address\n"
                                " where m.ROWID between ?1 and ?2 and m.deleted = 0 and +m.mailbox in (" +
                                placeholders(mailboxes.size(), 3) + ")",
                            box_->keep());
    st.bind(1, first);
    st.bind(2, last);
    st.bindAll(3, mailboxes);
    std::optional<int64_t> message;
    while (st.next()) {
        const int64_t mailbox = st.integer(1);
        const auto found = kept.sent.find(mailbox);
        if (found == kept.sent.end() || found->second.building) continue;  // dropped below, to be read again
        SentBox& box = found->second;
        if (message != st.integer(0)) {
            // Dates outside its span widen it (a wider one is never wrong);
            // one that is not a whole number leaves the list to its plain form.
            MailIndexKept_cpp::takeDates(box, st, 4);
            message = st.integer(0);
        }
        if (st.isNull(2)) continue;
        auto address = st.text(3);
        if (!address || address->empty() || box.addressees.count(*address)) continue;
        // Missing. What is kept may lag behind this view by changes that
        // following it takes in; brought up to date, it tells (and one that
        // cannot be is dropped, to be read again by the next operation).
        if (box.version != kept.version) {
            bool current = false;
            try {
                current = bringUpToDate(box, mailbox, kept);
            } catch (...) {
                kept.sent.erase(found);
                throw;
            }
            if (!current) {
                kept.sent.erase(found);
                continue;
            }
            if (box.addressees.count(*address)) continue;
        }
        // Written to in place: kept with this row as its witness, and as one
        // of others, which nothing tells.
        auto& addressee = box.addressees[std::move(*address)];
        addressee.witnesses.push_back(st.integer(2));
        addressee.all = false;
    }
}

std::vector<std::pair<int64_t, std::string>> MailIndex::recipientRowsOf(int64_t message) {
    mailindex::Statement st(open(),
                            "select r.ROWID, lower(a.address)\n"
                            "  from recipients r\n"
                            "  join addresses a on a.ROWID = r.address\n"
                            " where r.message = ?1",
                            box_->keep());
    st.bind(1, message);
    std::vector<std::pair<int64_t, std::string>> rows;
    while (st.next()) {
        auto address = st.text(1);
        if (address && !address->empty()) rows.emplace_back(st.integer(0), std::move(*address));
    }
    return rows;
}

void MailIndex::takeRecipientsOf(SentBox& box, int64_t message) {
    for (auto& [recipient, address] : recipientRowsOf(message))
        MailIndexKept_cpp::addWitness(box, std::move(address), recipient);
}

void MailIndex::setAside(SentBox& box, int64_t message) {
    auto [it, fresh] = box.setAside.try_emplace(message);
    if (!fresh) return;
    for (auto& [recipient, address] : recipientRowsOf(message)) it->second.push_back(std::move(address));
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
