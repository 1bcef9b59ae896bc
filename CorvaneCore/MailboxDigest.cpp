// The mailbox's digest, waiting-list and triage operations. They read the index
// through the mailbox, keep the rows of the accounts the person lets the system
// see, and hand ranked lists to a ranker built afresh from the settings for
// every call. Nothing here holds the mailbox's lock: config() and accounts()
// take it for one step each, and the index and the ranker run outside it.

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "Emlx.hpp"
#include "Kestrel.hpp"
#include "Mailbox.hpp"
#include "Mutex.hpp"
#include "Ollama.hpp"
#include "Text.hpp"
#include "TriageStore.hpp"
#include "Triager.hpp"

namespace corvane {

namespace {
namespace MailboxDigest_cpp {

std::set<std::string> visibleAccountIDs(Mailbox& mailbox) {
    std::set<std::string> ids;
    for (const auto& account : mailbox.accounts(false)) ids.insert(account.id);
    return ids;
}

template <class Row, class AccountOf>
std::vector<Row> keepVisible(std::vector<Row> rows, const std::set<std::string>& visible, AccountOf accountOf) {
    std::erase_if(rows, [&](const Row& row) { return !visible.count(accountOf(row)); });
    return rows;
}

std::shared_ptr<TriageStore> makeStore(const Mailbox::TriageSetup& setup) {
    return std::make_shared<TriageStore>(setup.storePath.value_or(TriageStore::defaultPath()));
}

// The ranker for one call, from the settings as they are now. Every operation
// it hands on owns what it touches: a local classification that outlives its
// deadline may outlive the mailbox too.
Triager makeTriager(Mailbox& mailbox) {
    const Config config = mailbox.config();
    const Mailbox::TriageSetup& setup = mailbox.triageSetup;

    Triager::LiveConsent liveConsent = [settings = mailbox.settingsPath()] {
        try {
            return Triager::consentFrom(Config::load(settings, std::chrono::system_clock::now()));
        } catch (...) {
            // Settings that cannot be read allow nothing.
            return Kestrel::Consent();
        }
    };
    // Bodies come from this mailbox's store, through an index of the call's own.
    Triager::BodyReader bodyReader = [location = mailbox.index().location()](const std::string& accountID,
                                                                             int64_t id) -> std::optional<std::string> {
        try {
            MailIndex index(location);
            return Triager::readBody(accountID, id, index);
        } catch (...) {
            return std::nullopt;
        }
    };
    Triager::LocalModel localModel;
    Triager::LocalClassifier localClassifier;
    if (setup.localModelServer) {
        auto server = std::make_shared<const Ollama::Client>(*setup.localModelServer);
        localModel = [server, settings = mailbox.settingsPath()] {
            return Triager::pickLocalModel(
                *server, [settings] { return Config::load(settings, std::chrono::system_clock::now()); });
        };
        localClassifier = [server](const Ollama::Model& model, const TriageSubject& subject, const std::string& body,
                                   const Kestrel::Questions& questions, double timeout) {
            return Triager::classifyLocally(*server, model, subject, body, questions, timeout);
        };
    } else {
        localModel = [settings = mailbox.settingsPath()] {
            return Triager::pickLocalModel(
                Ollama::Client(), [settings] { return Config::load(settings, std::chrono::system_clock::now()); });
        };
    }
    std::shared_ptr<Clock> clock = setup.rankClock ? setup.rankClock : Clock::system();
    Triager triager(Triager::consentFrom(config), config.triageQuestions.value_or(Kestrel::Questions::defaults()),
                    std::make_shared<TriageStore>(setup.storePath.value_or(TriageStore::defaultPath()), clock),
                    setup.kestrel ? setup.kestrel : Kestrel::Session::shared(), std::move(liveConsent),
                    std::move(bodyReader), std::move(localModel), std::move(localClassifier), std::chrono::seconds(12),
                    clock);
    triager.kestrelSwitch = config.triageEnabled.value_or(false);
    return triager;
}

std::vector<ThreadItem> ranked(Mailbox& mailbox, const std::vector<WaitingRow>& rows, CancelToken* cancel,
                               const Triager::Progress& progress = nullptr) {
    return makeTriager(mailbox).rank(rows, progress, cancel);
}

Timestamp currentTime(const Mailbox& mailbox) {
    return std::chrono::floor<std::chrono::seconds>(mailbox.clock()->now());
}

// Whole days since the message arrived; 0 for a date in the future.
int64_t daysSince(Timestamp received, Timestamp now) {
    const int64_t seconds = (now - received).count();
    return seconds <= 0 ? 0 : seconds / 86400;
}

// The digest's reads take turns at the index, one at a time, as the index would
// serve them anyway. The first read that fails ends the turns: a read still
// waiting for its turn then never runs, and the failure is the call's error.
struct DigestTurns {
    Mutex mutex;
    std::condition_variable_any changed;
    bool busy GUARDED_BY(mutex) = false;
    std::exception_ptr failure GUARDED_BY(mutex);
};

// Runs one read in its turn; none when it failed or an earlier read had failed.
template <class Read>
auto inTurn(DigestTurns& turns, Read read) -> std::optional<decltype(read())> {
    {
        MutexLock lock(turns.mutex);
        turns.changed.wait(lock, [&]() REQUIRES(turns.mutex) { return !turns.busy || turns.failure; });
        if (turns.failure) return std::nullopt;
        turns.busy = true;
    }
    std::optional<decltype(read())> value;
    std::exception_ptr failure;
    try {
        value = read();
    } catch (...) {
        failure = std::current_exception();
    }
    {
        MutexLock lock(turns.mutex);
        turns.busy = false;
        if (failure && !turns.failure) turns.failure = failure;
    }
    turns.changed.notify_all();
    return value;
}

}  // namespace MailboxDigest_cpp
}  // namespace

std::vector<ThreadItem> Mailbox::waitingOnThem(int64_t days, int64_t minAge, int64_t limit) {
    const auto visible = MailboxDigest_cpp::visibleAccountIDs(*this);
    return MailboxDigest_cpp::keepVisible(index().waitingOnThem(days, minAge, limit), visible,
                                          [](const ThreadItem& item) -> const std::string& { return item.accountID; });
}

std::vector<BulkSender> Mailbox::bulkSenders(int64_t days, int64_t limit) {
    const auto visible = MailboxDigest_cpp::visibleAccountIDs(*this);
    auto rows = index().allBulkSenders(days);
    // The cut comes first: rows of hidden accounts use up places of the limit.
    const size_t keep = static_cast<size_t>(std::clamp<int64_t>(limit, 1, 500));
    if (rows.size() > keep) rows.resize(keep);
    return MailboxDigest_cpp::keepVisible(std::move(rows), visible,
                                          [](const BulkSender& row) -> const std::string& { return row.accountID; });
}

UnsubscribeTarget Mailbox::unsubscribeTarget(const std::string& accountID, int64_t messageID) {
    const MailAccount resolved = account(accountID);
    MailIndex& mailIndex = index();
    return Unsubscribe::target(resolved.id, messageID, [&mailIndex](const std::string& id, int64_t message) {
        return Emlx::read(id, message, mailIndex);
    });
}

std::vector<AttachmentHit> Mailbox::findAttachments(const std::optional<std::string>& query,
                                                    const std::optional<std::string>& sender, int64_t days,
                                                    int64_t limit) {
    const auto visible = MailboxDigest_cpp::visibleAccountIDs(*this);
    return MailboxDigest_cpp::keepVisible(index().findAttachments(query, sender, days, limit), visible,
                                          [](const AttachmentHit& hit) -> const std::string& { return hit.accountID; });
}

Digest Mailbox::digest(CancelToken* cancel) {
    const auto visible = MailboxDigest_cpp::visibleAccountIDs(*this);

    // The three reads start together and take turns at the index; the first
    // failure ends the call once every read has ended, and a read that had not
    // begun by then does not run at all.
    MailIndex& mailIndex = index();
    auto turns = std::make_shared<MailboxDigest_cpp::DigestTurns>();
    auto start = [&](DigestRead which, auto query) {
        return std::async(std::launch::async, [turns, which, query, begins = digestReadBegins] {
            return MailboxDigest_cpp::inTurn(*turns, [&] {
                if (begins) begins(which);
                return query();
            });
        });
    };
    auto waitingA = start(DigestRead::waitingOnYou, [&mailIndex] { return mailIndex.waitingOnYouRows(30, 50); });
    auto waitingB = start(DigestRead::waitingOnThem, [&mailIndex] { return mailIndex.waitingOnThem(90, 3, 50); });
    // Only how many there are: the index need not count each sender's mail.
    auto bulkC = start(DigestRead::bulkSenders, [&mailIndex] { return mailIndex.bulkSenderCounts(90); });
    auto rowsA = waitingA.get();
    auto itemsB = waitingB.get();
    auto sendersC = bulkC.get();
    {
        MutexLock lock(turns->mutex);
        if (turns->failure) std::rethrow_exception(turns->failure);
    }

    const auto rows = MailboxDigest_cpp::keepVisible(
        std::move(*rowsA), visible, [](const WaitingRow& row) -> const std::string& { return row.item.accountID; });
    Digest out;
    out.waitingOnYou = MailboxDigest_cpp::ranked(*this, rows, cancel);
    out.waitingOnThem = MailboxDigest_cpp::keepVisible(
        std::move(*itemsB), visible, [](const ThreadItem& item) -> const std::string& { return item.accountID; });
    out.bulkSenderCount = 0;
    for (const auto& [account, senders] : *sendersC) {
        if (visible.count(account)) out.bulkSenderCount += senders;
    }
    out.generatedAt = MailboxDigest_cpp::currentTime(*this);
    return out;
}

std::vector<ThreadItem> Mailbox::waitingOnYou(int64_t days, int64_t limit, CancelToken* cancel) {
    const auto visible = MailboxDigest_cpp::visibleAccountIDs(*this);
    auto rows =
        MailboxDigest_cpp::keepVisible(index().waitingOnYouRows(days, limit), visible,
                                       [](const WaitingRow& row) -> const std::string& { return row.item.accountID; });
    return MailboxDigest_cpp::ranked(*this, rows, cancel);
}

std::vector<ThreadItem> Mailbox::triageInbox(int64_t limit, const Triager::Progress& progress, CancelToken* cancel,
                                             std::optional<std::string>* notKept) {
    const auto rows = triageInboxRows(limit);
    const Triager triager = MailboxDigest_cpp::makeTriager(*this);
    auto ranked = triager.rank(rows, progress, cancel);
    if (notKept) *notKept = triager.store->problem();
    return ranked;
}

std::vector<WaitingRow> Mailbox::triageInboxRows(int64_t limit) {
    const int64_t scanSize = std::clamp<int64_t>(limit, 1, triageInboxMaximum);

    struct Pair {
        std::string accountID;
        IndexedMessage message;
    };
    // Each account's newest, merged newest first: the accounts listed are the
    // visible ones.
    std::vector<std::string> accountIDs;
    for (const auto& account : accounts(false)) accountIDs.push_back(account.id);
    std::vector<Pair> pairs;
    for (auto& row : index().listInboxes(accountIDs, std::nullopt, scanSize, static_cast<size_t>(scanSize)))
        pairs.push_back({accountIDs[row.account], std::move(row.message)});

    const auto visible = MailboxDigest_cpp::visibleAccountIDs(*this);
    pairs = MailboxDigest_cpp::keepVisible(std::move(pairs), visible,
                                           [](const Pair& p) -> const std::string& { return p.accountID; });

    std::vector<int64_t> ids;
    ids.reserve(pairs.size());
    for (const auto& p : pairs) ids.push_back(p.message.id);
    const auto signals = index().triageInboxSignals(ids, visible);
    const auto known = index().triageKnownAddresses(visible);

    // Redacting a snippet takes four passes of regular expressions, and the
    // scan's rows mostly stay from one call to the next: each keeps its
    // redaction while its snippet is the same.
    std::map<int64_t, RedactedSnippet> redactedBefore;
    {
        MutexLock lock(mutex_);
        redactedBefore = std::exchange(redactedSnippets_, {});
    }
    std::map<int64_t, RedactedSnippet> redacted;
    const auto redactedSnippet = [&](int64_t id, const std::string& snippet) -> const std::string& {
        auto before = redactedBefore.find(id);
        if (before != redactedBefore.end() && before->second.snippet == snippet)
            return redacted.insert_or_assign(id, std::move(before->second)).first->second.redacted;
        return redacted.insert_or_assign(id, RedactedSnippet{snippet, Kestrel::snippet(snippet)})
            .first->second.redacted;
    };

    const Timestamp now = MailboxDigest_cpp::currentTime(*this);
    std::vector<WaitingRow> rows;
    rows.reserve(pairs.size());
    for (const auto& [accountID, m] : pairs) {
        WaitingRow row;
        const std::string counterpart = MailIndex::formatCounterpart(m.fromName, m.fromAddress);
        row.item.messageID = m.id;
        row.item.accountID = accountID;
        row.item.subject = m.subject;
        row.item.counterpart = counterpart;
        row.item.date = m.dateReceived;
        row.item.daysWaiting = MailboxDigest_cpp::daysSince(m.dateReceived, now);
        row.item.redactedSnippet = redactedSnippet(m.id, m.snippet);
        row.subject.from = counterpart;
        row.subject.subject = m.subject;
        row.subject.snippet = m.snippet;
        if (auto found = signals.find(m.id); found != signals.end()) {
            row.subject.hasListUnsubscribe = found->second.hasListUnsubscribe;
            row.subject.isReplyToYou = found->second.isReplyToYou;
        }
        row.subject.isFromKnownContact = m.fromAddress && known.count(text::lowercasedASCII(*m.fromAddress)) > 0;
        row.messageIDHeader = m.messageID;
        rows.push_back(std::move(row));
    }
    {
        MutexLock lock(mutex_);
        redactedSnippets_ = std::move(redacted);
    }
    return rows;
}

TriageStore::Receipt Mailbox::triageReceipt() {
    try {
        return MailboxDigest_cpp::makeStore(triageSetup)->receipt(clock()->now());
    } catch (...) {
        // The store shows an unreadable file as an empty receipt itself; this
        // covers a store that cannot even be set up.
        TriageStore::Receipt empty;
        empty.countDescription = std::string(TriageStore::countDescriptionText);
        return empty;
    }
}

void Mailbox::clearTriage() { MailboxDigest_cpp::makeStore(triageSetup)->clear(); }

}  // namespace corvane
