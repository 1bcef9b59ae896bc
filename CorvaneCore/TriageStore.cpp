/*
 * Keeps triage verdicts, the attempts made to get them and the leases on messages being decided in
 * one JSON file that several processes may share. A lock file beside it serialises them and
 * carries a generation token that changes when the store is cleared, so work begun before a clear
 * is refused afterwards. A write takes the object's mutex, then the file lock, compares the
 * generation, copies the current disk state, changes the copy, replaces the file by rename and
 * adopts the result in memory. Verdicts given to remember stay in memory as pending until save,
 * while commitThenClaim stores verdicts, gives up leases and takes new ones in a single write.
 * Reads are cached by file stamp, so an unchanged file is not parsed again.
 */
#include "TriageStore.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unicode/ucal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>

#include "AtomicFile.hpp"
#include "Config.hpp"
#include "Json.hpp"
#include "Text.hpp"

namespace corvane {

namespace {
namespace TriageStore_cpp {

// 32 hexadecimal digits and 4 hyphens. The generation token in the lock file and the end of a
// temporary file's name both have this length.
constexpr size_t tokenLength = 36;

// Takes the code as an argument instead of reading errno, so a caller can save it before a close
// or unlink that might overwrite it.
[[noreturn]] void throwPosix(int code, const std::string& what) {
    throw std::system_error(code, std::generic_category(), what);
}

// Brings a key and its unsure variant to the same base, which lets both share one claim identity.
// At most one suffix is removed, and a key without it comes back unchanged.
std::string withoutUnsure(std::string_view key) {
    if (text::endsWith(key, TriageStore::unsureSuffix)) key.remove_suffix(TriageStore::unsureSuffix.size());
    return std::string(key);
}

// The hyphenated 8-4-4-4-12 form, hexadecimal digits of either case.
bool isUUIDText(std::string_view s) {
    // With the length fixed, the hyphens fall at 8, 13, 18 and 23: digits fill 0 to 7, a hyphen
    // stands at 8, digits fill 9 to 12, and so on up to 35.
    if (s.size() != tokenLength) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        // The cast to unsigned char below is needed because isxdigit is undefined for a negative
        // char, which a byte above 127 can be.
        char c = s[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

// Widens whole seconds to the clock's finer unit, so that a stored expiry can be compared with the
// present moment.
TriageStore::TimePoint toTimePoint(Timestamp t) { return TriageStore::TimePoint(t.time_since_epoch()); }

// Rounds towards the past, so 12.9 s becomes 12 s. A lease counted from the result can end up to a
// second early but not late.
Timestamp wholeSeconds(TriageStore::TimePoint t) { return std::chrono::floor<std::chrono::seconds>(t); }

// NaN and the infinities have no JSON form. decideInto uses this to pass over a single bad
// verdict, while encode uses it to refuse the whole write.
bool isFiniteVerdict(const Triage& t) {
    return std::isfinite(t.needsReply) && std::isfinite(t.requiresAction) && std::isfinite(t.urgency) &&
           std::isfinite(t.confidence);
}

// Gives one comparable number for file stamps and the lock time. Nanoseconds since 1970 fit a
// signed 64-bit integer until the year 2262.
long long nanos(const timespec& ts) { return static_cast<long long>(ts.tv_sec) * 1'000'000'000LL + ts.tv_nsec; }

// How many decision files a process keeps what it read of (one, normally).
constexpr size_t sharedFiles = 4;

// The sentence of a failed load: the store's own, or the system's reason
// behind what it could not open or read, which names the file.
std::string problemOf(const std::exception* failure) {
    // dynamic_cast on a null pointer gives null, so a null failure, passed when the exception is
    // not a std::exception, falls through to the general sentence at the end.
    if (const auto* own = dynamic_cast<const Error*>(failure)) return own->description();
    // what() joins the text given to throwPosix with the system's message, typically as "cannot
    // open <path>: Permission denied", and the sentence is built around that.
    if (dynamic_cast<const std::system_error*>(failure))
        return std::string("The triage decisions could not be read: ") + failure->what() + ".";
    return TriageStore::StoreError(TriageStore::StoreError::unavailable).description();
}

// Closes a descriptor and releases its flock when the locked step ends.
struct LockHolder {
    // Owned from the moment the lock is taken. The explicit unlock matters because a flock belongs
    // to the open file description: if a forked child shared it, closing this descriptor alone
    // would leave the lock held.
    int fd;
    ~LockHolder() {
        ::flock(fd, LOCK_UN);
        ::close(fd);
    }
};

// Closes a descriptor when the step that read through it ends.
struct Closing {
    // A value of -1 means the descriptor has been handed on. readState sets it so when hold takes
    // the file over, and the destructor then leaves it open.
    int fd;
    ~Closing() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace TriageStore_cpp
}  // namespace

std::string TriageStore::ClaimError::description() const {
    switch (kind_) {
        case inProgress:
            return "Another request is deciding this message.";
        case alreadyDecided:
            return "This message already has a verdict.";
        case cleared:
            return "The triage decisions were cleared meanwhile.";
    }
    // Reached only for a kind the switch does not list. As the switch has no default, a compiler
    // warning can point out a new kind that was given no sentence.
    return "The triage store refused the claim.";
}

std::string TriageStore::StoreError::description() const {
    switch (kind_) {
        case cannotMigrate:
            return "The stored verdict cannot be moved to the new key.";
        case unavailable:
            return "The triage decisions could not be read.";
        case invalidGeneration:
            return "The triage lock file holds an invalid generation.";
        case unencodable:
            return "The triage decisions could not be encoded.";
        case lockBusy:
            return "The triage decisions stayed locked by another program, so they were not read or written this time.";
        case notAFile:
            return "The triage decisions could not be read: triage.json is not a regular file.";
        case tooLarge:
            // Shifting by 20 divides by 1,048,576, so a bound of 8,388,608 bytes would read as 8
            // MB. A fraction is dropped.
            return "The triage decisions could not be read: triage.json is larger than " +
                   std::to_string(maxFileBytes >> 20) + " MB.";
        case notJSON:
            return "The triage decisions could not be read: triage.json is not valid JSON.";
        case notDecisions:
            return "The triage decisions could not be read: triage.json holds something other than triage "
                   "decisions.";
    }
    return "The triage store failed.";
}

std::filesystem::path TriageStore::defaultPath() { return Config::directory() / "triage.json"; }

// Prefers the Message-ID header and falls back to the row number when the header is absent or
// blank. Without the blank check, all messages with an empty header would share the key "mid:". A
// header " x1 " gives "mid:x1", and a blank one on row 42 gives "rowid:42".
std::string TriageStore::key(const std::optional<std::string>& messageIDHeader, int64_t rowID) {
    if (messageIDHeader) {
        std::string trimmed = text::trimBlanksAndLineEnds(*messageIDHeader);
        if (!trimmed.empty()) return "mid:" + trimmed;
    }
    return "rowid:" + std::to_string(rowID);
}

// Names the pair of account and message under which a lease is kept. The zero character stops two
// pairs from running together: without it, account "ab" with key "c" and account "a" with key "bc"
// would both give "abc". Dropping the unsure suffix means a message has one lease whichever key
// its verdict ends up under.
std::string TriageStore::identity(std::string_view accountID, std::string_view key) {
    std::string out(accountID);
    out.push_back('\0');
    out += TriageStore_cpp::withoutUnsure(key);
    return out;
}

// A null clock stands for the system clock. The file is not read here but on the first loadLocked,
// which can be tried again after a failure.
TriageStore::TriageStore(std::filesystem::path path, std::shared_ptr<Clock> clock)
    : path_(std::move(path)), clock_(clock ? std::move(clock) : Clock::system()) {}

// Closes the file version kept open by hold. Nothing is written, so pending verdicts that no save
// has stored are lost with the object.
TriageStore::~TriageStore() {
    if (heldFd_ >= 0) ::close(heldFd_);
}

// The lock needs a file of its own because triage.json is replaced by rename. A lock on the old
// file would not exclude a process that opens the new one.
std::filesystem::path TriageStore::lockPath() const { return std::filesystem::path(path_.string() + ".lock"); }

// MARK: - Files and lock

void TriageStore::acquireLock(int fd) {
    // One attempt that does not block: true when the lock was taken, false when another holder has
    // it. Any other error throws, and an interrupted call is repeated.
    auto held = [&] {
        while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR) continue;
            if (errno == EWOULDBLOCK) return false;
            TriageStore_cpp::throwPosix(errno, "cannot lock " + lockPath().string());
        }
        return true;
    };
    if (held()) {
        // Getting the lock at the first try ends the impatient state, so the next contention may
        // wait the full time again.
        lockGaveUp_ = false;
        return;
    }
    // Another holder: a short wait, polled (a blocked flock could not be
    // interrupted), on the store's clock, and given up after lockWait, on
    // cancellation, or at once after an earlier wait gave up.
    if (!lockGaveUp_) {
        const auto deadline = clock_->uptime() + std::chrono::nanoseconds(lockWait);
        // The pause doubles up to a ceiling: 1, 2, 4, 8, 16 and 32 ms, then 50 ms. A short hold is
        // noticed quickly and a long one costs few wake-ups.
        auto pause = std::chrono::nanoseconds(std::chrono::milliseconds(1));
        while (clock_->uptime() < deadline) {
            // Loaded again in each round, so a token set or withdrawn during the wait is noticed.
            CancelToken* cancel = lockCancel_.load();
            if (cancel && cancel->isCancelled()) break;
            // The pause is cut to the time left so that the wait does not run past the deadline. A
            // sleep that reports false ends the wait early.
            if (!clock_->sleepFor(std::min(pause, deadline - clock_->uptime()), cancel)) break;
            if (held()) return;
            pause = std::min<std::chrono::nanoseconds>(pause * 2, std::chrono::milliseconds(50));
        }
        CancelToken* cancel = lockCancel_.load();
        // A cancelled wait says nothing about the holder, so it does not set the flag. Once set, a
        // busy lock is refused after one try: a hundred operations against a stuck holder then
        // cost one wait, not a hundred.
        if (!(cancel && cancel->isCancelled())) lockGaveUp_ = true;
    }
    throw StoreError(StoreError::lockBusy);
}

// Runs body with the file lock held and returns its result; the lock is released on return and on
// a throw. Calls must not be nested. Each opens its own descriptor, and flock treats two
// descriptors of one process as separate holders, so an inner call would wait for the outer one
// and end in lockBusy. The caller holds mutex_, which also covers lockTimeNs_.
template <typename Body>
auto TriageStore::withLock(Body&& body) {
    auto dir = path_.parent_path();
    // The settings folder, which the lock and the decisions are kept in.
    if (!dir.empty()) files::createPrivateDirectory(dir);
    auto lock = lockPath();
    // Close-on-exec: a child started meanwhile must never hold the lock.
    int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) TriageStore_cpp::throwPosix(errno, "cannot open " + lock.string());
    // The mode given to open applies only when the file is created and is narrowed by the umask.
    // This sets it on an existing lock file too.
    if (::fchmod(fd, 0600) != 0) {
        // Saved first, because close may change errno.
        int code = errno;
        ::close(fd);
        TriageStore_cpp::throwPosix(code, "cannot set permissions of " + lock.string());
    }
    // No LockHolder owns the descriptor yet, so a failed wait has to close it here or it would
    // leak.
    try {
        acquireLock(fd);
    } catch (...) {
        ::close(fd);
        throw;
    }
    TriageStore_cpp::LockHolder holder{fd};
    // Setting the mode stamped the lock file with the file system's own time,
    // a moment before the lock was held; without it, nothing read now counts
    // as settled.
    struct stat st {};
    lockTimeNs_ = ::fstat(fd, &st) == 0 ? TriageStore_cpp::nanos(st.st_ctim) : 0;
    return body(fd);
}

// Returns the token in the lock file, or an empty string when the file is empty, which is how it
// stands until a first clear. That empty string is a valid generation and is compared like any
// other. Reading by offset leaves the file position alone, and bytes past the first 36 are not
// looked at.
std::string TriageStore::readGeneration(int fd) const {
    char buf[TriageStore_cpp::tokenLength];
    size_t got = 0;
    while (got < TriageStore_cpp::tokenLength) {
        ssize_t n = ::pread(fd, buf + got, TriageStore_cpp::tokenLength - got, static_cast<off_t>(got));
        if (n < 0) {
            if (errno == EINTR) continue;
            TriageStore_cpp::throwPosix(errno, "cannot read " + lockPath().string());
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    if (got == 0) return {};
    std::string_view text(buf, got);
    // A short or malformed token is an error and not "no token". Taking it for an empty generation
    // could let work from before a clear be accepted.
    if (got != TriageStore_cpp::tokenLength || !TriageStore_cpp::isUUIDText(text))
        throw StoreError(StoreError::invalidGeneration);
    return std::string(text);
}

// Overwrites the token in place. Replacing the lock file by rename would leave other processes
// locking a file that no longer has the name. As tokens have one length, nothing of an old one
// remains and no truncation is needed.
void TriageStore::writeGeneration(const std::string& generation, int fd) const {
    if (generation.size() != TriageStore_cpp::tokenLength) throw StoreError(StoreError::invalidGeneration);
    size_t done = 0;
    while (done < TriageStore_cpp::tokenLength) {
        ssize_t n =
            ::pwrite(fd, generation.data() + done, TriageStore_cpp::tokenLength - done, static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            TriageStore_cpp::throwPosix(errno, "cannot write " + lockPath().string());
        }
        // A write that accepts nothing would repeat without end, so it is turned into an
        // input/output error.
        if (n == 0) TriageStore_cpp::throwPosix(EIO, "cannot write " + lockPath().string());
        done += static_cast<size_t>(n);
    }
    // The token must reach the disk before clear goes on to delete the decisions.
    if (::fsync(fd) != 0) TriageStore_cpp::throwPosix(errno, "cannot flush " + lockPath().string());
}

// Tells whether a stamp is old enough to be relied on by itself. Two quick writes can get the same
// times on a file system with coarse clocks, so the last change must lie more than settleTime
// before the lock was taken. With a margin of 2 s, a change at 100 s is unsettled when known at
// 101 s or at exactly 102 s, and settled at 103 s.
bool TriageStore::settled(const FileStamp& stamp, long long knownAtNs) {
    return stamp.changedNs + std::chrono::nanoseconds(settleTime).count() < knownAtNs;
}

// Takes ownership of fd and closes the one held before. While the file stays open its inode number
// cannot be given to another file, so a file renamed into its place must show a different stamp.
void TriageStore::hold(int fd, const FileStamp& stamp) {
    if (heldFd_ >= 0) ::close(heldFd_);
    heldFd_ = fd;
    heldStamp_ = stamp;
}

// True while the open descriptor pins exactly this version, which lets readState rely on a stamp
// that has not settled yet.
bool TriageStore::holds(const FileStamp& stamp) const { return heldFd_ >= 0 && heldStamp_ == stamp; }

// What was read of each settled decision file, by path: its stamp, and its
// content or what made it unreadable.
struct TriageStore::SharedReads {
    // Holds either a state or a failure, not both. The state is const, so several store objects
    // can point to the same one without copying.
    struct Read {
        FileStamp stamp;
        std::shared_ptr<const State> state;
        std::optional<StoreError::Kind> failure;
        // The lock time at which this content was known to be current. It travels with the read,
        // so an object that adopts it judges settling by that moment.
        long long knownAtNs = 0;
    };
    // Taken last, after an object's mutex_ and the file lock, and nothing here takes either of
    // those while holding it. Keeping that order avoids a deadlock between objects.
    Mutex mutex;
    std::map<std::filesystem::path, Read> files GUARDED_BY(mutex);
    std::vector<std::filesystem::path> order GUARDED_BY(mutex);  // least recently read first
};

TriageStore::SharedReads& TriageStore::sharedReads() {
    // Because it is not destroyed, a store that is still used while static objects are torn down
    // finds it intact.
    static auto* reads = new SharedReads;  // kept to the process's end
    return *reads;
}

// Returns what the file holds, from the cache when the stamp matches and by parsing otherwise. It
// must run inside withLock, since keepRead depends on the lock time. Callers about to write back
// what they read pass fresh, which sets a stricter test for using the cache. A missing file is an
// empty store, while an unreadable one throws a StoreError.
std::shared_ptr<const TriageStore::State> TriageStore::readState(bool fresh) {
    // Read as every file from outside is: a pipe, a device or a folder in its
    // place is refused without waiting on it, and a file past the bound is
    // never read; either is a store that cannot be read, as a damaged one is.
    int fd = -1;
    struct stat st {};
    switch (files::openRegular(path_, maxFileBytes, fd, st)) {
        case files::Found::missing: {
            FileStamp missing;
            // No real file has a negative size, so this stamp cannot equal that of an existing
            // file. While the file stays missing, the same empty state object is returned, which
            // lets refreshLocked see that nothing changed.
            missing.size = -2;
            if (!(cachedStamp_ == missing) || !cachedState_) keepRead(missing, std::make_shared<const State>());
            return cachedState_;
        }
        case files::Found::notAFile:
            throw StoreError(StoreError::notAFile);
        case files::Found::tooLarge:
            throw StoreError(StoreError::tooLarge);
        case files::Found::file:
            break;
    }
    TriageStore_cpp::Closing closing{fd};
    // The change time is included because a program can set the modification time back but not, by
    // the same call, the change time.
    FileStamp stamp{st.st_dev, st.st_ino, st.st_size, TriageStore_cpp::nanos(st.st_mtim),
                    TriageStore_cpp::nanos(st.st_ctim)};
    if (!(cachedStamp_ == stamp)) {
        // Another object of this process may have read this very version.
        auto& shared = sharedReads();
        MutexLock sharing(shared.mutex);
        if (auto it = shared.files.find(path_); it != shared.files.end() && it->second.stamp == stamp) {
            cachedStamp_ = stamp;
            cachedState_ = it->second.state;
            cachedFailure_ = it->second.failure;
            // The time of the original read is adopted too. The current lock time would make a
            // stamp look more settled than it was when the content was read.
            cachedKnownAtNs_ = it->second.knownAtNs;
        }
    }
    if (cachedStamp_ == stamp) {
        // A damaged file is judged once, as a good one is read once.
        if (cachedFailure_) throw StoreError(*cachedFailure_);
        // A reader may use the cache on an equal stamp alone. A writer also needs the stamp to be
        // settled or its file held open, because writing back a stale copy would erase what
        // another process stored in between.
        if (cachedState_ && (!fresh || settled(stamp, cachedKnownAtNs_) || holds(stamp))) return cachedState_;
    }
    std::string bytes;
    // The bound is passed again for the read itself, since the file can grow after its size was
    // checked.
    if (files::readOpened(fd, path_, maxFileBytes, bytes) != files::Found::file) throw StoreError(StoreError::tooLarge);
    std::shared_ptr<const State> state;
    try {
        state = std::make_shared<const State>(decode(bytes));
    } catch (const StoreError& failure) {
        // Only a judgement on the content is remembered. A failure of the read itself passes
        // through without being cached, so the next call tries the file again.
        keepRead(stamp, nullptr, failure.kind());
        throw;
    }
    keepRead(stamp, state);
    // The descriptor moves to hold, and the -1 left behind keeps Closing from closing it as well.
    hold(std::exchange(closing.fd, -1), stamp);
    return state;
}

// Makes this version the object's cached read and, when it is settled, offers it to the other
// stores of the process. A call gives either a state or a failure.
void TriageStore::keepRead(const FileStamp& stamp, std::shared_ptr<const State> state,
                           std::optional<StoreError::Kind> failure) {
    // The lock is held: what the file holds now is what it held when the
    // lock was taken, and a later change is made after that.
    cachedStamp_ = stamp;
    cachedState_ = std::move(state);
    cachedFailure_ = failure;
    cachedKnownAtNs_ = lockTimeNs_;
    // An unsettled version stays with this object, since others do not hold its file open and
    // could mistake a later write for it. The stamp of a missing file, with its negative size, is
    // not shared either.
    if (!settled(stamp, cachedKnownAtNs_) || stamp.size < 0) return;
    auto& shared = sharedReads();
    MutexLock sharing(shared.mutex);
    // Erasing and appending moves the path to the recent end. With paths A, B, C and D, reading A
    // gives B, C, D, A; a fifth path E then pushes out B, from the list and the map together.
    std::erase(shared.order, path_);
    shared.order.push_back(path_);
    shared.files.insert_or_assign(path_, SharedReads::Read{stamp, cachedState_, failure, cachedKnownAtNs_});
    if (shared.order.size() > TriageStore_cpp::sharedFiles) {
        shared.files.erase(shared.order.front());
        shared.order.erase(shared.order.begin());
    }
}

// Deletes temporary files left by a process that ended between creating one and renaming it. This
// is housekeeping: a failure here is ignored and the write goes on.
void TriageStore::removeStaleTemporaries() {
    if (swept_) return;
    // Set before the work, so one object sweeps the folder at most once, even if the listing
    // fails.
    swept_ = true;
    auto dir = path_.parent_path();
    if (dir.empty()) dir = ".";
    // For triage.json the prefix "triage.json.tmp." has 16 characters, so a matching name has 16 +
    // 36 = 52.
    const std::string prefix = path_.filename().string() + ".tmp.";
    const auto now = clock_->now();
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Only names this store makes: the prefix and a UUID.
        if (name.size() != prefix.size() + TriageStore_cpp::tokenLength ||
            name.compare(0, prefix.size(), prefix) != 0 ||
            !TriageStore_cpp::isUUIDText(std::string_view(name).substr(prefix.size())))
            continue;
        struct stat st {};
        // lstat does not follow links, so a symbolic link with a matching name is not a regular
        // file and is left alone.
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        const auto modified =
            std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
        // A file dated in the future has a negative age and is kept.
        if (now - modified > staleTemporaryAge) ::unlink(it->path().c_str());
    }
}

// Writes a complete new file beside the old one and renames it into place, so a reader finds
// either the old content or the new, not a mixture. A step that fails before the rename leaves the
// old file as it was. The file lock must be held.
void TriageStore::writeState(const std::shared_ptr<const State>& state) {
    std::string bytes = encode(*state);  // throws before anything touches the disk
    // The lock is held: no live writer has a temporary file open now.
    removeStaleTemporaries();
    auto dir = path_.parent_path();
    auto temp =
        (dir.empty() ? std::filesystem::path(".") : dir) / (path_.filename().string() + ".tmp." + text::randomUUID());
    // O_EXCL refuses a name that already exists. The temporary lies in the target's folder because
    // a rename cannot cross file systems.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) TriageStore_cpp::throwPosix(errno, "cannot create " + temp.string());
    // Cleans up and throws, so control does not come back to the line that called it. The code
    // arrives by value, which keeps it from being changed by close or unlink.
    auto fail = [&](int code, const std::string& what) {
        ::close(fd);
        ::unlink(temp.c_str());
        TriageStore_cpp::throwPosix(code, what);
    };
    if (::fchmod(fd, 0600) != 0) fail(errno, "cannot set permissions of " + temp.string());
    // write may take only part of the buffer: if 4,096 of 5,000 bytes are accepted, the next round
    // starts at 4,096 with 904 left.
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno, "cannot write " + temp.string());
        }
        if (n == 0) fail(EIO, "cannot write " + temp.string());
        done += static_cast<size_t>(n);
    }
    // Flushed before the rename. In the other order, a crash could leave the final name on a file
    // whose content had not reached the disk.
    if (::fsync(fd) != 0) fail(errno, "cannot flush " + temp.string());
    if (::rename(temp.c_str(), path_.c_str()) != 0) fail(errno, "cannot replace " + path_.string());
    // The written content is what the file now holds: remember it so that the
    // next read of an unchanged file needs no parsing.
    struct stat st {};
    // The stamp is read after the rename, because many file systems update the change time when a
    // file is renamed. An earlier stamp would not match what the next read sees.
    if (::fstat(fd, &st) == 0) {
        const FileStamp stamp{st.st_dev, st.st_ino, st.st_size, TriageStore_cpp::nanos(st.st_mtim),
                              TriageStore_cpp::nanos(st.st_ctim)};
        keepRead(stamp, state);
        hold(fd, stamp);
    } else {
        ::close(fd);
        // Without a stamp the written content cannot be recognised later, so the cache is dropped
        // and the next read parses the file.
        cachedStamp_.reset();
        cachedState_.reset();
        cachedFailure_.reset();
    }
}

// MARK: - Encoding

std::string TriageStore::encode(const State& state) {
    // One number that JSON cannot hold would make the whole file unreadable.
    for (const auto& [key, entry] : state.entries)
        if (!TriageStore_cpp::isFiniteVerdict(entry.triage)) throw StoreError(StoreError::unencodable);
    // Written straight, as the JSON writer would write the tree of it (keys
    // sorted, the maps' own order): a full store is rewritten at each batch
    // of a run, and building its tree first took most of the time.
    std::string out;
    // Only an estimate to avoid repeated growth: 1,000 entries alone reserve 360,064 bytes. Longer
    // text still fits, as the string grows when needed.
    out.reserve(64 + 160 * state.attempts.size() + 360 * state.entries.size() + 160 * state.leases.size());
    auto date = [&out](Timestamp t) { json::appendQuoted(out, text::iso8601(t)); };
    out += "{\"attempts\":[";
    const char* separator = "";
    for (const auto& a : state.attempts) {
        // The exchange gives an empty string the first time and a comma from then on, so no comma
        // leads or trails. The separator is reset before each of the other two collections.
        out += std::exchange(separator, ",");
        out += "{\"accountID\":";
        json::appendQuoted(out, a.accountID);
        out += ",\"at\":";
        date(a.at);
        out += ",\"key\":";
        json::appendQuoted(out, a.key);
        out += '}';
    }
    out += "],\"entries\":{";
    separator = "";
    for (const auto& [key, entry] : state.entries) {
        out += std::exchange(separator, ",");
        json::appendQuoted(out, key);
        out += ":{\"accountID\":";
        json::appendQuoted(out, entry.accountID);
        out += ",\"triage\":";
        entry.triage.appendJson(out);
        out += '}';
    }
    out += "},\"leases\":{";
    separator = "";
    for (const auto& [identity, lease] : state.leases) {
        out += std::exchange(separator, ",");
        // An identity has a zero character between account and key, which JSON text may hold only
        // in escaped form. It therefore goes through appendQuoted and is not added raw.
        json::appendQuoted(out, identity);
        out += ":{\"expiresAt\":";
        date(lease.expiresAt);
        out += ",\"id\":";
        json::appendQuoted(out, lease.id);
        out += '}';
    }
    out += "}}";
    return out;
}

namespace {
namespace TriageStore_cpp {

// A missing or wrongly typed member throws json::DecodeError, which the Decoder turns into a
// refusal of the whole file.
TriageStore::Entry decodeEntry(const json::Json& value) {
    json::requireObject(value, "entry");
    auto accountID = json::requireString(value, "accountID");
    const json::Json* triage = json::member(value, "triage");
    if (!triage) throw json::DecodeError("missing key triage");
    return TriageStore::Entry{std::move(accountID), Triage::fromJson(*triage)};
}

// One record of the file (an entry, an attempt or a lease) built from the
// parser's events as a small tree, to be read by the record's own reader. A
// record is a handful of values; one of more than maxValues is not a record
// the store wrote, and is refused before it grows.
class SmallValue {
public:
    // Containers count as well as scalars: {"accountID":"a","at":"t","key":"k"} makes four values.
    // The 64th value is still accepted and the 65th is refused.
    static constexpr size_t maxValues = 64;

    bool scalar(json::Json value) { return place(std::move(value)) != nullptr; }
    // Places an empty container and makes it the innermost one, so the values that follow go into
    // it until close.
    bool open(bool object) {
        json::Json* made = place(object ? json::Json::object() : json::Json::array());
        if (!made) return false;
        open_.push_back(made);
        return true;
    }
    // Needs an open container. The parser guarantees that by reporting an end only after the
    // matching start.
    void close() { open_.pop_back(); }
    void key(std::string key) { key_ = std::move(key); }
    // True after the outermost container closes, and at once for a record that is a bare scalar,
    // since that opens nothing.
    bool complete() const { return values_ > 0 && open_.empty(); }
    // The record, and a fresh start for the next.
    json::Json take() {
        // Resetting the count is enough for a fresh start: a complete record has no open
        // containers, and the next first value overwrites root_.
        values_ = 0;
        return std::move(root_);
    }

private:
    // Puts a value where the parser's position says it belongs and returns its address, or null
    // past the limit. With nothing open, the value becomes the root.
    json::Json* place(json::Json value) {
        if (++values_ > maxValues) return nullptr;
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        // Only the innermost open container grows, so the pointers to those
        // around it stay valid.
        json::Json& parent = *open_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        // A member given twice uses the same slot, so its last value counts.
        json::Json& slot = parent[key_];
        slot = std::move(value);
        return &slot;
    }

    json::Json root_;
    // The path from the root to the innermost open container. These point into root_, so root_
    // must not be moved or replaced while any are open.
    std::vector<json::Json*> open_;
    std::string key_;
    size_t values_ = 0;
};

}  // namespace TriageStore_cpp
}  // namespace

// Reads triage.json in one pass over its text, building the decisions and
// nothing else: no tree of the whole document, so what a damaged or foreign
// file makes the reader build is bounded by the records it holds, and a file
// of another shape is refused at its first value out of place. Keys the store
// does not know are passed over. In its earlier form (the top level is the
// entries object itself), every top-level value is an entry.
class TriageStore::Decoder final : public nlohmann::json_sax<json::Json> {
public:
    explicit Decoder(bool earlierForm) : earlierForm_(earlierForm) {}

    // Separates a syntax error from a refusal by this reader, as sax_parse returns false for both.
    bool brokenText() const { return brokenText_; }
    // Meaningful only after sax_parse has returned true. After a refusal the state holds just the
    // records read up to that point.
    State take() { return std::move(state_); }

    bool null() override { return scalar(nullptr); }
    bool boolean(bool value) override { return scalar(value); }
    bool number_integer(number_integer_t value) override { return scalar(value); }
    bool number_unsigned(number_unsigned_t value) override { return scalar(value); }
    bool number_float(number_float_t value, const string_t&) override { return scalar(value); }
    bool string(string_t& value) override { return scalar(std::move(value)); }
    // JSON text has no binary values; the parser interface requires the method all the same.
    bool binary(binary_t&) override { return refuse(); }
    bool start_object(std::size_t) override { return open(true); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& key) override {
        // A key belongs to the record being built, to a value passed over, or to the structure
        // around the records. The order of these tests matters, as the first two can contain names
        // such as "entries" that mean nothing there.
        if (building_) {
            record_.key(std::move(key));
            return true;
        }
        if (skipping_ > 0) return true;
        if (at_ == At::top && !earlierForm_) {
            expect_ = key == "entries"    ? Expect::entries
                      : key == "attempts" ? Expect::attempts
                      : key == "leases"   ? Expect::leases
                                          : Expect::skip;
            return true;
        }
        // An entry's verdict key, a lease's claim identity, or (earlier form)
        // a verdict key at the top.
        recordKey_ = std::move(key);
        // The next value, whatever its type, is taken as the record for this key. If it is not an
        // object, the record's reader refuses it.
        expect_ = Expect::record;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        brokenText_ = true;
        return false;
    }

private:
    // Where the parser is: before the document, in the top-level object, in
    // one of the three collections, or past the document.
    enum class At { start, top, entries, attempts, leases, end };
    // What the next value is to the reader.
    enum class Expect { none, entries, attempts, leases, skip, record };

    // The text is JSON so far, but not of the store's shape.
    static bool refuse() { return false; }

    // Handles a value that is not a container: inside a record it is added, inside a skipped value
    // it is dropped, and elsewhere the last key decides. The expectation is used up by the
    // exchange, so a key governs one value.
    bool scalar(json::Json value) {
        if (building_) return record_.scalar(std::move(value)) ? finishRecordIfComplete() : refuse();
        if (skipping_ > 0) return true;
        const Expect expected = std::exchange(expect_, Expect::none);
        switch (expected) {
            case Expect::skip:
                return true;
            case Expect::attempts:
            case Expect::leases:
                // null counts as absent
                if (!value.is_null()) return refuse();
                // Clearing keeps the rule that the last value of a repeated key counts: a "leases"
                // object followed by "leases": null leaves no leases.
                if (expected == Expect::attempts)
                    state_.attempts.clear();
                else
                    state_.leases.clear();
                return true;
            // Unlike the other two collections, entries cannot be null or any other scalar,
            // because its presence marks the full form.
            case Expect::entries:
                return refuse();
            case Expect::record:
                break;
            // A value that follows no key is acceptable only as an element of the attempts array.
            // A document that is a single scalar ends here too.
            case Expect::none:
                if (at_ != At::attempts) return refuse();
                break;
        }
        // As the first value of a record this cannot exceed the limit, so the result needs no
        // check. The record is complete at once and building_ is not set.
        record_.scalar(std::move(value));
        return finishRecordIfComplete();
    }

    // The counterpart of scalar for objects and arrays. It either goes deeper into a record or a
    // skipped value, enters a collection, or starts a new record.
    bool open(bool object) {
        if (building_) return record_.open(object) || refuse();
        if (skipping_ > 0) {
            ++skipping_;
            return true;
        }
        const Expect expected = std::exchange(expect_, Expect::none);
        switch (expected) {
            case Expect::skip:
                // Counts the containers open inside the skipped value. For "x": [{"y": 1}] the
                // depth goes 1, 2, 1, 0, and normal reading resumes at 0.
                skipping_ = 1;
                return true;
            case Expect::entries:
                if (!object) return refuse();
                // A key given twice counts once, with its last value.
                state_.entries.clear();
                // Remembered for the end of the document, where the full form is refused if no
                // entries object was met.
                sawEntries_ = true;
                at_ = At::entries;
                return true;
            case Expect::attempts:
                if (object) return refuse();
                state_.attempts.clear();
                at_ = At::attempts;
                return true;
            case Expect::leases:
                if (!object) return refuse();
                state_.leases.clear();
                at_ = At::leases;
                return true;
            case Expect::record:
                break;
            case Expect::none:
                // The first container is the document itself, which must be an object in both
                // forms.
                if (at_ == At::start) {
                    if (!object) return refuse();
                    at_ = At::top;
                    return true;
                }
                if (at_ != At::attempts) return refuse();
                break;
        }
        // From here on, events go to record_ until its outermost container closes.
        building_ = true;
        return record_.open(object) || refuse();
    }

    // Ends the innermost thing open, tested in the same order as in open: a record, a skipped
    // value, a collection, then the document.
    bool close() {
        if (building_) {
            record_.close();
            return finishRecordIfComplete();
        }
        if (skipping_ > 0) {
            --skipping_;
            return true;
        }
        switch (at_) {
            case At::entries:
            case At::attempts:
            case At::leases:
                at_ = At::top;
                return true;
            case At::top:
                at_ = At::end;
                // The full form needs an entries object, while the earlier form has no required
                // member. An empty object {} is therefore refused in the first pass and read as an
                // empty store in the second.
                return earlierForm_ || sawEntries_ || refuse();
            case At::start:
            case At::end:
                break;
        }
        return refuse();
    }

    // Does nothing until the record is whole. It then turns the small tree into an entry, an
    // attempt or a lease, depending on the collection the parser is in, and adds it to the state.
    bool finishRecordIfComplete() {
        if (!record_.complete()) return true;
        building_ = false;
        const json::Json value = record_.take();
        try {
            switch (at_) {
                // Records occur at the top level only in the earlier form; in the full form a
                // top-level key leads to a collection or to a skipped value.
                case At::top:
                case At::entries:
                    state_.entries.insert_or_assign(recordKey_, TriageStore_cpp::decodeEntry(value));
                    return true;
                case At::attempts:
                    json::requireObject(value, "attempt");
                    state_.attempts.push_back(Attempt{json::requireString(value, "key"),
                                                      json::requireString(value, "accountID"),
                                                      json::requireDate(value, "at")});
                    return true;
                case At::leases:
                    json::requireObject(value, "lease");
                    state_.leases.insert_or_assign(
                        recordKey_, Lease{json::requireString(value, "id"), json::requireDate(value, "expiresAt")});
                    return true;
                case At::start:
                case At::end:
                    break;
            }
        } catch (const json::DecodeError&) {
        }
        // One bad record refuses the file as a whole. If it were merely dropped, the next write
        // would replace the file without it.
        return refuse();
    }

    const bool earlierForm_;
    State state_;
    At at_ = At::start;
    // Set by a key and used up by the value that follows it.
    Expect expect_ = Expect::none;
    bool sawEntries_ = false;
    int skipping_ = 0;  // depth inside a value passed over
    bool building_ = false;
    TriageStore_cpp::SmallValue record_;
    // The map key for the record being read. Attempts are array elements, so they have none and
    // carry their key inside.
    std::string recordKey_;
    bool brokenText_ = false;
};

// Tries the two forms in turn and returns the decisions, or throws a StoreError that tells broken
// text apart from JSON of another kind.
TriageStore::State TriageStore::decode(std::string_view bytes) {
    // The full form first; a text of another shape may still be the earlier
    // form. A text that is not JSON is neither.
    for (const bool earlierForm : {false, true}) {
        // A new decoder for each pass, so records collected before a refusal do not leak into the
        // second attempt.
        Decoder decoder(earlierForm);
        // In an earlier-form file the first pass skips each unknown top-level key and refuses at
        // the end for want of entries; the second pass then reads those members as entries.
        if (json::Json::sax_parse(bytes.data(), bytes.data() + bytes.size(), &decoder)) return decoder.take();
        if (decoder.brokenText()) throw StoreError(StoreError::notJSON);
    }
    // Both refused a value out of place, perhaps before the text breaks off:
    // say which it is (a pass that builds nothing).
    const bool valid = json::Json::accept(bytes.data(), bytes.data() + bytes.size());
    throw StoreError(valid ? StoreError::notDecisions : StoreError::notJSON);
}

// MARK: - Building blocks

TriageStore::State TriageStore::lockedWritePrologue(int fd) {
    // The common start of writes that depend on a loaded store. Without a successful load there is
    // no generation to compare. A differing token means another process cleared the store, and
    // writing then would bring deleted decisions back.
    if (!loaded_) throw StoreError(StoreError::unavailable);
    if (readGeneration(fd) != loadedGeneration_) throw ClaimError(ClaimError::cleared);
    // Returns a copy of the disk content without pending verdicts. The caller may change it
    // freely, since the cached state it came from may be shared.
    return *readState(/*fresh=*/true);
}

// Lays unsaved verdicts over a state read from disk, leaving out those whose claim has lost its
// lease. A verdict with no claim is laid as it is.
void TriageStore::layPending(State& state) const {
    for (const auto& [key, entry] : pendingEntries_) {
        auto id = identity(entry.accountID, key);
        const std::string* claim = nullptr;
        // The claim the verdict was remembered with comes first. Failing that, a claim this object
        // holds on the same message applies.
        if (auto it = pendingClaims_.find(key); it != pendingClaims_.end())
            claim = &it->second;
        else if (auto owned = ownedClaims_.find(id); owned != ownedClaims_.end())
            claim = &owned->second;
        if (claim) {
            // A missing lease, or one with another id, means the claim was released, used or taken
            // over, so what the file holds for that key stands. Expiry is not tested here, only
            // the id.
            auto lease = state.leases.find(id);
            if (lease == state.leases.end() || lease->second.id != *claim) continue;
        }
        state.entries.insert_or_assign(key, entry);
    }
}

// Checks no leases. It is used where the write concerned something other than verdicts, so that
// unsaved ones stay visible to lookups.
void TriageStore::layPendingUnconditionally(State& state) const {
    for (const auto& [key, entry] : pendingEntries_) state.entries.insert_or_assign(key, entry);
}

void TriageStore::adoptState(std::shared_ptr<const State> state, Pending pending) {
    state_ = std::move(state);
    // Dropping the private copy makes the next editState copy the newly adopted state and not go
    // on changing the old one.
    ownState_.reset();
    // With nothing to lay, state_ stays the very object that was read or written, and no copy is
    // made.
    if (pendingEntries_.empty() || pending == Pending::none) return;
    if (pending == Pending::all)
        layPendingUnconditionally(editState());
    else
        layPending(editState());
}

// Copies the state at the first change after adoptState and returns the same copy from then on.
// Changing state_ directly would alter a snapshot that the read cache and other stores may share.
TriageStore::State& TriageStore::editState() {
    if (!ownState_) {
        ownState_ = std::make_shared<State>(*state_);
        state_ = ownState_;
    }
    return *ownState_;
}

// Removes the oldest verdicts when there are more than capacity. With a capacity of 3 and decision
// times 5, 1, 4, 2 and 3, the excess is 2 and the entries of times 1 and 2 go. Which of several
// entries from the same second goes is not defined.
void TriageStore::trimToCapacity(State& state) {
    if (state.entries.size() <= capacity) return;
    std::vector<std::pair<Timestamp, const std::string*>> order;
    order.reserve(state.entries.size());
    for (const auto& [key, entry] : state.entries)
        order.emplace_back(std::chrono::floor<std::chrono::seconds>(entry.triage.decidedAt), &key);
    // At least 1 because of the early return, so excess - 1 below cannot wrap around. nth_element
    // only gathers the oldest at the front, which is cheaper than a full sort.
    size_t excess = state.entries.size() - capacity;
    std::nth_element(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(excess - 1), order.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // The keys are copied first because order points at strings inside the map, and erasing an
    // entry destroys the string it points to.
    std::vector<std::string> doomed;
    doomed.reserve(excess);
    for (size_t i = 0; i < excess; ++i) doomed.push_back(*order[i].second);
    for (const auto& key : doomed) state.entries.erase(key);
}

// MARK: - Loading and re-reading

void TriageStore::loadIfNeeded() {
    MutexLock guard(mutex_);
    loadLocked();
}

// Reads the file once for this object. A failure is recorded for problem() and does not throw;
// loaded_ stays false, so the next call tries again. The caller holds mutex_.
void TriageStore::loadLocked() {
    if (loaded_) return;
    std::string generation;
    std::shared_ptr<const State> snapshot;
    try {
        withLock([&](int fd) REQUIRES(mutex_) {
            generation = readGeneration(fd);
            snapshot = readState();
        });
    } catch (const std::exception& failure) {
        loadProblem_ = TriageStore_cpp::problemOf(&failure);
        return;
    } catch (...) {
        loadProblem_ = TriageStore_cpp::problemOf(nullptr);
        return;
    }
    loadProblem_.reset();
    // Token and content were read under one lock, so they belong together. Later steps compare
    // this token with the one on disk.
    loadedGeneration_ = generation;
    adoptState(snapshot);
    loaded_ = true;
    changed();
    // Recorded after changed(), so that refreshLocked compares against the version that includes
    // this load.
    stateBuiltFrom_ = snapshot;
    builtAtVersion_ = version_;
}

bool TriageStore::isLoaded() {
    MutexLock guard(mutex_);
    return loaded_;
}

// Speaks only of the load: once that has succeeded, a later refresh that fails is not reported
// here.
std::optional<std::string> TriageStore::problem() {
    MutexLock guard(mutex_);
    if (loaded_) return std::nullopt;
    return loadProblem_;
}

bool TriageStore::isCurrentGeneration() {
    MutexLock guard(mutex_);
    return isCurrentGenerationLocked();
}

// Any failure, a busy lock included, counts as not current. Callers then give no verdict, which is
// the cautious answer when a clear cannot be ruled out.
bool TriageStore::isCurrentGenerationLocked() {
    try {
        return withLock([&](int fd) REQUIRES(mutex_) { return readGeneration(fd) == loadedGeneration_; });
    } catch (...) {
        return false;
    }
}

bool TriageStore::refreshFromDisk() {
    MutexLock guard(mutex_);
    return refreshLocked();
}

// Brings memory up to date with the file and lays the pending verdicts over it again. It returns
// false, leaving memory as it was, when the store is not loaded, was cleared elsewhere or cannot
// be read.
bool TriageStore::refreshLocked() {
    if (!loaded_) return false;
    std::shared_ptr<const State> snapshot;
    try {
        snapshot = withLock([&](int fd) REQUIRES(mutex_) {
            if (readGeneration(fd) != loadedGeneration_) throw ClaimError(ClaimError::cleared);
            return readState();
        });
    } catch (...) {
        return false;
    }
    // The same disk content and nothing changed in memory since state_ was built
    // from it: state_ is already what this refresh would make.
    if (snapshot == stateBuiltFrom_ && version_ == builtAtVersion_) return true;
    adoptState(snapshot);
    changed();
    stateBuiltFrom_ = snapshot;
    builtAtVersion_ = version_;
    return true;
}

// Writes the pending verdicts on top of a fresh copy of the file, so what other processes stored
// meanwhile is kept. It throws when the store could not be loaded, was cleared elsewhere or cannot
// be written.
void TriageStore::save() {
    MutexLock guard(mutex_);
    loadLocked();
    withLock([&](int fd) REQUIRES(mutex_) {
        State value = lockedWritePrologue(fd);
        for (const auto& [key, entry] : pendingEntries_) {
            auto id = identity(entry.accountID, key);
            std::optional<std::string> claim;
            if (auto it = pendingClaims_.find(key); it != pendingClaims_.end())
                claim = it->second;
            else if (auto owned = ownedClaims_.find(id); owned != ownedClaims_.end())
                claim = owned->second;
            // A verdict made under a claim is stored only while the lease still has that claim's
            // id, and storing it uses the lease up. Otherwise another holder may be deciding the
            // message, and this verdict is passed over.
            if (claim) {
                auto lease = value.leases.find(id);
                if (lease == value.leases.end() || lease->second.id != *claim) continue;
                value.leases.erase(lease);
                ownedClaims_.erase(id);
                changed();
            }
            value.entries.insert_or_assign(key, entry);
        }
        trimToCapacity(value);
        auto written = std::make_shared<const State>(std::move(value));
        writeState(written);
        // Emptied after writeState has returned, so a failed write keeps the verdicts for another
        // save. Those passed over for a lost lease are dropped here as well.
        pendingEntries_.clear();
        pendingClaims_.clear();
        adoptState(written, Pending::none);
        loaded_ = true;
        changed();
    });
}

// MARK: - Lookups and remembering

std::optional<Triage> TriageStore::lookup(const std::string& key) {
    MutexLock guard(mutex_);
    return lookupLocked(key, nullptr);
}

std::optional<Triage> TriageStore::lookup(const std::string& key, const std::string& accountID) {
    MutexLock guard(mutex_);
    return lookupLocked(key, &accountID);
}

// Finds a verdict in memory, refreshing once from disk on a miss. A null accountID accepts any
// account. The generation on disk is compared first, so a verdict that another process has cleared
// is not returned.
std::optional<Triage> TriageStore::lookupLocked(const std::string& key, const std::string* accountID) {
    loadLocked();
    if (!loaded_) return std::nullopt;
    if (!isCurrentGenerationLocked()) return std::nullopt;
    // Looks the key up anew each time, because a refresh replaces state_ and would leave an
    // earlier pointer dangling. An entry of another account counts as a miss.
    auto answers = [&]() REQUIRES(mutex_) -> const Entry* {
        auto it = state_->entries.find(key);
        if (it == state_->entries.end()) return nullptr;
        if (accountID && it->second.accountID != *accountID) return nullptr;
        return &it->second;
    };
    // Another process may have stored the verdict since this object read the file.
    if (!answers()) refreshLocked();
    if (const Entry* entry = answers()) return entry->triage;
    return std::nullopt;
}

// Answers in the order of keys, with an empty result for a miss. The whole list costs one
// generation check and at most one refresh, where single lookups would take the file lock for each
// key.
std::vector<std::optional<Triage>> TriageStore::lookupAll(const std::vector<KeyOfAccount>& keys) {
    MutexLock guard(mutex_);
    std::vector<std::optional<Triage>> found(keys.size());
    loadLocked();
    if (!loaded_ || !isCurrentGenerationLocked()) return found;
    auto answer = [&](size_t i) REQUIRES(mutex_) {
        auto it = state_->entries.find(keys[i].key);
        if (it != state_->entries.end() && it->second.accountID == keys[i].accountID) found[i] = it->second.triage;
        return found[i].has_value();
    };
    bool missed = false;
    // answer(i) stands first so that it runs for every key. Written as missed || !answer(i), the
    // loop would stop looking after the first miss.
    for (size_t i = 0; i < keys.size(); ++i) missed = !answer(i) || missed;
    // Another process may have stored verdicts since this object read the file.
    if (missed && refreshLocked()) {
        for (size_t i = 0; i < keys.size(); ++i) {
            if (!found[i]) answer(i);
        }
    }
    return found;
}

// Keeps a verdict in memory and marks it for the next save. As it carries no proof of when the
// work began, it is silently ignored once this object has cleared the store.
void TriageStore::remember(const std::string& key, const std::string& accountID, const Triage& triage) {
    MutexLock guard(mutex_);
    loadLocked();
    if (requiresGenerationToken_ || !loaded_ || !isCurrentGenerationLocked()) return;
    Entry entry{accountID, triage};
    editState().entries.insert_or_assign(key, entry);
    pendingEntries_.insert_or_assign(key, std::move(entry));
    // This verdict replaces an earlier pending one for the key, so the claim of that one must not
    // decide whether this one is saved.
    pendingClaims_.erase(key);
    changed();
}

// Accepts a verdict only if the store has not been cleared since the caller took its generation,
// both as this object knows it and as the lock file says. Returns whether it was kept, and writes
// nothing.
bool TriageStore::remember(const std::string& key, const std::string& accountID, const Triage& triage,
                           const WorkGeneration& generation) {
    MutexLock guard(mutex_);
    if (!loaded_ || generation.value != loadedGeneration_) return false;
    try {
        bool current = withLock([&](int fd) REQUIRES(mutex_) { return readGeneration(fd) == generation.value; });
        if (!current) return false;
    } catch (...) {
        return false;
    }
    Entry entry{accountID, triage};
    editState().entries.insert_or_assign(key, entry);
    pendingEntries_.insert_or_assign(key, std::move(entry));
    pendingClaims_.erase(key);
    changed();
    return true;
}

// As above, but for work done under a claim: the lease on disk must also have the claim's id and
// not have expired. The lease itself stays in the file until the verdict is saved.
bool TriageStore::remember(const std::string& key, const std::string& accountID, const Triage& triage,
                           const AttemptClaim& claim) {
    MutexLock guard(mutex_);
    if (!loaded_ || claim.generation != loadedGeneration_ || claim.identity != identity(accountID, key)) return false;
    try {
        bool stands = withLock([&](int fd) REQUIRES(mutex_) {
            if (readGeneration(fd) != claim.generation) return false;
            auto snapshot = readState();
            auto lease = snapshot->leases.find(claim.identity);
            return lease != snapshot->leases.end() && lease->second.id == claim.id &&
                   TriageStore_cpp::toTimePoint(lease->second.expiresAt) > clock_->now();
        });
        if (!stands) return false;
    } catch (...) {
        return false;
    }
    Entry entry{accountID, triage};
    editState().entries.insert_or_assign(key, entry);
    pendingEntries_.insert_or_assign(key, std::move(entry));
    // Kept with the verdict so that save and layPending can test the same lease again, as it may
    // be lost in the meantime.
    pendingClaims_.insert_or_assign(key, claim.id);
    changed();
    return true;
}

// Taken before work begins and handed back with its verdict. A clear in between changes the token,
// and the verdict is then refused.
std::optional<TriageStore::WorkGeneration> TriageStore::workGeneration() {
    MutexLock guard(mutex_);
    loadLocked();
    if (!loaded_ || !isCurrentGenerationLocked()) return std::nullopt;
    return WorkGeneration{loadedGeneration_};
}

// Returns a full copy, pending verdicts included, that can be used without the mutex. It neither
// loads nor refreshes.
std::map<std::string, TriageStore::Entry> TriageStore::entriesSnapshot() {
    MutexLock guard(mutex_);
    return state_->entries;
}

// MARK: - Commits

std::set<std::string> TriageStore::decideInto(State& value, const std::vector<BatchDecision>& decisions,
                                              const std::optional<WorkGeneration>& generation,
                                              std::set<std::string>& released) const {
    // Only the caller's copy changes, so nothing is final until it is written. A decision that is
    // refused is passed over without an error and is missing from the returned set.
    std::set<std::string> committed;
    const auto now = clock_->now();
    for (const auto& d : decisions) {
        // A verdict with a number that JSON cannot hold is never stored: it
        // would make the file unreadable for every process.
        if (!TriageStore_cpp::isFiniteVerdict(d.triage)) continue;
        // A decision needs one of two proofs: a claim whose lease stands, or else the generation
        // its work began in. With neither it is refused.
        if (!d.claim) {
            if (!generation || generation->value != loadedGeneration_) continue;
        } else {
            const AttemptClaim& claim = *d.claim;
            if (claim.generation != loadedGeneration_) continue;
            if (claim.identity != identity(d.accountID, d.key)) continue;
            auto lease = value.leases.find(claim.identity);
            if (lease == value.leases.end() || lease->second.id != claim.id ||
                !(TriageStore_cpp::toTimePoint(lease->second.expiresAt) > now))
                continue;
            // Storing the verdict uses the lease up. A second decision in the batch with the same
            // claim therefore finds no lease and is refused.
            value.leases.erase(lease);
            released.insert(claim.identity);
        }
        value.entries.insert_or_assign(d.key, Entry{d.accountID, d.triage});
        committed.insert(d.key);
    }
    if (!committed.empty()) trimToCapacity(value);
    return committed;
}

// Removes the leases the claims still hold and returns their identities. Attempts stay, so a
// request that was given up still counts in the receipt.
std::set<std::string> TriageStore::releaseInto(State& value, const std::vector<AttemptClaim>& claims,
                                               const std::string& generation) {
    std::set<std::string> released;
    for (const auto& claim : claims) {
        if (claim.generation != generation) continue;
        auto lease = value.leases.find(claim.identity);
        // The id must match because an expired lease may have been taken over. Without the test, a
        // late release would free the new holder's lease.
        if (lease == value.leases.end() || lease->second.id != claim.id) continue;
        value.leases.erase(lease);
        released.insert(claim.identity);
    }
    return released;
}

std::set<std::string> TriageStore::commit(const std::vector<BatchDecision>& decisions,
                                          const std::optional<WorkGeneration>& generation) {
    return commitThenClaim(decisions, generation, {}, {}, clock_->now()).stored;
}

// Stores verdicts, frees given-up leases and takes new ones under one lock and with one write. The
// order matters: a message decided in this call is refused as already decided, and one given up in
// it can be claimed again at once.
TriageStore::CommitAndClaims TriageStore::commitThenClaim(const std::vector<BatchDecision>& decisions,
                                                          const std::optional<WorkGeneration>& generation,
                                                          const std::vector<AttemptClaim>& givenUp,
                                                          const std::vector<KeyOfAccount>& next, TimePoint at) {
    MutexLock guard(mutex_);
    loadLocked();
    // Nothing to do, so the file lock is not taken.
    if (decisions.empty() && givenUp.empty() && next.empty()) return {};
    return withLock([&](int fd) REQUIRES(mutex_) {
        State value = lockedWritePrologue(fd);
        CommitAndClaims done;
        std::set<std::string> released;
        const std::set<std::string> committed = decideInto(value, decisions, generation, released);
        const std::set<std::string> gone = releaseInto(value, givenUp, loadedGeneration_);
        released.insert(gone.begin(), gone.end());
        std::map<std::string, std::string> taken;
        done.claims = claimInto(value, next, at, taken);
        // Nothing in the copy changed, so the file is not rewritten. The refusals in done.claims
        // still reach the caller.
        if (committed.empty() && gone.empty() && taken.empty()) return done;
        auto written = std::make_shared<const State>(std::move(value));
        writeState(written);
        // Changed after the write has succeeded; if it throws, the object still knows the claims
        // it had.
        for (const auto& id : released) ownedClaims_.erase(id);
        for (auto& [id, leaseID] : taken) ownedClaims_.insert_or_assign(id, std::move(leaseID));
        // Trimming may have removed a verdict committed a moment ago if it was among the oldest,
        // so stored reports what the written state really holds.
        for (const auto& key : committed)
            if (written->entries.count(key)) done.stored.insert(key);
        // Verdicts written: what is in memory is built from the file as a
        // refresh would build it. Claims alone lay every pending verdict.
        adoptState(written, committed.empty() ? Pending::all : Pending::standing);
        changed();
        if (!committed.empty()) {
            stateBuiltFrom_ = written;
            builtAtVersion_ = version_;
        }
        return done;
    });
}

// MARK: - Waiting

bool TriageStore::inProgressLocked(const std::string& key, const std::string& accountID) {
    // True while an unexpired lease covers the message, whoever holds it. A failure or a changed
    // generation gives false, which ends a wait instead of prolonging it.
    try {
        return withLock([&](int fd) REQUIRES(mutex_) {
            if (readGeneration(fd) != loadedGeneration_) return false;
            auto snapshot = readState();
            auto lease = snapshot->leases.find(identity(accountID, key));
            return lease != snapshot->leases.end() &&
                   TriageStore_cpp::toTimePoint(lease->second.expiresAt) > clock_->now();
        });
    } catch (...) {
        return false;
    }
}

// Polls until a verdict appears, nobody is deciding the message any more, the timeout passes or
// the caller cancels. The time limit is tested after a look, so a zero timeout still looks once
// unless it was cancelled beforehand.
std::optional<Triage> TriageStore::waitForDecision(const std::string& key, const std::string& accountID,
                                                   std::chrono::nanoseconds timeout, CancelToken* cancel) {
    std::chrono::nanoseconds deadline;
    {
        MutexLock guard(mutex_);
        loadLocked();
        // Set after the load, so time spent waiting there for the file lock does not shorten the
        // wait.
        deadline = clock_->uptime() + timeout;
    }
    // A verdict may be stored under the unsure variant of the key; it is accepted when the plain
    // key has none.
    const std::string unsureKey = key + std::string(unsureSuffix);
    while (true) {
        if (cancel && cancel->isCancelled()) return std::nullopt;
        {
            // One poll is one step of this object; the sleep below lets other
            // operations of the object run.
            MutexLock guard(mutex_);
            auto look = [&]() REQUIRES(mutex_) -> std::optional<Triage> {
                if (auto found = lookupLocked(key, &accountID)) return found;
                return lookupLocked(unsureKey, &accountID);
            };
            if (auto found = look()) return found;
            // The holder may have stored its verdict just before giving up its lease.
            if (!inProgressLocked(key, accountID)) return look();
        }
        if (clock_->uptime() >= deadline) return std::nullopt;
        if (!clock_->sleepFor(pollInterval, cancel)) return std::nullopt;
    }
}

// MARK: - Claims

TriageStore::AttemptClaim TriageStore::recordAttempt(const std::string& key, const std::string& accountID,
                                                     TimePoint at) {
    // recordAttempts gives one outcome for each message, so front() exists here. A refusal becomes
    // an exception, and otherwise the claim is set.
    auto outcome = recordAttempts({KeyOfAccount{key, accountID}}, at).front();
    if (outcome.refusal) throw ClaimError(*outcome.refusal);
    return *outcome.claim;
}

std::vector<TriageStore::ClaimOutcome> TriageStore::recordAttempts(const std::vector<KeyOfAccount>& messages,
                                                                   TimePoint at) {
    return commitThenClaim({}, std::nullopt, {}, messages, at).claims;
}

std::vector<TriageStore::ClaimOutcome> TriageStore::claimInto(State& value, const std::vector<KeyOfAccount>& messages,
                                                              TimePoint at,
                                                              std::map<std::string, std::string>& taken) const {
    // Outcomes follow the order of messages, one for each. A message listed twice finds the lease
    // made by its first occurrence and is refused as in progress.
    std::vector<ClaimOutcome> outcomes;
    outcomes.reserve(messages.size());
    for (const auto& message : messages) {
        const std::string& key = message.key;
        const std::string& accountID = message.accountID;
        auto decided = [&](const std::string& k) {
            auto it = value.entries.find(k);
            return it != value.entries.end() && it->second.accountID == accountID;
        };
        // A verdict under either key settles the message, but only for the account it belongs to.
        if (decided(key) || decided(key + std::string(unsureSuffix))) {
            outcomes.push_back({std::nullopt, ClaimError::alreadyDecided});
            continue;
        }
        auto id = identity(accountID, key);
        if (auto lease = value.leases.find(id);
            lease != value.leases.end() && TriageStore_cpp::toTimePoint(lease->second.expiresAt) > at) {
            outcomes.push_back({std::nullopt, ClaimError::inProgress});
            continue;
        }
        // A lease that has run out does not block and is overwritten. The new id makes the former
        // holder's claim stale, so its late verdict or release has no effect.
        std::string leaseID = text::randomUUID();
        // With a claimLease of 60 s, a claim made at 100.8 s expires at 160 s: the start is
        // rounded down because the file keeps whole seconds.
        value.leases.insert_or_assign(id, Lease{leaseID, TriageStore_cpp::wholeSeconds(at) + claimLease});
        // Recorded together with the lease, before any answer exists, so the receipt counts the
        // attempt even if it fails.
        value.attempts.push_back(Attempt{key, accountID, TriageStore_cpp::wholeSeconds(at)});
        taken.insert_or_assign(id, leaseID);
        outcomes.push_back({AttemptClaim{leaseID, id, loadedGeneration_}, std::nullopt});
    }
    return outcomes;
}

// Compares with the generation in the claim, so this object need not have loaded the store. A
// failure to read counts as not current.
bool TriageStore::isAttemptCurrent(const AttemptClaim& claim, TimePoint at) {
    MutexLock guard(mutex_);
    try {
        return withLock([&](int fd) REQUIRES(mutex_) {
            if (readGeneration(fd) != claim.generation) return false;
            auto snapshot = readState();
            auto lease = snapshot->leases.find(claim.identity);
            return lease != snapshot->leases.end() && lease->second.id == claim.id &&
                   TriageStore_cpp::toTimePoint(lease->second.expiresAt) > at;
        });
    } catch (...) {
        return false;
    }
}

void TriageStore::releaseAttempt(const AttemptClaim& claim) { releaseAttempts({claim}); }

void TriageStore::releaseAttempts(const std::vector<AttemptClaim>& claims) {
    MutexLock guard(mutex_);
    if (claims.empty()) return;
    withLock([&](int fd) REQUIRES(mutex_) {
        // Read from the lock file and not from loadedGeneration_, so leases can be given up by an
        // object that has not loaded. Claims from before a clear do not match and are passed over.
        const std::string generation = readGeneration(fd);
        State value = *readState(/*fresh=*/true);
        const std::set<std::string> released = releaseInto(value, claims, generation);
        if (released.empty()) return;
        auto written = std::make_shared<const State>(std::move(value));
        writeState(written);
        for (const auto& id : released) ownedClaims_.erase(id);
        adoptState(written, Pending::all);
        changed();
    });
}

// Moves a verdict to a new key along with its attempts and lease. If the attempts stayed behind,
// receipt would not connect them with the verdict and would count a Kestrel request twice.
void TriageStore::migrateLegacy(const std::string& oldKey, const std::string& newKey, const std::string& accountID) {
    MutexLock guard(mutex_);
    loadLocked();
    withLock([&](int fd) REQUIRES(mutex_) {
        State value = lockedWritePrologue(fd);
        auto old = value.entries.find(oldKey);
        // Refused when there is nothing to move, when the entry belongs to another account, or
        // when the new key is taken, since moving would overwrite that verdict.
        if (old == value.entries.end() || old->second.accountID != accountID || value.entries.count(newKey))
            throw StoreError(StoreError::cannotMigrate);
        Entry moved = std::move(old->second);
        value.entries.erase(old);
        value.entries.emplace(newKey, std::move(moved));
        std::string oldBase = TriageStore_cpp::withoutUnsure(oldKey);
        std::string newBase = TriageStore_cpp::withoutUnsure(newKey);
        std::string oldUnsure = oldBase + std::string(unsureSuffix);
        // Attempts may be recorded under the plain or the unsure key; each keeps its form under
        // the new base.
        for (auto& attempt : value.attempts) {
            if (attempt.accountID != accountID) continue;
            if (attempt.key == oldBase)
                attempt.key = newBase;
            else if (attempt.key == oldUnsure)
                attempt.key = newBase + std::string(unsureSuffix);
        }
        auto oldIdentity = identity(accountID, oldBase);
        auto newIdentity = identity(accountID, newBase);
        // The identities are equal when only the unsure suffix differs between the keys. The lease
        // then already has the right name and stays.
        if (auto lease = value.leases.find(oldIdentity); lease != value.leases.end() && oldIdentity != newIdentity) {
            Lease l = lease->second;
            value.leases.erase(lease);
            value.leases.insert_or_assign(newIdentity, std::move(l));
        }
        auto written = std::make_shared<const State>(std::move(value));
        writeState(written);
        // A pending verdict under the old key would otherwise be laid over the adopted state and
        // bring that key back.
        pendingEntries_.erase(oldKey);
        pendingClaims_.erase(oldKey);
        // The claim this object holds follows the lease, so a later save looks for it under the
        // new identity.
        if (auto owned = ownedClaims_.find(oldIdentity); owned != ownedClaims_.end() && oldIdentity != newIdentity) {
            std::string leaseID = owned->second;
            ownedClaims_.erase(owned);
            ownedClaims_.insert_or_assign(newIdentity, std::move(leaseID));
        }
        adoptState(written, Pending::all);
        loaded_ = true;
        changed();
    });
}

// Deletes the decisions and starts a new generation. It does not load first, so it also works on a
// store whose content cannot be read. If the locked step throws, the memory of this object stays
// unchanged.
void TriageStore::clear() {
    MutexLock guard(mutex_);
    std::string generation = text::randomUUID();
    withLock([&](int fd) REQUIRES(mutex_) {
        // Written before the deletion, so objects that loaded earlier are refused from here on,
        // even if deleting the file fails.
        writeGeneration(generation, fd);
        // Whatever lies in the file's place goes (a link itself, not what it
        // leads to), an empty folder too; a folder that holds anything is
        // not ours to empty.
        if (::unlink(path_.c_str()) == 0 || errno == ENOENT) return;
        int code = errno;
        // Systems differ in the error unlink gives for a folder, so the type is looked up instead
        // of judged from errno.
        struct stat st {};
        if (::lstat(path_.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            if (::rmdir(path_.c_str()) == 0 || errno == ENOENT) return;
            code = errno;
        }
        TriageStore_cpp::throwPosix(code, "cannot delete " + path_.string());
    });
    adoptState(std::make_shared<const State>(), Pending::none);
    pendingEntries_.clear();
    pendingClaims_.clear();
    ownedClaims_.clear();
    loadedGeneration_ = generation;
    // A verdict whose work began before the clear may still arrive. From now on only the forms of
    // remember that carry a generation or a claim are accepted, as those can be recognised as
    // outdated.
    requiresGenerationToken_ = true;
    loaded_ = true;
    loadProblem_.reset();
    cachedStamp_.reset();
    cachedState_.reset();
    cachedFailure_.reset();
    stateBuiltFrom_.reset();
    changed();
}

// MARK: - Receipt

namespace {
namespace TriageStore_cpp {

// The first instant of the day that holds now, in the time zone named (the
// user's own when empty).
TriageStore::TimePoint startOfDay(TriageStore::TimePoint now, const std::string& timeZone) {
    using namespace std::chrono;
    auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count();
    // ICU functions do nothing once status holds an error, so one test after the whole sequence is
    // enough.
    UErrorCode status = U_ZERO_ERROR;
    const std::u16string zone = text::toUTF16(timeZone);
    // No zone named: the user's own; the calendar of the user's locale, Gregorian.
    UCalendar* calendar = ucal_open(timeZone.empty() ? nullptr : zone.data(), static_cast<int32_t>(zone.size()),
                                    nullptr, UCAL_GREGORIAN, &status);
    if (U_SUCCESS(status)) {
        ucal_setMillis(calendar, static_cast<UDate>(ms), &status);
        // The extended year needs no era beside it, unlike the plain year field.
        int32_t year = ucal_get(calendar, UCAL_EXTENDED_YEAR, &status);
        int32_t month = ucal_get(calendar, UCAL_MONTH, &status);
        int32_t day = ucal_get(calendar, UCAL_DATE, &status);
        // Removes the time of day along with everything else, so setting year, month and day alone
        // means midnight in that zone.
        ucal_clear(calendar);
        ucal_set(calendar, UCAL_EXTENDED_YEAR, year);
        ucal_set(calendar, UCAL_MONTH, month);
        ucal_set(calendar, UCAL_DATE, day);
        // A midnight that a clock change skips starts the day at the first
        // moment after the change.
        ucal_setAttribute(calendar, UCAL_SKIPPED_WALL_TIME, UCAL_WALLTIME_NEXT_VALID);
        // If clocks jump from 00:00 to 01:00 on this day, the result is 01:00, the first moment
        // that exists.
        UDate start = ucal_getMillis(calendar, &status);
        ucal_close(calendar);
        if (U_SUCCESS(status)) return TriageStore::TimePoint(milliseconds(static_cast<long long>(start)));
    } else if (calendar) {
        ucal_close(calendar);
    }
    // Without a usable calendar, the day starts at midnight UTC.
    return floor<days>(now);
}

}  // namespace TriageStore_cpp
}  // namespace

// Counts the requests recorded as sent, from the file with this object's pending verdicts on top.
// A read that fails does not throw; its reason goes into problem.
TriageStore::Receipt TriageStore::receipt(TimePoint now, const std::string& timeZone) {
    MutexLock guard(mutex_);
    loadLocked();
    std::optional<std::string> problem;
    try {
        std::string generation;
        std::shared_ptr<const State> snapshot;
        withLock([&](int fd) REQUIRES(mutex_) {
            generation = readGeneration(fd);
            snapshot = readState();
        });
        // A different token means the store was cleared elsewhere: the file alone counts.
        adoptState(snapshot, generation == loadedGeneration_ ? Pending::all : Pending::none);
        changed();
    } catch (const std::exception& failure) {
        problem = TriageStore_cpp::problemOf(&failure);
    } catch (...) {
        problem = TriageStore_cpp::problemOf(nullptr);
    }
    Receipt r;
    r.countDescription = std::string(countDescriptionText);
    r.problem = std::move(problem);
    auto start = TriageStore_cpp::startOfDay(now, timeZone);
    // Adds one request. A request made exactly at the start of the day counts as today's.
    auto count = [&](const std::string& accountID, Timestamp at) {
        r.sentTotal += 1;
        r.accountsSent.insert(accountID);
        if (TriageStore_cpp::toTimePoint(at) >= start) r.sentToday += 1;
        if (!r.lastSentAt || at > *r.lastSentAt) r.lastSentAt = at;
    };
    // Identities that have an attempt on record. A Kestrel verdict for one of them is the answer
    // to a request already counted: one attempt and its verdict make 1, two attempts and a verdict
    // make 2.
    std::set<std::string> attempted;
    for (const auto& a : state_->attempts) {
        count(a.accountID, a.at);
        attempted.insert(identity(a.accountID, a.key));
    }
    for (const auto& [key, entry] : state_->entries) {
        // A Kestrel verdict without an attempt still shows that a request was sent, so it counts
        // once, at the time it was decided.
        if (entry.triage.source == Triage::Source::kestrel && !attempted.count(identity(entry.accountID, key)))
            count(entry.accountID, std::chrono::floor<std::chrono::seconds>(entry.triage.decidedAt));
        if (entry.triage.source == Triage::Source::local) r.decidedLocally += 1;
    }
    return r;
}

}  // namespace corvane
