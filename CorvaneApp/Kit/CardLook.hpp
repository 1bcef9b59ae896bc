#pragma once
// The app's soft-relief card and the few colours and timings the UI kit shares,
// as plain values.
//
// A card is a flat fill, a hairline rim and two opposed shadows: a dark one
// down and to the right and a light one up and to the left; a pressed card
// swaps the two sides. Every value here is a constant of the look: a redraw
// derives everything from the card's five inputs (radius, pressed, hovering,
// accent tint, half depth) and the person's three display settings (colour
// scheme, reduce transparency, reduce motion), so the look keeps no state.
//
// Pure functions; nothing here fails. The views paint from these values and
// add nothing of their own.

#include <array>

namespace corvane::app::look {

// An sRGB colour: components and opacity from 0 to 1, not premultiplied.
struct Colour {
    double red = 0;
    double green = 0;
    double blue = 0;
    double opacity = 1;
    bool operator==(const Colour&) const = default;
};

enum class Scheme { light, dark };

enum class CardRadius { small, medium, large };

// The corner radius in points: 8, 12 and 16.
double cornerRadius(CardRadius radius);

// The card's colours in one scheme.
struct Palette {
    Colour baseFill;
    Colour pressedFill;
    Colour rim;
    Colour shade;         // the dark, down-right shadow of a raised card
    Colour light;         // the light, up-left shadow of a raised card
    Colour pressedLight;  // the down-right shadow of a pressed card
    Colour pressedShade;  // the up-left shadow of a pressed card
};
Palette palette(Scheme scheme);

// Blends base towards other, channel by channel: base + amount × (other − base).
// amount is clamped to 0...1 (a NaN counts as 0); the result is opaque, whatever
// the opacities of the two inputs.
Colour mix(Colour base, Colour other, double amount);

struct CardInputs {
    CardRadius radius = CardRadius::medium;
    bool pressed = false;
    bool hovering = false;
    bool accentTint = false;
    bool halfDepth = false;
    Scheme scheme = Scheme::light;
    bool reduceTransparency = false;
    // The system's accent colour, which an accent-tinted card leans towards.
    Colour accent;
    bool operator==(const CardInputs&) const = default;
};

// The fill: the pressed or base fill, tinted 12 % towards the accent when
// asked, then lightened 4 % towards white while hovered (never while pressed).
Colour cardFill(const CardInputs& card);

// One drop shadow: its colour (opacity already scaled by the depth factor),
// blur radius and offset in points (x to the right, y downwards).
struct Shadow {
    Colour colour;
    double radius = 0;
    double x = 0;
    double y = 0;
    bool operator==(const Shadow&) const = default;
};

// 0.5 for a half-depth card, 1 otherwise: scales both shadows' opacity.
double depthFactor(bool halfDepth);

// The first and the second shadow, in the order they apply.
std::array<Shadow, 2> cardShadows(const CardInputs& card);

// The rim's width in points: 1.5 with reduce transparency, else 1.
double rimWidth(bool reduceTransparency);

// Everything a card paints, in one value.
struct CardAppearance {
    Colour fill;
    Colour rim;
    double rimWidth = 1;
    double cornerRadius = 12;
    std::array<Shadow, 2> shadows;
    bool operator==(const CardAppearance&) const = default;
};
CardAppearance cardAppearance(const CardInputs& card);

// A card part-way through an animation from one appearance to another:
// progress 0 is from, 1 is to; every number moves in a straight line.
CardAppearance between(const CardAppearance& from, const CardAppearance& to, double progress);

// How long a change animates, in seconds; 0 means it applies at once. A
// change of pressed takes 0.09 s when the card goes in and 0.12 s when it comes
// out; a change of hovering 0.12 s; any other change (scheme, settings, tint,
// depth, radius) applies at the next redraw. Nothing animates with reduce
// motion.
double pressSeconds(bool nowPressed, bool reduceMotion);
double hoverSeconds(bool reduceMotion);
double transitionSeconds(const CardInputs& from, const CardInputs& to, bool reduceMotion);

// The kit's ease-out timing curve: a cubic Bézier from (0, 0) to (1, 1) with
// these two control points (x1, y1, x2, y2).
inline constexpr std::array<double, 4> easeOutControlPoints{0.0, 0.0, 0.58, 1.0};

// Text colours: the main ink, and the quieter one for secondary text (an
// opaque grey in the light scheme, the system's secondary label colour in the
// dark one).
Colour primaryInk(Scheme scheme);
Colour secondaryInk(Scheme scheme);

// The system's green and red, which confirmations and failures are shown in,
// and its orange, for what needs the person.
Colour systemGreen(Scheme scheme);
Colour systemRed(Scheme scheme);
Colour systemOrange(Scheme scheme);

}  // namespace corvane::app::look
