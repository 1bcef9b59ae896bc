// One ranking run: stored verdicts first, then Kestrel in batches of parallel
// requests (each message claimed in the shared store first), then a short wait
// for messages another process is deciding, then the local model within its
// time budget. The run never fails and always returns one item per row.
//
// A batch none of whose requests reached Kestrel ends the asking: the later
// batches go to the local model unsent, and their messages, like those whose
// request failed so, say Kestrel could not be reached unless a verdict comes.
// A diagnostic line is written once per run for each kind of failure.
//
// A run whose store cannot keep its decisions (it cannot tell the generation
// to store them under: the decision file cannot be read) asks neither
// Kestrel nor the local model: its rows say so.
//
// The run's state lives in a Run object on the caller's thread. The worker
// threads of one remote batch only hand back results; they never touch it.

#include <algorithm>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "Diagnostics.hpp"
#include "Mutex.hpp"
#include "Triager.hpp"

namespace corvane {

namespace {
namespace TriagerRank_cpp {

constexpr std::chrono::seconds waitTimeout{10};
constexpr double leastClassifierTimeout = 0.1;

// What the batch loop does with a row that came back without a verdict.
enum class BatchDisposition { fallback, skip, wait };

// One verdict of the run waiting to be stored.
struct RowDecision {
    std::string key;
    std::string accountID;
    int64_t row = 0;
    Triage triage;
    std::optional<TriageStore::AttemptClaim> claim;
};

// What the remote decision task hands back for one row.
struct RemoteResult {
    const WaitingRow* row = nullptr;
    std::optional<Triage> triage;
    std::optional<TriageStore::AttemptClaim> claim;
    BatchDisposition disposition = BatchDisposition::fallback;
    // The diagnostic line the task would write, for the run to write once.
    std::optional<std::string> diagnostic;
    // The request went out and never reached Kestrel.
    bool unreachable = false;
    // The claim the task gave up, for the run to release with the batch's
    // other claims in one write.
    std::optional<TriageStore::AttemptClaim> givenUp;
};

double unknownRank() {
    static const double value =
        Triage(Triage::Kind::person, 0.3, 0, 0, Triage::Source::rule, "none", Clock::system()->nowSeconds(), 0.3)
            .rank();
    return value;
}

bool isCancelled(const CancelToken* cancel) { return cancel && cancel->isCancelled(); }

// Races an operation of the local phase against the phase's deadline, and
// against the run's cancellation where the race can watch for it.
template <class T>
std::optional<T> beforeDeadline(std::chrono::nanoseconds deadline, const Clock& clock,
                                std::function<std::optional<T>()> operation, CancelToken* cancel) {
    if (isCancelled(cancel)) return std::nullopt;
    if constexpr (requires { Triager::beforeDeadline<T>(deadline, clock, operation, cancel); })
        return Triager::beforeDeadline<T>(deadline, clock, std::move(operation), cancel);
    else
        return Triager::beforeDeadline<T>(deadline, clock, std::move(operation));
}

// The consent as it is now; an operation that fails gives no consent at all.
Kestrel::Consent readConsent(const Triager& triager) {
    try {
        if (triager.liveConsent) return triager.liveConsent();
    } catch (...) {
    }
    return Kestrel::Consent();
}

void releaseQuietly(TriageStore& store, const std::vector<TriageStore::AttemptClaim>& claims) {
    try {
        store.releaseAttempts(claims);
    } catch (...) {
        // The leases run out by themselves.
    }
}

std::optional<Triage> lookupQuietly(TriageStore& store, const std::string& key, const std::string& accountID) {
    try {
        return store.lookup(key, accountID);
    } catch (...) {
        return std::nullopt;
    }
}

// What a row ends with when the store refused to claim it.
RemoteResult refusedClaim(const Triager& triager, const WaitingRow& row, TriageStore::ClaimError::Kind refusal) {
    RemoteResult result;
    result.row = &row;
    result.disposition = BatchDisposition::skip;
    switch (refusal) {
        case TriageStore::ClaimError::inProgress:
            result.disposition = BatchDisposition::wait;
            break;
        case TriageStore::ClaimError::alreadyDecided: {
            auto stored = lookupQuietly(*triager.store, triager.cacheKey(row), row.item.accountID);
            if (stored && stored->confidence >= Triage::confidenceFloor) result.triage = stored;
            break;
        }
        case TriageStore::ClaimError::cleared:
            break;
    }
    return result;
}

// Asks Kestrel about one message its claim in the store was taken for. Never
// throws; gives the claim up (givenUp) unless a verdict came back under it.
RemoteResult decideRemotely(const Triager& triager, const WaitingRow& row, const TriageStore::AttemptClaim& claim,
                            CancelToken* cancel) {
    RemoteResult result;
    result.row = &row;
    auto give = [&](BatchDisposition d) {
        result.disposition = d;
        return result;
    };
    const std::string& accountID = row.item.accountID;

    if (isCancelled(cancel)) {
        result.givenUp = claim;
        return give(BatchDisposition::skip);
    }
    auto fresh = readConsent(triager);
    if (isCancelled(cancel) || !fresh.covers(accountID)) {
        result.givenUp = claim;
        return give(BatchDisposition::fallback);
    }
    if (isCancelled(cancel)) {
        result.givenUp = claim;
        return give(BatchDisposition::skip);
    }
    bool current = false;
    try {
        current = triager.store->isAttemptCurrent(claim, triager.clock->now());
    } catch (...) {
    }
    if (!current) {
        result.givenUp = claim;
        return give(BatchDisposition::skip);
    }

    try {
        Kestrel::Client client(fresh, triager.questions.sanitized());
        if (triager.session) client.url = triager.session->url;
        client.clock = triager.clock;
        result.triage = client.triage(row.subject, accountID, cancel);
        result.claim = claim;
        return give(BatchDisposition::fallback);
    } catch (const std::exception& error) {
        if (!isCancelled(cancel)) {
            result.diagnostic = "triage: kestrel failed: " + Triager::describe(error);
            result.unreachable = Triager::isUnreachable(error);
        }
    } catch (...) {
    }
    result.givenUp = claim;
    return give(BatchDisposition::fallback);
}

// One batch made ready to be claimed: the rows that end at once (the run
// was cancelled, or the consent does not cover their account), and the rows
// to claim, each with its key.
struct PreparedBatch {
    std::vector<RemoteResult> finished;
    std::vector<const WaitingRow*> toClaim;
    std::vector<TriageStore::KeyOfAccount> keys;
};

PreparedBatch prepareBatch(const Triager& triager, const std::vector<const WaitingRow*>& batch, CancelToken* cancel) {
    PreparedBatch prepared;
    auto finished = [&](const WaitingRow* row, BatchDisposition disposition) {
        RemoteResult& result = prepared.finished.emplace_back();
        result.row = row;
        result.disposition = disposition;
    };
    for (const WaitingRow* row : batch) {
        if (isCancelled(cancel)) {
            finished(row, BatchDisposition::skip);
            continue;
        }
        auto consent = readConsent(triager);
        if (isCancelled(cancel) || !consent.covers(row->item.accountID)) {
            finished(row, BatchDisposition::fallback);
            continue;
        }
        prepared.toClaim.push_back(row);
        prepared.keys.push_back({triager.cacheKey(*row), row->item.accountID});
    }
    return prepared;
}

// What the rows to claim end with when their claims could not be written:
// nothing is asked. Never throws.
void claimsFailed(PreparedBatch& prepared, std::exception_ptr failure, CancelToken* cancel) {
    auto disposition = BatchDisposition::fallback;
    std::optional<std::string> diagnostic;
    try {
        std::rethrow_exception(failure);
    } catch (const TriageStore::ClaimError&) {
        disposition = BatchDisposition::skip;  // the store was cleared
    } catch (const std::exception& error) {
        if (!isCancelled(cancel)) diagnostic = "triage: receipt failed: " + Triager::describe(error);
    } catch (...) {
    }
    for (const WaitingRow* row : prepared.toClaim) {
        RemoteResult& result = prepared.finished.emplace_back();
        result.row = row;
        result.disposition = disposition;
        result.diagnostic = diagnostic;
    }
    prepared.toClaim.clear();
    prepared.keys.clear();
}

// Asks Kestrel about every claimed row of a prepared batch at once, each on
// a thread of its own. Returns the results, those of rows that were not
// asked first, then the others in the order they finished. Never throws.
std::vector<RemoteResult> sendBatch(const Triager& triager, PreparedBatch prepared,
                                    const std::vector<TriageStore::ClaimOutcome>& outcomes, CancelToken* cancel) {
    std::vector<RemoteResult> results = std::move(prepared.finished);
    Mutex mutex;
    std::vector<std::thread> workers;
    workers.reserve(prepared.toClaim.size());
    for (size_t i = 0; i < prepared.toClaim.size(); ++i) {
        const WaitingRow* row = prepared.toClaim[i];
        if (i >= outcomes.size() || !outcomes[i].claim) {
            auto refusal =
                i < outcomes.size() && outcomes[i].refusal ? *outcomes[i].refusal : TriageStore::ClaimError::cleared;
            auto result = refusedClaim(triager, *row, refusal);
            MutexLock lock(mutex);
            results.push_back(std::move(result));
            continue;
        }
        auto task = [&triager, row, claim = *outcomes[i].claim, cancel, &mutex, &results] {
            auto result = decideRemotely(triager, *row, claim, cancel);
            MutexLock lock(mutex);
            results.push_back(std::move(result));
        };
        try {
            workers.emplace_back(task);
        } catch (const std::system_error&) {
            task();  // no thread to be had: this row goes on the caller's thread
        }
    }
    for (auto& w : workers) w.join();
    return results;
}

// Claims the rows of one batch that the consent covers, all in one write of
// the store, then asks Kestrel about them. Never throws.
std::vector<RemoteResult> runBatch(const Triager& triager, const std::vector<const WaitingRow*>& batch,
                                   CancelToken* cancel) {
    PreparedBatch prepared = prepareBatch(triager, batch, cancel);
    if (prepared.toClaim.empty()) return std::move(prepared.finished);
    std::vector<TriageStore::ClaimOutcome> outcomes;
    try {
        outcomes = triager.store->recordAttempts(prepared.keys, triager.clock->now());
    } catch (...) {
        claimsFailed(prepared, std::current_exception(), cancel);
        return std::move(prepared.finished);
    }
    return sendBatch(triager, std::move(prepared), outcomes, cancel);
}

class Run {
public:
    Run(const Triager& triager, const std::vector<WaitingRow>& rows, const Triager::Progress& progress,
        CancelToken* cancel)
        : t_(triager), rows_(rows), progress_(progress), cancel_(cancel) {}

    std::vector<ThreadItem> run() {
        // A wait for another process's lock on the store ends with the run.
        struct WaitsEndWithRun {
            TriageStore* store;
            explicit WaitsEndWithRun(TriageStore* s, CancelToken* cancel) : store(s) {
                if (store) store->cancelWaitsWith(cancel);
            }
            ~WaitsEndWithRun() {
                if (store) store->cancelWaitsWith(nullptr);
            }
        } waitsEnd(t_.store.get(), cancel_);
        generation_ = workGeneration();
        // A store whose file cannot be read cannot keep decisions. (One that
        // was read but cleared since, or whose lock another holder keeps, is
        // met by each claim and commit, which say so.)
        notKept_ = !generation_ && !storeLoaded();
        callProgress(nullptr);

        storedVerdictPass();
        // A store that cannot keep decisions: nothing is asked, for an answer
        // would be thrown away and asked for again at every run.
        if (notKept_) {
            notKept();
            return result();
        }
        split();
        remoteBatches();
        for (const WaitingRow* row : unsentRows_) fallbackRows_.push_back(row);
        for (const WaitingRow* row : notCoveredRows_) fallbackRows_.push_back(row);
        localRows_ = unsureRows_;
        localRows_.insert(localRows_.end(), fallbackRows_.begin(), fallbackRows_.end());
        if (!cancelled() && !localRows_.empty()) localFallback();
        finish();
        return result();
    }

private:
    bool cancelled() const { return isCancelled(cancel_); }

    std::optional<TriageStore::WorkGeneration> workGeneration() {
        try {
            return t_.store->workGeneration();
        } catch (...) {
            return std::nullopt;
        }
    }

    bool storeLoaded() const {
        try {
            return t_.store->isLoaded();
        } catch (...) {
            return false;
        }
    }

    bool hasVerdict(const WaitingRow& row) const { return verdicts_.count(row.item.messageID) > 0; }

    // The end of a run whose store cannot keep decisions: had a row been for
    // Kestrel, its request could not have been recorded, and the log says why.
    void notKept() {
        if (cancelled()) return;
        const bool forKestrel = std::any_of(
            rows_.begin(), rows_.end(), [&](const WaitingRow& row) { return t_.consent.covers(row.item.accountID); });
        if (forKestrel) {
            std::optional<std::string> why;
            try {
                why = t_.store->problem();
            } catch (...) {
            }
            writeOnce("triage: receipt failed: " +
                      why.value_or(TriageStore::StoreError(TriageStore::StoreError::unavailable).description()));
        }
        for (const WaitingRow& row : rows_) report(row);
    }

    TriageSkipReason skipReason(const WaitingRow& row) const {
        if (notKept_) return TriageSkipReason::notKept;
        // The first cause: whatever the local model made of it afterwards.
        if (unreachableRows_.count(row.item.messageID)) return TriageSkipReason::kestrelUnreachable;
        if (auto it = skipReasons_.find(row.item.messageID); it != skipReasons_.end()) return it->second;
        if (!t_.consent.apiKey.empty())
            return t_.consent.optedInAccountIDs.count(row.item.accountID) ? TriageSkipReason::failed
                                                                          : TriageSkipReason::accountNotSelected;
        // No key in the consent: the switch, when known, says which is true.
        if (t_.kestrelSwitch) return *t_.kestrelSwitch ? TriageSkipReason::noKey : TriageSkipReason::kestrelOff;
        return t_.consent.optedInAccountIDs.empty() ? TriageSkipReason::kestrelOff : TriageSkipReason::noKey;
    }

    // Each kind of failure is written once per run.
    void writeOnce(const std::optional<std::string>& diagnostic) {
        if (diagnostic && written_.insert(*diagnostic).second) diagnostics::line(*diagnostic);
    }

    ThreadItem item(const WaitingRow& row) const {
        ThreadItem item = row.item;
        if (auto it = verdicts_.find(row.item.messageID); it != verdicts_.end()) {
            item.triage = it->second;
        } else {
            item.triage.reset();
            item.triageSkip = skipReason(row);
        }
        return item;
    }

    void callProgress(const ThreadItem* item) {
        if (!progress_) return;
        try {
            progress_(reportedCount_, static_cast<int>(rows_.size()), item);
        } catch (...) {
            // A failing observer does not stop the run.
        }
    }

    void report(const WaitingRow& row) {
        if (!reported_.insert(row.item.messageID).second) return;
        ++reportedCount_;
        if (!progress_) return;
        ThreadItem built = item(row);
        callProgress(&built);
    }

    // Every verdict stored under a row's own key is used as it is; a stored
    // low-confidence Kestrel answer sends the row straight to the local model.
    // The stored verdicts of all rows are looked up together.
    void storedVerdictPass() {
        std::vector<TriageStore::KeyOfAccount> keys;
        keys.reserve(2 * rows_.size());
        for (const WaitingRow& row : rows_) {
            std::string key = t_.cacheKey(row);
            keys.push_back({key + std::string(TriageStore::unsureSuffix), row.item.accountID});
            keys.push_back({std::move(key), row.item.accountID});
        }
        std::vector<std::optional<Triage>> stored;
        try {
            stored = t_.store->lookupAll(keys);
        } catch (...) {
        }
        stored.resize(keys.size());
        for (size_t i = 0; i < rows_.size(); ++i) {
            const WaitingRow& row = rows_[i];
            if (const auto& verdict = stored[2 * i + 1]) {
                verdicts_.insert_or_assign(row.item.messageID, *verdict);
                report(row);
                continue;
            }
            const auto& unsure = stored[2 * i];
            if (unsure && unsure->source == Triage::Source::kestrel && unsure->confidence < Triage::confidenceFloor)
                unsureRows_.push_back(&row);
            else
                pendingRows_.push_back(&row);
        }
    }

    void split() {
        for (const WaitingRow* row : pendingRows_)
            (t_.consent.covers(row->item.accountID) ? remoteRows_ : notCoveredRows_).push_back(row);
        for (size_t i = 0; i < remoteRows_.size(); i += Kestrel::maxConcurrent) {
            size_t end = std::min(remoteRows_.size(), i + static_cast<size_t>(Kestrel::maxConcurrent));
            batches_.emplace_back(remoteRows_.begin() + static_cast<std::ptrdiff_t>(i),
                                  remoteRows_.begin() + static_cast<std::ptrdiff_t>(end));
        }
        unsentRows_ = remoteRows_;
    }

    void dropFromUnsent(size_t count) {
        unsentRows_.erase(unsentRows_.begin(), unsentRows_.begin() + static_cast<std::ptrdiff_t>(count));
    }

    // Stores decisions and releases the claims given up in one locked write,
    // and gives back the keys written. A decision that was not written gives
    // its lease up at once.
    std::set<std::string> commit(const std::vector<RowDecision>& decisions,
                                 const std::vector<TriageStore::AttemptClaim>& givenUp = {}) {
        return write(decisions, givenUp, nullptr);
    }

    // The one write of decisions, claims given up and, when next is given,
    // that batch's claims, which then wait in preclaimed_. Never throws.
    std::set<std::string> write(const std::vector<RowDecision>& decisions,
                                const std::vector<TriageStore::AttemptClaim>& givenUp, PreparedBatch* next) {
        if (decisions.empty() && givenUp.empty() && !next) return {};
        std::set<std::string> written;
        std::vector<TriageStore::ClaimOutcome> outcomes;
        bool failed = false;
        try {
            auto done = t_.store->commitThenClaim(decisionsOf(decisions), generation_, givenUp,
                                                  next ? next->keys : std::vector<TriageStore::KeyOfAccount>{},
                                                  t_.clock->now());
            written = std::move(done.stored);
            outcomes = std::move(done.claims);
        } catch (...) {
            failed = true;
            if (next) claimsFailed(*next, std::current_exception(), cancel_);
        }
        releaseUnwritten(decisions, written, failed ? givenUp : std::vector<TriageStore::AttemptClaim>{});
        if (next) preclaimed_ = Preclaimed{std::move(*next), std::move(outcomes)};
        return written;
    }

    static std::vector<TriageStore::BatchDecision> decisionsOf(const std::vector<RowDecision>& decisions) {
        std::vector<TriageStore::BatchDecision> batch;
        batch.reserve(decisions.size());
        for (const auto& d : decisions) batch.push_back({d.key, d.accountID, d.triage, d.claim});
        return batch;
    }

    // Gives up, in one write, the claims of the decisions that were not
    // written, with the others given (those a failed write left).
    void releaseUnwritten(const std::vector<RowDecision>& decisions, const std::set<std::string>& written,
                          std::vector<TriageStore::AttemptClaim> also) {
        for (const auto& d : decisions)
            if (!written.count(d.key) && d.claim) also.push_back(*d.claim);
        if (!also.empty()) releaseQuietly(*t_.store, also);
    }

    void remoteBatches() {
        bool unreachable = false;
        for (size_t k = 0; k < batches_.size(); ++k) {
            const auto& batch = batches_[k];
            if (cancelled()) {
                releasePreclaimed();
                return;
            }
            std::vector<RemoteResult> results;
            if (preclaimed_) {
                // Claimed with the last batch's verdicts, its consent read then.
                auto ready = std::move(*preclaimed_);
                preclaimed_.reset();
                results = sendBatch(t_, std::move(ready.batch), ready.outcomes, cancel_);
            } else {
                // Kestrel could not be reached: the rest is not sent.
                if (unreachable) {
                    for (const WaitingRow* row : batch) unreachableRows_.insert(row->item.messageID);
                    fallbackRows_.insert(fallbackRows_.end(), batch.begin(), batch.end());
                    dropFromUnsent(batch.size());
                    continue;
                }
                if (!sends(batch)) {
                    if (cancelled()) return;
                    fallbackRows_.insert(fallbackRows_.end(), batch.begin(), batch.end());
                    dropFromUnsent(batch.size());
                    continue;
                }
                results = runBatch(t_, batch, cancel_);
            }
            dropFromUnsent(batch.size());
            for (const auto& r : results) {
                writeOnce(r.diagnostic);
                if (r.unreachable) unreachableRows_.insert(r.row->item.messageID);
            }
            unreachable = !results.empty() && std::all_of(results.begin(), results.end(),
                                                          [](const RemoteResult& r) { return r.unreachable; });
            const auto* next = !unreachable && k + 1 < batches_.size() ? &batches_[k + 1] : nullptr;
            if (!gatherAndStore(results, next)) return;
        }
    }

    // Whether a batch is sent, by the consent as it is now: a key, and an
    // account of one of its rows ticked. False too once the run is cancelled.
    bool sends(const std::vector<const WaitingRow*>& batch) const {
        auto consent = readConsent(t_);
        if (cancelled()) return false;
        return !consent.apiKey.empty() && std::any_of(batch.begin(), batch.end(), [&](const WaitingRow* r) {
            return consent.covers(r->item.accountID);
        });
    }

    void releasePreclaimed() {
        if (!preclaimed_) return;
        std::vector<TriageStore::AttemptClaim> claims;
        for (const auto& outcome : preclaimed_->outcomes)
            if (outcome.claim) claims.push_back(*outcome.claim);
        if (!claims.empty()) releaseQuietly(*t_.store, claims);
        preclaimed_.reset();
    }

    // Stores a batch's decisions, releases the claims its requests gave up
    // and claims the next batch's rows in the same write of the store, as
    // doing each in turn would, when the next batch is to be sent; else
    // stores and releases alone. The claims wait in preclaimed_ for the next
    // batch.
    std::set<std::string> commitThenClaim(const std::vector<RowDecision>& decisions,
                                          const std::vector<TriageStore::AttemptClaim>& givenUp,
                                          const std::vector<const WaitingRow*>& next) {
        if ((decisions.empty() && givenUp.empty()) || !sends(next)) return commit(decisions, givenUp);
        PreparedBatch prepared = prepareBatch(t_, next, cancel_);
        if (prepared.toClaim.empty()) return commit(decisions, givenUp);
        return write(decisions, givenUp, &prepared);
    }

    // Sorts one batch's results, stores its verdicts (with the claims of the
    // next batch, when one follows and no row waits on another process) and
    // waits for the rows another process is deciding. False when the run was
    // cancelled.
    bool gatherAndStore(const std::vector<RemoteResult>& results, const std::vector<const WaitingRow*>* next) {
        std::vector<RowDecision> decisions;
        std::vector<const WaitingRow*> waitRows;
        std::vector<TriageStore::AttemptClaim> givenUp;
        for (const auto& r : results)
            if (r.givenUp) givenUp.push_back(*r.givenUp);
        for (size_t i = 0; i < results.size(); ++i) {
            if (cancelled()) {
                for (size_t j = i; j < results.size(); ++j) {
                    if (results[j].claim) givenUp.push_back(*results[j].claim);
                    report(*results[j].row);
                }
                releaseUnwritten(decisions, {}, std::move(givenUp));
                return false;
            }
            const RemoteResult& r = results[i];
            const WaitingRow& row = *r.row;
            if (r.triage) {
                if (r.triage->confidence >= Triage::confidenceFloor) {
                    verdicts_.insert_or_assign(row.item.messageID, *r.triage);
                    if (r.claim)
                        decisions.push_back(
                            {t_.cacheKey(row), row.item.accountID, row.item.messageID, *r.triage, r.claim});
                    report(row);
                } else {
                    if (r.claim)
                        decisions.push_back({t_.cacheKey(row) + std::string(TriageStore::unsureSuffix),
                                             row.item.accountID, row.item.messageID, *r.triage, r.claim});
                    fallbackRows_.push_back(&row);
                }
                continue;
            }
            switch (r.disposition) {
                case BatchDisposition::fallback:
                    fallbackRows_.push_back(&row);
                    break;
                case BatchDisposition::skip:
                    report(row);
                    break;
                case BatchDisposition::wait:
                    waitRows.push_back(&row);
                    break;
            }
        }
        if (cancelled()) {
            releaseUnwritten(decisions, {}, std::move(givenUp));
            return false;
        }
        auto written =
            next && waitRows.empty() ? commitThenClaim(decisions, givenUp, *next) : commit(decisions, givenUp);
        std::set<int64_t> refused;
        for (const auto& d : decisions) {
            if (written.count(d.key)) continue;
            verdicts_.erase(d.row);
            refused.insert(d.row);
        }
        if (!refused.empty())
            fallbackRows_.erase(std::remove_if(fallbackRows_.begin(), fallbackRows_.end(),
                                               [&](const WaitingRow* r) { return refused.count(r->item.messageID); }),
                                fallbackRows_.end());
        waitForOthers(waitRows);
        return true;
    }

    // Rows another process holds a live lease on: wait for its verdict, one row
    // at a time, each up to the wait time-out.
    void waitForOthers(const std::vector<const WaitingRow*>& waitRows) {
        for (const WaitingRow* row : waitRows) {
            if (cancelled()) {
                report(*row);
                continue;
            }
            std::optional<Triage> found;
            try {
                found = t_.store->waitForDecision(t_.cacheKey(*row), row->item.accountID, waitTimeout, cancel_);
            } catch (...) {
            }
            if (found && found->source == Triage::Source::kestrel) {
                if (found->confidence < Triage::confidenceFloor) {
                    fallbackRows_.push_back(row);
                    continue;
                }
                verdicts_.insert_or_assign(row->item.messageID, *found);
            }
            report(*row);
        }
    }

    void localFallback() {
        const Clock& clock = *t_.clock;
        const auto deadline = clock.uptime() + std::chrono::duration_cast<std::chrono::nanoseconds>(t_.localTimeBudget);
        std::optional<Ollama::Model> picked;
        if (t_.localModel)
            picked = beforeDeadline<Ollama::Model>(
                deadline, clock, [choose = t_.localModel] { return choose(); }, cancel_);
        if (!picked) {
            for (const WaitingRow* row : localRows_)
                if (!hasVerdict(*row) && t_.consent.covers(row->item.accountID))
                    skipReasons_.insert_or_assign(row->item.messageID, TriageSkipReason::noLocalModel);
            return;
        }

        std::vector<const WaitingRow*> uncached;
        for (const WaitingRow* row : localRows_) {
            auto stored = lookupQuietly(*t_.store, t_.localCacheKey(*row), row->item.accountID);
            if (stored && stored->source == Triage::Source::local && stored->model == picked->name) {
                verdicts_.insert_or_assign(row->item.messageID, *stored);
                report(*row);
            } else {
                uncached.push_back(row);
            }
        }

        const size_t attempts = std::min(uncached.size(), static_cast<size_t>(Triager::localBudget));
        for (size_t i = 0; i < attempts; ++i) {
            if (cancelled() || clock.uptime() >= deadline) break;
            const WaitingRow& row = *uncached[i];
            auto failed = [&] {
                if (!hasVerdict(row)) skipReasons_.insert_or_assign(row.item.messageID, TriageSkipReason::failed);
                report(row);
            };
            auto body = beforeDeadline<std::string>(
                deadline, clock,
                [read = t_.bodyReader, account = row.item.accountID, id = row.item.messageID] {
                    return read ? read(account, id) : std::nullopt;
                },
                cancel_);
            if (!body) {
                failed();
                continue;
            }
            if (cancelled()) break;
            double timeout =
                std::max(leastClassifierTimeout,
                         std::chrono::duration_cast<std::chrono::duration<double>>(deadline - clock.uptime()).count());
            auto verdict = beforeDeadline<Triage>(
                deadline, clock,
                [classify = t_.localClassifier, model = *picked, subject = row.subject, text = std::move(*body),
                 questions = t_.questions, timeout]() -> std::optional<Triage> {
                    try {
                        if (classify) return classify(model, subject, text, questions, timeout);
                    } catch (...) {
                    }
                    return std::nullopt;
                },
                cancel_);
            if (!verdict) {
                failed();
                continue;
            }
            if (cancelled()) break;
            verdicts_.insert_or_assign(row.item.messageID, *verdict);
            localDecisions_.push_back(
                {t_.localCacheKey(row), row.item.accountID, row.item.messageID, *verdict, std::nullopt});
            report(row);
        }
        for (size_t i = Triager::localBudget; i < uncached.size(); ++i)
            if (!hasVerdict(*uncached[i]))
                skipReasons_.insert_or_assign(uncached[i]->item.messageID, TriageSkipReason::overLocalBudget);
    }

    void finish() {
        if (cancelled()) return;
        for (const WaitingRow& row : rows_) report(row);
        if (cancelled() || localDecisions_.empty()) return;
        auto written = commit(localDecisions_);
        for (const auto& d : localDecisions_)
            if (!written.count(d.key)) verdicts_.erase(d.row);
    }

    std::vector<ThreadItem> result() const {
        std::vector<ThreadItem> items;
        items.reserve(rows_.size());
        for (const WaitingRow& row : rows_) items.push_back(item(row));
        auto rankOf = [](const ThreadItem& i) { return i.triage ? i.triage->rank() : unknownRank(); };
        std::stable_sort(items.begin(), items.end(), [&](const ThreadItem& a, const ThreadItem& b) {
            double ra = rankOf(a), rb = rankOf(b);
            if (ra != rb) return ra > rb;
            return a.date > b.date;
        });
        return items;
    }

    const Triager& t_;
    const std::vector<WaitingRow>& rows_;
    const Triager::Progress& progress_;
    CancelToken* cancel_;

    std::optional<TriageStore::WorkGeneration> generation_;
    bool notKept_ = false;
    std::map<int64_t, Triage> verdicts_;
    std::map<int64_t, TriageSkipReason> skipReasons_;
    // Rows meant for Kestrel when it could not be reached.
    std::set<int64_t> unreachableRows_;
    // The diagnostic lines written so far.
    std::set<std::string> written_;
    std::set<int64_t> reported_;
    int reportedCount_ = 0;
    std::vector<const WaitingRow*> pendingRows_, unsureRows_, remoteRows_, notCoveredRows_;
    std::vector<std::vector<const WaitingRow*>> batches_;
    std::vector<const WaitingRow*> fallbackRows_, unsentRows_, localRows_;
    std::vector<RowDecision> localDecisions_;
    // The next batch, claimed in the write that stored the last one's
    // verdicts, with the outcome of each claim.
    struct Preclaimed {
        PreparedBatch batch;
        std::vector<TriageStore::ClaimOutcome> outcomes;
    };
    std::optional<Preclaimed> preclaimed_;
};

}  // namespace TriagerRank_cpp
}  // namespace

std::vector<ThreadItem> Triager::rank(const std::vector<WaitingRow>& rows, const Progress& progress,
                                      CancelToken* cancel) const {
    return TriagerRank_cpp::Run(*this, rows, progress, cancel).run();
}

}  // namespace corvane
