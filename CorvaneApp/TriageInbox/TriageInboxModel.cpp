/*
 * Runs one inbox scan at a time and turns its progress into observable state. scan() clears the
 * previous state, makes a fresh token and Handoff, and starts run(), which calls the source in the
 * background. Each progress report goes through the Handoff to apply() on the main thread, and the
 * outcome of the whole ranking ends in succeed() or fail(). scanID_ ties these steps together: it
 * is raised by scan(), cancel() and showStateForPreview(), and work carrying an older number is
 * ignored. Cancelling the token is the other half of a stop, since it frees a worker waiting in
 * the Handoff.
 */
#include "TriageInboxModel.hpp"

#include <QCoreApplication>
#include <QThread>

#include <condition_variable>
#include <mutex>

#include "BoundedText.hpp"
#include "Config.hpp"
#include "Error.hpp"
#include "Mailbox.hpp"

namespace corvane::app {

namespace {
namespace TriageInboxModel_cpp {

// What the window shows when the source fails with something that is not an error.
constexpr const char* unknownFailure = "The scan stopped because of an unexpected error.";

}  // namespace TriageInboxModel_cpp
}  // namespace

// Absent options become off, an empty key and no accounts. The accounts go into a set, so their
// order or repetition in the config does not make two settings compare unequal.
TriageSettings TriageSettings::of(const Config& config) {
    TriageSettings out;
    out.kestrelOn = config.triageEnabled.value_or(false);
    out.key = config.triageKey.value_or("");
    if (config.triageAccountIDs) out.accounts.insert(config.triageAccountIDs->begin(), config.triageAccountIDs->end());
    return out;
}

// ---------------------------------------------------------------------------
// The mailbox as a source

MailboxTriageSource::MailboxTriageSource(std::shared_ptr<Mailbox> mailbox) : mailbox_(std::move(mailbox)) {}

std::shared_ptr<MailboxTriageSource> MailboxTriageSource::live() {
    return std::make_shared<MailboxTriageSource>(std::make_shared<Mailbox>(Config::load()));
}

std::vector<ThreadItem> MailboxTriageSource::triageInbox(int64_t limit, const Progress& progress, CancelToken* cancel) {
    return mailbox_->triageInbox(limit, progress, cancel);
}

// Unlike triageInbox(), this passes the address of notKept along, so the mailbox has somewhere to
// put the reason its decisions were not kept. It stays none if nothing is written there.
TriageSource::Scan MailboxTriageSource::scan(int64_t limit, const Progress& progress, CancelToken* cancel) {
    Scan out;
    out.items = mailbox_->triageInbox(limit, progress, cancel, &out.notKept);
    return out;
}

// ---------------------------------------------------------------------------
// Handing reports from the worker to the main thread

// A report made on the worker is posted to the main thread and the worker
// waits until it has been applied, so reports apply in order and the source
// never runs ahead of what the window shows. The wait also ends when the
// scan's token is cancelled: the report is then dropped on the main thread
// anyway, and a worker must never wait for a main thread that is gone or
// quitting. A report made on the main thread itself (a test's scheduler runs
// background steps there) is applied at once.
class TriageInboxModel::Handoff : public std::enable_shared_from_this<Handoff> {
public:
    using Apply = std::function<void(Report)>;

    // The constructing thread is remembered as the main thread, so a Handoff has to be built
    // there, as scan() does. Built on a worker, it would apply reports on that worker.
    Handoff(std::shared_ptr<Scheduler> scheduler, Apply apply)
        : scheduler_(std::move(scheduler)), apply_(std::move(apply)), mainThread_(QThread::currentThread()) {}

    // Separate from the constructor because shared_from_this() needs a shared_ptr that already
    // owns the object. The token gets only a weak reference, so a token that outlives the scan's
    // work does not keep the Handoff alive.
    void watch(CancelToken& token) {
        std::weak_ptr<Handoff> weak = shared_from_this();
        token.onCancel([weak] {
            if (auto handoff = weak.lock()) handoff->release();
        });
    }

    // The returned function owns a reference, so the Handoff lives for as long as the source holds
    // its callback.
    TriageSource::Progress progress() {
        auto self = shared_from_this();
        return [self](int processed, int total, const ThreadItem* item) { self->report(processed, total, item); };
    }

private:
    void report(int processed, int total, const ThreadItem* item) {
        // The message is copied because the pointer belongs to the source. After a release,
        // report() can return while the posted task is still queued, and that task must not read
        // the source's memory.
        Report r{processed, total, item ? std::optional<ThreadItem>(*item) : std::nullopt};
        // What a sender chose reaches the window bounded, cut here on the worker.
        if (r.item) boundTexts(*r.item);
        // Posting and then waiting here would deadlock, because the main thread would be waiting
        // for a task that only it can run.
        if (QThread::currentThread() == mainThread_) {
            apply_(std::move(r));
            return;
        }
        // Reports are numbered from 1 while applied_ starts at 0, so the first one waits until
        // applied_ reaches 1. released_ is checked under the same lock that hands out the number,
        // so a report that finds the Handoff released is neither numbered nor posted.
        uint64_t seq = 0;
        {
            std::lock_guard lock(mutex_);
            if (released_) return;
            seq = ++posted_;
        }
        auto self = shared_from_this();
        // The task holds its own reference, since the worker may have been released and gone by
        // the time it runs. It is mutable so that the report can be moved out of it.
        scheduler_->post([self, seq, r = std::move(r)]() mutable {
            // Applied without holding mutex_. apply() emits signals, and a slot that cancels the
            // scan can reach release() on this same thread, which would deadlock on a mutex
            // already held.
            self->apply_(std::move(r));
            {
                std::lock_guard lock(self->mutex_);
                self->applied_ = std::max(self->applied_, seq);
            }
            self->changed_.notify_all();
        });
        std::unique_lock lock(mutex_);
        // The condition is tested before sleeping, so a report applied before the worker gets here
        // does not leave it waiting for a notification that has already passed.
        changed_.wait(lock, [&] { return applied_ >= seq || released_; });
    }

    void release() {
        {
            // Set under the lock so that a worker between testing its condition and falling asleep
            // cannot miss it. The flag is not set back, which is fine because every scan makes its
            // own Handoff.
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }

    const std::shared_ptr<Scheduler> scheduler_;
    const Apply apply_;  // called on the main thread only
    QThread* const mainThread_;

    std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t posted_ = 0;
    uint64_t applied_ = 0;
    bool released_ = false;
};

// ---------------------------------------------------------------------------
// The model

TriageInboxModel::TriageInboxModel(std::shared_ptr<TriageSource> source, std::shared_ptr<Scheduler> scheduler,
                                   std::shared_ptr<Clock> clock, QObject* parent)
    : QObject(parent),
      source_(std::move(source)),
      scheduler_(std::move(scheduler)),
      clock_(std::move(clock)),
      pacer_(new DecisionCardPacer(scheduler_, this)) {}

// Cancelling releases a worker waiting to hand over a report. The coroutine and the report
// callback hold the model through a QPointer, so whatever arrives later finds it null and does
// nothing.
TriageInboxModel::~TriageInboxModel() {
    if (token_) token_->cancel();
}

// The model is built once, by the static's initialiser, and is not deleted here. The quit
// connection is made only if an application object exists at that first call, so the first call
// must come after it.
TriageInboxModel& TriageInboxModel::shared() {
    static TriageInboxModel* model = [] {
        auto* made = new TriageInboxModel(MailboxTriageSource::live(), makeQtScheduler());
        // A worker waiting to hand over a report must not hold up the end of
        // the process.
        if (auto* app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, made, &TriageInboxModel::cancel);
        return made;
    }();
    return *model;
}

// Order matters: the old token is cancelled and the new id drawn before any field is reset, so a
// report of the old scan still in the queue cannot write into the cleared state.
void TriageInboxModel::scan(int64_t limit, std::optional<TriageSettings> settings) {
    if (token_) token_->cancel();
    const uint64_t id = ++scanID_;
    // Read once and used twice: as the displayed start time and, in apply(), as the boundary
    // between fresh and stored answers.
    const WallTime start = clock_->now();

    setItems({});
    itemIndex_.clear();
    decisions_.clear();
    emit decisionsChanged();
    setProcessed(0);
    setTotal(0);
    setFreshKestrelCount(0);
    setCachedKestrelCount(0);
    setLatest(std::nullopt);
    setProblem(std::nullopt);
    setNotKept(std::nullopt);
    setScanning(true);
    setStopped(false);
    setFinished(false);
    setScanStartedAt(start);
    setScanEndedAt(std::nullopt);
    setPendingFlashIDs({});
    // Cleared with the pending set, so a message that flashed in the previous scan may flash again
    // in this one.
    everFlashedIDs_.clear();
    setScanSettings(std::move(settings));

    pacer_->reset();

    token_ = std::make_shared<CancelToken>();
    QPointer<TriageInboxModel> self(this);
    // The id and start are captured by value. A late report therefore still carries the number of
    // its own scan, and apply() can tell that it is stale.
    auto handoff = std::make_shared<Handoff>(scheduler_, [self, id, start](Report report) {
        if (self) self->apply(id, start, std::move(report));
    });
    // Watched before the work starts, so that there is no moment when a worker could wait without
    // a cancel being able to release it.
    handoff->watch(*token_);
    detach(run(self, source_, scheduler_, limit, id, token_, handoff));
}

Task<> TriageInboxModel::run(QPointer<TriageInboxModel> self, std::shared_ptr<TriageSource> source,
                             std::shared_ptr<Scheduler> scheduler, int64_t limit, uint64_t scanID,
                             std::shared_ptr<CancelToken> token, std::shared_ptr<Handoff> handoff) {
    // The coroutine is static and takes its parameters by value, because its frame outlives the
    // call in scan() and may outlive the model. Exceptions are turned into text here, as the task
    // is detached and has no caller to catch them.
    std::optional<TriageSource::Scan> ranked;
    std::optional<std::string> failure;
    try {
        auto work = [source, limit, token, handoff] {
            auto scan = source->scan(limit, handoff->progress(), token.get());
            // The returned list does not pass through Handoff::report(), so its texts are bounded
            // separately, still in the background.
            for (auto& item : scan.items) boundTexts(item);
            if (scan.notKept) scan.notKept = boundedText(*scan.notKept);
            return scan;
        };
        ranked = co_await inBackground(*scheduler, work);
    } catch (const std::exception& e) {
        failure = describe(e);
    } catch (...) {
        failure = TriageInboxModel_cpp::unknownFailure;
    }
    // The model may have been destroyed during the await, so self is tested before its first use.
    if (!self) co_return;
    if (ranked) {
        self->succeed(scanID, *token, std::move(*ranked));
    } else {
        self->fail(scanID, *token, failure.value_or(TriageInboxModel_cpp::unknownFailure));
    }
}

void TriageInboxModel::apply(uint64_t scanID, WallTime start, Report report) {
    // Drops reports of a replaced or stopped scan. The first report of a scan has no message and
    // ends after the two counters.
    if (scanID != scanID_) return;
    setProcessed(report.processed);
    setTotal(report.total);
    if (!report.item) return;
    ThreadItem& item = *report.item;
    setLatest(item);

    // A message reported again overwrites its row in place, so rows do not jump during a scan. A
    // new one is indexed before it is appended: with three rows present, size() is 3, which is the
    // position it is about to take.
    if (auto at = itemIndex_.find(item.messageID); at != itemIndex_.end()) {
        items_[at->second] = item;
    } else {
        itemIndex_.emplace(item.messageID, items_.size());
        items_.push_back(item);
    }
    emit itemsChanged();

    if (!item.triage) return;
    // A fresh answer carries its moment to the millisecond, a stored one its
    // whole second (never later than it was decided): one stored in the
    // scan's first second, before the scan, reads as earlier than the start.
    const bool fromKestrel = item.triage->source == Triage::Source::kestrel;
    // The start is cut to the millisecond to match a fresh answer's precision. With a start at
    // 10.1237 s, an answer given at 10.1239 s carries 10.123; compared with the uncut start it
    // would look older and be counted as stored.
    const bool isNew = fromKestrel && item.triage->decidedAt >= std::chrono::floor<std::chrono::milliseconds>(start);
    // The item is moved away here, so the copies into latest_ and items_ and the reads of its
    // verdict have to come first.
    TriageDecision decision{std::move(item), isNew};
    decisions_.push_back(decision);
    // One decision is added per call, so removing one is enough: the eleventh pushes out the
    // oldest.
    if (decisions_.size() > trailLength) decisions_.erase(decisions_.begin());
    emit decisionsChanged();

    // Verdicts from another source join the trail and the card but count in neither counter.
    if (fromKestrel) {
        if (isNew) {
            ++freshKestrelCount_;
            emit freshKestrelCountChanged();
        } else {
            ++cachedKestrelCount_;
            emit cachedKestrelCountChanged();
        }
    }
    // The id is read before the decision is moved into the pacer.
    const int64_t id = decision.id();
    pacer_->push(std::move(decision));
    // insert() reports true only for an id not yet seen in this scan. A row whose flash was
    // consumed is therefore not queued again when its message is reported a second time.
    if (everFlashedIDs_.insert(id).second) {
        pendingFlashIDs_.insert(id);
        emit pendingFlashIDsChanged();
    }
}

void TriageInboxModel::succeed(uint64_t scanID, const CancelToken& token, TriageSource::Scan ranked) {
    // An outdated result leaves everything untouched, including the scanning flag, which by then
    // belongs to a newer scan or was already settled by cancel().
    if (token.isCancelled() || scanID != scanID_) return;
    itemIndex_.clear();
    // Rebuilt because ranking changes the positions, and done before the list is moved away. If an
    // id occurs twice, the first position wins: ids 7, 4, 7 map 7 to 0.
    for (size_t i = 0; i < ranked.items.size(); ++i) itemIndex_.try_emplace(ranked.items[i].messageID, i);
    setItems(std::move(ranked.items));
    setNotKept(std::move(ranked.notKept));
    // Set before scanning is turned off, so a slot on scanningChanged already sees whether the
    // scan finished.
    setFinished(true);
    setScanning(false);
    setScanEndedAt(clock_->now());
}

// If the scan is still current but its token is cancelled, the error is not shown, yet scanning is
// still switched off. finished stays false, and the messages reported so far remain.
void TriageInboxModel::fail(uint64_t scanID, const CancelToken& token, std::string description) {
    if (!token.isCancelled() && scanID == scanID_) setProblem(std::move(description));
    if (scanID != scanID_) return;
    setScanning(false);
    setScanEndedAt(clock_->now());
}

// Raising the id makes the worker's later result stale, so succeed() and fail() will not close
// this scan, and cancel() has to do it. The end time is set only while scanning_ is still true,
// which keeps the end time of a scan that was already over.
void TriageInboxModel::cancel() {
    ++scanID_;
    if (token_) token_->cancel();
    if (scanning_) setScanEndedAt(clock_->now());
    setScanning(false);
    setStopped(true);
}

void TriageInboxModel::consumeFlash(qint64 messageID) {
    // Only the pending set is changed. everFlashedIDs_ keeps the id, so the flash is not offered
    // again in this scan.
    pendingFlashIDs_.erase(messageID);
    emit pendingFlashIDsChanged();
}

void TriageInboxModel::showStateForPreview(PreviewState state) {
    // Any running scan is made stale first, so that its reports cannot overwrite the preview.
    ++scanID_;
    if (token_) token_->cancel();
    itemIndex_.clear();
    for (size_t i = 0; i < state.items.size(); ++i) itemIndex_.try_emplace(state.items[i].messageID, i);
    setItems(std::move(state.items));
    decisions_ = std::move(state.decisions);
    emit decisionsChanged();
    setProcessed(state.processed);
    setTotal(state.total);
    setFreshKestrelCount(state.freshKestrelCount);
    setCachedKestrelCount(state.cachedKestrelCount);
    setScanning(state.scanning);
    setStopped(state.stopped);
    setFinished(state.finished);
    setProblem(std::move(state.problem));
    setNotKept(std::move(state.notKept));
    // PreviewState has no field for the latest message, so it is taken from the newest decision,
    // the last in the trail.
    setLatest(decisions_.empty() ? std::nullopt : std::optional<ThreadItem>(decisions_.back().item));
    setScanStartedAt(state.scanStartedAt);
    setScanEndedAt(state.scanEndedAt);
    // Copied before the set is moved away on the next step, so the previewed flashes also count as
    // already given.
    everFlashedIDs_ = state.pendingFlashIDs;
    setPendingFlashIDs(std::move(state.pendingFlashIDs));
    setScanSettings(std::move(state.settings));
    pacer_->showForPreview(std::move(state.card));
}

// ---------------------------------------------------------------------------
// Setters that notify only on change

void TriageInboxModel::setItems(std::vector<ThreadItem> value) {
    // Compares the whole list, order included, so a ranked list equal to the interim one causes no
    // signal.
    if (value == items_) return;
    items_ = std::move(value);
    emit itemsChanged();
}

void TriageInboxModel::setProcessed(int64_t value) {
    if (value == processed_) return;
    processed_ = value;
    emit processedChanged();
}

void TriageInboxModel::setTotal(int64_t value) {
    if (value == total_) return;
    total_ = value;
    emit totalChanged();
}

void TriageInboxModel::setFreshKestrelCount(int64_t value) {
    if (value == freshKestrelCount_) return;
    freshKestrelCount_ = value;
    emit freshKestrelCountChanged();
}

void TriageInboxModel::setCachedKestrelCount(int64_t value) {
    if (value == cachedKestrelCount_) return;
    cachedKestrelCount_ = value;
    emit cachedKestrelCountChanged();
}

void TriageInboxModel::setScanning(bool value) {
    if (value == scanning_) return;
    scanning_ = value;
    emit scanningChanged();
}

void TriageInboxModel::setStopped(bool value) {
    if (value == stopped_) return;
    stopped_ = value;
    emit stoppedChanged();
}

void TriageInboxModel::setFinished(bool value) {
    if (value == finished_) return;
    finished_ = value;
    emit finishedChanged();
}

void TriageInboxModel::setProblem(std::optional<std::string> value) {
    if (value == problem_) return;
    problem_ = std::move(value);
    emit problemChanged();
}

void TriageInboxModel::setNotKept(std::optional<std::string> value) {
    if (value == notKept_) return;
    notKept_ = std::move(value);
    emit notKeptChanged();
}

void TriageInboxModel::setLatest(std::optional<ThreadItem> value) {
    if (value == latest_) return;
    latest_ = std::move(value);
    emit latestChanged();
}

void TriageInboxModel::setScanStartedAt(std::optional<WallTime> value) {
    if (value == scanStartedAt_) return;
    scanStartedAt_ = value;
    emit scanStartedAtChanged();
}

void TriageInboxModel::setScanEndedAt(std::optional<WallTime> value) {
    if (value == scanEndedAt_) return;
    scanEndedAt_ = value;
    emit scanEndedAtChanged();
}

void TriageInboxModel::setPendingFlashIDs(std::unordered_set<int64_t> value) {
    // Set comparison ignores order, so only a difference in the ids themselves notifies.
    if (value == pendingFlashIDs_) return;
    pendingFlashIDs_ = std::move(value);
    emit pendingFlashIDsChanged();
}

void TriageInboxModel::setScanSettings(std::optional<TriageSettings> value) {
    // A new scan under equal settings leaves this silent, so a listener hears only of real
    // differences.
    if (value == scanSettings_) return;
    scanSettings_ = std::move(value);
    emit scanSettingsChanged();
}

}  // namespace corvane::app
