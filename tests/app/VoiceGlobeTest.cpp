// The voice globe: its colours at both ends of the warmth, where it draws and
// where it does not, the rim at the small size, the still picture under
// reduce motion and until it is shown, the frame clock that runs only while
// it is on screen, taps, and the accessibility texts.

#include <gtest/gtest.h>

#include <QPainter>
#include <QQuickWindow>

#include <cmath>
#include <cstdlib>

#include "Ask/AskPresenters.hpp"
#include "ManualScheduler.hpp"
#include "Speech/VoiceGlobe.hpp"

using namespace corvane;
using namespace corvane::app;
using namespace corvane::app::test;
using namespace std::chrono_literals;

namespace {
namespace VoiceGlobeTest_cpp {

// A fixed moment: 2030-01-01 00:00:00 UTC.
const QDateTime fixedDate = QDateTime::fromSecsSinceEpoch(1893456000, Qt::UTC);

// The item's paint() at the fixed date, on a transparent image of the item's
// size (in pixels, unless more pixels a point are asked for).
QImage paintAt(VoiceGlobe& globe, QDateTime date = fixedDate, int pixelsPerPoint = 1) {
    globe.setFixedDate(date);
    globe.setWidth(globe.implicitWidth());
    globe.setHeight(globe.implicitHeight());
    QImage image(int(std::ceil(globe.width() * pixelsPerPoint)), int(std::ceil(globe.height() * pixelsPerPoint)),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(pixelsPerPoint);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    globe.paint(&painter);
    painter.end();
    if (const char* dir = std::getenv("CORVANE_GLOBE_PNG_DIR")) {
        static int n = 0;
        image.save(QString("%1/globe-%2.png").arg(dir).arg(++n));
    }
    return image;
}

QColor at(const QImage& image, QPointF p) { return image.pixelColor(int(p.x()), int(p.y())); }

// The mean colour of the disc of this radius about the image's centre, so
// that a star passing there does not decide.
QColor centreColour(const QImage& image, double radius) {
    const QPointF c(image.width() / 2.0, image.height() / 2.0);
    double red = 0, green = 0, blue = 0, alpha = 0;
    int n = 0;
    for (int y = int(c.y() - radius); y <= int(c.y() + radius); ++y) {
        for (int x = int(c.x() - radius); x <= int(c.x() + radius); ++x) {
            if (std::hypot(x + 0.5 - c.x(), y + 0.5 - c.y()) > radius) continue;
            const QColor p = image.pixelColor(x, y);
            red += p.red();
            green += p.green();
            blue += p.blue();
            alpha += p.alpha();
            ++n;
        }
    }
    return QColor(int(red / n), int(green / n), int(blue / n), int(alpha / n));
}

std::unique_ptr<VoiceGlobe> globe(VoiceGlobe::Activity activity, qreal size, bool dark = false, double level = 0) {
    auto g = std::make_unique<VoiceGlobe>();
    g->setActivity(activity);
    g->setSize(size);
    g->setDark(dark);
    g->setLevel(level);
    return g;
}

// The farthest distance from the centre at which the image has any colour.
double extent(const QImage& image) {
    const QPointF c(image.width() / 2.0, image.height() / 2.0);
    double far = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) == 0) continue;
            far = std::max(far, std::hypot(x + 0.5 - c.x(), y + 0.5 - c.y()));
        }
    }
    return far;
}

TEST(VoiceGlobePalette, MixesEachComponentBetweenCoolAndWarm) {
    EXPECT_EQ(voiceglobe::palette(0, 0), (voiceglobe::Colour{0.18, 0.46, 1.0}));
    const auto warmest = voiceglobe::palette(0, 1);
    EXPECT_DOUBLE_EQ(warmest.red, 1.0);
    EXPECT_DOUBLE_EQ(warmest.green, 0.62);
    EXPECT_DOUBLE_EQ(warmest.blue, 0.2);
    EXPECT_EQ(voiceglobe::palette(3, 1), (voiceglobe::Colour{0.72, 0.4, 1.0}));
    EXPECT_EQ(voiceglobe::palette(3, 0), (voiceglobe::Colour{1.0, 0.42, 0.78}));
    const auto half = voiceglobe::palette(2, 0.5);
    EXPECT_DOUBLE_EQ(half.red, 0.58);
    EXPECT_DOUBLE_EQ(half.green, 0.82);
    EXPECT_DOUBLE_EQ(half.blue, 0.60);
    EXPECT_EQ(voiceglobe::palette(5, 0), voiceglobe::palette(1, 0)) << "rows wrap at four";
}

TEST(VoiceGlobePixels, TheCentreIsBlueWhenCoolAndOrangeWhenWarm) {
    struct Case {
        VoiceGlobe::Activity activity;
        bool dark;
        bool warm;
    };
    for (const Case c : {Case{VoiceGlobe::Idle, false, false}, Case{VoiceGlobe::Listening, true, false},
                         Case{VoiceGlobe::Speaking, true, true}, Case{VoiceGlobe::Speaking, false, true}}) {
        auto g = globe(c.activity, 120, c.dark, 0.8);
        const QImage image = paintAt(*g);
        const QColor centre = centreColour(image, 0.5 * 60);
        SCOPED_TRACE(::testing::Message()
                     << "activity " << c.activity << " dark " << c.dark << ": " << centre.name().toStdString());
        EXPECT_EQ(centre.alpha(), 255);
        // Blue: blue leads both other channels. Orange: red leads, and green
        // is not below blue (which would make it violet).
        if (c.warm) {
            EXPECT_GE(centre.red(), centre.blue() + 30);
            EXPECT_GE(centre.red(), centre.green() + 30);
            EXPECT_GE(centre.green(), centre.blue());
        } else {
            EXPECT_GE(centre.blue(), centre.red() + 30);
            EXPECT_GE(centre.blue(), centre.green() + 30);
        }
    }
}

TEST(VoiceGlobePixels, NothingIsDrawnBeyondTheGlowsReach) {
    for (const auto activity : {VoiceGlobe::Idle, VoiceGlobe::Listening, VoiceGlobe::Speaking}) {
        auto g = globe(activity, 120, true, 1.0);
        const QImage image = paintAt(*g);
        // The globe is still (not on screen), so its scale is 1.
        const double r = 60;
        EXPECT_LE(extent(image), voiceglobe::reach * r + 1.5) << "activity " << activity;
        EXPECT_GT(extent(image), 1.5 * r) << "the glow does reach past the globe";
    }
}

TEST(VoiceGlobePixels, TheRimShowsAtTwentyEightPoints) {
    for (const bool dark : {false, true}) {
        auto g = globe(VoiceGlobe::Idle, 28, dark);
        g->setReduceMotion(true);
        const QImage image = paintAt(*g, fixedDate, 4);  // four pixels a point
        // Straight down from the centre, where the highlight does not reach:
        // the rim line covers the quarter point just outside the disc; half a
        // point further out there is only the glow.
        const QPointF c(image.width() / 2.0, image.height() / 2.0);
        const QColor onRim = at(image, c + QPointF(0, 4 * 14.1));
        const QColor outside = at(image, c + QPointF(0, 4 * 14.6));
        SCOPED_TRACE(::testing::Message() << "dark " << dark << " rim " << onRim.name(QColor::HexArgb).toStdString()
                                          << " outside " << outside.name(QColor::HexArgb).toStdString());
        EXPECT_GT(onRim.alpha(), outside.alpha() + 15);
        EXPECT_GT(onRim.lightness(), outside.lightness());
    }
}

TEST(VoiceGlobeFrames, StillUntilShownAndUnderReduceMotionMovingWhileOnScreen) {
    auto scheduler = std::make_shared<ManualScheduler>();
    auto g = globe(VoiceGlobe::Listening, 60, false, 0.5);
    auto now = VoiceGlobe::Date(std::chrono::milliseconds(fixedDate.toMSecsSinceEpoch()));
    g->setScheduler(scheduler);
    g->setClock([&] { return now; });
    auto paintNow = [&] {
        QImage image(int(g->implicitWidth()), int(g->implicitHeight()), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        g->setWidth(g->implicitWidth());
        g->setHeight(g->implicitHeight());
        g->paint(&p);
        return image;
    };

    // Not shown yet: frames are still pictures, and no clock runs.
    const QImage before = paintNow();
    now += 1500ms;
    EXPECT_EQ(paintNow(), before);
    EXPECT_FALSE(g->animating());
    EXPECT_EQ(scheduler->pendingTimers(), 0u);

    QQuickWindow window;
    g->setParentItem(window.contentItem());
    window.show();
    QCoreApplication::processEvents();
    ASSERT_TRUE(g->onScreen());
    EXPECT_TRUE(g->animating());
    EXPECT_EQ(scheduler->nextTimerIn(), VoiceGlobe::frameInterval) << "at most 60 frames a second";
    const QImage moving = paintNow();
    EXPECT_NE(moving, before);
    now += 500ms;
    EXPECT_NE(paintNow(), moving);
    scheduler->advance(1s);
    EXPECT_TRUE(g->animating()) << "the clock keeps running while shown";

    g->setReduceMotion(true);
    EXPECT_FALSE(g->animating());
    EXPECT_EQ(scheduler->pendingTimers(), 0u);
    const QImage still = paintNow();
    now += 2s;
    EXPECT_EQ(paintNow(), still) << "reduce motion: one fixed picture";

    g->setReduceMotion(false);
    EXPECT_TRUE(g->animating());
    window.hide();
    QCoreApplication::processEvents();
    EXPECT_FALSE(g->onScreen());
    EXPECT_FALSE(g->animating()) << "no frames off screen";
    g->setParentItem(nullptr);
}

TEST(VoiceGlobeInteraction, TapsCountSixPointsOutsideTheGlobe) {
    auto g = globe(VoiceGlobe::Idle, 28);
    g->setWidth(g->implicitWidth());
    g->setHeight(g->implicitHeight());
    const QPointF c = g->boundingRect().center();
    EXPECT_TRUE(g->contains(c));
    EXPECT_TRUE(g->contains(c + QPointF(14 + 5.9, 0)));
    EXPECT_TRUE(g->contains(c + QPointF(0, -(14 + 6))));
    EXPECT_FALSE(g->contains(c + QPointF(14 + 6.2, 0)));
    EXPECT_FALSE(g->contains(c + QPointF(15, 15))) << "a circle, not the square";
}

TEST(VoiceGlobeInteraction, TheLabelFollowsTheActivityAndTheHintNeverChanges) {
    auto g = globe(VoiceGlobe::Idle, 28);
    EXPECT_EQ(g->accessibleLabel(), "Speak your question");
    g->setActivity(VoiceGlobe::Listening);
    EXPECT_EQ(g->accessibleLabel(), "Listening, tap to stop");
    g->setActivity(VoiceGlobe::Speaking);
    EXPECT_EQ(g->accessibleLabel(), "Reading the answer aloud, tap to stop listening");
    // The microphone button's own hint.
    EXPECT_EQ(VoiceGlobe::accessibleHint().toStdString(), askview::micHint(platform::desktop()));
}

}  // namespace VoiceGlobeTest_cpp
}  // namespace
