// The voice globe's gallery pictures, grabbed as the gallery grabs them: the
// centre's colour at both ends of the warmth, nothing drawn farther out than
// the drawing's square allows, the rim line of the small globe, and the still
// picture under reduce motion.
//
// This program grabs at four pixels a point, so that the small globe's
// half-point rim is several pixels wide in the grabs.

#include <QDateTime>
#include <QQuickItem>
#include <QQuickWindow>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "Gallery/Preview.hpp"
#include "Speech/VoiceGlobe.hpp"
#include "ViewFixtures.hpp"

using namespace corvane;
using namespace corvane::app;
using namespace corvane::app::gallery;
using namespace corvane::app::test;

namespace {
namespace VoiceGlobeGalleryTest_cpp {

// Before the application object exists.
const bool fourPixelsAPoint = [] {
    ::setenv("QT_SCALE_FACTOR", "4", 1);
    return true;
}();

// One globe of a grab, measured in pixels.
struct Globe {
    QPointF centre;  // in pixels
    double radius;   // the globe's radius, in pixels
};

// The globe the gallery shows under probe, placed in a grab of ratio pixels
// a point.
Globe locate(Preview& preview, double ratio, const char* probe) {
    QQuickItem* holder = findItem(preview.view(), probe);
    if (!holder) return {{}, 0};
    const QPointF centre = holder->mapToScene(QPointF(holder->width() / 2, holder->height() / 2));
    return {centre * ratio, holder->property("size").toDouble() / 2 * ratio};
}

QPointF pixelCentre(int x, int y) { return {x + 0.5, y + 0.5}; }

// The mean colour of the pixels within radius of centre.
QColor meanColour(const QImage& image, QPointF centre, double radius) {
    double red = 0, green = 0, blue = 0;
    int n = 0;
    for (int y = int(centre.y() - radius); y <= int(centre.y() + radius); ++y) {
        for (int x = int(centre.x() - radius); x <= int(centre.x() + radius); ++x) {
            if (std::hypot(pixelCentre(x, y).x() - centre.x(), pixelCentre(x, y).y() - centre.y()) > radius) continue;
            const QColor p = image.pixelColor(x, y);
            red += p.red();
            green += p.green();
            blue += p.blue();
            ++n;
        }
    }
    return n ? QColor(int(red / n), int(green / n), int(blue / n)) : QColor();
}

// How white the ring at this distance from the globe's centre is: the mean,
// over the lower half (which the highlight does not reach), of each pixel's
// smallest channel.
double ringWhiteness(const QImage& image, const Globe& globe, double distance) {
    double sum = 0;
    int n = 0;
    for (int degrees = 10; degrees <= 170; degrees += 5) {
        const double a = degrees * std::numbers::pi / 180;
        const QPointF p = globe.centre + distance * QPointF(std::cos(a), std::sin(a));
        const QColor c = image.pixelColor(int(p.x()), int(p.y()));
        sum += std::min({c.redF(), c.greenF(), c.blueF()});
        ++n;
    }
    return sum / n;
}

// The scale the globe is drawn at, as the motion model gives it for what the
// item shows.
double drawnScale(QQuickItem* holder) {
    for (QQuickItem* child : holder->childItems()) {
        if (auto* globe = qobject_cast<VoiceGlobe*>(child)) {
            const auto date = VoiceGlobe::Date(std::chrono::milliseconds(globe->fixedDate().toMSecsSinceEpoch()));
            const bool still = globe->reduceMotion() || !globe->onScreen();
            const auto activity = globe->activity() == VoiceGlobe::Listening  ? VoiceGlobeMotion::Activity::listening
                                  : globe->activity() == VoiceGlobe::Speaking ? VoiceGlobeMotion::Activity::speaking
                                                                              : VoiceGlobeMotion::Activity::idle;
            return VoiceGlobeMotion::appearance(activity, globe->level(), date, still).scale;
        }
    }
    return 0;
}

struct Case {
    const char* fixture;
    bool warm;   // the centre is orange, not blue
    bool still;  // reduce motion: the picture is the same at any moment
    // The rim's white line stands out from the glow beneath it. Not so in
    // the light idle picture: there the glow is faint, and white at 0.45 on
    // the pale surface hardly differs from it.
    bool rimStandsOut;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.fixture; }

class VoiceGlobeGrab : public ::testing::TestWithParam<Case> {};

TEST_P(VoiceGlobeGrab, MatchesTheDrawingsRules) {
    const Case& c = GetParam();
    ASSERT_TRUE(fourPixelsAPoint);
    Preview preview(galleryDir + "/VoiceGlobeGallery." + c.fixture + ".json", "VoiceGlobeGallery");
    const QImage grab = preview.grab().convertToFormat(QImage::Format_RGB32);
    const double ratio = preview.window().devicePixelRatio();
    ASSERT_EQ(ratio, 4);
    ASSERT_EQ(grab.width(), int(std::ceil(ratio * preview.window().width())));
    EXPECT_EQ(preview.warnings(), QStringList());
    const Globe large = locate(preview, ratio, "globe.large");
    const Globe small = locate(preview, ratio, "globe.small");
    ASSERT_EQ(large.radius, ratio * 60);
    ASSERT_EQ(small.radius, ratio * 14);

    // The centre: blue leads both other channels at warmth 0; at warmth 1 red
    // leads, and green is not below blue (that would be violet).
    const QColor centre = meanColour(grab, large.centre, 0.5 * large.radius);
    SCOPED_TRACE(::testing::Message() << "centre " << centre.name().toStdString());
    if (c.warm) {
        EXPECT_GE(centre.red(), centre.blue() + 30);
        EXPECT_GE(centre.red(), centre.green() + 30);
        EXPECT_GE(centre.green(), centre.blue());
    } else {
        EXPECT_GE(centre.blue(), centre.red() + 30);
        EXPECT_GE(centre.blue(), centre.green() + 30);
    }

    // Every pixel that is not the surface lies within 2.1 globe radii (the
    // drawing's square is 2.1 × the globe's size) of a globe's centre, and
    // the glow does reach past 1.5 radii.
    const QRgb surface = grab.pixel(2, 2);
    double reached[2] = {0, 0};
    int strays = 0;
    for (int y = 0; y < grab.height(); ++y) {
        for (int x = 0; x < grab.width(); ++x) {
            if (grab.pixel(x, y) == surface) continue;
            bool placed = false;
            int i = 0;
            for (const Globe& g : {large, small}) {
                const QPointF d = pixelCentre(x, y) - g.centre;
                const double distance = std::hypot(d.x(), d.y()) / g.radius;
                if (distance <= 2.1 + 1 / g.radius) {
                    placed = true;
                    reached[i] = std::max(reached[i], distance);
                }
                ++i;
            }
            if (!placed && ++strays <= 3) ADD_FAILURE() << "drawn at (" << x << ", " << y << ")";
        }
    }
    EXPECT_EQ(strays, 0);
    EXPECT_GT(reached[0], 1.5) << "the large globe's glow";
    EXPECT_GT(reached[1], 1.5) << "the small globe's glow";

    // The small globe's rim, a line half a point wide on the globe's edge
    // (at the scale it is drawn at), unclipped: half a pixel outside the
    // edge, where the body no longer reaches, it is whiter than the glow half
    // a point further out.
    const double edge = small.radius * drawnScale(findItem(preview.view(), "globe.small"));
    ASSERT_GT(edge, 0);
    const double onRim = ringWhiteness(grab, small, edge + 0.5);
    const double outside = ringWhiteness(grab, small, edge + ratio * 0.75);
    if (c.rimStandsOut) {
        EXPECT_GT(onRim, outside + 0.03) << "rim " << onRim << ", outside " << outside;
    }

    // Another moment: a new picture, unless motion is reduced.
    QQuickItem* holder = findItem(preview.view(), "globe.large");
    holder->setProperty("fixedDate", holder->property("fixedDate").toDateTime().addMSecs(1700));
    const QImage later = preview.grab().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(later == grab, c.still);
}

}  // namespace VoiceGlobeGalleryTest_cpp
}  // namespace

namespace {
namespace VoiceGlobeGalleryTest_cpp {

INSTANTIATE_TEST_SUITE_P(Gallery, VoiceGlobeGrab,
                         ::testing::Values(Case{"idle-light", false, false, false},
                                           Case{"listening-dark", false, false, true},
                                           Case{"speaking-dark", true, false, true},
                                           Case{"reduce-motion", false, true, true}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             std::string name = info.param.fixture;
                             for (char& ch : name)
                                 if (ch == '-') ch = '_';
                             return name;
                         });

}  // namespace VoiceGlobeGalleryTest_cpp
}  // namespace
