#pragma once
// TriageInboxModel: the app's one triage scan of the newest inbox mail, as the
// Triage Inbox window and the menu-bar panel's digest follow it.
//
// scan(limit) starts a scan and returns at once: the ranking runs on a worker
// (TriageSource, the mailbox in the app) and reports first the number of
// messages in the scan, then each message the moment it is settled. Every
// report is applied here, on the main thread, before the worker goes on with
// the next message, and turns into: the growing list of messages (each as
// last reported, in the order of first report), the message reported last, a
// trail of the ten latest decisions, the two Kestrel counters (answers given
// during this scan, answers stored before it, told apart by when each was
// decided: a fresh answer to the millisecond, a stored one to its whole
// second, which is never later), the paced
// card of the latest decision and a one-time flash per newly decided row.
// When the ranking returns, its ranked list replaces the interim one, and
// notKept says why its decisions could not be kept when they could not (the
// decision file cannot be read: nothing was asked); when it fails, the
// error's sentence becomes problem and what was reported stays.
//
// Tokens: every start and every stop draws a new scan id and cancels the
// previous scan's token. A report or result of a scan whose id is no longer
// current is dropped, so a replaced or stopped scan never changes what the
// window shows. The cancelled token also asks the ranking to stop early and
// releases a worker that waits for the main thread to apply a report, so a
// stop, a new scan, the model's destruction or the app's quitting never waits
// on a worker and never leaves one waiting.
//
// Observation: each field has its own signal, emitted only when a value
// changes (an equal value is stored silently), except that every change made
// in place (items, decisions, the counters, the flash set) and every
// consumeFlash() notify. Wall-clock times (scanStartedAt, scanEndedAt, the
// verdicts' decidedAt) come from the model's Clock.
//
// Main thread only, apart from what the source does on its worker.

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "CancelToken.hpp"
#include "Clock.hpp"
#include "DecisionCardPacer.hpp"
#include "MailRecords.hpp"
#include "System/Scheduler.hpp"
#include "TriageInboxSections.hpp"

namespace corvane {
class Mailbox;
struct Config;
}  // namespace corvane

namespace corvane::app {

// Where a scan's messages come from: the mailbox's ranked triage of the
// newest inbox mail. Called on a worker; may block and may throw. Reports
// (0, total, none) before settling any message, then (reported so far, total,
// the message) once per settled message, and waits for each report to return;
// stops early once cancel is set; returns every message of the scan, ranked.
class TriageSource {
public:
    // (reported so far, total, the message just settled or none): the ranker's own progress.
    using Progress = std::function<void(int reported, int total, const ThreadItem* item)>;

    // A scan's messages, and why its decisions could not be kept, when they
    // could not (the decision store's sentence).
    struct Scan {
        std::vector<ThreadItem> items;
        std::optional<std::string> notKept;
    };

    virtual ~TriageSource() = default;
    virtual std::vector<ThreadItem> triageInbox(int64_t limit, const Progress& progress, CancelToken* cancel) = 0;
    // The same with what the store said; a source that keeps no decisions
    // has nothing to say.
    virtual Scan scan(int64_t limit, const Progress& progress, CancelToken* cancel) {
        return {triageInbox(limit, progress, cancel), std::nullopt};
    }
};

// The person's mailbox, made once from the settings read when the source is made.
class MailboxTriageSource final : public TriageSource {
public:
    explicit MailboxTriageSource(std::shared_ptr<Mailbox> mailbox);
    static std::shared_ptr<MailboxTriageSource> live();
    std::vector<ThreadItem> triageInbox(int64_t limit, const Progress& progress, CancelToken* cancel) override;
    Scan scan(int64_t limit, const Progress& progress, CancelToken* cancel) override;

private:
    std::shared_ptr<Mailbox> mailbox_;
};

// The remote-triage settings a scan runs under: the switch, the key and the
// ticked accounts. A change of any of them can change what a scan sorts and
// why it leaves a message unsorted.
struct TriageSettings {
    bool kestrelOn = false;
    std::string key;
    std::set<std::string> accounts;

    static TriageSettings of(const Config& config);
    bool operator==(const TriageSettings&) const = default;
};

class TriageInboxModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool scanning READ scanning NOTIFY scanningChanged)
    Q_PROPERTY(qint64 processed READ processed NOTIFY processedChanged)
    Q_PROPERTY(qint64 total READ total NOTIFY totalChanged)
    Q_PROPERTY(bool stopped READ stopped NOTIFY stoppedChanged)
    Q_PROPERTY(bool finished READ finished NOTIFY finishedChanged)
    Q_PROPERTY(QString problem READ problemValue NOTIFY problemChanged)
    Q_PROPERTY(QString notKept READ notKeptValue NOTIFY notKeptChanged)

public:
    using WallTime = std::chrono::system_clock::time_point;

    // How many decisions the trail keeps.
    static constexpr size_t trailLength = 10;

    TriageInboxModel(std::shared_ptr<TriageSource> source, std::shared_ptr<Scheduler> scheduler,
                     std::shared_ptr<Clock> clock = Clock::system(), QObject* parent = nullptr);
    // Cancels a running scan; its worker ends on its own.
    ~TriageInboxModel() override;

    // The app's one scan model over the person's mailbox, made on first use
    // (on the main thread, after the application object) and kept until the
    // app quits; quitting stops its scan.
    static TriageInboxModel& shared();

    // ----- Fields -----
    const std::vector<ThreadItem>& items() const { return items_; }
    // Oldest first, at most trailLength.
    const std::vector<TriageDecision>& decisions() const { return decisions_; }
    int64_t processed() const { return processed_; }
    int64_t total() const { return total_; }
    int64_t freshKestrelCount() const { return freshKestrelCount_; }
    int64_t cachedKestrelCount() const { return cachedKestrelCount_; }
    bool scanning() const { return scanning_; }
    bool stopped() const { return stopped_; }
    bool finished() const { return finished_; }
    const std::optional<std::string>& problem() const { return problem_; }
    // Why the last scan's decisions could not be kept (the decision store's
    // sentence, naming its file); none while a scan runs or when they could.
    const std::optional<std::string>& notKept() const { return notKept_; }
    const std::optional<ThreadItem>& latest() const { return latest_; }
    const std::optional<WallTime>& scanStartedAt() const { return scanStartedAt_; }
    const std::optional<WallTime>& scanEndedAt() const { return scanEndedAt_; }
    DecisionCardPacer& pacer() { return *pacer_; }
    const DecisionCardPacer& pacer() const { return *pacer_; }
    const std::unordered_set<int64_t>& pendingFlashIDs() const { return pendingFlashIDs_; }
    bool isFlashPending(int64_t messageID) const { return pendingFlashIDs_.count(messageID) > 0; }

    const std::shared_ptr<Scheduler>& scheduler() const { return scheduler_; }
    const Clock& clock() const { return *clock_; }

    // The settings the current or last scan started under, when its starter
    // told them.
    const std::optional<TriageSettings>& scanSettings() const { return scanSettings_; }

    // ----- Operations -----
    // Starts a new scan at once, replacing a running one; the source clamps
    // the limit. settings: those the scan runs under, kept as scanSettings.
    void scan(int64_t limit, std::optional<TriageSettings> settings);
    Q_INVOKABLE void scan(qint64 limit) { scan(limit, std::nullopt); }
    // Stops the running scan, if any, and marks the scan stopped; keeps what
    // it has (also a finished list and its end time).
    Q_INVOKABLE void cancel();
    // A row played its first-decision flash (or skipped it).
    Q_INVOKABLE void consumeFlash(qint64 messageID);

    // For the gallery: every field at once, with no scan and no timer.
    struct PreviewState {
        std::vector<ThreadItem> items;
        std::vector<TriageDecision> decisions;
        int64_t processed = 0;
        int64_t total = 0;
        int64_t freshKestrelCount = 0;
        int64_t cachedKestrelCount = 0;
        bool scanning = false;
        bool stopped = false;
        bool finished = false;
        std::optional<std::string> problem;
        std::optional<std::string> notKept;
        std::optional<WallTime> scanStartedAt;
        std::optional<WallTime> scanEndedAt;
        std::optional<TriageDecision> card;
        std::unordered_set<int64_t> pendingFlashIDs;
        std::optional<TriageSettings> settings;
    };
    void showStateForPreview(PreviewState state);

signals:
    void itemsChanged();
    void decisionsChanged();
    void processedChanged();
    void totalChanged();
    void freshKestrelCountChanged();
    void cachedKestrelCountChanged();
    void scanningChanged();
    void stoppedChanged();
    void finishedChanged();
    void problemChanged();
    void notKeptChanged();
    void latestChanged();
    void scanStartedAtChanged();
    void scanEndedAtChanged();
    void pendingFlashIDsChanged();
    void scanSettingsChanged();

private:
    struct Report {
        int processed = 0;
        int total = 0;
        std::optional<ThreadItem> item;
    };
    class Handoff;

    static Task<> run(QPointer<TriageInboxModel> self, std::shared_ptr<TriageSource> source,
                      std::shared_ptr<Scheduler> scheduler, int64_t limit, uint64_t scanID,
                      std::shared_ptr<CancelToken> token, std::shared_ptr<Handoff> handoff);
    void apply(uint64_t scanID, WallTime start, Report report);
    void succeed(uint64_t scanID, const CancelToken& token, TriageSource::Scan ranked);
    void fail(uint64_t scanID, const CancelToken& token, std::string description);

    void setItems(std::vector<ThreadItem> value);
    void setProcessed(int64_t value);
    void setTotal(int64_t value);
    void setFreshKestrelCount(int64_t value);
    void setCachedKestrelCount(int64_t value);
    void setScanning(bool value);
    void setStopped(bool value);
    void setFinished(bool value);
    void setProblem(std::optional<std::string> value);
    void setNotKept(std::optional<std::string> value);
    void setLatest(std::optional<ThreadItem> value);
    void setScanStartedAt(std::optional<WallTime> value);
    void setScanEndedAt(std::optional<WallTime> value);
    void setPendingFlashIDs(std::unordered_set<int64_t> value);
    void setScanSettings(std::optional<TriageSettings> value);

    QString problemValue() const { return QString::fromStdString(problem_.value_or("")); }
    QString notKeptValue() const { return QString::fromStdString(notKept_.value_or("")); }

    const std::shared_ptr<TriageSource> source_;
    const std::shared_ptr<Scheduler> scheduler_;
    const std::shared_ptr<Clock> clock_;

    std::vector<ThreadItem> items_;
    // Where each message id stands in items_.
    std::unordered_map<int64_t, size_t> itemIndex_;
    std::vector<TriageDecision> decisions_;
    int64_t processed_ = 0;
    int64_t total_ = 0;
    int64_t freshKestrelCount_ = 0;
    int64_t cachedKestrelCount_ = 0;
    bool scanning_ = false;
    bool stopped_ = false;
    bool finished_ = false;
    std::optional<std::string> problem_;
    std::optional<std::string> notKept_;
    std::optional<ThreadItem> latest_;
    std::optional<WallTime> scanStartedAt_;
    std::optional<WallTime> scanEndedAt_;
    DecisionCardPacer* pacer_;
    std::unordered_set<int64_t> pendingFlashIDs_;
    // Ids put into pendingFlashIDs_ during this scan: a message flashes once.
    std::unordered_set<int64_t> everFlashedIDs_;
    std::optional<TriageSettings> scanSettings_;

    uint64_t scanID_ = 0;
    std::shared_ptr<CancelToken> token_;
};

}  // namespace corvane::app
