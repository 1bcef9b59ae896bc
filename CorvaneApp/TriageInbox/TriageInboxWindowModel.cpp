/*
 * Turns the scan model's signals and the person's choices into a few value snapshots that the view
 * reads. Each refresh function for a snapshot builds a fresh one, compares it with the stored one,
 * and stores and signals only a difference, so the refreshes may run as often as needed. Setters
 * for the choices change one value and rerun the refreshes that depend on it. The scans started
 * here all go through startScan(), which passes the effective size and the current settings.
 */
#include "TriageInboxWindowModel.hpp"

#include <algorithm>

#include "State/AppModel.hpp"
#include "TriageInboxModel.hpp"

namespace corvane::app {

namespace {

using namespace std::chrono_literals;

namespace TriageInboxWindowModel_cpp {

// How often the Scan button looks whether its scan still runs.
constexpr auto scanPoll = 200ms;

ActionButton::Fields scanButtonFields() {
    ActionButton::Fields fields;
    fields.title = "Scan";
    fields.systemImage = "arrow.clockwise";
    fields.style = ActionButton::Style::Bordered;
    fields.controlSize = ActionButton::ControlSize::Regular;
    fields.iconOnly = true;
    return fields;
}

}  // namespace TriageInboxWindowModel_cpp

}  // namespace

// The scan must not be null here, since its scheduler is read and its signals are connected. The
// button, card, list and row models are children of this object, so Qt deletes them with it. They
// are created before the refreshes at the end, which use them.
TriageInboxWindowModel::TriageInboxWindowModel(TriageInboxModel* scan, bool autoScan,
                                               std::shared_ptr<const triagetext::DateWords> dates, QObject* parent)
    : QObject(parent),
      scan_(scan),
      autoScan_(autoScan),
      dates_(std::move(dates)),
      scanSizes_(new RowList<ScanSizeRow>(this)),
      trailRows_(new RowList<TrailRow>(this)) {
    // The button's action holds a guarded pointer, so a press handled after this object is gone
    // finds null and does nothing.
    QPointer<TriageInboxWindowModel> self(this);
    scanButton_ = new ActionButton(
        TriageInboxWindowModel_cpp::scanButtonFields(), [self] { return scanAndWait(self); }, scan->scheduler(), this);
    card_ = new KestrelActivityModel(scan, this);
    list_ = new TriageInboxListModel(dates_, this);

    // A new scan start returns every section to its first page.
    connect(scan, &TriageInboxModel::scanStartedAtChanged, this, [this] {
        // Only the page counts are reset; the category and the opened sections and sender groups
        // survive a new scan.
        state_.pages.clear();
        refreshList();
    });
    connect(scan, &TriageInboxModel::itemsChanged, this, [this] {
        refreshList();
        refreshSummary();
        refreshStatus();
    });
    // Several of these signals can come from one step of the scan. Rerunning all three refreshes
    // for each is harmless, because an equal snapshot emits nothing.
    for (auto signal :
         {&TriageInboxModel::scanningChanged, &TriageInboxModel::stoppedChanged, &TriageInboxModel::finishedChanged,
          &TriageInboxModel::problemChanged, &TriageInboxModel::processedChanged, &TriageInboxModel::totalChanged,
          &TriageInboxModel::scanStartedAtChanged, &TriageInboxModel::scanEndedAtChanged,
          &TriageInboxModel::freshKestrelCountChanged, &TriageInboxModel::cachedKestrelCountChanged}) {
        connect(scan, signal, this, [this] {
            refreshStatus();
            refreshSummary();
            refreshEmpty();
        });
    }
    connect(scan, &TriageInboxModel::decisionsChanged, this, &TriageInboxWindowModel::refreshTrail);
    connect(scan, &TriageInboxModel::scanSettingsChanged, this, &TriageInboxWindowModel::refreshSummary);
    connect(scan, &TriageInboxModel::notKeptChanged, this, &TriageInboxWindowModel::refreshSummary);
    // The scan may already hold results from before this window existed, and no signal repeats
    // them, so every group is filled once by hand.
    refreshTop();
    refreshList();
    refreshStatus();
    refreshTrail();
    refreshSummary();
    refreshEmpty();
}

TriageInboxWindowModel::~TriageInboxWindowModel() = default;

// Takes the current configuration first and then follows its changes. Call it once: a second call
// would add another connection beside the first.
void TriageInboxWindowModel::link(AppModel& app) {
    setTriageActive(app.config().triageActive());
    setTriageSettings(TriageSettings::of(app.config()));
    QPointer<AppModel> model(&app);
    connect(&app, &AppModel::configChanged, this, [this, model] {
        if (!model) return;
        setTriageActive(model->config().triageActive());
        setTriageSettings(TriageSettings::of(model->config()));
    });
    // Qt drops the connection above when the app model dies, but this stored function stays, so it
    // needs its own null check.
    setOpenMessage([model](const std::string& accountID, int64_t messageID) {
        if (model) model->openMessage(accountID, messageID);
    });
}

// The chosen limit_ is left untouched, because effectiveLimit() makes the cut when a scan starts.
// A limit_ of 250 scans 100 while triage is off and counts in full again once it is on.
void TriageInboxWindowModel::setTriageActive(bool active) {
    if (active == triageActive_) return;
    triageActive_ = active;
    card_->setTriageActive(active);
    refreshTop();
    refreshSummary();
}

void TriageInboxWindowModel::setTriageSettings(TriageSettings settings) {
    // An empty optional never equals a value, so the first settings to arrive are always stored.
    if (settings_ == settings) return;
    settings_ = std::move(settings);
    refreshSummary();
}

bool TriageInboxWindowModel::settingsChangedSinceScan() const {
    if (!scan_ || !settings_ || !scan_->scanSettings()) return false;
    return *scan_->scanSettings() != *settings_;
}

void TriageInboxWindowModel::setOpenMessage(std::function<void(const std::string&, int64_t)> open) {
    openMessage_ = std::move(open);
}

// ---------------------------------------------------------------------------
// Choices

void TriageInboxWindowModel::setCategory(TriageBucket category) {
    // A new category only filters the items already held and starts no scan. The list refresh also
    // updates the empty state, which depends on the category.
    if (category == state_.category) return;
    state_.category = category;
    refreshTop();
    refreshList();
}

// Affects the next scan only; a running one keeps the size it was started with. Any value is
// accepted here, as the check against the offered sizes is in setLimitIndex().
void TriageInboxWindowModel::setLimit(int64_t limit) {
    if (limit == limit_) return;
    limit_ = limit;
    refreshTop();
}

// The order is that of allCases(), which setCategoryIndex() and refreshTop() also index by, so the
// three must stay in step.
QStringList TriageInboxWindowModel::categories() const {
    QStringList out;
    for (auto bucket : TriageBucket::allCases()) {
        const auto title = bucket.rawValue();
        out << QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size()));
    }
    return out;
}

int TriageInboxWindowModel::categoryIndex() const { return top_.categoryIndex; }

void TriageInboxWindowModel::setCategoryIndex(int index) {
    const auto& all = TriageBucket::allCases();
    // A picker can report -1 for no selection; that and any index past the end leave the category
    // as it is.
    if (index < 0 || index >= static_cast<int>(all.size())) return;
    setCategory(all[static_cast<size_t>(index)]);
}

int TriageInboxWindowModel::limitIndex() const { return top_.limitIndex; }

void TriageInboxWindowModel::setLimitIndex(int index) {
    if (index < 0 || index >= static_cast<int>(triagetext::scanSizes.size())) return;
    const int64_t size = triagetext::scanSizes[static_cast<size_t>(index)];
    // A disabled entry cannot be chosen.
    if (!triagetext::scanSizeEnabled(size, triageActive_)) return;
    setLimit(size);
}

void TriageInboxWindowModel::setShowDecisionTrail(bool shown) {
    // The flag is not part of the Trail snapshot, so refreshTrail() would not notice it and the
    // signal is sent from here.
    if (shown == showDecisionTrail_) return;
    showDecisionTrail_ = shown;
    emit trailChanged();
}

// ---------------------------------------------------------------------------
// What the view forwards

void TriageInboxWindowModel::shown() {
    // A running scan is left alone even if the settings have changed since it started. A scan that
    // ended before reporting a total still has total 0, so the next showing tries again.
    if (!scan_ || !autoScan_ || scan_->scanning()) return;
    // A scan made under other remote-triage settings would say how the mail
    // was sorted before they changed.
    if (scan_->total() == 0 || settingsChangedSinceScan()) startScan();
}

void TriageInboxWindowModel::closed() {
    // Without autoScan the window does not own the scan's lifetime, and a running scan goes on
    // after it closes.
    if (scan_ && autoScan_) scan_->cancel();
}

void TriageInboxWindowModel::stop() {
    if (scan_) scan_->cancel();
}

void TriageInboxWindowModel::scanAgain() { startScan(); }

void TriageInboxWindowModel::startScan() {
    if (scan_) scan_->scan(effectiveLimit(), settings_);
}

// Static, with the guarded pointer passed by value, because the window model may be destroyed
// while the coroutine sleeps. The result is always empty: a scan's problem reaches the view
// through refreshStatus(), not through the button.
Task<std::optional<std::string>> TriageInboxWindowModel::scanAndWait(QPointer<TriageInboxWindowModel> self) {
    if (!self || !self->scan_) co_return std::nullopt;
    QPointer<TriageInboxModel> scan = self->scan_;
    // The shared pointer keeps the scheduler alive across the sleeps even if the scan model goes
    // away.
    std::shared_ptr<Scheduler> scheduler = scan->scheduler();
    const std::shared_ptr<CancelToken> uncancelled;
    self->startScan();
    // Stopping the scan from anywhere ends the wait at its next look; the
    // app's end ends it at once.
    while (scan && scan->scanning()) {
        // The scan may be destroyed during this sleep, so the loop tests the pointer again before
        // using it. With a look every 200 ms, a scan that ends 50 ms after one look is noticed
        // about 150 ms later.
        const bool slept = co_await sleepFor(*scheduler, TriageInboxWindowModel_cpp::scanPoll, uncancelled);
        if (!slept) break;
    }
    co_return std::nullopt;
}

void TriageInboxWindowModel::toggleSection(const QString& title) {
    auto section = sectionFromTitle(title.toStdString());
    if (!section) return;
    // erase() returns how many entries it removed, so 0 means the section was closed and is now
    // opened.
    if (!state_.expandedSections.erase(*section)) state_.expandedSections.insert(*section);
    refreshList();
}

void TriageInboxWindowModel::toggleSender(const QString& groupID) {
    const std::string id = groupID.toStdString();
    // The id is not checked against the list; one whose group is not present is simply remembered.
    if (!state_.expandedSenders.erase(id)) state_.expandedSenders.insert(id);
    refreshList();
}

void TriageInboxWindowModel::showMore(const QString& title) {
    auto section = sectionFromTitle(title.toStdString());
    if (!section) return;
    addPage(state_.pages, *section);
    refreshList();
}

void TriageInboxWindowModel::showAll() { setCategory(TriageBucket::all); }

void TriageInboxWindowModel::open(int row) {
    // The index counts every row of the list, not just messages, so other kinds of row are ignored
    // below, as is an index left over from a longer list.
    const auto& rows = list_->rows();
    if (row < 0 || row >= static_cast<int>(rows.size())) return;
    const InboxRow& r = rows[static_cast<size_t>(row)];
    if (r.kind != InboxRow::Kind::message || !openMessage_) return;
    openMessage_(r.item.accountID, r.item.messageID);
}

void TriageInboxWindowModel::setStateForPreview(InboxListState state, bool showDecisionTrail,
                                                std::optional<int64_t> receiptFor, bool aboutKestrel) {
    state_ = std::move(state);
    showDecisionTrail_ = showDecisionTrail;
    // -1 stands for no receipt. The view reads this through a constant property and gets no signal
    // for it, hence the need to set it before the view exists.
    previewReceiptFor_ = receiptFor.value_or(-1);
    previewAboutKestrel_ = aboutKestrel;
    refreshTop();
    refreshList();
    refreshEmpty();
    emit trailChanged();
}

void TriageInboxWindowModel::setKeyboardForPreview(int row, bool onMark) {
    previewKeyboardRow_ = row;
    previewKeyboardOnMark_ = onMark;
}

// ---------------------------------------------------------------------------
// Refreshing what the view reads

void TriageInboxWindowModel::refreshTop() {
    Top next;
    const auto& all = TriageBucket::allCases();
    // A value that is not found gives the index one past the last entry, so a limit_ outside the
    // offered sizes selects none of them.
    next.categoryIndex = static_cast<int>(std::find(all.begin(), all.end(), state_.category) - all.begin());
    const auto& sizes = triagetext::scanSizes;
    next.limitIndex = static_cast<int>(std::find(sizes.begin(), sizes.end(), limit_) - sizes.begin());
    next.triageActive = triageActive_;
    next.toolTip = triagetext::scanSizeToolTip(triageActive_);
    next.scaleNote = triagetext::scaleNote(limit_, triageActive_);
    std::vector<ScanSizeRow> sizeRows;
    for (int64_t size : sizes)
        sizeRows.push_back(
            {q(triagetext::scanSizeTitle(size)), size, triagetext::scanSizeEnabled(size, triageActive_)});
    // The rows are replaced before topChanged is sent, so a view reading limitIndex then already
    // sees the current sizes.
    scanSizes_->set(std::move(sizeRows));
    if (next == top_) return;
    top_ = std::move(next);
    emit topChanged();
}

void TriageInboxWindowModel::refreshStatus() {
    if (!scan_) return;
    const TriageInboxModel& s = *scan_;
    Status next;
    next.scanning = s.scanning();
    // A problem wins over a running scan, while the separate scanning flag still tells the view
    // that one runs.
    if (s.problem()) {
        next.kind = "problem";
        next.problem = *s.problem();
    } else if (s.scanning()) {
        next.kind = "progress";
    } else if (s.total() >= 1 || s.stopped()) {
        next.kind = "ended";
    }
    next.progressValue = static_cast<double>(s.processed());
    // The total is at least 1, so a scan that has not counted yet shows 0 of 1 and never divides
    // by zero.
    next.progressTotal = static_cast<double>(std::max<int64_t>(s.total(), 1));
    next.progressAccessibleLabel = triagetext::progressAccessibleLabel(s.processed(), s.total());
    if (next.kind == "ended") {
        const triagetext::ScanState state{s.scanning(),  s.stopped(), s.finished(),
                                          s.processed(), s.total(),   static_cast<int64_t>(s.items().size())};
        const bool usedKestrel = s.freshKestrelCount() + s.cachedKestrelCount() > 0;
        const int64_t seconds = triagetext::scanSeconds(s.scanStartedAt(), s.scanEndedAt(), s.clock().now());
        next.endFinished = s.finished();
        next.endSortedNothing = s.finished() && triagetext::sortedNothing(s.items());
        next.endLine = triagetext::endLine(state, s.items(), usedKestrel, seconds);
        next.scannedText = triagetext::scannedText(s.processed(), s.total());
    }
    if (next == status_) return;
    status_ = std::move(next);
    emit statusChanged();
}

void TriageInboxWindowModel::refreshTrail() {
    if (!scan_) return;
    Trail next;
    const auto& decisions = scan_->decisions();
    next.title = triagetext::trailTitle(decisions.size());
    // Walks backwards, so decisions stored as a, b, c are listed as c, b, a.
    for (auto d = decisions.rbegin(); d != decisions.rend(); ++d) {
        const InboxSection section = sectionOf(d->item);
        next.lines.push_back({std::string(sectionSymbol(section)), sectionTint(section) == SectionTint::orange,
                              d->item.subject, triagetext::trailSourceLabel(*d)});
    }
    if (next == trail_) return;
    trail_ = std::move(next);
    std::vector<TrailRow> rows;
    for (const TrailLine& line : trail_.lines)
        rows.push_back({q(line.symbol), line.orange, qLineText(line.subject), q(line.source)});
    // The rows are set before the signal, so hasTrail turns true only once they are there.
    trailRows_->set(std::move(rows));
    emit trailChanged();
}

void TriageInboxWindowModel::refreshSummary() {
    if (!scan_) return;
    const TriageInboxModel& s = *scan_;
    Summary next;
    // Hidden only when a problem left no items; results that arrived before a problem keep their
    // summary.
    next.shown = !(s.problem() && s.items().empty());
    const int64_t needAction = triagetext::needActionCount(s.items());
    next.needAction = triagetext::needActionText(needAction);
    next.orange = needAction > 0;
    // "Sorted nothing" is held back during a scan, since later messages may still be sorted.
    next.sortedBy = triagetext::sortedByText(triageActive_, !s.scanning() && triagetext::sortedNothing(s.items()));
    next.unsortedNote = triagetext::unsortedNote(s.items(), s.scanning(), s.total(), s.notKept()).value_or("");
    if (settingsChangedSinceScan()) next.settingsNote = triagetext::settingsChangedNote();
    if (next == summary_) return;
    summary_ = std::move(next);
    emit summaryChanged();
}

void TriageInboxWindowModel::refreshList() {
    if (!scan_) return;
    // The list must be updated first, because refreshEmpty() reads its row count.
    list_->update(scan_->items(), state_);
    refreshEmpty();
}

void TriageInboxWindowModel::refreshEmpty() {
    if (!scan_) return;
    const TriageInboxModel& s = *scan_;
    Empty next;
    // The order decides: rows hide every empty state, and a running scan shows the spinner even
    // beside a problem. An empty inbox under a filter reads "filtered" until showAll() lifts the
    // filter.
    if (list_->count() > 0) {
        next.kind = "none";
    } else if (s.scanning()) {
        next.kind = "spinner";
    } else if (s.problem()) {
        next.kind = "nothing";
    } else if (state_.category != TriageBucket::all) {
        next.kind = "filtered";
    } else {
        next.kind = "clear";
        next.line = TriageSummary::emptyLine(s.scanEndedAt(), s.clock().now(), dates_->locale(), dates_->timeZone());
    }
    if (next == empty_) return;
    empty_ = std::move(next);
    emit emptyChanged();
}

}  // namespace corvane::app
