// What the mail index keeps of the bulk senders of a window of days, and how
// it follows the store's changes (MailIndexKept.hpp says how).

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <utility>

#include "MailIndex.hpp"
#include "MailIndexKept.hpp"
#include "MailIndexStatements.hpp"

namespace corvane {

namespace {
namespace MailIndexKeptBulk_cpp {

using mailindex::BulkPart;
using mailindex::BulkWindow;

// The places of the accounts of the mailbox map in the window, the accounts
// it does not know yet added at its end; by mailbox.
std::unordered_map<int64_t, size_t> placesOf(BulkWindow& w, const std::map<int64_t, std::string>& accounts) {
    std::map<std::string, size_t> placeOf;
    for (size_t i = 0; i < w.accounts.size(); ++i) placeOf.emplace(w.accounts[i], i);
    std::unordered_map<int64_t, size_t> out;
    for (const auto& [mailbox, account] : accounts) {
        auto [it, fresh] = placeOf.emplace(account, w.accounts.size());
        if (fresh) w.accounts.push_back(account);
        out.emplace(mailbox, it->second);
    }
    return out;
}

// The mailboxes of each place, in the map's order.
std::vector<std::vector<int64_t>> mailboxesByPlace(const BulkWindow& w,
                                                   const std::unordered_map<int64_t, size_t>& places) {
    std::vector<std::vector<int64_t>> out(w.accounts.size());
    for (const auto& [mailbox, place] : places) out[place].push_back(mailbox);
    for (auto& list : out) std::sort(list.begin(), list.end());
    return out;
}

void addWitness(BulkPart& part, int64_t id) {
    if (std::find(part.witnesses.begin(), part.witnesses.end(), id) != part.witnesses.end()) return;
    if (part.witnesses.size() < BulkPart::witnessLimit) {
        part.witnesses.push_back(id);
    } else {
        part.all = false;
    }
}

void setAside(BulkPart& part, int64_t id) {
    auto at = std::lower_bound(part.setAside.begin(), part.setAside.end(), id);
    if (at == part.setAside.end() || *at != id) part.setAside.insert(at, id);
}

void forget(std::vector<int64_t>& ids, int64_t id) {
    auto at = std::find(ids.begin(), ids.end(), id);
    if (at != ids.end()) ids.erase(at);
}

// The finalizer of SplitMix64, to spread the witnesses a full read picks over
// a sender's mail.
uint64_t spread(int64_t id) {
    uint64_t z = static_cast<uint64_t>(id) + 0x3c6ef372fe94f82aULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// Where one message stands for a part: not there (gone, another sender or
// account, no longer bulk, or received before the window), there, or there but
// marked deleted.
enum class Standing { elsewhere, counts, deleted };

}  // namespace MailIndexKeptBulk_cpp
}  // namespace

void mailindex::BulkCandidates::take(int64_t id, int64_t date) {
    if (seen++ == 0 || date > newestDate) {
        newestID = id;
        newestDate = date;
    }
    const std::pair<uint64_t, int64_t> mine{MailIndexKeptBulk_cpp::spread(id), id};
    if (mine < spread[0]) {
        spread[1] = spread[0];
        spread[0] = mine;
    } else if (mine < spread[1]) {
        spread[1] = mine;
    }
}

std::vector<int64_t> mailindex::BulkCandidates::witnesses() const {
    std::vector<int64_t> out;
    if (seen == 0) return out;
    out.push_back(newestID);
    for (size_t i = 0; i < std::min<size_t>(seen, 2); ++i) {
        if (std::find(out.begin(), out.end(), spread[i].second) == out.end()) out.push_back(spread[i].second);
    }
    return out;
}

bool MailIndex::bulkWindowReady(Kept& kept, int64_t days, bool exact, const mailindex::Built& built) {
    const int64_t since = cutoff(nowSeconds(), days);
    auto [it, fresh] = kept.bulk.try_emplace(days);
    BulkWindow& w = it->second;
    w.used = ++kept.bulkAsks;
    if (kept.bulk.size() > Kept::bulkWindowLimit) {
        // The one asked for least recently goes, never this one nor one being
        // counted for another operation.
        auto oldest = kept.bulk.end();
        for (auto at = kept.bulk.begin(); at != kept.bulk.end(); ++at) {
            if (at->first != days && !at->second.building &&
                (oldest == kept.bulk.end() || at->second.used < oldest->second.used))
                oldest = at;
        }
        if (oldest != kept.bulk.end()) kept.bulk.erase(oldest);
    }
    if (w.building) return false;
    const bool mine = built.bulk.count(days) > 0;
    if (!fresh) {
        bool current = false;
        try {
            if (!w.unsure && since >= w.cutoff) {
                const auto accounts = mailboxAccountsLocked(&kept);
                if (w.version != kept.version) {
                    // Changed: the counts are unsure, whether each is there is followed.
                    current = !exact && w.followable &&
                              followBulkWindow(w, accounts, since, true, mailindex::recentBuckets(kept));
                } else if (w.exact) {
                    slideBulkWindow(w, accounts, since);
                    current = true;
                } else {
                    current = !exact && (since == w.cutoff || followBulkWindow(w, accounts, since, false, {}));
                }
            }
        } catch (...) {
            // Half brought up to date: counted again next time.
            kept.bulk.erase(it);
            throw;
        }
        if (!current && mine) {
            // Counted whole by this operation while the store changed: its
            // counts are those of the store while it was counted, and it is
            // counted again when next wanted.
            w.unsure = true;
            current = true;
        }
        if (current) {
            w.version = kept.version;
            return true;
        }
    }
    startWindowCount(w, since, kept);
    return false;
}

mailindex::BulkWindow& MailIndex::bulkWindow(Kept& kept, int64_t days) {
    // Made ready by read() before the operation answers.
    return kept.bulk.at(days);
}

void MailIndex::startWindowCount(BulkWindow& w, int64_t since, const Kept& kept) {
    const uint64_t used = w.used;
    w = BulkWindow{};
    w.used = used;
    w.cutoff = since;
    w.from = since;
    w.version = kept.version;
    w.building = std::numeric_limits<int64_t>::min();
}

void MailIndex::buildBulkRows(Kept& kept, int64_t first, int64_t last) {
    // The windows being counted that read this piece, each with its own start
    // in a column of its own.
    struct Counted {
        BulkWindow* w;
        std::unordered_map<int64_t, size_t> places;
    };
    std::vector<Counted> windows;
    int64_t from = std::numeric_limits<int64_t>::max();
    const auto accounts = mailboxAccountsLocked(&kept);
    std::string sql =
        "select m.ROWID, m.mailbox, m.sender, m.date_received, (m.unsubscribe_type != 0) is 1, m.unsubscribe_type,\n"
        "       (m.deleted = 0) is 1";
    for (auto& [days, w] : kept.bulk) {
        if (!w.building || *w.building > last) continue;
        windows.push_back({&w, MailIndexKeptBulk_cpp::placesOf(w, accounts)});
        from = std::min(from, w.cutoff);
        sql += ", (m.date_received >= ?" + std::to_string(3 + windows.size()) + ") is 1";
    }
    if (windows.empty()) return;
    // Every row of the piece received since the earliest start: each
    // account's ids, and its bulk mail, those marked deleted too.
    sql +=
        "\n"
        "  from messages m\n"
        " where m.ROWID between ?1 and ?2\n"
        "   and +m.date_received >= ?3";
    mailindex::Statement st(open(), sql, box_->keep());
    st.bind(1, first);
    st.bind(2, last);
    st.bind(3, from);
    for (size_t i = 0; i < windows.size(); ++i) st.bind(4 + static_cast<int>(i), windows[i].w->cutoff);
    while (st.next()) {
        const int64_t id = st.integer(0);
        for (size_t i = 0; i < windows.size(); ++i) {
            BulkWindow& w = *windows[i].w;
            if (st.integer(7 + static_cast<int>(i)) != 1 || id < *w.building) continue;
            const auto place = windows[i].places.find(st.integer(1));
            if (place == windows[i].places.end()) continue;
            if (place->second >= w.received.size()) w.received.resize(place->second + 1);
            w.received[place->second].add(id);
            if (st.integer(4) != 1 || st.isNull(2)) continue;  // no bulk mail, or no sender row to join
            const std::pair<int64_t, size_t> key{st.integer(2), place->second};
            mailindex::BulkPart& part = w.parts[key];
            if (st.integer(6) != 1) {
                part.setAside.push_back(id);
                ++w.setAsideRead;
                continue;
            }
            part.count += 1;
            const int64_t date = st.integer(3);
            // Of equal dates the smallest id, as the plain statement's scan by
            // date and id meets them first.
            if (date > part.newestDate || (date == part.newestDate && date > 0 && id < part.newestID)) {
                part.newestDate = date;
                part.newestID = id;
                part.newestType = st.integer(5);
            }
            w.candidates[key].take(id, date);
        }
    }
}

void MailIndex::finishWindowCount(BulkWindow& w) {
    for (auto& [key, part] : w.parts) {
        const auto candidates = w.candidates.find(key);
        if (candidates != w.candidates.end()) part.witnesses = candidates->second.witnesses();
        part.all = static_cast<size_t>(part.count) == part.witnesses.size();
        std::sort(part.setAside.begin(), part.setAside.end());
    }
    w.candidates.clear();
    // A store with more deleted bulk mail than is worth looking at again at
    // each change has its senders counted again instead.
    w.followable = w.setAsideRead <= BulkWindow::setAsideLimit;
    w.received.resize(w.accounts.size());
    readBulkSenders(w);
    w.exact = true;
    w.building.reset();
}

void MailIndex::walkReceived(const std::vector<int64_t>& mailboxes, int64_t from, std::optional<int64_t> recent,
                             mailindex::IdWalk& walk) {
    if (mailboxes.empty()) return;
    mailindex::IdWalk::Scope scope(walk);
    // The date of each id is looked at only when asked for.
    mailindex::Statement st(open(),
                            std::string("select ") + mailindex::idWalkFunction + "(m.ROWID" +
                                (recent ? ", (m.date_received >= ?3) is 1" : "") +
                                ")\n"
                                "  from messages m\n"
                                " where m.date_received >= ?1 and m.mailbox in (" +
                                placeholders(mailboxes.size(), recent ? 4 : 2) + ")",
                            box_->keep());
    st.bind(1, from);
    if (recent) st.bind(3, *recent);
    st.bindAll(recent ? 4 : 2, mailboxes);
    while (st.next()) {
    }
}

void MailIndex::readBulkSenders(BulkWindow& w, bool again) {
    if (again) w.senders.clear();
    mailindex::Statement st(open(), "select address, comment from addresses where ROWID = ?1", box_->keep());
    for (const auto& [key, part] : w.parts) {
        auto [it, fresh] = w.senders.try_emplace(key.first);
        if (!fresh) continue;
        st.bind(1, key.first);
        if (st.next()) it->second = BulkWindow::Sender{st.text(0), st.text(1)};
        st.reset();
    }
}

void MailIndex::slideBulkWindow(BulkWindow& w, const std::map<int64_t, std::string>& accounts, int64_t since) {
    if (since == w.cutoff) return;
    // The store is as it was: the messages the window's start has passed
    // leave their counts. A sender's newest message leaves only with all of
    // its others.
    const auto places = MailIndexKeptBulk_cpp::placesOf(w, accounts);
    mailindex::Statement st(open(),
                            "select m.ROWID, m.sender, m.mailbox, (m.deleted = 0) is 1\n"
                            "  from messages m\n"
                            " where m.unsubscribe_type != 0\n"
                            "   and m.date_received >= ?1 and m.date_received < ?2",
                            box_->keep());
    st.bind(1, w.cutoff);
    st.bind(2, since);
    while (st.next()) {
        if (st.isNull(1)) continue;
        const auto place = places.find(st.integer(2));
        if (place == places.end()) continue;
        const auto found = w.parts.find({st.integer(1), place->second});
        if (found == w.parts.end()) continue;
        mailindex::BulkPart& part = found->second;
        const int64_t id = st.integer(0);
        if (st.integer(3) == 1) {
            part.count -= 1;
            MailIndexKeptBulk_cpp::forget(part.witnesses, id);
            part.all = static_cast<size_t>(part.count) == part.witnesses.size();
        } else {
            MailIndexKeptBulk_cpp::forget(part.setAside, id);
        }
        if (part.count <= 0 && part.setAside.empty()) w.parts.erase(found);
    }
    w.cutoff = since;
}

bool MailIndex::followBulkWindow(BulkWindow& w, const std::map<int64_t, std::string>& accounts, int64_t since,
                                 bool changed, const std::vector<size_t>& recent) {
    using MailIndexKeptBulk_cpp::Standing;
    const auto places = MailIndexKeptBulk_cpp::placesOf(w, accounts);
    sqlite3* db = open();
    if (changed) {
        // Each account's messages of the window: a bucket whose ids changed
        // holds a message added, moved in or out, or removed. Its bulk mail
        // of that account is taken in as it is now; what left is seen below.
        const auto byPlace = MailIndexKeptBulk_cpp::mailboxesByPlace(w, places);
        std::vector<mailindex::IdWalk> walks(w.accounts.size());
        std::map<size_t, std::vector<size_t>> changedPlaces;  // by bucket
        // The walk starts where the last one did; once a day it moves on to
        // the window's start, walking each id's date too.
        int64_t walked = 0;
        const bool moveOn = __builtin_sub_overflow(since, w.from, &walked) || walked > mailindex::day;
        for (size_t place = 0; place < w.accounts.size(); ++place) {
            walkReceived(byPlace[place], w.from, moveOn ? std::optional<int64_t>(since) : std::nullopt, walks[place]);
            const mailindex::IdBuckets before = place < w.received.size() ? w.received[place] : mailindex::IdBuckets{};
            if (walks[place].all.irregular || before.irregular) return false;
            for (const size_t bucket : before.differing(walks[place].all)) changedPlaces[bucket].push_back(place);
        }
        // Reading most of the buckets again costs as much as counting in full.
        size_t buckets = 0;
        for (const auto& walk : walks) buckets = std::max(buckets, walk.all.sums.size());
        if (changedPlaces.size() > std::max<size_t>(16, buckets / 4)) return false;
        // The newest rows of every account too, which Mail may have completed
        // by a later commit (a message made bulk mail after it was added).
        for (const size_t bucket : recent) {
            auto& placesChanged = changedPlaces[bucket];
            for (size_t place = 0; place < w.accounts.size(); ++place) {
                if (std::find(placesChanged.begin(), placesChanged.end(), place) == placesChanged.end())
                    placesChanged.push_back(place);
            }
        }
        mailindex::Statement st(db,
                                "select m.ROWID, m.sender, m.mailbox, (m.deleted = 0) is 1\n"
                                "  from messages m\n"
                                " where m.ROWID between ?1 and ?2\n"
                                "   and m.unsubscribe_type != 0\n"
                                "   and +m.date_received >= ?3",
                                box_->keep());
        st.bind(3, since);
        for (const auto& [bucket, placesChanged] : changedPlaces) {
            st.bind(1, mailindex::IdBuckets::firstOf(bucket));
            st.bind(2, mailindex::IdBuckets::lastOf(bucket));
            while (st.next()) {
                if (st.isNull(1)) continue;
                const auto place = places.find(st.integer(2));
                if (place == places.end() ||
                    std::find(placesChanged.begin(), placesChanged.end(), place->second) == placesChanged.end())
                    continue;
                mailindex::BulkPart& part = w.parts[{st.integer(1), place->second}];
                if (st.integer(3) == 1) {
                    MailIndexKeptBulk_cpp::addWitness(part, st.integer(0));
                } else {
                    MailIndexKeptBulk_cpp::setAside(part, st.integer(0));
                }
            }
            st.reset();
        }
        w.received.resize(w.accounts.size());
        for (size_t place = 0; place < w.accounts.size(); ++place)
            w.received[place] = std::move(moveOn ? walks[place].recent : walks[place].all);
        if (moveOn) w.from = since;
        w.exact = false;
    }

    // Each part is there while one of its witnesses is; a witness marked
    // deleted is set aside, and one set aside no longer so shows it again.
    mailindex::Statement check(db,
                               "select m.mailbox, (m.deleted = 0) is 1, m.sender,\n"
                               "       (m.unsubscribe_type != 0 and m.date_received >= ?2) is 1\n"
                               "  from messages m\n"
                               " where m.ROWID = ?1",
                               box_->keep());
    check.bind(2, since);
    auto standing = [&](int64_t id, const std::pair<int64_t, size_t>& key) {
        check.bind(1, id);
        Standing out = Standing::elsewhere;
        if (check.next() && check.integer(3) == 1 && !check.isNull(2) && check.integer(2) == key.first) {
            const auto place = places.find(check.integer(0));
            if (place != places.end() && place->second == key.second)
                out = check.integer(1) == 1 ? Standing::counts : Standing::deleted;
        }
        check.reset();
        return out;
    };
    for (auto it = w.parts.begin(); it != w.parts.end();) {
        mailindex::BulkPart& part = it->second;
        bool shown = false;
        while (!part.witnesses.empty() && !shown) {
            const int64_t id = part.witnesses.front();
            const Standing now = standing(id, it->first);
            if (now == Standing::counts) {
                shown = true;
                break;
            }
            part.witnesses.erase(part.witnesses.begin());
            if (now == Standing::deleted) MailIndexKeptBulk_cpp::setAside(part, id);
        }
        for (auto aside = part.setAside.begin(); !shown && aside != part.setAside.end();) {
            const Standing now = standing(*aside, it->first);
            if (now == Standing::deleted) {
                ++aside;
                continue;
            }
            if (now == Standing::counts) {
                MailIndexKeptBulk_cpp::addWitness(part, *aside);
                shown = true;
            }
            aside = part.setAside.erase(aside);
        }
        if (!shown && !part.all) return false;  // other messages may still show it: nothing tells
        if (!shown && part.setAside.empty()) {
            it = w.parts.erase(it);
        } else {
            ++it;
        }
    }
    w.cutoff = since;
    if (changed) readBulkSenders(w);
    return true;
}

bool MailIndex::followKeptWindow(Kept& kept, BulkWindow& w, const std::map<int64_t, std::string>& accounts) {
    if (w.version == kept.version) return true;
    if (!w.followable || !followBulkWindow(w, accounts, w.cutoff, true, mailindex::recentBuckets(kept))) return false;
    w.version = kept.version;
    return true;
}

void MailIndex::checkBulkRows(Kept& kept, int64_t first, int64_t last) {
    // A window counted in full in this very view holds every sender; the
    // others are looked at from the earliest start among them.
    struct Looked {
        int64_t days;
        std::unordered_map<int64_t, size_t> places;
        bool mended = false;
    };
    std::vector<Looked> windows;
    int64_t from = std::numeric_limits<int64_t>::max();
    const auto accounts = mailboxAccountsLocked(&kept);
    for (auto& [days, w] : kept.bulk) {
        if (w.building || (w.exact && w.version == kept.version)) continue;
        windows.push_back({days, MailIndexKeptBulk_cpp::placesOf(w, accounts)});
        from = std::min(from, w.cutoff);
    }
    if (windows.empty()) return;
    auto there = [](const BulkWindow& w, const std::pair<int64_t, size_t>& key) {
        const auto found = w.parts.find(key);
        return found != w.parts.end() && (w.exact ? found->second.count > 0 : !found->second.witnesses.empty());
    };
    mailindex::Statement st(open(),
                            "select m.ROWID, m.sender, m.mailbox, m.date_received\n"
                            "  from messages m\n"
                            " where m.ROWID between ?1 and ?2\n"
                            "   and m.unsubscribe_type != 0 and m.deleted = 0\n"
                            "   and +m.date_received >= ?3",
                            box_->keep());
    st.bind(1, first);
    st.bind(2, last);
    st.bind(3, from);
    while (st.next()) {
        if (st.isNull(1)) continue;  // no sender row to join
        for (Looked& looked : windows) {
            const auto found = kept.bulk.find(looked.days);
            if (found == kept.bulk.end()) continue;  // dropped below, to be read again
            BulkWindow& w = found->second;
            const auto place = looked.places.find(st.integer(2));
            if (st.integer(3) < w.cutoff || place == looked.places.end()) continue;
            const std::pair<int64_t, size_t> key{st.integer(1), place->second};
            if (there(w, key)) continue;
            // Missing. What is kept may lag behind this view by changes that
            // following it takes in; brought up to date, it tells (and one
            // that cannot be is dropped, to be read again).
            if (w.version != kept.version) {
                bool current = false;
                try {
                    current = followKeptWindow(kept, w, accounts);
                } catch (...) {
                    kept.bulk.erase(found);
                    throw;
                }
                if (!current) {
                    kept.bulk.erase(found);
                    continue;
                }
                if (there(w, key)) continue;
            }
            // Made bulk mail, or moved into the window, in place: kept with
            // this message as its witness, and as one of others, which
            // nothing tells.
            mailindex::BulkPart& part = w.parts[key];
            part.witnesses.push_back(st.integer(0));
            part.all = false;
            looked.mended = true;
        }
    }
    for (const Looked& looked : windows) {
        const auto found = kept.bulk.find(looked.days);
        if (looked.mended && found != kept.bulk.end()) readBulkSenders(found->second, false);
    }
}

std::map<std::string, int64_t> MailIndex::bulkSenderCounts(int64_t days) {
    std::map<std::string, std::set<std::string>> addresses;  // by account
    Wants wants;
    wants.bulkDays = days;
    read(wants, [&](Kept* kept) REQUIRES(mutex_) {
        if (!kept) {
            for (auto& sender : allBulkSendersLocked(nullptr, days)) addresses[sender.accountID].insert(sender.address);
            return;
        }
        const BulkWindow& w = bulkWindow(*kept, days);
        for (const auto& [key, part] : w.parts) {
            if (w.exact ? part.count <= 0 : part.witnesses.empty()) continue;
            const auto sender = w.senders.find(key.first);
            if (sender == w.senders.end() || !sender->second || !sender->second->address) continue;
            const std::string& address = *sender->second->address;
            const std::string& account = w.accounts[key.second];
            if (address.empty() || account.empty()) continue;
            addresses[account].insert(address);
        }
    });
    std::map<std::string, int64_t> out;
    for (const auto& [account, set] : addresses) out[account] = static_cast<int64_t>(set.size());
    return out;
}

}  // namespace corvane
