/*
 * Paints an animated globe whose colours, movement and scale follow an activity, a level and the
 * time. Changed inputs ask for a repaint; paint() then hands the moment, the still flag and the
 * pixel ratio to draw(), which render() also uses to fill an image of its own. draw() takes its
 * moving values from VoiceGlobeMotion and stacks a blurred glow, a body clipped to a disc and a
 * rim. Between input changes a timer keeps frames coming: tick() repaints and updateClock() books
 * the next frame, as long as the item is on screen, motion is allowed and no fixed date is set.
 */
#include "VoiceGlobe.hpp"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>
#include <QRadialGradient>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "Kit/BoxBlur.hpp"
#include "Platform/SystemServices.hpp"
#include "System/Scheduler.hpp"

namespace corvane::app {

namespace voiceglobe {

namespace {
namespace VoiceGlobe_cpp {

// Row i here fades into row i of warm, so both tables must keep the same order and the length of 4
// that palette() counts on.
constexpr std::array<Colour, 4> cool = {{
    {0.18, 0.46, 1.0},
    {0.58, 0.34, 1.0},
    {0.16, 0.84, 0.88},
    {1.0, 0.42, 0.78},
}};
constexpr std::array<Colour, 4> warm = {{
    {1.0, 0.62, 0.2},
    {1.0, 0.45, 0.55},
    {1.0, 0.8, 0.32},
    {0.72, 0.4, 1.0},
}};

}  // namespace VoiceGlobe_cpp
}  // namespace

// The double remainder keeps negative indices in the table: -1 % 4 is -1, plus 4 is 3, the last
// row. Warmth 0 gives the cool colour and 1 the warm one; at 0.5 the red of row 0 is 0.18 + 0.5 *
// 0.82 = 0.59. Warmth is not limited here, toQColor() clamps the outcome.
Colour palette(int index, double warmth) {
    const size_t row = size_t(((index % 4) + 4) % 4);
    const Colour& c = VoiceGlobe_cpp::cool[row];
    const Colour& w = VoiceGlobe_cpp::warm[row];
    return {c.red + warmth * (w.red - c.red), c.green + warmth * (w.green - c.green),
            c.blue + warmth * (w.blue - c.blue)};
}

}  // namespace voiceglobe

namespace {

using namespace std::chrono;

namespace VoiceGlobe_cpp {

QColor toQColor(const voiceglobe::Colour& c, double opacity = 1) {
    return QColor::fromRgbF(float(std::clamp(c.red, 0.0, 1.0)), float(std::clamp(c.green, 0.0, 1.0)),
                            float(std::clamp(c.blue, 0.0, 1.0)), float(std::clamp(opacity, 0.0, 1.0)));
}

QColor white(double opacity) { return QColor::fromRgbF(1, 1, 1, float(std::clamp(opacity, 0.0, 1.0))); }

// One box blur of four interleaved channels along rows or columns; outside
// the image counts as transparent.
void boxPass(const std::vector<float>& in, std::vector<float>& out, int width, int height, int radius, bool rows) {
    const int lines = rows ? height : width;
    const int length = rows ? width : height;
    // Counted in floats: the next pixel of a row is 4 further on, the next pixel of a column a
    // whole row further, 40 for a width of 10.
    const int stride = rows ? 4 : 4 * width;
    // The divisor stays the full window even at the borders, which is what makes the outside count
    // as transparent and lets edges fade.
    const float scale = 1.0f / float(2 * radius + 1);
    for (int line = 0; line < lines; ++line) {
        const size_t base = rows ? size_t(line) * size_t(width) * 4 : size_t(line) * 4;
        for (int ch = 0; ch < 4; ++ch) {
            float sum = 0;
            // Fills the window of pixel 0, which has nothing before it. The sum then slides along:
            // with radius 2 and length 5 it starts as pixels 0 to 2, pixel 3 joins after the first
            // output, and pixel 0 leaves after the third. The cost per pixel therefore does not
            // grow with the radius.
            for (int k = 0; k <= std::min(radius, length - 1); ++k) sum += in[base + size_t(k * stride + ch)];
            for (int i = 0; i < length; ++i) {
                out[base + size_t(i * stride + ch)] = sum * scale;
                const int enter = i + radius + 1;
                const int leave = i - radius;
                if (enter < length) sum += in[base + size_t(enter * stride + ch)];
                if (leave >= 0) sum -= in[base + size_t(leave * stride + ch)];
            }
        }
    }
}

// Blurs a premultiplied image in place.
void blur(QImage& image, double sigma) {
    if (sigma < 0.3) return;
    const int width = image.width();
    const int height = image.height();
    std::vector<float> a(size_t(width) * size_t(height) * 4);
    for (int y = 0; y < height; ++y) {
        // The cast needs 32-bit pixels, which the format of SoftLayer provides. Averaging
        // premultiplied values keeps transparent pixels from tinting their neighbours.
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < width; ++x) {
            float* p = &a[(size_t(y) * size_t(width) + size_t(x)) * 4];
            p[0] = float(qRed(line[x]));
            p[1] = float(qGreen(line[x]));
            p[2] = float(qBlue(line[x]));
            p[3] = float(qAlpha(line[x]));
        }
    }
    std::vector<float> b(a.size());
    // Box blurs applied one after another come close to a Gaussian. Rows go from a to b and
    // columns back from b to a, so a holds the result after each round, also when a radius of 0 is
    // skipped.
    for (int radius : boxRadii(sigma)) {
        if (radius <= 0) continue;
        boxPass(a, b, width, height, radius, true);
        boxPass(b, a, width, height, radius, false);
    }
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const float* p = &a[(size_t(y) * size_t(width) + size_t(x)) * 4];
            const int alpha = std::clamp(int(std::lround(p[3])), 0, 255);
            // The running sums gather rounding errors, and a premultiplied colour must not exceed
            // its alpha, so each channel is held to it.
            auto channel = [alpha](float v) { return std::clamp(int(std::lround(v)), 0, alpha); };
            line[x] = qRgba(channel(p[0]), channel(p[1]), channel(p[2]), alpha);
        }
    }
}

// A blurred layer is drawn small, blurred there and scaled up: its edges are
// soft anyway, and the blur costs a fraction of a full-size one.
struct SoftLayer {
    QImage image;
    double scale;  // layer pixels per canvas pixel

    SoftLayer(int canvas, double sigma) {
        // Keeps the blur inside the layer at 6 pixels or less. A sigma of 24 gives scale 0.25, so
        // a canvas of 800 pixels gets a layer of 200, and the caller must pass blur() the scaled
        // sigma, 24 * 0.25 = 6.
        scale = sigma > 6 ? 6 / sigma : 1.0;
        const int side = std::max(1, int(std::ceil(canvas * scale)));
        image = QImage(side, side, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
    }
};

void disc(QPainter& p, QPointF centre, double radius, const QColor& colour) {
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(centre, radius, radius);
}

VoiceGlobe::Date dateOf(const QDateTime& date) { return VoiceGlobe::Date(milliseconds(date.toMSecsSinceEpoch())); }

}  // namespace VoiceGlobe_cpp

}  // namespace

VoiceGlobe::VoiceGlobe(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    setAcceptedMouseButtons(Qt::LeftButton);
    // The same extent as the canvas of 4.2 radii in draw(), which leaves room for the glow around
    // the globe.
    setImplicitWidth(2.1 * size_);
    setImplicitHeight(2.1 * size_);
    clock_ = [] { return std::chrono::system_clock::now(); };
}

VoiceGlobe::~VoiceGlobe() {
    // Both the pending frame and the window's signal call back into this object, so they are cut
    // off before its members go.
    if (frameTimer_) frameTimer_->cancel();
    QObject::disconnect(windowVisibility_);
}

// ---------------------------------------------------------------------------
// Inputs

void VoiceGlobe::setActivity(Activity activity) {
    // An unchanged value neither notifies nor repaints, which also ends binding loops early; the
    // other input setters do the same.
    if (activity_ == activity) return;
    activity_ = activity;
    emit activityChanged();
    update();
}

void VoiceGlobe::setLevel(double level) {
    if (level_ == level) return;
    level_ = level;
    emit inputsChanged();
    update();
}

void VoiceGlobe::setSize(qreal size) {
    if (size_ == size) return;
    size_ = size;
    setImplicitWidth(2.1 * size_);
    setImplicitHeight(2.1 * size_);
    emit inputsChanged();
    update();
}

void VoiceGlobe::setDark(bool dark) {
    if (dark_ == dark) return;
    dark_ = dark;
    emit inputsChanged();
    update();
}

void VoiceGlobe::setReduceMotion(bool reduceMotion) {
    if (reduceMotion_ == reduceMotion) return;
    reduceMotion_ = reduceMotion;
    emit inputsChanged();
    // Besides the still flag that paint() passes on, this setting decides whether frames are
    // booked at all.
    updateClock();
    update();
}

void VoiceGlobe::setFixedDate(const QDateTime& date) {
    if (fixedDate_ == date) return;
    fixedDate_ = date;
    emit inputsChanged();
    // A valid date freezes the globe at that moment, so the timer goes; an invalid one lets it run
    // again if nothing else holds it.
    updateClock();
    update();
}

QString VoiceGlobe::accessibleLabel() const {
    switch (activity_) {
        case Idle:
            return QStringLiteral("Speak your question");
        case Listening:
            return QStringLiteral("Listening, tap to stop");
        case Speaking:
            return QStringLiteral("Reading the answer aloud, tap to stop listening");
    }
    return {};
}

QString VoiceGlobe::accessibleHint() {
    return QStringLiteral("Speech is transcribed on %1 and put in the question field.")
        .arg(QLatin1String(platform::thisMachine(platform::desktop())));
}

void VoiceGlobe::setScheduler(std::shared_ptr<Scheduler> scheduler) {
    // The pending frame was booked with the old scheduler, so it is cancelled before the swap.
    // updateClock() books a new one if frames are wanted, and makes a Qt scheduler when it was
    // given null.
    if (frameTimer_) frameTimer_->cancel();
    frameTimer_.reset();
    scheduler_ = std::move(scheduler);
    updateClock();
}

void VoiceGlobe::setClock(std::function<Date()> clock) { clock_ = std::move(clock); }

VoiceGlobeMotion::Activity VoiceGlobe::motionActivity() const {
    switch (activity_) {
        case Listening:
            return VoiceGlobeMotion::Activity::listening;
        case Speaking:
            return VoiceGlobeMotion::Activity::speaking;
        case Idle:
            break;
    }
    return VoiceGlobeMotion::Activity::idle;
}

// ---------------------------------------------------------------------------
// On screen, and the frame clock

void VoiceGlobe::itemChange(ItemChange change, const ItemChangeData& value) {
    QQuickPaintedItem::itemChange(change, value);
    if (change == ItemSceneChange) {
        // Without this the item would go on listening to each window it has left.
        QObject::disconnect(windowVisibility_);
        if (value.window) {
            windowVisibility_ = connect(value.window, &QWindow::visibleChanged, this, [this] { updateOnScreen(); });
        }
        // The window itself is not set yet while this runs.
        QMetaObject::invokeMethod(
            this, [this] { updateOnScreen(); }, Qt::QueuedConnection);
    }
    // This change concerns the item's own visibility. Hiding the window does not alter it, hence
    // the separate connection above.
    if (change == ItemVisibleHasChanged) updateOnScreen();
}

void VoiceGlobe::updateOnScreen() {
    const bool now = isVisible() && window() && window()->isVisible();
    // The queued call, the window's signal and the item's change can all report the same state;
    // only a real change goes further.
    if (now == onScreen_) return;
    onScreen_ = now;
    emit onScreenChanged();
    updateClock();
    update();
}

void VoiceGlobe::updateClock() {
    const bool run = onScreen_ && !reduceMotion_ && !fixedDate_.isValid();
    if (!run) {
        if (frameTimer_) frameTimer_->cancel();
        frameTimer_.reset();
        return;
    }
    // A held handle means a frame is already booked, so repeated calls never stack timers.
    if (frameTimer_) return;
    if (!scheduler_) scheduler_ = makeQtScheduler();
    frameTimer_ = scheduler_->schedule(frameInterval, [this] { tick(); });
}

void VoiceGlobe::tick() {
    // The handle of the fired timer has to go first: updateClock() would take it for a pending
    // frame, book nothing, and the animation would stop after one tick.
    frameTimer_.reset();
    update();
    updateClock();
}

// ---------------------------------------------------------------------------
// Taps

bool VoiceGlobe::contains(const QPointF& point) const {
    const QPointF centre = boundingRect().center();
    // Taps count within a circle a little larger than the globe, not in the whole item, whose
    // outer part shows only glow. Comparing squares saves the root.
    const qreal radius = size_ / 2 + hitSlop;
    const QPointF d = point - centre;
    return d.x() * d.x() + d.y() * d.y() <= radius * radius;
}

void VoiceGlobe::mousePressEvent(QMouseEvent* event) {
    // An ignored press passes on to whatever lies beneath; an accepted one brings the release here
    // as well.
    if (contains(event->position())) {
        event->accept();
    } else {
        event->ignore();
    }
}

void VoiceGlobe::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    // Letting go outside the circle calls the tap off.
    if (contains(event->position())) emit tapped();
}

// ---------------------------------------------------------------------------
// Drawing

void VoiceGlobe::paint(QPainter* painter) {
    // A globe that is not on screen is drawn still, like one with reduced motion.
    const bool still = reduceMotion_ || !onScreen_;
    const Date date = fixedDate_.isValid() ? VoiceGlobe_cpp::dateOf(fixedDate_) : clock_();
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : painter->device()->devicePixelRatioF();
    draw(*painter, boundingRect().center(), date, still, ratio);
}

QImage VoiceGlobe::render(Date date, bool still, qreal devicePixelRatio) const {
    // A ratio of 0 or less would break the divisions below, so it counts as 1.
    const double ratio = devicePixelRatio > 0 ? devicePixelRatio : 1;
    // A size of 100 at ratio 2 gives 420 pixels, with the centre at 420 / 2 / 2 = 105 points.
    // Taking the centre from the rounded side keeps the globe in the middle.
    const int side = std::max(1, int(std::ceil(2.1 * size_ * ratio)));
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    draw(painter, QPointF(side / ratio / 2, side / ratio / 2), date, still, ratio);
    return image;
}

// Draws in points about c, on a painter whose device has `ratio` pixels a
// point. The blurred layers and the clipped body are drawn off screen at the
// device's resolution (the blurs smaller still) and then placed, all under
// one scale about the centre.
void VoiceGlobe::draw(QPainter& painter, QPointF c, Date date, bool still, qreal ratio) const {
    const auto activity = motionActivity();
    const VoiceGlobeMotion::Energy energy = VoiceGlobeMotion::energy(activity, level_, date, still);
    const VoiceGlobeMotion::Appearance appearance = VoiceGlobeMotion::appearance(activity, level_, date, still);
    // Written as a negation so that NaN is turned away along with zero and negative sizes. It
    // comes before save(), so the painter is left untouched.
    if (!(size_ > 0)) return;

    const double r = size_ / 2;  // the globe's radius in points
    const double w = energy.warmth;
    const QRectF canvas(c.x() - 2.1 * r, c.y() - 2.1 * r, 4.2 * r, 4.2 * r);
    const int canvasPixels = std::max(1, int(std::ceil(canvas.width() * ratio)));
    auto blobAt = [&](int index, double distance) {
        const VoiceGlobeMotion::Point p = VoiceGlobeMotion::blobCenter(index, energy.time, energy.swirl);
        return c + QPointF(distance * p.x, distance * p.y);
    };
    // A painter on a layer that covers the canvas, drawing in points, and
    // where the layer goes.
    auto onCanvas = [&](QPainter& p, const VoiceGlobe_cpp::SoftLayer& layer) {
        p.setRenderHint(QPainter::Antialiasing);
        // Goes from points to layer pixels: at ratio 2 and layer scale 0.25 a point is half a
        // layer pixel wide.
        p.scale(ratio * layer.scale, ratio * layer.scale);
        p.translate(-canvas.topLeft());
    };
    auto placed = [&](const VoiceGlobe_cpp::SoftLayer& layer) {
        // Worked out from the layer's real side, which was rounded up, so that the drawing is not
        // squeezed when it is put back.
        const double perPoint = ratio * layer.scale;
        return QRectF(canvas.topLeft(), QSizeF(layer.image.width() / perPoint, layer.image.height() / perPoint));
    };

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Qt applies the last of these three first: c goes to the origin, the scale happens there, and
    // c returns to its place.
    painter.translate(c);
    painter.scale(appearance.scale, appearance.scale);
    painter.translate(-c);

    // 1. The glow, behind the globe.
    {
        // In device pixels, as SoftLayer expects. A radius of 50 at ratio 2 gives 26, so the 420
        // pixel canvas is drawn on a layer of 97.
        const double sigma = 0.26 * r * ratio;
        VoiceGlobe_cpp::SoftLayer glow(canvasPixels, sigma);
        QPainter p(&glow.image);
        onCanvas(p, glow);
        VoiceGlobe_cpp::disc(p, c, 1.08 * r, VoiceGlobe_cpp::toQColor(voiceglobe::palette(0, w)));
        p.setCompositionMode(QPainter::CompositionMode_Plus);
        VoiceGlobe_cpp::disc(p, blobAt(1, 0.5 * r), 0.8 * r, VoiceGlobe_cpp::toQColor(voiceglobe::palette(1, w), 0.7));
        // The painter has to be finished before blur() edits the pixels directly.
        p.end();
        VoiceGlobe_cpp::blur(glow.image, sigma * glow.scale);
        painter.setOpacity((dark_ ? 1.0 : 0.85) * energy.bloom);
        painter.drawImage(placed(glow), glow.image);
        // Put back at once, or the body would be drawn with the glow's opacity.
        painter.setOpacity(1);
    }

    // 2. The body, clipped to the disc: drawn on the disc's own square.
    {
        const QRectF square(c.x() - r, c.y() - r, 2 * r, 2 * r);
        // The body keeps the device's full resolution, because its stars and edge are sharp,
        // unlike the blurred layers.
        const int pixels = std::max(1, int(std::ceil(square.width() * ratio)));
        QImage body(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
        body.fill(Qt::transparent);
        QPainter p(&body);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.scale(ratio, ratio);
        p.translate(-square.topLeft());
        p.setPen(Qt::NoPen);

        // Warmth carries the centre colour from a blue (0.22, 0.26, 0.62) to a reddish tone (0.56,
        // 0.28, 0.24); b is the darker colour for the outside.
        const QColor a = QColor::fromRgbF(float(0.22 + 0.34 * w), float(0.26 + 0.02 * w), float(0.62 - 0.38 * w));
        const QColor b = QColor::fromRgbF(float(0.07 + 0.19 * w), float(0.08 + 0.01 * w), float(0.28 - 0.16 * w));
        // The centre sits up and to the left, so the globe looks lit from there. Past 1.2 radii
        // the darker colour simply continues.
        QRadialGradient base(c + QPointF(-0.2 * r, -0.25 * r), 1.2 * r);
        base.setColorAt(0, a);
        base.setColorAt(1, b);
        p.setBrush(base);
        p.drawEllipse(c, r, r);

        // The blobs, adding up where they meet. Their layer covers the
        // canvas, so that what lies outside the disc still blurs into it.
        {
            const double sigma = 0.34 * r * ratio;
            VoiceGlobe_cpp::SoftLayer blobs(canvasPixels, sigma);
            QPainter q(&blobs.image);
            onCanvas(q, blobs);
            q.setCompositionMode(QPainter::CompositionMode_Plus);
            for (int i = 0; i < VoiceGlobeMotion::blobCount; ++i) {
                // Odd blobs are slightly larger than even ones, and the brightness acts as their
                // opacity, so it governs how strongly they add up.
                VoiceGlobe_cpp::disc(q, blobAt(i, r), (i % 2 == 0 ? 0.56 : 0.62) * r,
                                     VoiceGlobe_cpp::toQColor(voiceglobe::palette(i, w), energy.brightness));
            }
            q.end();
            VoiceGlobe_cpp::blur(blobs.image, sigma * blobs.scale);
            p.drawImage(placed(blobs), blobs.image);
        }

        // The stars.
        const double starScale = std::max(0.045 * r, 0.6);
        for (const VoiceGlobeMotion::Star& star : VoiceGlobeMotion::stars()) {
            const double t = VoiceGlobeMotion::twinkle(star, energy.time);
            if (t <= 0.08) continue;
            // Twinkle drives size and opacity together: at t = 1 the size factor is 1.3, and just
            // above the cut at 0.08 it is about 0.75.
            const double k = 0.6 * t;
            const double diameter = starScale * star.size * (k + 0.7);
            VoiceGlobe_cpp::disc(p, c + QPointF(r * star.x, r * star.y), diameter / 2,
                                 VoiceGlobe_cpp::white(0.35 + k * energy.brightness));
        }

        // The rim light.
        QRadialGradient rimLight(c, r);
        rimLight.setColorAt(0, VoiceGlobe_cpp::white(0));
        // Nothing shows up to 0.72 of the radius; from there the white grows towards the edge.
        rimLight.setColorAt(0.72, VoiceGlobe_cpp::white(0));
        rimLight.setColorAt(0.93, VoiceGlobe_cpp::white(0.16));
        rimLight.setColorAt(1.0, VoiceGlobe_cpp::white(0.32));
        p.setBrush(rimLight);
        p.drawEllipse(c, r, r);

        // The highlight.
        QLinearGradient highlight(QPointF(c.x(), c.y() - 0.78 * r), QPointF(c.x(), c.y() - 0.36 * r));
        highlight.setColorAt(0, VoiceGlobe_cpp::white(0.38));
        highlight.setColorAt(1, VoiceGlobe_cpp::white(0));
        p.setBrush(highlight);
        // Reaches from 0.55 r left of the centre to 0.25 r right of it. Its foot lies at -0.78 r +
        // 0.42 r = -0.36 r, where the gradient has faded out, so no lower edge shows.
        p.drawEllipse(QRectF(c.x() - 0.55 * r, c.y() - 0.78 * r, 0.8 * r, 0.42 * r));

        // Clipped to the disc, with a soft edge. The mask covers the whole
        // square: a composition reaches only the pixels its source covers.
        QImage mask(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
        mask.fill(Qt::transparent);
        {
            QPainter m(&mask);
            m.setRenderHint(QPainter::Antialiasing);
            m.scale(ratio, ratio);
            m.translate(-square.topLeft());
            VoiceGlobe_cpp::disc(m, c, r, Qt::black);
        }
        // The mask is already in pixels; with the scale and shift to points still on, it would
        // land in the wrong place and size.
        p.resetTransform();
        // Keeps the body in proportion to the mask's alpha, so the mask's colour does not matter.
        p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        p.drawImage(QPointF(0, 0), mask);
        p.end();
        // Placed by its rounded pixel count: a square of 100.4 points at ratio 1 has 101 pixels
        // and covers 101 points, so nothing is resized.
        painter.drawImage(QRectF(square.topLeft(), QSizeF(pixels / ratio, pixels / ratio)), body);
    }

    // 3. The rim.
    painter.setBrush(Qt::NoBrush);
    // The line is never thinner than half a point, which takes over below a radius of 25.
    painter.setPen(QPen(VoiceGlobe_cpp::white(dark_ ? 0.22 : 0.45), std::max(0.02 * r, 0.5)));
    painter.drawEllipse(c, r, r);
    painter.restore();
}

}  // namespace corvane::app
