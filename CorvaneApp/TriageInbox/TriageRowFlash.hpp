#pragma once
// TriageRowFlash: the first-decision flash of one row of the Triage Inbox
// window. The scan model owes a flash to each message the moment it is first
// decided (pendingFlashIDs); the row that shows the message plays it when it
// comes on screen, or at once when the flash becomes owed while the row is
// shown, and spends it with consumeFlash(), so it never plays twice in a scan.
// Playing shows the verdict banner at full strength (overlayOpacity 1), holds
// it 2 seconds and then lets it fade out (overlayOpacity 0 with fading set,
// which the view animates over 0.35 seconds). With reduce motion the flash is
// spent without being shown.
//
// One per row delegate, made by the view (its properties set from QML); the
// hold is a timer of the scan model's scheduler, cancelled when the row goes
// away or a newer flash starts on it, and a cancelled hold changes nothing.
// Main thread only.

#include <QObject>
#include <QPointer>

#include <chrono>
#include <memory>

#include "System/Scheduler.hpp"

namespace corvane::app {

class TriageInboxModel;

class TriageRowFlash : public QObject {
    Q_OBJECT
    Q_PROPERTY(corvane::app::TriageInboxModel* scan READ scan WRITE setScan NOTIFY inputsChanged)
    Q_PROPERTY(qint64 messageID READ messageID WRITE setMessageID NOTIFY inputsChanged)
    Q_PROPERTY(bool hasVerdict READ hasVerdict WRITE setHasVerdict NOTIFY inputsChanged)
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY inputsChanged)
    // The banner's strength, 0 or 1; the banner exists only above 0.
    Q_PROPERTY(double overlayOpacity READ overlayOpacity NOTIFY overlayOpacityChanged)
    // The change to 0 should fade (0.35 s, ease-out) rather than apply at
    // once; set before overlayOpacity changes.
    Q_PROPERTY(bool fading READ fading NOTIFY fadingChanged)

public:
    static constexpr std::chrono::seconds hold{2};

    explicit TriageRowFlash(QObject* parent = nullptr);
    ~TriageRowFlash() override;

    TriageInboxModel* scan() const { return scan_; }
    void setScan(TriageInboxModel* scan);
    qint64 messageID() const { return messageID_; }
    void setMessageID(qint64 id);
    bool hasVerdict() const { return hasVerdict_; }
    void setHasVerdict(bool value);
    bool reduceMotion() const { return reduceMotion_; }
    void setReduceMotion(bool value);
    double overlayOpacity() const { return overlayOpacity_; }
    bool fading() const { return fading_; }

    // The row came on screen / went away.
    Q_INVOKABLE void appeared();
    Q_INVOKABLE void disappeared();

signals:
    void inputsChanged();
    void overlayOpacityChanged();
    void fadingChanged();

private:
    // Plays the flash when one is owed for a message with a verdict.
    void playIfPending();
    void pendingChanged();
    // Starts watching the owed flashes afresh: the current answer is taken as
    // it is, without playing.
    void rewatch();
    void setOverlay(double opacity, bool fading);
    void cancelHold();

    QPointer<TriageInboxModel> scan_;
    QMetaObject::Connection watch_;
    qint64 messageID_ = 0;
    bool hasVerdict_ = false;
    bool reduceMotion_ = false;
    bool wasPending_ = false;
    double overlayOpacity_ = 0;
    bool fading_ = false;
    std::shared_ptr<TimerHandle> hold_;
};

}  // namespace corvane::app
