/*
 * Turns a card's inputs into the numbers it is painted with. palette() gives the scheme's raw
 * colours, cardFill() and cardShadows() choose among them and adjust them for the card's state,
 * and cardAppearance() gathers the results. To animate a change, two such appearances go to
 * between(), with transitionSeconds() giving the length from the inputs they were made from.
 */
#include "CardLook.hpp"

#include <algorithm>
#include <cmath>

namespace corvane::app::look {

namespace {
namespace CardLook_cpp {

constexpr Colour rgb(double r, double g, double b) { return {r, g, b, 1}; }
constexpr Colour white(double opacity) { return {1, 1, 1, opacity}; }
constexpr Colour black(double opacity) { return {0, 0, 0, opacity}; }

// Scales the opacity alone. The channels are not premultiplied, so they stay as they are: black at
// 0.14 with factor 0.5 becomes black at 0.07.
Colour faded(Colour c, double factor) {
    c.opacity *= factor;
    return c;
}

// Exact at both ends, so an animation lands on its target.
double lerp(double a, double b, double t) { return (1 - t) * a + t * b; }

Colour lerp(const Colour& a, const Colour& b, double t) {
    return {lerp(a.red, b.red, t), lerp(a.green, b.green, t), lerp(a.blue, b.blue, t), lerp(a.opacity, b.opacity, t)};
}

}  // namespace CardLook_cpp
}  // namespace

double cornerRadius(CardRadius radius) {
    switch (radius) {
        case CardRadius::small:
            return 8;
        case CardRadius::medium:
            return 12;
        case CardRadius::large:
            return 16;
    }
    // Reached only by a value outside the three enumerators, which gets the medium radius.
    return 12;
}

Palette palette(Scheme scheme) {
    if (scheme == Scheme::dark) {
        // The values fill Palette by position, and all seven are Colours, so a swapped pair would
        // still compile. Keep both schemes in step with the order of the struct's fields.
        return {CardLook_cpp::rgb(0.18, 0.184, 0.2),
                CardLook_cpp::rgb(0.208, 0.212, 0.231),
                CardLook_cpp::white(0.07),
                CardLook_cpp::black(0.55),
                CardLook_cpp::white(0.06),
                CardLook_cpp::white(0.04),
                CardLook_cpp::black(0.35)};
    }
    return {CardLook_cpp::rgb(0.941, 0.945, 0.953),
            CardLook_cpp::rgb(0.906, 0.91, 0.922),
            CardLook_cpp::black(0.06),
            CardLook_cpp::black(0.14),
            CardLook_cpp::white(0.85),
            CardLook_cpp::white(0.6),
            CardLook_cpp::black(0.1)};
}

Colour mix(Colour base, Colour other, double amount) {
    // !(amount > 0) also catches a NaN.
    const double t = !(amount > 0) ? 0.0 : std::min(amount, 1.0);
    // With t at 0 this gives back the base's channel exactly, so a zero amount changes nothing but
    // the opacity.
    auto blend = [t](double from, double to) { return from + t * (to - from); };
    return {blend(base.red, other.red), blend(base.green, other.green), blend(base.blue, other.blue), 1};
}

Colour cardFill(const CardInputs& card) {
    const Palette p = palette(card.scheme);
    Colour fill = card.pressed ? p.pressedFill : p.baseFill;
    // The tint comes before the hover step, so hovering lightens the tinted colour. Without a
    // tint, a hovered light card's red goes from 0.941 to 0.941 + 0.04 × 0.059, about 0.943.
    if (card.accentTint) fill = mix(fill, card.accent, 0.12);
    if (card.hovering && !card.pressed) fill = mix(fill, CardLook_cpp::white(1), 0.04);
    return fill;
}

double depthFactor(bool halfDepth) { return halfDepth ? 0.5 : 1.0; }

std::array<Shadow, 2> cardShadows(const CardInputs& card) {
    const Palette p = palette(card.scheme);
    const double depth = depthFactor(card.halfDepth);
    // Pressed is tested first, so hovering has no effect on a pressed card's shadows. Half depth
    // narrows the first shadow's blur but leaves the second's radius and both offsets alone.
    if (card.pressed) {
        return {Shadow{CardLook_cpp::faded(p.pressedLight, depth), card.halfDepth ? 1.2 : 2.0, 1, 1},
                Shadow{CardLook_cpp::faded(p.pressedShade, depth), 2, -1, -1}};
    }
    const double firstRadius = card.halfDepth ? 2.4 : 4.0;
    // Hovering moves the first shadow one point further each way and leaves its blur and opacity
    // unchanged; the second shadow does not react to it.
    const Shadow first = card.hovering ? Shadow{CardLook_cpp::faded(p.shade, depth), firstRadius, 3, 4}
                                       : Shadow{CardLook_cpp::faded(p.shade, depth), firstRadius, 2, 3};
    return {first, Shadow{CardLook_cpp::faded(p.light, depth), 2, -1, -1}};
}

double rimWidth(bool reduceTransparency) { return reduceTransparency ? 1.5 : 1.0; }

CardAppearance cardAppearance(const CardInputs& card) {
    // Filled by position too: rim width and corner radius are both plain doubles, so their order
    // matters.
    return {cardFill(card), palette(card.scheme).rim, rimWidth(card.reduceTransparency), cornerRadius(card.radius),
            cardShadows(card)};
}

CardAppearance between(const CardAppearance& from, const CardAppearance& to, double progress) {
    // Progress outside 0 to 1 stops at the nearer end instead of running past it.
    const double t = std::clamp(progress, 0.0, 1.0);
    CardAppearance out;
    out.fill = CardLook_cpp::lerp(from.fill, to.fill, t);
    out.rim = CardLook_cpp::lerp(from.rim, to.rim, t);
    out.rimWidth = CardLook_cpp::lerp(from.rimWidth, to.rimWidth, t);
    out.cornerRadius = CardLook_cpp::lerp(from.cornerRadius, to.cornerRadius, t);
    // Shadows are paired by index, so on a press the dark first shadow turns into the light one in
    // place. Halfway, in the light scheme at full depth, black at 0.14 and white at 0.6 give
    // mid-grey at 0.37.
    for (size_t i = 0; i < out.shadows.size(); ++i) {
        const Shadow& a = from.shadows[i];
        const Shadow& b = to.shadows[i];
        out.shadows[i] = {CardLook_cpp::lerp(a.colour, b.colour, t), CardLook_cpp::lerp(a.radius, b.radius, t),
                          CardLook_cpp::lerp(a.x, b.x, t), CardLook_cpp::lerp(a.y, b.y, t)};
    }
    return out;
}

double pressSeconds(bool nowPressed, bool reduceMotion) {
    if (reduceMotion) return 0;
    return nowPressed ? 0.09 : 0.12;
}

double hoverSeconds(bool reduceMotion) { return reduceMotion ? 0 : 0.12; }

double transitionSeconds(const CardInputs& from, const CardInputs& to, bool reduceMotion) {
    // A change of pressed outranks a change of hovering: a card that is released as the pointer
    // leaves takes the release's 0.12 s, and one pressed as the pointer arrives takes 0.09 s.
    if (from.pressed != to.pressed) return pressSeconds(to.pressed, reduceMotion);
    if (from.hovering != to.hovering) return hoverSeconds(reduceMotion);
    return 0;
}

Colour primaryInk(Scheme scheme) {
    return scheme == Scheme::dark ? CardLook_cpp::white(0.85) : CardLook_cpp::black(0.85);
}

Colour secondaryInk(Scheme scheme) {
    return scheme == Scheme::dark ? CardLook_cpp::white(0.55) : CardLook_cpp::rgb(0.4, 0.4, 0.412);
}

Colour systemGreen(Scheme scheme) {
    return scheme == Scheme::dark ? CardLook_cpp::rgb(0.188, 0.82, 0.345) : CardLook_cpp::rgb(0.204, 0.78, 0.349);
}

Colour systemRed(Scheme scheme) {
    return scheme == Scheme::dark ? CardLook_cpp::rgb(1.0, 0.271, 0.227) : CardLook_cpp::rgb(1.0, 0.231, 0.188);
}

Colour systemOrange(Scheme scheme) {
    // The divisor is written 255.0 to keep the division in floating point; with two integers, 159
    // / 255 would be 0.
    return scheme == Scheme::dark ? CardLook_cpp::rgb(1.0, 159 / 255.0, 10 / 255.0)
                                  : CardLook_cpp::rgb(1.0, 149 / 255.0, 0.0);
}

}  // namespace corvane::app::look
