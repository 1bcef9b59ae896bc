#pragma once
// The triage decision store shared by the server and the app.
//
// triage.json holds every verdict reached so far (under its verdict key), a log of
// the requests sent to Kestrel and short leases by which one process announces
// that it is asking Kestrel about one message. The lock file triage.json.lock
// beside it serialises every read and every read-modify-write of triage.json
// across processes with an exclusive flock, and its first 36 bytes hold the
// store's generation token: clear() writes a new one, and no write begun under an
// older token can land after it.
//
// A store object is short-lived (one per mailbox request). Objects share no
// state: two objects in one process coordinate exactly as two processes do,
// through the lock file. They share only what was read of a version of the
// file that had settled when it was read, which a fresh read would give
// again. Each object runs its operations one at a time; the lock is only held
// inside one synchronous step, never across a wait.
//
// Waiting for another holder's lock is bounded: a step gives up after lockWait,
// or as soon as the token set with cancelWaitsWith is cancelled, and fails with
// StoreError::lockBusy as any other failure of the store. Once a wait has given
// up, the object's later steps try the lock once without waiting, so that one
// stuck holder costs a caller one wait, not one per message.
//
// A writer that was killed between creating its temporary file and renaming it
// leaves that file behind; the next object that writes removes those that are
// older than staleTemporaryAge (it holds the lock, so none of them can still
// be in use).

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "CancelToken.hpp"
#include "Clock.hpp"
#include "Error.hpp"
#include "Mutex.hpp"
#include "Triage.hpp"

namespace corvane {

class TriageStore {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    // One stored verdict with the account its message belongs to.
    struct Entry {
        std::string accountID;
        Triage triage;
        bool operator==(const Entry&) const = default;
    };

    // The generation token a ranking run works under.
    struct WorkGeneration {
        std::string value;
        bool operator==(const WorkGeneration&) const = default;
    };

    // Proof that its holder took the lease on one message: the lease id, the claim
    // identity and the generation token the lease was taken under.
    struct AttemptClaim {
        std::string id;
        std::string identity;
        std::string generation;
        bool operator==(const AttemptClaim&) const = default;
    };

    // One verdict handed to commit(), with the claim it was obtained under (none
    // for a verdict obtained without a lease).
    struct BatchDecision {
        std::string key;
        std::string accountID;
        Triage triage;
        std::optional<AttemptClaim> claim;
    };

    // The requests recorded as sent to Kestrel.
    using Receipt = TriageReceipt;

    // Normal refusals of a claim or a write.
    class ClaimError : public Error {
    public:
        enum Kind { inProgress, alreadyDecided, cleared };
        explicit ClaimError(Kind kind) : kind_(kind) {}
        Kind kind() const { return kind_; }
        std::string description() const override;
        bool operator==(const ClaimError& other) const { return kind_ == other.kind_; }

    private:
        Kind kind_;
    };

    // Failures of the store itself (as opposed to POSIX errors, which come as
    // std::system_error).
    class StoreError : public Error {
    public:
        // notAFile, tooLarge: what lies at the store's path is not a regular
        // file, or is larger than maxFileBytes; it is never waited on or read.
        // notJSON, notDecisions: triage.json is not JSON, or JSON of another
        // shape than the decisions the store writes.
        enum Kind {
            cannotMigrate,
            unavailable,
            invalidGeneration,
            unencodable,
            lockBusy,
            notAFile,
            tooLarge,
            notJSON,
            notDecisions
        };
        explicit StoreError(Kind kind) : kind_(kind) {}
        Kind kind() const { return kind_; }
        std::string description() const override;

    private:
        Kind kind_;
    };

    static constexpr size_t capacity = 5000;
    static constexpr std::chrono::seconds claimLease{120};
    static constexpr std::chrono::milliseconds pollInterval{100};
    // The longest one step waits for the lock; a holder's steps take
    // milliseconds, so only a stuck or hostile holder reaches it.
    static constexpr std::chrono::seconds lockWait{10};
    // Temporary files of a write older than this are a dead writer's.
    static constexpr std::chrono::minutes staleTemporaryAge{10};
    // How long after its last change a version of triage.json has settled:
    // file times are coarse (a clock tick on most file systems, two seconds
    // on some), and only a replacement made within one tick of a read could
    // look unchanged to it (see readState).
    static constexpr std::chrono::seconds settleTime{5};
    // The largest triage.json read. The store writes at most capacity
    // verdicts, about 1.6 MB, and a log line of about 150 bytes for each
    // request sent to Kestrel: 8 MB holds the verdicts and some 40,000
    // requests. What reading a file builds is bounded by its size: the
    // decisions themselves, never a tree of the whole document.
    static constexpr size_t maxFileBytes = size_t{8} << 20;
    static constexpr std::string_view countDescriptionText =
        "Recorded Kestrel requests, including failures and low-confidence answers. A request may not have reached "
        "Kestrel.";

    // triage.json in the settings folder.
    static std::filesystem::path defaultPath();

    // What a verdict key ends with when the verdict was a low-confidence one.
    static constexpr std::string_view unsureSuffix = "#unsure";

    // The message part of a verdict key: "mid:" and the trimmed Message-ID header,
    // or "rowid:" and the row id when there is no usable header.
    static std::string key(const std::optional<std::string>& messageIDHeader, int64_t rowID);

    // The text naming one message of one account for leases: the account id, U+0000
    // and the key with one trailing "#unsure" removed.
    static std::string identity(std::string_view accountID, std::string_view key);

    // A store on that file; reads nothing. The clock gives the current time for
    // lease checks and the monotonic time for waits.
    explicit TriageStore(std::filesystem::path path, std::shared_ptr<Clock> clock = Clock::system());
    ~TriageStore();
    TriageStore(const TriageStore&) = delete;
    TriageStore& operator=(const TriageStore&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Waits for the lock end early, with lockBusy, once cancel is cancelled.
    // The caller keeps the token alive until it sets another (or none).
    void cancelWaitsWith(CancelToken* cancel) { lockCancel_.store(cancel); }
    std::filesystem::path lockPath() const;

    // Loading and re-reading. A file that cannot be read is judged once for
    // each version of it on disk, as a good one is read once: the object's
    // later steps see the same failure at the cost of a look at the file.
    void loadIfNeeded();
    bool isLoaded();
    // Why the decisions could not be read at this object's last try to load
    // them, in one sentence that names the file; none once they were read
    // (or before any try). Loads nothing itself.
    std::optional<std::string> problem();
    bool isCurrentGeneration();
    bool refreshFromDisk();
    // Writes the verdicts remembered in memory.
    void save();

    // The verdict stored under the key, of any account / of that account.
    std::optional<Triage> lookup(const std::string& key);
    std::optional<Triage> lookup(const std::string& key, const std::string& accountID);
    // The verdicts stored under many keys, each of its own account, answered
    // as lookups one after another would answer them, with the generation
    // checked and the file read again once for them all rather than once per
    // key. Never throws.
    struct KeyOfAccount {
        std::string key;
        std::string accountID;
    };
    std::vector<std::optional<Triage>> lookupAll(const std::vector<KeyOfAccount>& keys);

    // Remembers a verdict in memory only (save() writes it).
    void remember(const std::string& key, const std::string& accountID, const Triage& triage);
    bool remember(const std::string& key, const std::string& accountID, const Triage& triage,
                  const WorkGeneration& generation);
    bool remember(const std::string& key, const std::string& accountID, const Triage& triage,
                  const AttemptClaim& claim);

    std::optional<WorkGeneration> workGeneration();

    // Stores a batch in one rewrite; returns the keys whose verdicts were stored.
    std::set<std::string> commit(const std::vector<BatchDecision>& decisions,
                                 const std::optional<WorkGeneration>& generation);

    // Waits up to timeout for a verdict on a message another process holds a live
    // lease on; polls every 100 ms. None when cancelled or when nothing came.
    std::optional<Triage> waitForDecision(const std::string& key, const std::string& accountID,
                                          std::chrono::nanoseconds timeout, CancelToken* cancel = nullptr);

    // Claims a message before asking Kestrel about it: a 120 s lease and an attempt.
    AttemptClaim recordAttempt(const std::string& key, const std::string& accountID, TimePoint at);
    // Claims several messages in one rewrite, each as recordAttempt would
    // claim it alone, in order (a message named twice is refused the second
    // time, for its lease is then live). Refused ones take nothing; the file
    // is not written when every one is refused. Throws as recordAttempt does
    // for what concerns them all (a cleared store, a failed write).
    struct ClaimOutcome {
        std::optional<AttemptClaim> claim;
        std::optional<ClaimError::Kind> refusal;
    };
    std::vector<ClaimOutcome> recordAttempts(const std::vector<KeyOfAccount>& messages, TimePoint at);
    // A batch's verdicts stored as commit stores them, the claims its
    // requests gave up released as releaseAttempt releases them, then the
    // next batch's messages claimed as recordAttempts claims them, in one
    // rewrite: what a run whose batches follow one another writes between
    // two batches. Throws as commit would (a cleared store refuses it all).
    struct CommitAndClaims {
        std::set<std::string> stored;
        std::vector<ClaimOutcome> claims;
    };
    CommitAndClaims commitThenClaim(const std::vector<BatchDecision>& decisions,
                                    const std::optional<WorkGeneration>& generation,
                                    const std::vector<AttemptClaim>& givenUp, const std::vector<KeyOfAccount>& next,
                                    TimePoint at);
    bool isAttemptCurrent(const AttemptClaim& claim, TimePoint at);
    void releaseAttempt(const AttemptClaim& claim);
    // Releases several claims in one rewrite, each as releaseAttempt would.
    void releaseAttempts(const std::vector<AttemptClaim>& claims);

    void migrateLegacy(const std::string& oldKey, const std::string& newKey, const std::string& accountID);

    // Forgets everything: a new generation token, and triage.json deleted.
    void clear();

    // What was sent to Kestrel. Days are counted in the given time zone (an IANA
    // name; the user's own when empty).
    Receipt receipt(TimePoint now, const std::string& timeZone = {});

    // The stored content as it is in memory (for tests and diagnostics).
    std::map<std::string, Entry> entriesSnapshot();

private:
    struct Attempt {
        std::string key;
        std::string accountID;
        Timestamp at;
    };
    struct Lease {
        std::string id;
        Timestamp expiresAt;
    };
    struct State {
        std::map<std::string, Entry> entries;
        std::vector<Attempt> attempts;
        std::map<std::string, Lease> leases;
    };
    // What identifies one version of triage.json on disk.
    struct FileStamp {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = -1;
        long long modifiedNs = 0;
        long long changedNs = 0;
        bool operator==(const FileStamp&) const = default;
    };

    template <typename Body>
    auto withLock(Body&& body) REQUIRES(mutex_);
    std::string readGeneration(int fd) const;
    void writeGeneration(const std::string& generation, int fd) const;
    // The file's content. Reads reuse the last content, or the last failure,
    // while the file is unchanged (same device, inode, size and times). A read
    // for a rewrite (fresh) reuses the content only when the file had settled
    // when it was read (its last change came well before, by the file system's
    // own clock): a file replaced since then was changed later, so it cannot
    // look unchanged even where a reused inode and coarse file times could make
    // a newer one look like it. What was read of a settled file is shared with
    // the process's other store objects, which take it as their own read of
    // that version of the file: a request's new object does not read again a
    // file that has not changed since the last request.
    std::shared_ptr<const State> readState(bool fresh = false) REQUIRES(mutex_);
    // Keeps what was read of the file with that stamp (its content, or none and
    // the failure), read under the lock taken at lockTimeNs_.
    void keepRead(const FileStamp& stamp, std::shared_ptr<const State> state,
                  std::optional<StoreError::Kind> failure = std::nullopt) REQUIRES(mutex_);
    // Whether a file of that stamp had settled when it was read at knownAtNs.
    static bool settled(const FileStamp& stamp, long long knownAtNs);
    // Keeps fd, through which the file of that stamp was just read or
    // written under the lock, open in place of the one held before.
    void hold(int fd, const FileStamp& stamp) REQUIRES(mutex_);
    // Whether the file of that stamp is the one this object holds open.
    bool holds(const FileStamp& stamp) const REQUIRES(mutex_);
    struct SharedReads;
    static SharedReads& sharedReads();
    // Writes the state and keeps it as what the file now holds.
    void writeState(const std::shared_ptr<const State>& state) REQUIRES(mutex_);
    // The in-memory state becomes that content, shared with what was read or
    // written until it is changed, with the pending verdicts laid over it:
    // those whose claims stand, all of them, or none.
    enum class Pending { standing, all, none };
    void adoptState(std::shared_ptr<const State> state, Pending pending = Pending::standing) REQUIRES(mutex_);
    // The in-memory state to change: a copy of its own once it is shared.
    State& editState() REQUIRES(mutex_);
    State lockedWritePrologue(int fd) REQUIRES(mutex_);
    // The decisions laid over value as commit stores them (the store trimmed
    // to its capacity after them): the keys laid, and the claims they free.
    std::set<std::string> decideInto(State& value, const std::vector<BatchDecision>& decisions,
                                     const std::optional<WorkGeneration>& generation,
                                     std::set<std::string>& released) const REQUIRES(mutex_);
    // The claims laid over value as recordAttempts takes them: each one's
    // outcome, and the leases taken by identity.
    std::vector<ClaimOutcome> claimInto(State& value, const std::vector<KeyOfAccount>& messages, TimePoint at,
                                        std::map<std::string, std::string>& taken) const REQUIRES(mutex_);
    // The claims of the generation given released from value: the identities
    // whose lease went.
    static std::set<std::string> releaseInto(State& value, const std::vector<AttemptClaim>& claims,
                                             const std::string& generation);
    void layPending(State& state) const REQUIRES(mutex_);
    void layPendingUnconditionally(State& state) const REQUIRES(mutex_);
    static void trimToCapacity(State& state);
    void loadLocked() REQUIRES(mutex_);
    bool isCurrentGenerationLocked() REQUIRES(mutex_);
    bool refreshLocked() REQUIRES(mutex_);
    std::optional<Triage> lookupLocked(const std::string& key, const std::string* accountID) REQUIRES(mutex_);
    bool inProgressLocked(const std::string& key, const std::string& accountID) REQUIRES(mutex_);
    void changed() REQUIRES(mutex_) { ++version_; }

    static std::string encode(const State& state);
    // Throws StoreError notJSON or notDecisions.
    static State decode(std::string_view bytes);
    class Decoder;

    // Takes the lock on fd within lockWait; throws lockBusy when it cannot.
    void acquireLock(int fd) REQUIRES(mutex_);
    // Removes the temporary files that writers killed mid-write left behind.
    void removeStaleTemporaries() REQUIRES(mutex_);

    std::filesystem::path path_;
    std::shared_ptr<Clock> clock_;
    Mutex mutex_;
    std::atomic<CancelToken*> lockCancel_{nullptr};
    bool lockGaveUp_ GUARDED_BY(mutex_) = false;
    bool swept_ GUARDED_BY(mutex_) = false;

    // What lookups and the receipt see: the file's content as last read or
    // written, shared with the read (a full store is not copied for each
    // request), with this object's pending verdicts laid over it. ownState_
    // is the same state when it is this object's own to change.
    std::shared_ptr<const State> state_ GUARDED_BY(mutex_) = std::make_shared<const State>();
    std::shared_ptr<State> ownState_ GUARDED_BY(mutex_);
    std::map<std::string, Entry> pendingEntries_ GUARDED_BY(mutex_);
    std::map<std::string, std::string> pendingClaims_ GUARDED_BY(mutex_);
    std::map<std::string, std::string> ownedClaims_ GUARDED_BY(mutex_);
    bool loaded_ GUARDED_BY(mutex_) = false;
    std::string loadedGeneration_ GUARDED_BY(mutex_);
    bool requiresGenerationToken_ GUARDED_BY(mutex_) = false;

    // The last content read or written, so an unchanged file is not parsed again,
    // and which disk version state_ was last rebuilt from (with the version of the
    // in-memory fields then), so an unchanged refresh does nothing.
    std::optional<FileStamp> cachedStamp_ GUARDED_BY(mutex_);
    std::shared_ptr<const State> cachedState_ GUARDED_BY(mutex_);
    // What the file with cachedStamp_ was found to be when it could not be read.
    std::optional<StoreError::Kind> cachedFailure_ GUARDED_BY(mutex_);
    // When the cache was known to hold the file's content: the time of the
    // lock it was read under.
    long long cachedKnownAtNs_ GUARDED_BY(mutex_) = 0;
    // The version of triage.json this object last read or wrote under the
    // lock, kept open: while it is open, its inode cannot be given to another
    // file, and every write of the store puts a new file in place, so a file
    // at the path with its stamp is that very version, however soon after it
    // was made (a version not yet settled is otherwise read again).
    int heldFd_ GUARDED_BY(mutex_) = -1;
    std::optional<FileStamp> heldStamp_ GUARDED_BY(mutex_);
    // When the lock was last taken, by the file system's clock: the lock
    // file's change time, which taking the lock sets (nanoseconds).
    long long lockTimeNs_ GUARDED_BY(mutex_) = 0;
    // The sentence of the last failed load.
    std::optional<std::string> loadProblem_ GUARDED_BY(mutex_);
    std::shared_ptr<const State> stateBuiltFrom_ GUARDED_BY(mutex_);
    unsigned long long builtAtVersion_ GUARDED_BY(mutex_) = 0;
    unsigned long long version_ GUARDED_BY(mutex_) = 1;
};

}  // namespace corvane
