/*
 * Plays a one-time highlight on a message's row when the scan model owes it one. The flash is
 * tried when the row appears or when its id becomes pending; the overlay then jumps to full, stays
 * for the hold time and goes back to zero, fading unless motion is reduced.
 */
#include "TriageRowFlash.hpp"

#include "TriageInboxModel.hpp"

namespace corvane::app {

TriageRowFlash::TriageRowFlash(QObject* parent) : QObject(parent) {}

TriageRowFlash::~TriageRowFlash() { cancelHold(); }

void TriageRowFlash::setScan(TriageInboxModel* scan) {
    if (scan == scan_) return;
    QObject::disconnect(watch_);
    scan_ = scan;
    if (scan_)
        watch_ = connect(scan_, &TriageInboxModel::pendingFlashIDsChanged, this, &TriageRowFlash::pendingChanged);
    rewatch();
    emit inputsChanged();
}

void TriageRowFlash::setMessageID(qint64 id) {
    if (id == messageID_) return;
    messageID_ = id;
    rewatch();
    emit inputsChanged();
}

void TriageRowFlash::setHasVerdict(bool value) {
    if (value == hasVerdict_) return;
    hasVerdict_ = value;
    emit inputsChanged();
}

void TriageRowFlash::setReduceMotion(bool value) {
    if (value == reduceMotion_) return;
    reduceMotion_ = value;
    emit inputsChanged();
}

void TriageRowFlash::appeared() { playIfPending(); }

void TriageRowFlash::disappeared() { cancelHold(); }

// Records the state without playing, so a flash already owed to a new scan or id waits for
// appeared().
void TriageRowFlash::rewatch() { wasPending_ = scan_ && scan_->isFlashPending(messageID_); }

void TriageRowFlash::pendingChanged() {
    const bool pending = scan_ && scan_->isFlashPending(messageID_);
    // The signal covers every message, so only a change for this row's id counts.
    if (pending == wasPending_) return;
    wasPending_ = pending;
    if (pending) playIfPending();
}

void TriageRowFlash::playIfPending() {
    // Without a verdict the flash is not consumed and stays owed.
    if (!scan_ || !scan_->isFlashPending(messageID_) || !hasVerdict_) return;
    // Spent whether or not it shows.
    wasPending_ = false;
    scan_->consumeFlash(messageID_);
    if (reduceMotion_) return;
    // An earlier hold would otherwise end the new flash too soon.
    cancelHold();
    setOverlay(1, false);
    QPointer<TriageRowFlash> self(this);
    hold_ = scan_->scheduler()->schedule(hold, [self] {
        if (!self) return;
        self->hold_.reset();
        // Reduce motion may have been switched on during the hold.
        self->setOverlay(0, !self->reduceMotion_);
    });
}

void TriageRowFlash::setOverlay(double opacity, bool fading) {
    // Fading is announced first, so a handler of the opacity change already reads the right mode.
    if (fading != fading_) {
        fading_ = fading;
        emit fadingChanged();
    }
    if (opacity != overlayOpacity_) {
        overlayOpacity_ = opacity;
        emit overlayOpacityChanged();
    }
}

void TriageRowFlash::cancelHold() {
    if (hold_) {
        hold_->cancel();
        hold_.reset();
    }
}

}  // namespace corvane::app
