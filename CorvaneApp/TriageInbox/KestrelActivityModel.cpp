/*
 * Mirrors the scan model into three cached groups of display values. Signals of the scan and its
 * pacer lead to a refresh method, which builds a complete new group, compares it with the cached
 * one and stores and announces it only if they differ. Elapsed time has no signal of its own, so a
 * chain of one-shot timers calls refreshHeader() while the scan runs.
 */
#include "KestrelActivityModel.hpp"

#include "TriageInboxModel.hpp"
#include "TriageInboxTexts.hpp"

namespace corvane::app {

KestrelActivityModel::KestrelActivityModel(TriageInboxModel* scan, QObject* parent) : QObject(parent), scan_(scan) {
    for (auto signal :
         {&TriageInboxModel::scanningChanged, &TriageInboxModel::stoppedChanged, &TriageInboxModel::finishedChanged,
          &TriageInboxModel::processedChanged, &TriageInboxModel::totalChanged, &TriageInboxModel::itemsChanged,
          &TriageInboxModel::scanStartedAtChanged, &TriageInboxModel::scanEndedAtChanged})
        connect(scan, signal, this, &KestrelActivityModel::refreshHeader);
    connect(scan, &TriageInboxModel::scanningChanged, this, &KestrelActivityModel::followScanning);
    connect(&scan->pacer(), &DecisionCardPacer::currentChanged, this, &KestrelActivityModel::refreshLatest);
    for (auto signal : {&TriageInboxModel::freshKestrelCountChanged, &TriageInboxModel::cachedKestrelCountChanged,
                        &TriageInboxModel::decisionsChanged})
        connect(scan, signal, this, &KestrelActivityModel::refreshTally);
    // Signals report only later changes, so the present state is read once here; followScanning()
    // also starts the tick for a scan that is already running. The scan must not be null, as its
    // pacer was used above.
    refreshHeader();
    refreshLatest();
    refreshTally();
    followScanning();
}

KestrelActivityModel::~KestrelActivityModel() {
    if (ticker_) ticker_->cancel();
}

void KestrelActivityModel::setTriageActive(bool active) {
    if (active == triageActive_) return;
    triageActive_ = active;
    refreshHeader();
}

void KestrelActivityModel::refreshHeader() {
    if (!scan_) return;
    const TriageInboxModel& s = *scan_;
    triagetext::ScanState state{s.scanning(),  s.stopped(), s.finished(),
                                s.processed(), s.total(),   static_cast<int64_t>(s.items().size())};
    Header next;
    // Scanning wins over finished; "pause" covers a stopped scan as well as one that has not
    // begun.
    next.light = s.scanning() ? "dot" : s.finished() ? "check" : "pause";
    next.text = triagetext::cardHeader(state);
    next.subtitle = triagetext::cardSubtitle(triageActive_);
    next.showInfoButton = triageActive_;
    next.elapsed = triagetext::elapsedText(
        triagetext::elapsedSeconds(s.scanStartedAt(), s.scanEndedAt(), s.scanning(), s.clock().now()));
    if (next == header_) return;
    header_ = std::move(next);
    emit headerChanged();
}

void KestrelActivityModel::refreshLatest() {
    if (!scan_) return;
    std::optional<Latest> next;
    if (const auto& d = scan_->pacer().current()) {
        const InboxSection section = sectionOf(d->item);
        next = Latest{d->id(),
                      std::string(sectionSymbol(section)),
                      isAction(section),
                      d->item.subject,
                      triagetext::senderLabel(d->item),
                      std::string(sectionTitle(section)),
                      triagetext::cardSourceLabel(*d),
                      triagetext::latestAccessibleLabel(*d)};
    }
    // The pacer also signals when it shows an equal decision; this comparison keeps such a repeat
    // from reaching the view.
    if (next == latest_) return;
    latest_ = std::move(next);
    emit latestChanged();
}

void KestrelActivityModel::refreshTally() {
    if (!scan_) return;
    Tally next{scan_->freshKestrelCount(), scan_->cachedKestrelCount(), triagetext::localDecisions(scan_->decisions())};
    if (next == tally_) return;
    tally_ = next;
    emit tallyChanged();
}

void KestrelActivityModel::followScanning() {
    if (!scan_ || !scan_->scanning()) {
        if (ticker_) ticker_->cancel();
        ticker_.reset();
        return;
    }
    // A ticker still held means a chain is under way, and a second one would refresh twice a
    // second.
    if (!ticker_) scheduleTick();
}

void KestrelActivityModel::scheduleTick() {
    QPointer<KestrelActivityModel> self(this);
    // Each timer fires once and the callback schedules the next. scan_ is used unchecked here, so
    // callers test it first.
    ticker_ = scan_->scheduler()->schedule(tick, [self] {
        if (!self) return;
        self->ticker_.reset();
        self->refreshHeader();
        if (self->scan_ && self->scan_->scanning()) self->scheduleTick();
    });
}

}  // namespace corvane::app
