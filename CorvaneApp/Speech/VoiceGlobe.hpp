#pragma once
// The Ask window's voice button: a small glowing sphere in which four soft
// colour blobs drift and stars twinkle. Its look follows the voice activity
// and the microphone level; its colours run from cool blues to warm oranges
// with the warmth the motion model reports. Every motion number comes from
// VoiceGlobeMotion; this item owns the drawing, the colours and the frame
// clock.
//
// Geometry: `size` is the globe's diameter. The item's implicit size is the
// drawing's square, 2.1 × size, with the globe in its middle: the view places
// the item centred on the size × size square that layout sees, so the glow
// reaches 0.55 × size beyond it on every side. Taps count inside a circle 6
// points wider in radius than the globe.
//
// Frames: while the item is on screen (visible in a shown window) and motion
// is not reduced, it redraws at most 60 times a second, on the Scheduler's
// timers; otherwise it draws no new frames, and a frame it does draw is the
// still picture of the motion model. A fixed date (for previews) draws that
// moment and runs no clock.
//
// Nothing is drawn farther than `reach` globe radii from the centre, times
// the motion model's scale.

#include <QDateTime>
#include <QImage>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>
#include <memory>

#include "VoiceGlobeMotion.hpp"

namespace corvane::app {

class Scheduler;
class TimerHandle;

namespace voiceglobe {

struct Colour {
    double red;
    double green;
    double blue;
    bool operator==(const Colour&) const = default;
};

// Row index % 4 of the cool and warm tables, each component mixed as
// cool + warmth × (warm − cool).
Colour palette(int index, double warmth);

// How far the drawing reaches, in globe radii at scale 1: the glow's second
// disc at its farthest, and three blur radii of soft edge.
inline constexpr double reach = 0.5 * VoiceGlobeMotion::maxBlobRadius + 0.8 + 3 * 0.26 + 0.02;

}  // namespace voiceglobe

class VoiceGlobe : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Activity activity READ activity WRITE setActivity NOTIFY activityChanged)
    Q_PROPERTY(double level READ level WRITE setLevel NOTIFY inputsChanged)
    Q_PROPERTY(qreal size READ size WRITE setSize NOTIFY inputsChanged)
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY inputsChanged)
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY inputsChanged)
    // Draws this moment instead of the clock's, and runs no clock; an invalid
    // date (the default) follows the clock.
    Q_PROPERTY(QDateTime fixedDate READ fixedDate WRITE setFixedDate NOTIFY inputsChanged)
    Q_PROPERTY(bool onScreen READ onScreen NOTIFY onScreenChanged)
    // For the view's accessibility: the label follows the activity; the hint
    // never changes.
    Q_PROPERTY(QString accessibleLabel READ accessibleLabel NOTIFY activityChanged)
    Q_PROPERTY(QString accessibleHint READ accessibleHint CONSTANT)

public:
    enum Activity { Idle, Listening, Speaking };
    Q_ENUM(Activity)

    using Date = VoiceGlobeMotion::Date;

    static constexpr std::chrono::nanoseconds frameInterval{16'666'667};
    static constexpr qreal hitSlop = 6;

    explicit VoiceGlobe(QQuickItem* parent = nullptr);
    ~VoiceGlobe() override;

    Activity activity() const { return activity_; }
    void setActivity(Activity activity);
    double level() const { return level_; }
    void setLevel(double level);
    qreal size() const { return size_; }
    void setSize(qreal size);
    bool dark() const { return dark_; }
    void setDark(bool dark);
    bool reduceMotion() const { return reduceMotion_; }
    void setReduceMotion(bool reduceMotion);
    QDateTime fixedDate() const { return fixedDate_; }
    void setFixedDate(const QDateTime& date);
    bool onScreen() const { return onScreen_; }
    QString accessibleLabel() const;
    static QString accessibleHint();

    // The timers of the frame clock and the clock it reads; the app's own
    // (Qt's timers, the system clock) unless replaced, as tests do.
    void setScheduler(std::shared_ptr<Scheduler> scheduler);
    void setClock(std::function<Date()> clock);
    // Whether a next frame is due (the clock runs).
    bool animating() const { return static_cast<bool>(frameTimer_); }

    // The globe as it is drawn at date, still or not, on a transparent image
    // of the drawing's square (2.1 × size points) at the device pixel ratio
    // (for previews and grabs; paint() draws the same).
    QImage render(Date date, bool still, qreal devicePixelRatio = 1) const;

    void paint(QPainter* painter) override;
    bool contains(const QPointF& point) const override;

signals:
    void activityChanged();
    void inputsChanged();
    void onScreenChanged();
    // A tap or click on the globe.
    void tapped();

protected:
    void itemChange(ItemChange change, const ItemChangeData& value) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void draw(QPainter& painter, QPointF centre, Date date, bool still, qreal ratio) const;
    void updateOnScreen();
    void updateClock();
    void tick();
    VoiceGlobeMotion::Activity motionActivity() const;

    Activity activity_ = Idle;
    double level_ = 0;
    qreal size_ = 28;
    bool dark_ = false;
    bool reduceMotion_ = false;
    QDateTime fixedDate_;
    bool onScreen_ = false;
    std::shared_ptr<Scheduler> scheduler_;
    std::function<Date()> clock_;
    std::shared_ptr<TimerHandle> frameTimer_;
    QMetaObject::Connection windowVisibility_;
};

}  // namespace corvane::app
