// The card look: the fill and both shadows of every kind of card in both
// schemes, the colour blend at and beyond its ends, the rim, the animation
// timings, the shadows of a card of any size drawn as the whole card's, the
// painted card's shadows falling on the side the look says, and the card in a
// window, stretched from a short picture, showing as the whole card painted
// at its size would, also once shown after changes made while hidden.

#include <QImage>
#include <QPainter>
#include <QQuickItem>
#include <QQuickWindow>

#include <algorithm>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "Kit/ActionButton.hpp"
#include "Kit/CardLook.hpp"
#include "Kit/CardShadows.hpp"
#include "Kit/NeuCardItem.hpp"

using namespace corvane::app;
using namespace corvane::app::look;

namespace {
namespace CardLookTest_cpp {

// A fixed accent, so that the tinted fills in the tables can be worked out by hand.
constexpr Colour accent{0, 0.478, 1, 1};

// The order of the flags matters at the calls, which pass bare booleans: pressed, hovering, accent
// tint, half depth. The rim's reduceTransparency keeps its default and is set only by the tests
// that need it.
CardInputs card(Scheme scheme, bool pressed, bool hovering, bool accentTint = false, bool halfDepth = false) {
    CardInputs c;
    c.scheme = scheme;
    c.pressed = pressed;
    c.hovering = hovering;
    c.accentTint = accentTint;
    c.halfDepth = halfDepth;
    c.accent = accent;
    return c;
}

::testing::AssertionResult near(const Colour& actual, const Colour& expected) {
    // The tables hold decimals worked out by hand, which floating-point arithmetic meets only
    // nearly. A component that is not a number fails as well, because every comparison with it is
    // false.
    const double e = 1e-9;
    if (std::abs(actual.red - expected.red) < e && std::abs(actual.green - expected.green) < e &&
        std::abs(actual.blue - expected.blue) < e && std::abs(actual.opacity - expected.opacity) < e) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "got (" << actual.red << ", " << actual.green << ", " << actual.blue << ", "
                                         << actual.opacity << "), want (" << expected.red << ", " << expected.green
                                         << ", " << expected.blue << ", " << expected.opacity << ")";
}

// Colours may differ by a rounding error, and lengths by no more than EXPECT_DOUBLE_EQ allows. The
// name tells which row of a table failed.
void expectShadow(const Shadow& actual, const Shadow& expected, const char* name) {
    EXPECT_TRUE(near(actual.colour, expected.colour)) << name;
    EXPECT_DOUBLE_EQ(actual.radius, expected.radius) << name;
    EXPECT_DOUBLE_EQ(actual.x, expected.x) << name;
    EXPECT_DOUBLE_EQ(actual.y, expected.y) << name;
}

}  // namespace CardLookTest_cpp
}  // namespace

namespace corvane::app::look {
// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of
// CardAppearance. Without it a failed comparison would print the raw bytes of the struct.
void PrintTo(const CardAppearance& a, std::ostream* os) {
    auto colour = [os](const Colour& c) {
        *os << "(" << c.red << ", " << c.green << ", " << c.blue << ", " << c.opacity << ")";
    };
    *os << "fill ";
    colour(a.fill);
    *os << ", rim ";
    colour(a.rim);
    *os << " " << a.rimWidth << ", radius " << a.cornerRadius;
    for (const auto& s : a.shadows) {
        *os << ", shadow ";
        colour(s.colour);
        *os << " blur " << s.radius << " at " << s.x << ", " << s.y;
    }
}
}  // namespace corvane::app::look

namespace {
namespace CardLookTest_cpp {

// The shadows and rims tested here are pure black or pure white and differ only in opacity.
constexpr Colour black(double a) { return {0, 0, 0, a}; }
constexpr Colour white(double a) { return {1, 1, 1, a}; }

TEST(CardLook, FillOfEveryKindOfCard) {
    struct Case {
        const char* name;
        CardInputs card;
        Colour fill;
    } cases[] = {
        {"light at rest", card(Scheme::light, false, false), {0.941, 0.945, 0.953, 1}},
        {"light hovered: 4 % towards white", card(Scheme::light, false, true), {0.94336, 0.9472, 0.95488, 1}},
        {"light pressed", card(Scheme::light, true, false), {0.906, 0.91, 0.922, 1}},
        {"pressed and hovered: pressed fill, not lightened", card(Scheme::light, true, true), {0.906, 0.91, 0.922, 1}},
        {"accent tint: 12 % towards the accent",
         card(Scheme::light, false, false, true),
         {0.82808, 0.88896, 0.95864, 1}},
        {"tinted, then lightened when hovered",
         card(Scheme::light, false, true, true),
         {0.8349568, 0.8934016, 0.9602944, 1}},
        {"half depth keeps the fill", card(Scheme::light, false, false, false, true), {0.941, 0.945, 0.953, 1}},
        {"dark at rest", card(Scheme::dark, false, false), {0.18, 0.184, 0.2, 1}},
        {"dark hovered", card(Scheme::dark, false, true), {0.2128, 0.21664, 0.232, 1}},
        {"dark pressed and tinted", card(Scheme::dark, true, true, true), {0.18304, 0.24392, 0.32328, 1}},
    };
    // Tint comes first, hovering second, and pressing picks another base that hovering leaves
    // alone. For red in the light scheme: 0.941 tinted by 12 % towards 0 is 0.82808, and 4 % of
    // the way from there to 1 is 0.8349568. Lightening first would give 0.8301568.
    for (const auto& c : cases) EXPECT_TRUE(near(cardFill(c.card), c.fill)) << c.name;
}

TEST(CardLook, ShadowsOfEveryKindOfCard) {
    struct Case {
        const char* name;
        CardInputs card;
        // The order is part of the look: the first shadow falls below and to the right, the second
        // above and to the left, whether the card is raised or pressed.
        Shadow first, second;
    } cases[] = {
        {"raised", card(Scheme::light, false, false), {black(0.14), 4, 2, 3}, {white(0.85), 2, -1, -1}},
        {"raised, hovered: deeper", card(Scheme::light, false, true), {black(0.14), 4, 3, 4}, {white(0.85), 2, -1, -1}},
        {"half depth: same offsets, first blurred 2.4, both at half opacity",
         card(Scheme::light, false, false, false, true),
         {black(0.07), 2.4, 2, 3},
         {white(0.425), 2, -1, -1}},
        {"half depth, hovered",
         card(Scheme::light, false, true, false, true),
         {black(0.07), 2.4, 3, 4},
         {white(0.425), 2, -1, -1}},
        {"pressed: the sides swap", card(Scheme::light, true, false), {white(0.6), 2, 1, 1}, {black(0.1), 2, -1, -1}},
        {"pressed ignores hovering", card(Scheme::light, true, true), {white(0.6), 2, 1, 1}, {black(0.1), 2, -1, -1}},
        {"pressed, half depth",
         card(Scheme::light, true, false, false, true),
         {white(0.3), 1.2, 1, 1},
         {black(0.05), 2, -1, -1}},
        {"tint changes no shadow",
         card(Scheme::light, false, false, true),
         {black(0.14), 4, 2, 3},
         {white(0.85), 2, -1, -1}},
        {"dark raised", card(Scheme::dark, false, false), {black(0.55), 4, 2, 3}, {white(0.06), 2, -1, -1}},
        {"dark pressed", card(Scheme::dark, true, false), {white(0.04), 2, 1, 1}, {black(0.35), 2, -1, -1}},
        {"dark hovered, half depth",
         card(Scheme::dark, false, true, false, true),
         {black(0.275), 2.4, 3, 4},
         {white(0.03), 2, -1, -1}},
    };
    for (const auto& c : cases) {
        // Hovering moves a raised card's first shadow one point further each way, from 2, 3 to 3,
        // 4. Half depth halves both opacities, 0.14 to 0.07 and 0.85 to 0.425, but shrinks only
        // the first blur to 0.6 of itself: 4 becomes 2.4, or 2 becomes 1.2 when pressed.
        const auto shadows = cardShadows(c.card);
        expectShadow(shadows[0], c.first, c.name);
        expectShadow(shadows[1], c.second, c.name);
    }
}

TEST(CardLook, MixClampsItsAmountAndDropsOpacity) {
    // Both colours are translucent, so an opacity carried over from either would show; the result
    // has to be opaque in every case.
    const Colour receiver{0.2, 0.4, 0.6, 0.3};
    const Colour other{1, 0, 0.5, 0.9};
    struct Case {
        const char* name;
        double amount;
        Colour result;
    } cases[] = {
        {"below 0: the receiver's own components", -1, {0.2, 0.4, 0.6, 1}},
        {"0", 0, {0.2, 0.4, 0.6, 1}},
        {"half way", 0.5, {0.6, 0.2, 0.55, 1}},
        {"1", 1, {1, 0, 0.5, 1}},
        {"above 1: the other colour's components", 2, {1, 0, 0.5, 1}},
        {"not a number counts as 0", std::numeric_limits<double>::quiet_NaN(), {0.2, 0.4, 0.6, 1}},
    };
    // Half way, red is 0.2 + 0.5 × (1 - 0.2) = 0.6 and blue 0.6 + 0.5 × (0.5 - 0.6) = 0.55. The
    // last case matters because a plain clamp can let a NaN through, and one bad amount would then
    // spoil all three components.
    for (const auto& c : cases) EXPECT_TRUE(near(mix(receiver, other, c.amount), c.result)) << c.name;
}

TEST(CardLook, ReduceTransparencyOnlyWidensTheRim) {
    for (auto scheme : {Scheme::light, Scheme::dark}) {
        for (bool pressed : {false, true}) {
            CardInputs plain = card(scheme, pressed, false, true);
            // A copy that differs in one field, so a difference in the look can only come from
            // that field.
            CardInputs reduced = plain;
            reduced.reduceTransparency = true;
            CardAppearance a = cardAppearance(plain);
            CardAppearance b = cardAppearance(reduced);
            EXPECT_EQ(a.rimWidth, 1.0);
            EXPECT_EQ(b.rimWidth, 1.5);
            // Evens out the one expected difference, so that the comparison of the whole structs
            // covers everything else.
            b.rimWidth = a.rimWidth;
            EXPECT_EQ(a, b) << "every colour, shadow and radius stays";
        }
    }
    // The rim contrasts with the card: a faint black on the light one, a faint white on the dark
    // one.
    EXPECT_TRUE(near(cardAppearance(card(Scheme::light, false, false)).rim, black(0.06)));
    EXPECT_TRUE(near(cardAppearance(card(Scheme::dark, false, false)).rim, white(0.07)));
}

TEST(CardLook, CornerRadiiAndInks) {
    EXPECT_EQ(cornerRadius(CardRadius::small), 8);
    EXPECT_EQ(cornerRadius(CardRadius::medium), 12);
    EXPECT_EQ(cornerRadius(CardRadius::large), 16);
    EXPECT_TRUE(near(secondaryInk(Scheme::light), {0.4, 0.4, 0.412, 1})) << "an opaque grey in the light scheme";
    // Only the bounds that matter are checked, translucent and full red, not an exact opacity.
    EXPECT_LT(secondaryInk(Scheme::dark).opacity, 1) << "the system's secondary label colour: a translucent white";
    EXPECT_EQ(secondaryInk(Scheme::dark).red, 1);
}

TEST(CardLook, WhichChangesAnimateAndForHowLong) {
    const CardInputs rest = card(Scheme::light, false, false);
    // Applies one change to a copy of the resting card, so each case differs from rest only in
    // what its name says.
    auto with = [&](auto change) {
        CardInputs c = rest;
        change(c);
        return c;
    };
    const CardInputs pressed = with([](CardInputs& c) { c.pressed = true; });
    const CardInputs hovered = with([](CardInputs& c) { c.hovering = true; });
    const CardInputs pressedAndHovered = with([](CardInputs& c) { c.pressed = c.hovering = true; });
    struct Case {
        const char* name;
        CardInputs from, to;
        // The durations in seconds with normal and with reduced motion. The second is 0 in every
        // row.
        double seconds, reduced;
    } cases[] = {
        {"pressing in", rest, pressed, 0.09, 0},
        {"letting go", pressed, rest, 0.12, 0},
        {"pointer comes", rest, hovered, 0.12, 0},
        {"pointer leaves a pressed card: the hover animation still runs", pressedAndHovered, pressed, 0.12, 0},
        {"pressing and hovering at once: the press decides", rest, pressedAndHovered, 0.09, 0},
        {"scheme", rest, with([](CardInputs& c) { c.scheme = Scheme::dark; }), 0, 0},
        {"tint", rest, with([](CardInputs& c) { c.accentTint = true; }), 0, 0},
        {"depth", rest, with([](CardInputs& c) { c.halfDepth = true; }), 0, 0},
        {"rim", rest, with([](CardInputs& c) { c.reduceTransparency = true; }), 0, 0},
    };
    for (const auto& c : cases) {
        // A change of pressed is looked at first: 0.09 s going in, 0.12 s coming out. Otherwise a
        // change of hovering takes 0.12 s, even on a pressed card, whose fill and shadows ignore
        // it. Scheme, tint, depth and rim alone take no time.
        EXPECT_DOUBLE_EQ(transitionSeconds(c.from, c.to, false), c.seconds) << c.name;
        EXPECT_DOUBLE_EQ(transitionSeconds(c.from, c.to, true), c.reduced) << c.name << ", reduce motion";
    }
    EXPECT_DOUBLE_EQ(stateAnimationSeconds(false), 0.18);
    EXPECT_DOUBLE_EQ(stateAnimationSeconds(true), 0);
}

TEST(CardLook, AnAnimationMovesEveryValueFromOneLookToTheOther) {
    // Hovered and at half depth, so that the shadows' offsets, blurs and opacities all differ from
    // the pressed look and a value that stood still would be noticed.
    const CardAppearance raised = cardAppearance(card(Scheme::light, false, true, false, true));
    const CardAppearance pressed = cardAppearance(card(Scheme::light, true, false));
    // The ends must be the given looks themselves, or the card would come to rest slightly off its
    // proper colours.
    EXPECT_EQ(between(raised, pressed, 0), raised);
    EXPECT_EQ(between(raised, pressed, 1), pressed);
    const CardAppearance half = between(raised, pressed, 0.5);
    // Shadows are blended by position in the list. The first goes from x 3 to 1, so 2 half way,
    // and its blur from 2.4 to 2, so 2.2.
    EXPECT_DOUBLE_EQ(half.shadows[0].x, (3 + 1) / 2.0);
    EXPECT_DOUBLE_EQ(half.shadows[0].radius, (2.4 + 2) / 2);
    EXPECT_DOUBLE_EQ(half.fill.red, (raised.fill.red + pressed.fill.red) / 2);
    // The second shadow turns from white at 0.425 into black at 0.1, which makes 0.2625 half way.
    EXPECT_DOUBLE_EQ(half.shadows[1].colour.opacity, (0.425 + 0.1) / 2);
}

// A card's shadows are drawn from the card shortened to its corners; they
// must be the whole card's shadows, worked out over the whole canvas, within
// a step of rounding: at the corners, along the stretched sides, and where
// the card is too small to shorten.
TEST(CardLook, ShadowsOfACardOfAnySizeAreTheWholeCardsShadows) {
    struct Case {
        const char* name;
        QSizeF card;  // points
        // Pixels per point. One and a half is included because corners and sides then do not fall
        // on whole pixels.
        double scale;
        CardInputs look;
    } cases[] = {
        {"tall", {280, 900}, 1, card(Scheme::light, false, false)},
        {"wide, two pixels a point", {700, 60}, 2, card(Scheme::light, false, true)},
        {"tall and wide, pressed", {400, 500}, 1, card(Scheme::light, true, false)},
        {"a pixel and a half a point", {150, 333.3}, 1.5, card(Scheme::dark, false, false)},
        {"too small to shorten", {40, 30}, 1, card(Scheme::light, false, false)},
        {"short one way only, half depth", {60, 700}, 1, card(Scheme::dark, false, true, false, true)},
    };
    constexpr double margin = NeuCardItem::shadowMargin;
    for (const auto& c : cases) {
        const CardAppearance a = cardAppearance(c.look);
        // The card sits inside the canvas by the margin on every side, which is the room its
        // shadows need.
        const QRectF card(margin, margin, c.card.width(), c.card.height());
        // Rounded up so that the last, partly covered pixel is kept: 333.3 points at 1.5 are
        // 499.95 pixels before the margins are added.
        const int width = int(std::ceil((c.card.width() + 2 * margin) * c.scale));
        const int height = int(std::ceil((c.card.height() + 2 * margin) * c.scale));
        // The reference: shadows of the full outline, worked out over the entire canvas with no
        // stretching. It is converted to the format of the other picture so that the two can be
        // compared pixel by pixel.
        const QImage whole =
            shadowsImage(continuousRoundedRect(card, a.cornerRadius), a.shadows, width, height, c.scale)
                .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QImage drawn(width, height, QImage::Format_ARGB32_Premultiplied);
        // With the ratio set, the painter works in points, as it would in a window of that scale.
        drawn.setDevicePixelRatio(c.scale);
        // A new image holds undefined pixels, and drawing over them would spoil the comparison.
        drawn.fill(Qt::transparent);
        {
            // The braces end the painter before the picture's lines are read.
            QPainter painter(&drawn);
            drawCardShadows(painter, card, a.cornerRadius, a.shadows, width, height, c.scale);
        }
        // Only the worst pixel and its place are kept, so a bad card gives one message and not one
        // for each pixel.
        int worst = 0, worstX = 0, worstY = 0;
        for (int y = 0; y < height; ++y) {
            // The cast holds because both pictures are in a 32 bit format with one QRgb to a
            // pixel. The channels are compared as stored, already multiplied by alpha.
            const auto* want = reinterpret_cast<const QRgb*>(whole.constScanLine(y));
            const auto* got = reinterpret_cast<const QRgb*>(drawn.constScanLine(y));
            for (int x = 0; x < width; ++x) {
                // Opacity counts here too: the shadows lie on a transparent ground, and a black
                // one differs in nothing else.
                const int off =
                    std::max({std::abs(qRed(got[x]) - qRed(want[x])), std::abs(qGreen(got[x]) - qGreen(want[x])),
                              std::abs(qBlue(got[x]) - qBlue(want[x])), std::abs(qAlpha(got[x]) - qAlpha(want[x]))});
                if (off > worst) {
                    worst = off;
                    worstX = x;
                    worstY = y;
                }
            }
        }
        // One step of 255 is allowed, for rounding; a seam where the stretched part meets a corner
        // would be larger.
        EXPECT_LE(worst, 1) << c.name << ": off by " << worst << " at " << worstX << ", " << worstY;
    }
}

}  // namespace CardLookTest_cpp
}  // namespace

// The painted card, offscreen: a raised card is darker below than above, a
// pressed one the other way round; a press animates unless motion is reduced.
class PaintedCard : public ::testing::Test {
protected:
    // Card of 100 × 60 points, its top left at (40, 40) in the window.
    void SetUp() override {
        // The card covers x 40 to 140 and y 40 to 100, which leaves clear surface around it for
        // the shadows. The pixels picked in the tests are counted from these edges.
        window.resize(200, 160);
        window.setColor(KitLookColour(palette(Scheme::light).baseFill));
        // The window's content item becomes its parent and owner, so the fixture never deletes it.
        item = new NeuCardItem(window.contentItem());
        // Changes then show at once, and a grab right after a setter needs no waiting.
        item->setReduceMotion(true);
        // The item is larger than the card it paints by the margin on every side, so it starts
        // that much further up and to the left.
        item->setPosition(QPointF(40 - NeuCardItem::shadowMargin, 40 - NeuCardItem::shadowMargin));
        item->setSize(QSizeF(100 + 2 * NeuCardItem::shadowMargin, 60 + 2 * NeuCardItem::shadowMargin));
        window.show();
    }

    // Leaves the opacity out, which suits the opaque fills it is used for.
    static QColor KitLookColour(const Colour& c) {
        return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue));
    }

    // How much lighter than the surface a pixel is (negative: darker).
    int lightness(const QImage& picture, int x, int y) const {
        // Both sides go through the same conversion to grey, so the plain surface gives exactly 0.
        return qGray(picture.pixel(x, y)) - qGray(KitLookColour(palette(Scheme::light).baseFill).rgb());
    }

    QQuickWindow window;
    NeuCardItem* item = nullptr;
};

namespace {
namespace CardLookTest_cpp {

TEST_F(PaintedCard, ShadowsFallOnTheSidesTheLookSays) {
    QImage raised = window.grabWindow();
    // Taken 3 pixels below the bottom edge at 100, half way along the card, where no corner has a
    // part in it. The next one is 3 pixels right of the edge at 140.
    EXPECT_LT(lightness(raised, 90, 103), -3) << "the shade below the card";
    EXPECT_LT(lightness(raised, 143, 70), -3) << "and right of it";
    // Two pixels above the top edge, where the white shadow reaches and the dark one, pushed down
    // and right, must not.
    EXPECT_GE(lightness(raised, 90, 38), 0) << "only light above it";
    // The middle of the card must have the fill's exact colour: no shadow may show through it.
    EXPECT_EQ(raised.pixel(90, 70), KitLookColour(cardFill(card(Scheme::light, false, false))).rgb()) << "the fill";

    item->setPressed(true);
    QImage pressed = window.grabWindow();
    // Pressed, the dark shadow is fainter and moves by only a point, hence the smaller threshold.
    EXPECT_LT(lightness(pressed, 90, 38), -2) << "the pressed shade above the card";
    EXPECT_GE(lightness(pressed, 90, 102), 0) << "light below it";
    EXPECT_EQ(pressed.pixel(90, 70), KitLookColour(cardFill(card(Scheme::light, true, false))).rgb());

    // Half depth is set while the card is still pressed, and the grab comes after the release, so
    // the picture is of a raised card at half depth.
    item->setHalfDepth(true);
    item->setPressed(false);
    QImage half = window.grabWindow();
    EXPECT_LT(lightness(half, 90, 103), 0);
    // Compared with the first picture at the same pixel: half the opacity and a narrower blur have
    // to leave it lighter.
    EXPECT_GT(lightness(half, 90, 103), lightness(raised, 90, 103)) << "a half-depth shade is fainter";
}

TEST_F(PaintedCard, ShadowsFollowTheCardWhenItsSizeChanges) {
    (void)window.grabWindow();
    // The grab before this made the card draw itself at its old size, so a picture kept from then
    // would be caught. The card now ends at y 130.
    item->setHeight(90 + 2 * NeuCardItem::shadowMargin);
    QImage taller = window.grabWindow();
    EXPECT_EQ(taller.pixel(90, 103), KitLookColour(cardFill(card(Scheme::light, false, false))).rgb())
        << "the card where its shade was";
    EXPECT_LT(lightness(taller, 90, 133), -3) << "the shade below the taller card";
    // y 115 lies below the old bottom edge at 100, so this side shadow exists only if it grew with
    // the card.
    EXPECT_LT(lightness(taller, 143, 115), -3) << "and right of its new part";

    // Now shorter than at first, ending at y 70.
    item->setHeight(30 + 2 * NeuCardItem::shadowMargin);
    QImage shorter = window.grabWindow();
    EXPECT_LT(lightness(shorter, 90, 73), -3) << "the shade below the shorter card";
    // An exact match with the surface: y 103 was inside the taller card and is 33 pixels below
    // this one, out of its shadow's reach.
    EXPECT_EQ(shorter.pixel(90, 103), KitLookColour(palette(Scheme::light).baseFill).rgb())
        << "nothing left where the card was";
}

TEST_F(PaintedCard, PressAndHoverAnimateUnlessMotionIsReduced) {
    item->setPressed(true);
    EXPECT_FALSE(item->animating()) << "reduce motion: the new look at once";
    EXPECT_EQ(item->shownAppearance(), cardAppearance(card(Scheme::light, true, false)));

    // Motion is allowed before the release, so that this change is the first to animate.
    item->setReduceMotion(false);
    item->setPressed(false);
    EXPECT_TRUE(item->animating());
    // No event has run since the release, so the card cannot have arrived at its resting look.
    EXPECT_NE(item->shownAppearance(), cardAppearance(card(Scheme::light, false, false)));
    item->setHovering(true);
    EXPECT_TRUE(item->animating()) << "a hover change animates too";
    // The hover animation is still running here. A tint takes 0 s, so setting it has to end that
    // animation and not join it.
    item->setAccentTint(true);
    EXPECT_FALSE(item->animating()) << "a tint applies at once";
}

// The window draws the card stretched from a short picture of it; what shows
// must be the whole card painted at its size, within a step of rounding:
// cards long one way or both, too small to shorten, of a fractional size, and
// a card that changed while hidden, once shown.
TEST(CardInAWindow, ShowsAsTheWholeCardPaintedAtItsSize) {
    struct Case {
        const char* name;
        QSizeF card;  // points, without the shadows' margin
        bool pressed;
        // Such a card starts at a third of its height and gets its full size only while its parent
        // is hidden.
        bool hiddenWhileChanged;
    } cases[] = {
        {"tall", {120, 700}, false, false},
        {"wide, pressed", {600, 50}, true, false},
        {"tall and wide", {400, 500}, false, false},
        {"too small to shorten", {40, 30}, false, false},
        {"of a fractional size", {150.5, 333.3}, false, false},
        {"grown while hidden", {200, 640}, false, true},
    };
    constexpr double margin = NeuCardItem::shadowMargin;
    const QColor surface =
        QColor::fromRgbF(float(palette(Scheme::light).baseFill.red), float(palette(Scheme::light).baseFill.green),
                         float(palette(Scheme::light).baseFill.blue));
    for (const auto& c : cases) {
        QQuickWindow window;
        window.setColor(surface);
        // Leaves 10 points of surface on each side of the item, rounded up for fractional sizes.
        window.resize(int(std::ceil(c.card.width() + 2 * margin)) + 20,
                      int(std::ceil(c.card.height() + 2 * margin)) + 20);
        // The card is hidden through this parent, so its own visible property is never set and it
        // has to notice the change by inheritance.
        auto* holder = new QQuickItem(window.contentItem());
        auto* item = new NeuCardItem(holder);
        item->setReduceMotion(true);
        item->setPressed(c.pressed);
        item->setPosition(QPointF(10, 10));
        const QSizeF size(c.card.width() + 2 * margin, c.card.height() + 2 * margin);
        item->setSize(c.hiddenWhileChanged ? QSizeF(size.width(), size.height() / 3) : size);
        window.show();
        // Each grab renders a frame, so the card is drawn small, then hidden, then resized while
        // hidden, as separate steps. Without the grabs the changes could merge into one frame and
        // the test would show nothing about a hidden card.
        if (c.hiddenWhileChanged) {
            (void)window.grabWindow();
            holder->setVisible(false);
            (void)window.grabWindow();
            // Nothing of the card is drawn at this moment, so the need for a new picture must be
            // remembered until it is shown again.
            item->setSize(size);
            (void)window.grabWindow();
            holder->setVisible(true);
        }
        const QImage shown = window.grabWindow().convertToFormat(QImage::Format_ARGB32_Premultiplied);

        QImage want(shown.size(), QImage::Format_ARGB32_Premultiplied);
        want.fill(surface);
        {
            QPainter painter(&want);
            // The unshortened picture laid over the same surface at the item's own place. It uses
            // the look the item reports, so only the way of drawing can differ.
            painter.drawImage(QPointF(10, 10), NeuCardItem::wholePicture(size, item->shownAppearance(), 1.0));
        }
        int worst = 0, worstX = 0, worstY = 0;
        for (int y = 0; y < want.height(); ++y) {
            for (int x = 0; x < want.width(); ++x) {
                const QRgb g = shown.pixel(x, y), w = want.pixel(x, y);
                // Opacity is left out, as both pictures have the opaque surface behind them.
                const int off = std::max(
                    {std::abs(qRed(g) - qRed(w)), std::abs(qGreen(g) - qGreen(w)), std::abs(qBlue(g) - qBlue(w))});
                if (off > worst) {
                    worst = off;
                    worstX = x;
                    worstY = y;
                }
            }
        }
        EXPECT_LE(worst, 1) << c.name << ": off by " << worst << " at " << worstX << ", " << worstY;
        // Not a blank window passing for the card: its shadows show all
        // along it.
        int shaded = 0;
        // Counts the pixels that are not plain surface. A window that painted nothing would give
        // 0, while the tall card of 120 × 700 points needs more than 820.
        for (int y = 0; y < shown.height(); ++y) {
            for (int x = 0; x < shown.width(); ++x) shaded += shown.pixel(x, y) != surface.rgb();
        }
        EXPECT_GT(shaded, int(c.card.width() + c.card.height())) << c.name;
    }
}

}  // namespace CardLookTest_cpp
}  // namespace
